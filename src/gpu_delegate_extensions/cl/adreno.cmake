# The Adreno constant-memory convolutions, their kernel selection, the recordable queue and the image
# helpers.
# The loader resolves the recording entry points through our own qcom_wrapper.h, placed where the
# delegate's include of it finds ours first.
set(qcom_shadow ${CMAKE_CURRENT_BINARY_DIR}/shadow)
configure_file(default/qcom_wrapper.h
  ${qcom_shadow}/tensorflow/lite/delegates/gpu/cl/default/qcom_wrapper.h COPYONLY)
target_include_directories(gpu_delegate_defaults_objects BEFORE PRIVATE ${qcom_shadow})

vora_library(gpu_cl_update_const
  SOURCES
    conv_update_const.cc
    convolution_selector.cc
    convolution_transposed_selector.cc
    convolution_transposed_update_const.cc
    depthwise_conv_update_const.cc
    dw_convolution_selector.cc
    fully_connected_selector.cc
    half_bits.cc
    recordable_queue.cc
    update_const.cc
    util.cc
  DEPS tflite util_status)
target_include_directories(gpu_cl_update_const_objects BEFORE PRIVATE ${qcom_shadow})

if(NOT VORA_BUILD_TESTS)
  return()
endif()

# Runs single operations through the delegate's own test environment on a chosen Adreno.
vora_library(gpu_cl_adreno_testing TESTONLY
  SOURCES
    testing/adreno_environment.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/../testing/leak_check.cc
    ${VORA_SOURCES}/tensorflow/tensorflow/lite/delegates/gpu/cl/kernels/cl_test.cc
    ${VORA_SOURCES}/tensorflow/tensorflow/lite/delegates/gpu/common/task/testing_util.cc
  DEPS gpu_delegate_extensions stand_in_opencl_control stand_in_monitor GTest::gmock)
# The delegate's model header finds its generated neighbour by its bare name.
set(task_headers ${VORA_SOURCES}/tensorflow/tensorflow/lite/delegates/gpu/common/task)
target_include_directories(gpu_cl_adreno_testing_objects BEFORE PRIVATE ${qcom_shadow})
target_include_directories(gpu_cl_adreno_testing_objects SYSTEM PRIVATE ${task_headers})
set_source_files_properties(${VORA_SOURCES}/tensorflow/tensorflow/lite/delegates/gpu/cl/kernels/cl_test.cc
  ${VORA_SOURCES}/tensorflow/tensorflow/lite/delegates/gpu/common/task/testing_util.cc PROPERTIES COMPILE_OPTIONS "-w;-include;absl/strings/str_cat.h")

vora_test(gpu_cl_update_const_test
  SOURCES constant_load_emulation_test.cc conv_update_const_test.cc
    convolution_transposed_update_const_test.cc depthwise_conv_update_const_test.cc half_bits_test.cc
    recordable_queue_test.cc selectors_test.cc update_const_scheme_test.cc util_test.cc
  DEPS gpu_cl_adreno_testing
  LOADS stand_in_opencl)
target_include_directories(gpu_cl_update_const_test BEFORE PRIVATE ${qcom_shadow})
target_include_directories(gpu_cl_update_const_test SYSTEM PRIVATE ${task_headers})

vora_test(gpu_cl_adreno_delegate_test
  SOURCES delegate_test.cc
  DEPS gpu_delegate_testing stand_in_opencl_control stand_in_monitor
  LOADS stand_in_opencl)

vora_test(gpu_cl_batch_test SOURCES batch_test.cc roi_to_transform_matrix_test.cc DEPS gpu_cl_adreno_testing LOADS stand_in_opencl)
target_include_directories(gpu_cl_batch_test BEFORE PRIVATE ${qcom_shadow})
target_include_directories(gpu_cl_batch_test SYSTEM PRIVATE ${task_headers})
