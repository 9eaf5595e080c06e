# Units whose code is generated. A header of src/a/b.proto is included as "a/b.pb.h", one of src/a/b.fbs as
# "a/b_generated.h".

# Sets `result` to the generated counterpart of a file of the current folder, less its extension.
function(vora_generated_stem file result)
  cmake_path(ABSOLUTE_PATH file)
  file(RELATIVE_PATH stem ${PROJECT_SOURCE_DIR}/src ${file})
  string(REGEX REPLACE "^\\.\\./" "" stem ${stem})
  cmake_path(REMOVE_EXTENSION stem LAST_ONLY)
  set(${result} ${VORA_GENERATED}/${stem} PARENT_SCOPE)
endfunction()

# vora_proto_library(name SOURCES file.proto... [DEPS target...])
function(vora_proto_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  foreach(proto IN LISTS arg_SOURCES)
    vora_generated_stem(${proto} stem)
    add_custom_command(OUTPUT ${stem}.pb.cc ${stem}.pb.h DEPENDS ${proto}
      COMMAND ${Protobuf_PROTOC_EXECUTABLE} -I ${PROJECT_SOURCE_DIR}/src --cpp_out=${VORA_GENERATED}
        ${CMAKE_CURRENT_SOURCE_DIR}/${proto})
    list(APPEND sources ${stem}.pb.cc)
  endforeach()
  vora_library(${name} SOURCES ${sources} DEPS protobuf::libprotobuf-lite ${arg_DEPS})
  target_compile_options(${name}_objects PRIVATE -w)
endfunction()

# vora_flatbuffer_library(name SOURCES file.fbs... [OPTIONS flatc_option...] [DEPS target...])
function(vora_flatbuffer_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OPTIONS;DEPS")
  foreach(schema IN LISTS arg_SOURCES)
    vora_generated_stem(${schema} stem)
    cmake_path(GET stem PARENT_PATH folder)
    add_custom_command(OUTPUT ${stem}_generated.h DEPENDS ${schema}
      COMMAND ${VORA_HOST}/bin/flatc --cpp --scoped-enums --keep-prefix ${arg_OPTIONS} -I ${PROJECT_SOURCE_DIR}/src
        -o ${folder} ${CMAKE_CURRENT_SOURCE_DIR}/${schema})
    list(APPEND headers ${stem}_generated.h)
  endforeach()
  add_custom_target(${name}_headers DEPENDS ${headers})
  vora_library(${name} DEPS flatbuffers ${arg_DEPS})
  add_dependencies(${name} ${name}_headers)
endfunction()

# vora_embedded_file(name ACCESSOR function NAME "name in the table" FILE path)
#
# A unit that carries one file, and defines its accessor of base/embedded_file.h.
function(vora_embedded_file name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ACCESSOR;NAME;FILE" "")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc)
  set(script ${PROJECT_SOURCE_DIR}/cmake/WriteEmbeddedFile.cmake)
  add_custom_command(OUTPUT ${source} DEPENDS ${arg_FILE} ${script} VERBATIM
    COMMAND ${CMAKE_COMMAND} -DACCESSOR=${arg_ACCESSOR} -DNAME=${arg_NAME} -DFILE=${arg_FILE} -DOUTPUT=${source}
      -P ${script})
  vora_library(${name} SOURCES ${source})
endfunction()

find_program(VORA_HOST_COMPILER c++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# vora_host_tool(name SOURCES file... [OPTIONS compiler_option...] [LINK linker_argument...] [DEPENDS target...])
#
# A program that the build itself runs, so it is compiled for the build machine whatever the target is. It may use
# our headers and those of FlatBuffers and TensorFlow Lite. Commands run ${VORA_HOST_TOOLS}/name and depend on both
# that file and the target `name`.
set(VORA_HOST_TOOLS ${PROJECT_BINARY_DIR}/host_tools)
file(MAKE_DIRECTORY ${VORA_HOST_TOOLS} ${VORA_GENERATED})
function(vora_host_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;OPTIONS;LINK;DEPENDS")
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source)
    cmake_path(GET source STEM stem)
    set(object ${VORA_HOST_TOOLS}/${name}.${stem}.o)
    add_custom_command(OUTPUT ${object} DEPENDS ${source} ${arg_DEPENDS} DEPFILE ${object}.d VERBATIM
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${VORA_HOST_COMPILER} -std=c++17 -O1 -Wall -Wextra
        -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR} -isystem ${VORA_GENERATED}
        -isystem ${VORA_SOURCES}/flatbuffers/include -isystem ${VORA_SOURCES}/tensorflow ${arg_OPTIONS}
        -MD -MF ${object}.d -c ${source} -o ${object})
    list(APPEND objects ${object})
  endforeach()
  add_custom_command(OUTPUT ${VORA_HOST_TOOLS}/${name} DEPENDS ${objects} VERBATIM
    COMMAND ${VORA_HOST_COMPILER} ${objects} ${arg_LINK} -o ${VORA_HOST_TOOLS}/${name})
  add_custom_target(${name} DEPENDS ${VORA_HOST_TOOLS}/${name})
endfunction()
