# Android on 64-bit ARM, in the form of the NDK's own toolchain file, but over Debian's aarch64 compiler and with
# our stand-ins' headers for the platform's: no NDK is needed to configure with it, and scripts/android-check reads
# what the build would then link. What it compiles is not an Android program, and the third-party code, which
# expects the NDK's C library, is compiled for arm64 Linux instead.
set(CMAKE_SYSTEM_NAME Android)
set(CMAKE_SYSTEM_VERSION 1)  # As the NDK's file sets it, which keeps CMake's own NDK search out.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ANDROID TRUE)
set(ANDROID_ABI arm64-v8a)
set(ANDROID_PLATFORM android-29)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH here)
cmake_path(GET here PARENT_PATH checkout)
foreach(language C CXX)
  set(CMAKE_${language}_STANDARD_INCLUDE_DIRECTORIES
    ${checkout}/stand_ins/android/include ${checkout}/stand_ins/nativewindow/include)
endforeach()

set(VORA_THIRD_PARTY_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
