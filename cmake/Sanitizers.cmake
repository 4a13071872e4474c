# In a build with AddressSanitizer (the asan preset), every program and test program gets
# the suppressions of third-party leaks (sanitizer_defaults.c), so that the tests pass on
# leaks of our own only, however they are run: by CTest, by hand, or as child processes.
# A test that needs other sanitizer options sets them in sanitizer_tests.cmake.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  return()
endif()

# LeakSanitizer matches a suppression against the stack of the lost allocation. The fast
# unwinder follows frame pointers, and a stack through a library built without them (the
# system's SQLite under sqlite-vec, libdbus under Qt's D-Bus thread) ends before the frame
# the suppression names; whole stacks cost every allocation of the program dearly (ONNX
# Runtime's sessions take four times as long). So only programs that load such code get
# whole stacks: those that link the store (it loads sqlite-vec) or Qt's GUI (it starts the
# D-Bus thread), directly or through what they link, unless they say with VESK_FAST_UNWIND
# that they run neither (the fuzz targets' replays, which call one reader each).
set(VESK_WHOLE_STACK_LIBRARIES vesk_core_read Qt6::Gui)

# vesk_linked_targets(<out> <target>): <target> and every target it links, directly or
# through the targets it links (privately or not: a shared library's private links are
# loaded with it), and the object libraries whose objects they take
# ($<TARGET_OBJECTS:...> among their sources).
function(vesk_linked_targets out target)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(imported ${current} IMPORTED)
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
      get_target_property(sources ${current} SOURCES)
      string(REGEX MATCHALL "\\$<TARGET_OBJECTS:[^>]+>" object_libraries "${sources}")
      list(TRANSFORM object_libraries REPLACE "^\\$<TARGET_OBJECTS:(.*)>$" "\\1")
      list(APPEND links ${object_libraries})
    endif()
    get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET "${link}")
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# vesk_links_any(<out> <target> <libraries...>): whether <target> links one of <libraries>.
function(vesk_links_any out target)
  vesk_linked_targets(linked ${target})
  foreach(library IN LISTS ARGN)
    if(library IN_LIST linked)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# The sanitizer step's programs link nothing of ours built without the sanitizers
# (AsanCiSuites.cmake): a target that leaves them out says so with VESK_UNSANITIZED or
# -fno-sanitize among its options, and a suite that comes to link one fails here.
foreach(program IN LISTS VESK_ASAN_CI_PROGRAMS)
  vesk_linked_targets(linked ${program})
  foreach(target IN LISTS linked)
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(unsanitized ${target} VESK_UNSANITIZED)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(unsanitized OR options MATCHES "-fno-sanitize")
      message(FATAL_ERROR "${program}, a program of the sanitizer step (AsanCiSuites.cmake), links ${target}, "
                          "which is built without the sanitizers")
    endif()
  endforeach()
endforeach()

set(defaults_source ${PROJECT_SOURCE_DIR}/cmake/sanitizers/sanitizer_defaults.c)
add_library(vesk_sanitizer_defaults OBJECT ${defaults_source})
add_library(vesk_sanitizer_defaults_whole_stacks OBJECT ${defaults_source})
target_compile_definitions(vesk_sanitizer_defaults_whole_stacks PRIVATE VESK_WHOLE_ALLOCATION_STACKS)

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
    # A build tool that its folder leaves uninstrumented (VESK_UNSANITIZED) links no
    # sanitizer runtime, and so none of its options.
    get_target_property(unsanitized ${target} VESK_UNSANITIZED)
    if(type STREQUAL "EXECUTABLE" AND NOT unsanitized)
      vesk_links_any(whole_stacks ${target} ${VESK_WHOLE_STACK_LIBRARIES})
      get_target_property(fast_unwind ${target} VESK_FAST_UNWIND)
      if(whole_stacks AND NOT fast_unwind)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:vesk_sanitizer_defaults_whole_stacks>)
      else()
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:vesk_sanitizer_defaults>)
      endif()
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
