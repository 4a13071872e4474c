/* Built into every program and test program of a sanitizer build (cmake/Sanitizers.cmake).
 *
 * LeakSanitizer asks for these suppressions at start: allocations that third-party code
 * keeps or loses until the process ends are theirs, not leaks of this code base: ONNX
 * Runtime's environment and kernel registries; the string that sqlite-vec's vec0_init builds
 * for each vector table and never frees; and the attribute buffer that glibc's
 * pthread_getattr_np allocates while the sanitizer runtime itself sets up a new thread
 * (reported now and then when a thread starts as the process ends). */
const char* __lsan_default_suppressions(void);
const char* __asan_default_options(void);

const char* __lsan_default_suppressions(void) {
  return "leak:libonnxruntime.so\n"
         "leak:vec0.so\n"
         "leak:__pthread_getattr_np\n";
}

/* The system's SQLite is built without frame pointers, so the fast unwinder's stack of an
 * allocation made inside it ends at its first SQLite frame and never reaches sqlite-vec:
 * matching "libsqlite3.so" instead would also hide a connection or statement that this code
 * base forgets to close. Whole stacks cost the tests about half as much time again. */
const char* __asan_default_options(void) { return "fast_unwind_on_malloc=0"; }
