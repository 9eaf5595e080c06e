#!/bin/sh
# Usage: install_test.sh BUILD EXAMPLES [COMPILER_FLAGS]
# Installs the build folder BUILD into a new prefix, builds the example host of EXAMPLES on its own against that
# copy with a plain find_package, and runs it over both roads on the scene that it draws.
set -eu
build=$1
examples=$2
flags=${3-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Installing into a new prefix"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
echo "Building the example host against the installed copy"
cmake -S "$examples" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/host" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

# The host must take the installed library, with the installed stand-ins and nothing of the build folder.
export LD_LIBRARY_PATH="$work/prefix/lib/vora_saliency/stand_ins"
ldd "$work/host/saliency_host" | grep -q "libvora_saliency.so => $work/prefix/lib/libvora_saliency.so" ||
  { echo "The host does not load the installed library:"; ldd "$work/host/saliency_host"; exit 1; }
for road in default dsp; do
  option=
  [ $road = dsp ] && option=--dsp
  echo "Running the host on the $road road"
  rm -f "$work/$road.png"
  "$work/host/saliency_host" $option "$work/$road.png" 2>"$work/$road.log" ||
    { cat "$work/$road.log"; exit 1; }
  [ -s "$work/$road.png" ] || { echo "No picture from the $road road"; exit 1; }
done
