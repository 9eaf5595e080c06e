# The targets `absl`, `flatbuffers`, `farmhash`, `tflite` and `protobuf::libprotobuf-lite`.
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)

# Sets `result` to the cache folder of a third-party recipe, which is built now unless it has been before.
function(provide result recipe)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/third_party/provide ${recipe} ${ARGN}
    OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${result} ${folder} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE recipes ${PROJECT_SOURCE_DIR}/third_party/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${recipes})

# The recipes are compiled with the build's own toolchain, unless VORA_THIRD_PARTY_TOOLCHAIN_FILE names another.
if(VORA_THIRD_PARTY_TOOLCHAIN_FILE)
  set(target_settings -DCMAKE_TOOLCHAIN_FILE=${VORA_THIRD_PARTY_TOOLCHAIN_FILE})
else()
  set(target_settings "")
  foreach(setting CMAKE_TOOLCHAIN_FILE ANDROID_ABI ANDROID_PLATFORM ANDROID_STL)
    if(${setting})
      list(APPEND target_settings -D${setting}=${${setting}})
    endif()
  endforeach()
endif()
list(JOIN VORA_ABSEIL_FLAGS " " abseil_flags)

provide(VORA_SOURCES sources)
provide(VORA_HOST host -DSOURCES=${VORA_SOURCES})
provide(tflite_folder tflite -DSOURCES=${VORA_SOURCES} -DHOST=${VORA_HOST} ${target_settings})
provide(abseil_folder abseil -DSOURCES=${VORA_SOURCES} ${target_settings}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_CXX_FLAGS=${abseil_flags})
cmake_path(GET VORA_SOURCES PARENT_PATH VORA_CACHE)

add_library(absl STATIC IMPORTED)
set_target_properties(absl PROPERTIES IMPORTED_LOCATION ${abseil_folder}/lib/libabsl.a)
target_include_directories(absl INTERFACE ${VORA_SOURCES}/abseil)
target_link_libraries(absl INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

add_library(flatbuffers INTERFACE IMPORTED)
target_include_directories(flatbuffers INTERFACE ${VORA_SOURCES}/flatbuffers/include)

# Debian's farmhash cannot be installed for two architectures at once, so a cross build takes the target's apart.
if(CMAKE_CROSSCOMPILING AND NOT ANDROID AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL aarch64-linux-gnu)
  provide(multiarch_folder multiarch -DARCHITECTURE=arm64 -DPACKAGES=libfarmhash-dev)
  set(FARMHASH_LIBRARY ${multiarch_folder}/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libfarmhash.a)
else()
  find_library(FARMHASH_LIBRARY farmhash REQUIRED)
endif()
add_library(farmhash INTERFACE IMPORTED)
target_include_directories(farmhash INTERFACE ${VORA_HOST}/include)
target_link_libraries(farmhash INTERFACE ${FARMHASH_LIBRARY})

# Users of the GPU delegates depend on `gpu_delegate_extensions`, which completes them.
add_library(tflite STATIC IMPORTED)
set_target_properties(tflite PROPERTIES IMPORTED_LOCATION ${tflite_folder}/lib/libtflite.a)
target_include_directories(tflite INTERFACE ${VORA_SOURCES}/tensorflow ${VORA_HOST}/include
  ${VORA_SOURCES}/ruy ${VORA_SOURCES}/xnnpack/include ${VORA_SOURCES}/pthreadpool/include)
target_compile_definitions(tflite INTERFACE TFLITE_WITH_RUY EGL_NO_X11 CL_TARGET_OPENCL_VERSION=220)
target_link_libraries(tflite INTERFACE absl flatbuffers farmhash)
