# Tests that the build rejects an include across the layering: each probe is a
# one-line source that includes a header its target must not see, built on its own
# by CTest; the test passes when the compiler reports that header missing.

# vesk_layering_probe(NAME LINK <target> INCLUDE <header>)
function(vesk_layering_probe name)
  cmake_parse_arguments(ARG "" "LINK;INCLUDE" "" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/layering/${name}.cpp")
  file(WRITE "${source}" "#include \"${ARG_INCLUDE}\"\n")
  add_library(layering_probe_${name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_link_libraries(layering_probe_${name} PRIVATE ${ARG_LINK})
  add_test(NAME layering.${name}
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target layering_probe_${name})
  string(REPLACE "." "\\." pattern "${ARG_INCLUDE}")
  # One build at a time in the build folder.
  set_tests_properties(layering.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory"
                                                   RESOURCE_LOCK vesk_build_tree)
endfunction()

vesk_layering_probe(platform_below_speech_library LINK platform_system INCLUDE Corvane/Shared/AppLogger.hpp)
vesk_layering_probe(speech_library_below_app LINK corvane INCLUDE apps/Vesk/VeskApp.hpp)
vesk_layering_probe(store_below_app LINK vesk_core INCLUDE apps/Vesk/vesk_core/VeskStore.hpp)
vesk_layering_probe(mcp_without_speech_library LINK vesk_mcp_lib INCLUDE Corvane/Shared/AppLogger.hpp)
vesk_layering_probe(bindings_see_only_the_c_interface LINK vesk_core_bindings
                    INCLUDE vesk-core/src/ffi/exports/wire.hpp)
vesk_layering_probe(headless_app_without_desktop LINK platform_app INCLUDE platform/app/desktop/SecretServiceStore.hpp)
# The application: its headless code sees no Qt and no view; a feature reaches another
# only through the shell's headers or the other's named interface target, and none
# reaches the shell's composition root.
vesk_layering_probe(headless_app_without_qt LINK vesk_app INCLUDE QtWidgets/QWidget)
vesk_layering_probe(headless_app_without_views LINK vesk_app INCLUDE apps/Vesk/library/views/LibraryView.hpp)
vesk_layering_probe(dictation_without_library LINK vesk_dictation INCLUDE apps/Vesk/library/KnowledgeService.hpp)
vesk_layering_probe(dictation_without_settings LINK vesk_dictation INCLUDE apps/Vesk/settings/SettingsModel.hpp)
vesk_layering_probe(library_through_dictation_interface LINK vesk_library
                    INCLUDE apps/Vesk/dictation/DictationPipeline.hpp)
vesk_layering_probe(library_without_meetings LINK vesk_library INCLUDE apps/Vesk/meetings/MeetingController.hpp)
vesk_layering_probe(meetings_through_dictation_interface LINK vesk_meetings
                    INCLUDE apps/Vesk/dictation/MicCapture.hpp)
vesk_layering_probe(meetings_without_library LINK vesk_meetings INCLUDE apps/Vesk/library/KnowledgeModel.hpp)
vesk_layering_probe(settings_through_library_interface LINK vesk_settings INCLUDE apps/Vesk/library/KnowledgeModel.hpp)
vesk_layering_probe(features_below_the_shell LINK vesk_settings INCLUDE apps/Vesk/VeskApp.hpp)
