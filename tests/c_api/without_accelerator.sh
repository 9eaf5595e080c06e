#!/bin/sh
# Usage: without_accelerator.sh BUILD PROGRAM [ARGUMENT...]
# Runs a program of the build folder BUILD on its stand-ins, all but the accelerator's runtime and
# compile-service client: a device without the accelerator.
set -eu
build=$1
shift
libraries=$(mktemp -d)
trap 'rm -rf "$libraries"' EXIT
for library in "$build"/lib/stand_ins/*.so; do
  case ${library##*/} in
    libcorvax_*) ;;
    *) ln -s "$library" "$libraries/" ;;
  esac
done
VORA_RUN_STAND_INS=$libraries "$build/run" "$@"
