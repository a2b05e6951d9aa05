// Default options of the AddressSanitizer runtime, linked into every target
// of the sanitizer build (ASAN_OPTIONS in the environment still adds to and
// overrides them).
//
// intercept_tls_get_addr=0: GCC 12's runtime learns the dynamic TLS blocks of
// modules loaded with dlopen (the VTK module, VTK's libraries) from its
// interceptor of __tls_get_addr, and with glibc 2.36 it records some with
// bounds that are not memory at all; the leak check at exit then faults while
// it scans them ("Tracer caught signal 11", "LeakSanitizer has encountered a
// fatal error") and the process exits 1.  It happens when the VTK module is
// used with one or two OpenMP threads, so on small machines every VTK
// conversion of the sanitizer build failed.  Without the interceptor the leak
// check still scans those blocks: glibc allocates them with malloc and the
// thread's vector of TLS blocks points to them, so they are reachable heap.
//
// Weak, because a library of the build and the executable that links it both
// carry the definition.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
