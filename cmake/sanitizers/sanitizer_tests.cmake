# Sanitizer options of single tests, read by CTest in a sanitizer build.

# The decoder state's allocation failure is tested with a request far beyond any memory;
# AddressSanitizer aborts on such a request unless it may fail like the plain allocator does.
set_tests_properties("TdtDecoderStateTest.ResetUpdateAndAllocationFailure" PROPERTIES
                     ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:allocator_may_return_null=1")
