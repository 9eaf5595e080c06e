# Configures and builds the library with the files given in GRAPH and KERNEL_LIBRARY embedded, in
# BINARY, and runs the tests there that check what it embedded.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja --log-level=WARNING
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    -DFARMHASH_LIBRARY=${FARMHASH_LIBRARY} -DVORA_EMBEDDED_FILES_CHECK=ON
    -DVORA_ACCELERATOR_GRAPH_FILE=${GRAPH} -DVORA_KERNEL_LIBRARY_FILE=${KERNEL_LIBRARY}
  COMMAND_ERROR_IS_FATAL ANY)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(DEFINED ENV{JOBS})
  set(cores $ENV{JOBS})
endif()
execute_process(COMMAND ninja -C ${BINARY} -j ${cores} embedded_files_check COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ctest --test-dir ${BINARY} -L embedded_files_check --output-on-failure
    --no-tests=error
  COMMAND_ERROR_IS_FATAL ANY)
