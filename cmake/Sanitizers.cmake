# In a build with AddressSanitizer (the asan preset), every program and test program gets
# the suppressions of third-party leaks (sanitizer_defaults.c), so that the tests pass on
# leaks of our own only, however they are run: by CTest, by hand, or as child processes.
# A test that needs other sanitizer options sets them in sanitizer_tests.cmake.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  return()
endif()

function(vesk_add_sanitizer_defaults directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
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
