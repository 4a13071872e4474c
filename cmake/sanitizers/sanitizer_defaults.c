/* Built into every program and test program of a sanitizer build (cmake/Sanitizers.cmake),
 * with VESK_WHOLE_ALLOCATION_STACKS defined for those that load sqlite-vec or libdbus.
 *
 * LeakSanitizer asks for these suppressions at start: allocations that third-party code
 * keeps or loses until the process ends are theirs, not leaks of this code base: ONNX
 * Runtime's environment and kernel registries; the string that sqlite-vec's vec0_init builds
 * for each vector table and never frees; the attribute buffer that glibc's
 * pthread_getattr_np allocates while the sanitizer runtime itself sets up a new thread
 * (reported now and then when a thread starts as the process ends); and the buffer that
 * libdbus reads into when, with no session bus in the environment but an X display, it
 * tries to start one through dbus-launch and fails (as under the desktop tests' Xvfb, where
 * Qt's D-Bus thread asks for the session bus). That last stack lies wholly in libdbus:
 *   realloc < libdbus+0x34a64 < _dbus_read < libdbus+0x3b000 < +0x2eaac < +0x2e957
 *   < +0x17f4f < +0x138d0 < libQt6DBus's thread (or dbus_bus_get_private, called alone)
 * and is matched by its one named frame, which only libdbus's own reads pass through. */
const char* __lsan_default_suppressions(void);
#ifdef VESK_WHOLE_ALLOCATION_STACKS
const char* __asan_default_options(void);
#endif

const char* __lsan_default_suppressions(void) {
  return "leak:libonnxruntime.so\n"
         "leak:vec0.so\n"
         "leak:__pthread_getattr_np\n"
         "leak:_dbus_read\n";
}

#ifdef VESK_WHOLE_ALLOCATION_STACKS
/* The system's SQLite is built without frame pointers, so the fast unwinder's stack of an
 * allocation made inside it ends at its first SQLite frame and never reaches sqlite-vec:
 * matching "libsqlite3.so" instead would also hide a connection or statement that this code
 * base forgets to close. libdbus has no frame pointers either. Whole stacks make every
 * allocation dear (ONNX Runtime's sessions take four times as long), so only the programs
 * that load either get them (cmake/Sanitizers.cmake chooses), and they keep 16 frames of
 * each allocation instead of 30, which nearly halves what unwinding costs: vec0_init's string
 * lies 11 frames deep (malloc < sqlite3MemMalloc < ... < sqlite3_mprintf < vec0_init), libdbus's
 * read 3. ASAN_OPTIONS=malloc_context_size=30 shows more of an allocation's stack. */
const char* __asan_default_options(void) { return "fast_unwind_on_malloc=0:malloc_context_size=16"; }
#endif
