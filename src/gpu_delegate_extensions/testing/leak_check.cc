// How the leak checker treats programs that run the GPU delegates on PoCL.
//
// PoCL opens a shared object for every kernel that it builds, and when the dynamic loader grows its
// table of such objects, the leak checker fails in its scan of the threads' dynamic TLS. So it
// scans no thread-local storage here, which can only report more, and is told of the one table that
// the loader keeps unreachable on purpose when it grows.

extern "C" {

const char* __lsan_default_options() { return "use_tls=0"; }

const char* __lsan_default_suppressions() { return "leak:add_to_global_resize\n"; }

}  // extern "C"
