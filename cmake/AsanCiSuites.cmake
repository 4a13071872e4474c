# The test programs CI runs under AddressSanitizer and UndefinedBehaviorSanitizer
# (`make asan-ci`, the asan-ci preset): the platform layer, the store, its C interface
# with the application's client of it, vesk-mcp, and the streaming recognizers driven
# from two threads (which builds the speech library too, instrumented only where that suite
# drives it: see VESK_ASAN_CI_CORVANE_SOURCES below). Their tests carry the CTest label
# "asan-ci", and the target asan_ci_tests builds these programs and what they link,
# nothing else. Adding a suite is one line: a program made by vesk_add_tests (all its
# tests) or by vesk_add_program_test (the tests that run it).
#
# CI builds and runs these suites once, in its sanitizer step: its release build (the ci
# preset) sets VESK_OMIT_ASAN_CI_SUITES, which leaves their test programs out of the
# build and their tests out of CTest. The libraries they test are still built there, with
# warnings as errors, for the programs that ship.
option(VESK_OMIT_ASAN_CI_SUITES "Leave out the test programs listed here and their tests" OFF)
set(VESK_ASAN_CI_PROGRAMS
    platform_system_tests
    platform_dsp_tests
    platform_ml_tests
    platform_audio_tests
    platform_net_tests
    platform_text_tests
    platform_app_tests
    vesk_core_tests
    vesk_core_ffi_c_test
    vesk_core_bindings_tests
    vesk_core_first_use_contract_version_tests
    vesk_core_first_use_checksum_tests
    lifting_fuzzer_replay
    vesk_mcp_tests
    vesk-mcp
    corvane_streaming_concurrency_tests)

# Of the speech library, the streaming suite drives the streaming engines, the errors and
# tokenizer they hand back, and the files of the shared layer whose code it runs: the logger,
# the sample conversion and mel spectrogram, the model bundles and contracts it loads (files
# and folders below Corvane/; a build with `--coverage` run over the suite lists them, gcov
# giving every other file of the library no line run). With VESK_SANITIZE_DRIVEN_CODE_ONLY
# (the asan-ci preset) a sanitizer build instruments only these of the library; its other
# files, and the text-processing library, which these suites only link, are compiled without
# the sanitizers and unoptimised (vesk_compile_unsanitized), or taken as another build has
# compiled them (VESK_LINKED_CODE_FROM below). The release step tests them. A suite that comes
# to drive more of the library names it here.
option(VESK_SANITIZE_DRIVEN_CODE_ONLY "Instrument only the speech library's code that the asan-ci suites drive" OFF)
set(VESK_ASAN_CI_CORVANE_SOURCES
    ASR/Parakeet/Streaming
    ASR/Parakeet/ASRError.cpp
    ASR/Tokenizer.cpp
    Shared/ANEMemoryUtils.cpp
    Shared/AppLogger.cpp
    Shared/AudioConverter.cpp
    Shared/AudioMelSpectrogram.cpp
    Shared/FiniteSamples.cpp
    Shared/StringUtils.cpp
    Shared/Download/ModelBundle.cpp
    Shared/Download/ModelBundlePlan.cpp
    Shared/Download/ModelContract.cpp)

add_custom_target(asan_ci_tests)
add_dependencies(asan_ci_tests ${VESK_ASAN_CI_PROGRAMS})

# VESK_LINKED_CODE_FROM names a build folder of this tree without the sanitizers, built
# already (`make ci` gives its sanitizer step the release step's). A sanitizer build that
# instruments only what its suites drive then links that folder's objects of the code those
# suites only link (the speech library's other files, the text-processing library with its
# grammars) instead of compiling it, and neither builds nor runs the grammar generators.
# Every build lists those objects for it in linked-code/<target>.objects.
set(VESK_LINKED_CODE_FROM "" CACHE PATH "A built folder of this tree whose objects of the code the sanitizer suites only link this build links")
if(VESK_LINKED_CODE_FROM AND NOT (VESK_SANITIZE_DRIVEN_CODE_ONLY AND CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
  message(FATAL_ERROR "VESK_LINKED_CODE_FROM serves a sanitizer build with VESK_SANITIZE_DRIVEN_CODE_ONLY (the asan-ci preset)")
endif()

# vesk_list_linked_code(<target> [<more objects>...]): write the list of <target>'s objects,
# and of the objects given, for a sanitizer build to link (VESK_LINKED_CODE_FROM).
function(vesk_list_linked_code target)
  set(objects "$<TARGET_OBJECTS:${target}>" ${ARGN})
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/linked-code/${target}.objects"
       CONTENT "source ${PROJECT_SOURCE_DIR}\n$<JOIN:${objects},\n>\n")
endfunction()

# vesk_linked_code_objects(<target> <variable>): set <variable> to the objects of <target>
# that the build at VESK_LINKED_CODE_FROM has compiled.
function(vesk_linked_code_objects target variable)
  set(listing "${VESK_LINKED_CODE_FROM}/linked-code/${target}.objects")
  if(NOT EXISTS "${listing}")
    message(FATAL_ERROR "VESK_LINKED_CODE_FROM: ${listing} does not exist; configure and build that folder first")
  endif()
  # A new list (the folder configured again, its batches changed) configures this build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${listing}")
  file(STRINGS "${listing}" objects)
  list(POP_FRONT objects source)
  if(NOT source STREQUAL "source ${PROJECT_SOURCE_DIR}")
    message(FATAL_ERROR "VESK_LINKED_CODE_FROM: ${VESK_LINKED_CODE_FROM} is a build of another tree (${source})")
  endif()
  foreach(object IN LISTS objects)
    if(NOT EXISTS "${object}")
      message(FATAL_ERROR "VESK_LINKED_CODE_FROM: ${object} does not exist; build ${VESK_LINKED_CODE_FROM} first")
    endif()
  endforeach()
  set(${variable} ${objects} PARENT_SCOPE)
endfunction()
