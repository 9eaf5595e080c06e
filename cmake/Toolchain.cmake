# How our own code is compiled and linked.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
# Everything is found as a host finds it, through LD_LIBRARY_PATH; see run.in.
set(CMAKE_SKIP_BUILD_RPATH ON)

# Abseil's headers and its archive must agree on these. Frame pointers make stack traces work; without the unscaled
# cycle clock, Abseil's cycles are nanoseconds.
set(VORA_ABSEIL_FLAGS -fno-omit-frame-pointer -DNDEBUG -DABSL_USE_UNSCALED_CYCLECLOCK=0 -DABSL_FLAGS_STRIP_NAMES=1)
if(VORA_SANITIZERS)
  # NDEBUG_SANITIZER keeps the layout of hash tables that the unsanitized TensorFlow Lite was compiled with.
  list(APPEND VORA_ABSEIL_FLAGS -fsanitize=${VORA_SANITIZERS} -fno-sanitize-recover=all -DNDEBUG_SANITIZER -g1)
  add_link_options(-fsanitize=${VORA_SANITIZERS})
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  set(CMAKE_C_FLAGS_RELEASE -O1)
  set(CMAKE_CXX_FLAGS_RELEASE -O1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
    # With these checks GCC no longer takes an address compared with null for a constant, which Abseil needs.
    list(APPEND VORA_ABSEIL_FLAGS -fno-sanitize=null,nonnull-attribute,returns-nonnull-attribute)
  endif()
endif()

# No contraction: a fused multiply-add would give other filter taps and scores on arm64 than on x86.
add_compile_options(${VORA_ABSEIL_FLAGS} -Wall -Wextra -ffp-contract=off -fno-semantic-interposition)
add_link_options(-fuse-ld=lld)

# Status traces name files from the include root. ccache makes paths relative, so that checkouts share its entries.
set(root_as_compiled ${PROJECT_SOURCE_DIR})
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
  file(RELATIVE_PATH root_as_compiled ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
endif()
cmake_path(APPEND root_as_compiled src/)
add_compile_options(-fmacro-prefix-map=${root_as_compiled}=)
