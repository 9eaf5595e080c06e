// The OpenCL platform compiles kernels with LLVM, which gives each thread that calls it an
// alternate signal stack of its own. The address sanitizer then fails to free its own when such a
// thread ends, as the engine's dispatcher does.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }
