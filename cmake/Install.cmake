# `make install` (cmake --install): the two programs and what they load at run time, under
# a prefix in the user's home by default (~/.local), so that `vesk-mcp install` registers a
# copy that outlives the build folder. The programs find their libraries and the sqlite-vec
# extension in the prefix's lib folder, beside nothing in the build or source tree.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT "$ENV{HOME}" STREQUAL "")
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where make install puts the programs" FORCE)
endif()

# The build folder has the installed layout (programs in bin/, these libraries in lib/),
# so the built files carry the installed search path and install copies them as they
# are. Rewriting the path at install would need the built one padded with empty
# entries, which the loader reads as the working directory.
set_target_properties(Vesk vesk-mcp PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
set_target_properties(vesk_core_ffi vesk_text_embedding PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(Vesk vesk-mcp vesk_core_ffi vesk_text_embedding PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS Vesk vesk-mcp RUNTIME DESTINATION bin)
install(TARGETS vesk_core_ffi vesk_text_embedding LIBRARY DESTINATION lib)
# The shipped soname is a symbolic link: install the library it names under that name.
get_target_property(VESK_ONNXRUNTIME_LIBRARY onnxruntime IMPORTED_LOCATION)
file(REAL_PATH "${VESK_ONNXRUNTIME_LIBRARY}" VESK_ONNXRUNTIME_FILE)
install(FILES "${VESK_ONNXRUNTIME_FILE}" DESTINATION lib RENAME libonnxruntime.so.1)
install(FILES "${VESK_SQLITE_VEC_PATH}" DESTINATION lib)

# The installed programs run from the prefix alone (needs the programs built, as by every
# full build), and the installed libvesk_core.so from a program of another project's, which
# loads it by its path (tests/install/open_installed_store.c).
add_executable(vesk_open_installed_store ${PROJECT_SOURCE_DIR}/tests/install/open_installed_store.c)
target_link_libraries(vesk_open_installed_store PRIVATE vesk_core_ffi_headers ${CMAKE_DL_LIBS})
add_test(NAME make-install COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/check_install.sh ${PROJECT_BINARY_DIR}
                                   ${PROJECT_SOURCE_DIR} $<TARGET_FILE:vesk_open_installed_store>)
# Where no mount namespace can be made, the check of the library with the trees out of reach is skipped.
set_tests_properties(make-install PROPERTIES SKIP_RETURN_CODE 77)
