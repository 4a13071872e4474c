# Helpers that keep each library's CMakeLists short: sources are globbed, so a
# later change only adds files.

# vesk_target_headers(<target> [PRIVATE|INTERFACE] [DIRS <folders...>] [FILES <files...>]
#                     [EXCLUDE <folders...>])
# publishes headers to <target> and to whatever links it (PUBLIC unless PRIVATE or
# INTERFACE is given). Paths are relative to the repository root, and includes keep
# that spelling ("platform/ml/MLModel.hpp"): each target gets its own include root in
# the build folder that holds links to its headers only, so a file sees the headers
# of its own target and of what that target links, and nothing else. DIRS takes every
# header (.hpp, .h, and the .inc tables headers include) below a folder except those
# under a tests/ folder inside it and under the EXCLUDE folders (a nested library's
# own); FILES takes single headers.
function(vesk_target_headers target)
  cmake_parse_arguments(ARG "PRIVATE;INTERFACE" "" "DIRS;FILES;EXCLUDE" ${ARGN})
  set(scope PUBLIC)
  if(ARG_PRIVATE)
    set(scope PRIVATE)
  elseif(ARG_INTERFACE)
    set(scope INTERFACE)
  endif()
  set(headers ${ARG_FILES})
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/${dir}"
         "${PROJECT_SOURCE_DIR}/${dir}/*.hpp" "${PROJECT_SOURCE_DIR}/${dir}/*.h" "${PROJECT_SOURCE_DIR}/${dir}/*.inc")
    list(FILTER found EXCLUDE REGEX "(^|/)tests/")
    list(TRANSFORM found PREPEND "${dir}/")
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "^${excluded}/")
    endforeach()
    list(APPEND headers ${found})
  endforeach()
  if(NOT headers)
    message(FATAL_ERROR "vesk_target_headers(${target}): no headers found")
  endif()
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  # Made afresh at each configure, so a moved or deleted header leaves no stale link.
  file(REMOVE_RECURSE "${root}")
  foreach(header IN LISTS headers)
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${header}")
      message(FATAL_ERROR "vesk_target_headers(${target}): ${header} does not exist")
    endif()
    get_filename_component(folder "${root}/${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${header}" "${root}/${header}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# vesk_glob_sources(OUT DIR...) collects the .cpp/.c files under DIRs, leaving out
# every tests/ folder.
function(vesk_glob_sources out)
  set(found)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(FILTER files EXCLUDE REGEX "/tests/")
    list(APPEND found ${files})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Test programs and the libraries with many files are unity builds: a batch of their
# files is one translation unit, so CI (a clean build on two cores) compiles the
# common headers once per batch rather than once per file. VESK_UNITY_BATCH_SIZE 0 puts
# all of a target's files in one batch, which shows every name clash at once.
option(VESK_UNITY_BUILD "Compile the files of test programs and large libraries in batches" ON)
set(VESK_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch of a unity build (0: all of a target's files)")

# vesk_unity_build(<target>): compile <target>'s files in batches (see "Unity builds"
# in cmake/README.md for what that asks of its files).
function(vesk_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VESK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${VESK_UNITY_BATCH_SIZE})
  if(VESK_UNITY_BUILD)
    # A class defined in a source file may hold a type of that file's anonymous
    # namespace; included into a batch, the file is no longer the main file, and GCC
    # would warn about that as if the class were in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
# CI compiles test code (the test programs' own files and the test-support libraries) with
# less optimisation than the code under test, which keeps its own: the ci preset at -Og (the
# asan-ci preset compiles everything at -O0). Each of those builds is made once from scratch,
# and test bodies are thin: optimising them costs more compile time than it saves at run time.
set(VESK_TEST_COMPILE_OPTIONS "" CACHE STRING "Compiler options of test code")

# vesk_test_code(<target>): compile <target>, a test-support library, as test code (test
# programs do so by themselves).
function(vesk_test_code target)
  target_compile_options(${target} PRIVATE ${VESK_TEST_COMPILE_OPTIONS})
endfunction()

# GoogleTest and GoogleMock are parsed once per build and C++ standard: the target
# vesk_test_pch_cxx<standard> holds their precompiled header, made with the flags of a
# test program's own C++ files, and the test programs reuse it. GCC warns about a header
# it cannot use (-Winvalid-pch, an error in CI) instead of silently parsing the headers
# again, so every test program gets the flags that only some of them would: -fPIC
# (Qt's flags) and _REENTRANT (PulseAudio's); and VESK_TEST_COMPILE_OPTIONS.
function(vesk_test_pch_target standard)
  set(target vesk_test_pch_cxx${standard})
  if(TARGET ${target})
    return()
  endif()
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/${target}.cpp" CONTENT "// Carries the test programs' precompiled header.\n")
  add_library(${target} OBJECT "${PROJECT_BINARY_DIR}/${target}.cpp")
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  set_target_properties(${target} PROPERTIES CXX_STANDARD ${standard})
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  target_compile_options(${target} PRIVATE -fPIC ${VESK_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# vesk_add_tests(NAME DIR <folder> LINK <targets...> [CXX_STANDARD <n>]): one GoogleTest
# program from every .cpp in <folder>, registered with CTest test by test. The program
# sees the headers in <folder> besides those of what it links.
function(vesk_add_tests name)
  cmake_parse_arguments(ARG "" "DIR;CXX_STANDARD" "LINK" ${ARGN})
  if(NOT ARG_CXX_STANDARD)
    set(ARG_CXX_STANDARD ${CMAKE_CXX_STANDARD})
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES CXX_STANDARD ${ARG_CXX_STANDARD})
  # Every file starts with the shared precompiled GoogleTest header, and the files are
  # compiled in batches (see "Test programs and unity builds" in cmake/README.md).
  vesk_test_pch_target(${ARG_CXX_STANDARD})
  target_precompile_headers(${name} REUSE_FROM vesk_test_pch_cxx${ARG_CXX_STANDARD})
  target_compile_definitions(${name} PRIVATE _REENTRANT)
  target_compile_options(${name} PRIVATE -fPIC)
  vesk_unity_build(${name})
  # With a whole batch to inline, GCC 12 reports libstdc++'s own string and std::expected
  # code as out of bounds, overflowing or uninitialised (false positives in test bodies).
  target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-maybe-uninitialized)
  vesk_test_code(${name})
  file(GLOB_RECURSE own_headers CONFIGURE_DEPENDS "${ARG_DIR}/*.hpp" "${ARG_DIR}/*.h" "${ARG_DIR}/*.inc")
  if(own_headers)
    file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${ARG_DIR}")
    vesk_target_headers(${name} PRIVATE DIRS "${dir}")
  endif()
  set(properties ENVIRONMENT "VESK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300)
  if(name IN_LIST VESK_ASAN_CI_PROGRAMS)
    if(VESK_OMIT_ASAN_CI_SUITES)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    list(APPEND properties LABELS asan-ci)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# vesk_add_program_test(NAME <name> COMMAND <program> [<arguments>...] [TEST_ONLY_PROGRAM]):
# add_test for a test that runs one of our programs (a target); it is labelled like that
# program's tests (AsanCiSuites.cmake). TEST_ONLY_PROGRAM says the program exists only
# for this test: a build that leaves the listed suites out leaves out both.
function(vesk_add_program_test)
  cmake_parse_arguments(ARG "TEST_ONLY_PROGRAM" "NAME" "COMMAND" ${ARGN})
  list(GET ARG_COMMAND 0 program)
  set(listed FALSE)
  if(program IN_LIST VESK_ASAN_CI_PROGRAMS)
    set(listed TRUE)
  endif()
  if(listed AND VESK_OMIT_ASAN_CI_SUITES AND ARG_TEST_ONLY_PROGRAM)
    set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  if(listed AND NOT VESK_OMIT_ASAN_CI_SUITES)
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS asan-ci)
  endif()
endfunction()

# vesk_add_benchmark(NAME SOURCES <files...> LINK <targets...>): a Google Benchmark
# program, built by `make bench`, never run by CTest.
function(vesk_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} vesk_bench_main)
  vesk_target_headers(${name} PRIVATE DIRS bench)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/benchmarks")
  set_property(GLOBAL APPEND PROPERTY VESK_BENCHMARKS ${name})
endfunction()
