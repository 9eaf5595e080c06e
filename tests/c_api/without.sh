#!/bin/sh
# Usage: without.sh BUILD PATTERN PROGRAM [ARGUMENT...]
# Runs a program of the build folder BUILD on its stand-ins, all but those whose file names match
# the shell pattern PATTERN: "libcorvax_*" is a device without the accelerator's runtime and
# compile-service client, "libhyx*" one without the DSP runtime.
set -eu
build=$1
leave_out=$2
shift 2
libraries=$(mktemp -d)
trap 'rm -rf "$libraries"' EXIT
for library in "$build"/lib/stand_ins/*.so; do
  # shellcheck disable=SC2254
  case ${library##*/} in
    $leave_out) ;;
    *) ln -s "$library" "$libraries/" ;;
  esac
done
VORA_RUN_STAND_INS=$libraries "$build/run" "$@"
