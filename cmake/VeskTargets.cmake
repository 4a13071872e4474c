# Helpers that keep each library's CMakeLists short: sources are globbed, so a
# later change only adds files.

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

# vesk_add_tests(NAME DIR <folder> LINK <targets...>): one GoogleTest program from
# every .cpp in <folder>, registered with CTest test by test.
function(vesk_add_tests name)
  cmake_parse_arguments(ARG "" "DIR" "LINK" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  add_executable(${name} ${files})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VESK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 300)
endfunction()

# vesk_add_benchmark(NAME SOURCES <files...> LINK <targets...>): a Google Benchmark
# program, built by `make bench`, never run by CTest.
function(vesk_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/benchmarks")
  set_property(GLOBAL APPEND PROPERTY VESK_BENCHMARKS ${name})
endfunction()
