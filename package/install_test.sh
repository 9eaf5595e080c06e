#!/bin/sh
# Usage: install_test.sh BUILD EXAMPLES IMAGE [COMPILER_FLAGS]
# Does what the README tells a host's developer to do with an installed copy: installs the build folder
# BUILD into a new prefix, configures and builds the example host of EXAMPLES against it with no library
# path set, and runs it over both roads on IMAGE with the installed stand-ins on the loader's path. Each
# run must print two boxes inside the picture. COMPILER_FLAGS, for a sanitized build, reach the host's
# compiler and linker through CXXFLAGS and LDFLAGS, so that the commands stay the README's.
set -eu
build=$1
examples=$2
image=$3
flags=${4-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
host=$work/host

# The README's commands, as a new user's shell runs them.
readme() {
  env -u LD_LIBRARY_PATH -u LIBRARY_PATH CXXFLAGS="$flags" LDFLAGS="$flags" "$@"
}

echo "Installing into a new prefix"
readme cmake --install "$build" --prefix "$prefix" >"$work/install.log"
echo "Building the example host against the installed copy"
readme cmake -S "$examples" -B "$host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
readme cmake --build "$host" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

# The host must take the installed library, with the installed stand-ins and nothing of the build folder.
stand_ins=$prefix/lib/vora_saliency/stand_ins
LD_LIBRARY_PATH=$stand_ins ldd "$host/saliency_host" >"$work/ldd.log"
grep -q "libvora_saliency.so => $prefix/lib/libvora_saliency.so" "$work/ldd.log" ||
  { echo "The host does not load the installed library:"; cat "$work/ldd.log"; exit 1; }
if grep -q "$build" "$work/ldd.log"; then
  echo "The host loads from the build folder:"; cat "$work/ldd.log"; exit 1
fi

for road in default dsp; do
  option=
  [ $road = dsp ] && option=--dsp
  echo "Running the host on the $road road"
  rm -f "$work/$road.png"
  LD_LIBRARY_PATH=$stand_ins "$host/saliency_host" $option "$image" "$work/$road.png" \
    >"$work/$road.out" 2>"$work/$road.log" || { cat "$work/$road.out" "$work/$road.log"; exit 1; }
  # box 0 and box 1, each with a positive size inside the picture and a positive score.
  awk '
    /^box [01]: / {
      x = $4; y = $6; w = $8; h = $10; s = $12
      if (w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 1.0005 && y + h <= 1.0005 && s > 0) good++
      else { print "A box off the picture or without score: " $0; bad++ }
    }
    END { exit !(good == 2 && bad == 0) }' "$work/$road.out" ||
    { echo "The $road road did not print two boxes:"; cat "$work/$road.out"; exit 1; }
  sed -n '/^box [01]: /s/^/  /p' "$work/$road.out"
  [ -s "$work/$road.png" ] || { echo "No picture from the $road road"; exit 1; }
done
