# In a build with AddressSanitizer (the asan preset), every program and test program gets
# the suppressions of third-party leaks (sanitizer_defaults.c), so that the tests pass on
# leaks of our own only, however they are run: by CTest, by hand, or as child processes.
# A test that needs other sanitizer options sets them in sanitizer_tests.cmake.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  return()
endif()

# GCC links with --as-needed unless it sanitizes. Every program and library of a sanitizer
# build links with it all the same, so that it loads the libraries of the release build and
# no others: a library named on the link line but never called would otherwise still be
# loaded, and run its start-up code (OpenBLAS, named through the signal-processing library,
# starts its worker threads when the embedding runtime is loaded and raises SIGINT when it
# cannot, which a program of the release build never does).
function(vesk_add_sanitizer_defaults directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      target_link_options(${target} PRIVATE "LINKER:--as-needed")
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizers/sanitizer_defaults.c)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vesk_add_sanitizer_defaults(${subdirectory})
  endforeach()
endfunction()
vesk_add_sanitizer_defaults(${PROJECT_SOURCE_DIR})

# Read by CTest after the speech library's tests that GoogleTest discovered (their include
# files come first in the same folder), so it can reach them by name.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR}/Corvane APPEND PROPERTY TEST_INCLUDE_FILES
             ${PROJECT_SOURCE_DIR}/cmake/sanitizers/sanitizer_tests.cmake)
