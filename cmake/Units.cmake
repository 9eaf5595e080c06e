# The vocabulary of every folder's CMakeLists.txt. All code may use Abseil; whatever else it uses stands under DEPS.

set(VORA_GENERATED ${PROJECT_BINARY_DIR}/generated)
set(VORA_STAND_INS ${PROJECT_BINARY_DIR}/lib/stand_ins)

add_library(vora_defaults INTERFACE)
target_include_directories(vora_defaults INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_include_directories(vora_defaults SYSTEM INTERFACE ${VORA_GENERATED})
target_link_libraries(vora_defaults INTERFACE absl)

# vora_library(name [TESTONLY] [SOURCES file...] [DEPS target...])
#
# A unit. Its users link its objects whole, so load-time registrations and overrides of weak symbols are never
# dropped. Every unit under src/ goes into libvora_saliency.so unless it is TESTONLY. The target that compiles the
# sources, for special options, is `name`_objects.
function(vora_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTONLY" "" "SOURCES;DEPS")
  if(arg_TESTONLY AND NOT VORA_BUILD_TESTS)
    return()
  endif()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE vora_defaults ${arg_DEPS})
  if(arg_SOURCES)
    add_library(${name}_objects OBJECT ${arg_SOURCES})
    target_link_libraries(${name}_objects PRIVATE vora_defaults ${arg_DEPS})
    target_link_libraries(${name} INTERFACE $<TARGET_OBJECTS:${name}_objects>)
    add_dependencies(${name} ${name}_objects)
  endif()
  if(NOT arg_TESTONLY)
    set_property(DIRECTORY APPEND PROPERTY VORA_UNITS ${name})
  endif()
endfunction()

# Sets `result` to the units of `folder` and of the folders below it.
function(vora_units_under folder result)
  get_directory_property(units DIRECTORY ${folder} VORA_UNITS)
  get_directory_property(children DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vora_units_under(${child} below)
    list(APPEND units ${below})
  endforeach()
  set(${result} ${units} PARENT_SCOPE)
endfunction()

# Hides every symbol of a shared library but those that the version script names. A thread that has used the library
# runs its code once more when it exits, so the library stays mapped after dlclose unless it is UNLOADABLE.
function(vora_export_only target version_script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "UNLOADABLE" "" "")
  cmake_path(ABSOLUTE_PATH version_script)
  target_link_options(${target} PRIVATE LINKER:--version-script=${version_script} LINKER:--as-needed)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
  if(NOT arg_UNLOADABLE)
    target_link_options(${target} PRIVATE LINKER:-z,nodelete)
  endif()
  if(NOT VORA_SANITIZERS)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()

# vora_stand_in(name FILE libx.so [UNLOADABLE] EXPORTS pattern... SOURCES file... [DEPS target...])
#
# A shared library in lib/stand_ins. It exports the C names that match the patterns and, for tests, whatever is
# declared in namespace stand_in::control; its copies of its DEPS stay hidden.
function(vora_stand_in name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNLOADABLE" "FILE" "EXPORTS;SOURCES;DEPS")
  add_library(${name} SHARED ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vora_defaults ${arg_DEPS})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${arg_FILE} PREFIX "" SUFFIX "" LIBRARY_OUTPUT_DIRECTORY ${VORA_STAND_INS})
  target_link_options(${name} PRIVATE LINKER:--gc-sections)

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(patterns ${arg_EXPORTS} _ZN8stand_in7control* _ZNK8stand_in7control*)
  file(CONFIGURE OUTPUT ${script} CONTENT "{ global: ${patterns}; local: *; };\n")
  if(arg_UNLOADABLE)
    vora_export_only(${name} ${script} UNLOADABLE)
  else()
    vora_export_only(${name} ${script})
  endif()
endfunction()

configure_file(${CMAKE_CURRENT_LIST_DIR}/run.in ${PROJECT_BINARY_DIR}/run @ONLY)
if(VORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# vora_test(name SOURCES file... [DEPS target...] [LOADS target...])
#
# A GoogleTest program, whose cases CTest runs each in a process of its own. LOADS are the shared libraries and
# programs that it opens or starts at run time.
function(vora_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;LOADS")
  if(NOT VORA_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE vora_defaults ${arg_DEPS} test_support GTest::gmock_main)
  target_compile_options(${name} PRIVATE -O1)
  if(arg_LOADS)
    add_dependencies(${name} ${arg_LOADS})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/run)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 600 LABELS ${name})
endfunction()
