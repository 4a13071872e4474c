# The test programs CI runs under AddressSanitizer and UndefinedBehaviorSanitizer
# (`make asan-ci`, the asan-ci preset): the platform layer, the store with the writer's file
# followed under a second process, its C interface with the application's client of it,
# vesk-mcp, the streaming recognizers driven from two threads, the speech library's readers
# of downloaded files (the ARPA language models of the vocabulary suite, the PLDA parameters
# of the diarizers', the voice files of the speech synthesis'), the application's headless
# suite (its dictation history: the store, the kept dictations, the copies taken back from
# the log, the paste), and the replays of every fuzz target's seeds. Their tests carry the
# CTest label "asan-ci", and the target asan_ci_tests builds these programs and what they
# link, nothing else. Adding a suite is one line: a program made by vesk_add_tests (all its
# tests) or by vesk_add_program_test (the tests that run it).
#
# Everything of ours that these programs link is instrumented: whole libraries, never a
# list of the files a suite happens to drive, so that code a suite comes to run is checked
# as it is. A sanitizer build refuses to configure where one of them links a target built
# without the sanitizers (VESK_UNSANITIZED, or -fno-sanitize among its options: the grammar
# generators, build tools that no program links, are such targets). Only the grammars'
# generated data may come uninstrumented from another build (VESK_GRAMMARS_FROM below).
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
    vesk_mcp_tests
    vesk-mcp
    corvane_streaming_concurrency_tests
    corvane_vocabulary_tests
    corvane_diarizer_tests
    corvane_tts_tests
    vesk_app_tests
    lifting_fuzzer_replay
    arpa_fuzzer_replay
    plda_parameters_fuzzer_replay
    voice_header_fuzzer_replay
    pending_dictations_fuzzer_replay
    log_copies_fuzzer_replay)

add_custom_target(asan_ci_tests)
add_dependencies(asan_ci_tests ${VESK_ASAN_CI_PROGRAMS})

# VESK_GRAMMARS_FROM names a build folder of this tree without the sanitizers, built already
# (`make ci` gives its sanitizer step the release step's). A sanitizer build then links that
# folder's compiled grammars (text_processing's generated tables: data, no code to
# instrument) and neither builds nor runs the grammar generators. Every build lists those
# objects for it in linked-code/text_processing_grammars.objects.
set(VESK_GRAMMARS_FROM "" CACHE PATH "A built folder of this tree whose compiled grammars this sanitizer build links")
if(VESK_GRAMMARS_FROM AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  message(FATAL_ERROR "VESK_GRAMMARS_FROM serves a sanitizer build (the asan-ci preset)")
endif()

# vesk_list_linked_code(<name> <objects>...): write the list of the objects given, for a
# sanitizer build to link (VESK_GRAMMARS_FROM).
function(vesk_list_linked_code name)
  file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/linked-code/${name}.objects"
       CONTENT "source ${PROJECT_SOURCE_DIR}\n$<JOIN:${ARGN},\n>\n")
endfunction()

# vesk_linked_code_objects(<name> <variable>): set <variable> to the objects listed as
# <name> that the build at VESK_GRAMMARS_FROM has compiled.
function(vesk_linked_code_objects name variable)
  set(listing "${VESK_GRAMMARS_FROM}/linked-code/${name}.objects")
  if(NOT EXISTS "${listing}")
    message(FATAL_ERROR "VESK_GRAMMARS_FROM: ${listing} does not exist; configure and build that folder first")
  endif()
  # A new list (the folder configured again, its batches changed) configures this build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${listing}")
  file(STRINGS "${listing}" objects)
  list(POP_FRONT objects source)
  if(NOT source STREQUAL "source ${PROJECT_SOURCE_DIR}")
    message(FATAL_ERROR "VESK_GRAMMARS_FROM: ${VESK_GRAMMARS_FROM} is a build of another tree (${source})")
  endif()
  foreach(object IN LISTS objects)
    if(NOT EXISTS "${object}")
      message(FATAL_ERROR "VESK_GRAMMARS_FROM: ${object} does not exist; build ${VESK_GRAMMARS_FROM} first")
    endif()
  endforeach()
  set(${variable} ${objects} PARENT_SCOPE)
endfunction()
