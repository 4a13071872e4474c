# Everything the libraries link against: Debian's packages, and the binaries that
# scripts/setup unpacks into third_party/ from the npm registry.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg Test)

pkg_check_modules(ONIGURUMA REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
pkg_check_modules(TOMLPLUSPLUS REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xi xtst xcb)
# The owner changes of a selection, which desktop tests watch (libxi-dev brings it).
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

find_path(OPENFST_INCLUDE_DIR fst/fst.h REQUIRED)
find_library(OPENFST_LIBRARY fst REQUIRED)
add_library(OpenFst::fst UNKNOWN IMPORTED)
set_target_properties(OpenFst::fst PROPERTIES
  IMPORTED_LOCATION "${OPENFST_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${OPENFST_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
# OpenFst's script layer: its operations instantiated for the standard arcs, which the
# grammar generators call instead of compiling OpenFst's algorithms themselves.
find_library(OPENFST_SCRIPT_LIBRARY fstscript REQUIRED)
add_library(OpenFst::script UNKNOWN IMPORTED)
set_target_properties(OpenFst::script PROPERTIES
  IMPORTED_LOCATION "${OPENFST_SCRIPT_LIBRARY}"
  INTERFACE_LINK_LIBRARIES OpenFst::fst)

set(VESK_THIRD_PARTY "${PROJECT_SOURCE_DIR}/third_party")
if(NOT EXISTS "${VESK_THIRD_PARTY}/onnxruntime/.installed")
  message(FATAL_ERROR "third_party/ is missing: run scripts/setup (or make test) first")
endif()

# ONNX Runtime 1.29, shipped as a prebuilt library; soname libonnxruntime.so.1.
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION "${VESK_THIRD_PARTY}/onnxruntime/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1")
target_include_directories(onnxruntime SYSTEM INTERFACE "${VESK_THIRD_PARTY}/onnxruntime/include")

# sqlite-vec ships as a loadable extension without a soname that exports many
# generic symbols; it is opened with dlopen and registered as an automatic
# extension, never linked.
set(VESK_SQLITE_VEC_PATH "${VESK_THIRD_PARTY}/sqlite-vec/vec0.so")

# Real voice-activity models for tests that need real weights.
set(VESK_SILERO_VAD_DIR "${VESK_THIRD_PARTY}/silero-vad")
