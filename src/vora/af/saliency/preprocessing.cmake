# NV12 pre-processing: the network's input from a frame.
vora_library(saliency_preprocessing SOURCES preprocessing.cc
  DEPS image_resample image_yuv image_sample_allocator vora_task_system vora_trace_section base_logging)
vora_test(preprocessing_test SOURCES preprocessing_test.cc DEPS saliency_preprocessing android_platform)
