# 64-bit ARM Linux, with Debian's cross compiler and the arm64 packages that multiarch installs beside the build
# machine's own. Programs of the build run under qemu-user; the build's own tools are compiled for the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)


# GCC seeks lld, which the build uses, under the target's prefix; lld links every target, so hand it the one there is.
find_program(VORA_LLD ld.lld REQUIRED)
set(linker_folder ${CMAKE_BINARY_DIR}/aarch64-linux-gnu-linker)
file(MAKE_DIRECTORY ${linker_folder})
file(CREATE_LINK ${VORA_LLD} ${linker_folder}/ld.lld SYMBOLIC)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -B${linker_folder}/)
endforeach()
