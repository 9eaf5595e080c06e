// What the address sanitizer must know of the GPU libraries that the engine's tests run.

// The OpenCL platform compiles kernels with LLVM, which gives each thread that calls it an
// alternate signal stack of its own. The sanitizer then fails to free its own when such a thread
// ends, as the dispatcher's does.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

// When the OpenGL delegate cannot start, TensorFlow Lite loses the node lists that it made for it.
// Its code keeps no frame pointers, so some of those stacks end at the allocation.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tflite::Subgraph::ReplaceNodeSubsetsWithDelegateKernels\n"
         "leak:TfLiteIntArrayCreate\n";
}
