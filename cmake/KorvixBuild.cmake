# Small helpers every package uses, so that all targets share one set of rules.
include_guard(GLOBAL)

# korvix_add_library(<name> [SOURCES ...] [LINUX_SOURCES ...] [WIN32_SOURCES ...]
#                    [DEPS ...] [PRIVATE_DEPS ...])
# A static library with the repository root on its include path.
function(korvix_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINUX_SOURCES;WIN32_SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(WIN32)
    list(APPEND srcs ${A_WIN32_SOURCES})
  else()
    list(APPEND srcs ${A_LINUX_SOURCES})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${KORVIX_ROOT})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    _korvix_note_app_library(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${KORVIX_ROOT})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# The definitions every test binary is compiled with.
function(_korvix_test_definitions target)
  target_compile_definitions(${target} PRIVATE
    KORVIX_TESTDATA_DIR="${KORVIX_TESTDATA_DIR}"
    KORVIX_SOURCE_DIR="${KORVIX_SOURCE_DIR_FOR_TESTS}"
    KORVIX_BINARY_DIR="${KORVIX_BINARY_DIR_FOR_TESTS}")
endfunction()

# Definitions and the position-independence flag that every test binary and the holder of the
# precompiled header share. Qt's targets ask their users for -fPIC, so every test on Linux is
# compiled with it; with -fPIE in some and -fPIC in others the header could not be shared.
function(_korvix_test_flags target)
  _korvix_test_definitions(${target})
  if(NOT WIN32)
    # -pthread everywhere, so the shared precompiled header matches tests whose dependencies add
    # it (glib's flags do).
    target_compile_options(${target} PRIVATE -fPIC -pthread)
  endif()
  # GCC 12 reports out-of-bounds copies inside std::string concatenation that cannot happen, and
  # with the standard headers taken from the precompiled header it does so in ordinary test code
  # (string literal + std::string). Tests, and the app's libraries, which take the same headers
  # from the app's precompiled header; the other libraries keep the warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread)
  endif()
endfunction()

# GoogleTest and GoogleMock are compiled once into a precompiled header that every test binary
# reuses. The holder is a program, so that it is compiled with the same position-independence
# flags and definitions as the tests; a header built with other flags is refused.
function(korvix_add_gtest_pch)
  add_executable(korvix_gtest_pch ${KORVIX_ROOT}/cmake/gtest_pch.cpp)
  target_link_libraries(korvix_gtest_pch PRIVATE korvix_gtest_main)
  _korvix_test_flags(korvix_gtest_pch)
  target_precompile_headers(korvix_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  if(KORVIX_APP_PCH)
    # The app's tests: GoogleTest and the app's common headers in one.
    add_executable(korvix_app_test_pch ${KORVIX_ROOT}/cmake/app_pch.cpp)
    target_link_libraries(korvix_app_test_pch PRIVATE korvix_gtest_main)
    target_include_directories(korvix_app_test_pch PRIVATE ${KORVIX_ROOT})
    _korvix_test_flags(korvix_app_test_pch)
    target_precompile_headers(korvix_app_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                              ${KORVIX_APP_PCH_HEADERS})
  endif()
endfunction()

# ---- The app's precompiled headers ----
# Most of the app's units parse the same standard headers, the JSON library behind support/json,
# the coroutine toolkit and the channel's values; a third of them Qt's core and Quick headers
# too. Each set is compiled once, by a holder target built with the same flags as its users, and
# every app library and test reuses it. GCC on Linux only: the Windows build has no Qt layer and
# compiles few app units, and Clang refuses a header built without the definitions of the unit,
# where GCC, for a unit whose flags make the header unusable (another -pthread, or definitions
# the headers read), parses the headers itself.
if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(KORVIX_APP_PCH OFF)
else()
  set(KORVIX_APP_PCH ON)
endif()
set(KORVIX_APP_PCH_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <string_view> <variant>
  <vector> <support/json/json.h> <support/error/error.h> <toolkit/encodable_value.h>
  <app/async/task.h> <app/async/state_cell.h>)
set(KORVIX_APP_QT_PCH_HEADERS
  <QObject> <QString> <QVariant> <QUrl> <QList> <QAbstractListModel> <QQmlEngine>
  <QQuickItem> <QQuickWindow>)

# Libraries of the app (sources under app/) are noted here and given their header when the whole
# tree is configured, since only then is it known which of them link Qt.
function(_korvix_note_app_library name)
  if(KORVIX_APP_PCH AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${KORVIX_ROOT}/app(/|$)")
    set_property(GLOBAL APPEND PROPERTY KORVIX_APP_LIBRARIES ${name})
  endif()
endfunction()

function(_korvix_apply_app_pch)
  get_property(libs GLOBAL PROPERTY KORVIX_APP_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  add_library(korvix_app_pch STATIC ${KORVIX_ROOT}/cmake/app_pch.cpp)
  target_include_directories(korvix_app_pch PRIVATE ${KORVIX_ROOT})
  target_precompile_headers(korvix_app_pch PRIVATE ${KORVIX_APP_PCH_HEADERS})
  # Qt's imported targets are seen only where they were found: found again here for the holder.
  find_package(Qt6 6.4 QUIET COMPONENTS Core Gui Qml Quick)
  if(TARGET Qt6::Quick)
    add_library(korvix_app_qt_pch STATIC ${KORVIX_ROOT}/cmake/app_pch.cpp)
    target_include_directories(korvix_app_qt_pch PRIVATE ${KORVIX_ROOT})
    target_link_libraries(korvix_app_qt_pch PRIVATE Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick)
    target_precompile_headers(korvix_app_qt_pch PRIVATE ${KORVIX_APP_PCH_HEADERS}
                              ${KORVIX_APP_QT_PCH_HEADERS})
  endif()
  foreach(lib ${libs})
    get_target_property(links ${lib} LINK_LIBRARIES)
    set(holder korvix_app_pch)
    if(TARGET korvix_app_qt_pch AND "${links}" MATCHES "Qt6::(Quick|Qml)")
      set(holder korvix_app_qt_pch)
    endif()
    target_precompile_headers(${lib} REUSE_FROM ${holder})
    # The same false reports of GCC 12 as in the tests (see _korvix_test_flags): with the
    # standard headers taken from the precompiled header it reports them in the app's own code.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${lib} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                            -Wno-stringop-overread)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _korvix_apply_app_pch)

# korvix_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [NO_WINE] [LINUX_ONLY] [XVFB]
#                 [ENVIRONMENT VAR=VALUE ...] [TIMEOUT seconds])
# One test binary is one CTest entry (Wine costs seconds per process start). XVFB: the test opens
# real windows; under Wine it runs only where DISPLAY is set and is reported skipped elsewhere.
# On the windows preset every test also carries the label "wine"; NO_WINE tests are not built there.
function(korvix_add_test name)
  cmake_parse_arguments(A "NO_WINE;LINUX_ONLY;XVFB" "TIMEOUT"
                        "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT KORVIX_TESTS)
    return()
  endif()
  if(WIN32 AND (A_NO_WINE OR A_LINUX_ONLY))
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} korvix_support_testdata korvix_gtest_main)
  target_include_directories(${name} PRIVATE ${KORVIX_ROOT})
  _korvix_test_flags(${name})
  if(KORVIX_APP_PCH AND CMAKE_CURRENT_SOURCE_DIR MATCHES "^${KORVIX_ROOT}/app(/|$)")
    target_precompile_headers(${name} REUSE_FROM korvix_app_test_pch)
  else()
    target_precompile_headers(${name} REUSE_FROM korvix_gtest_pch)
  endif()
  set(labels ${A_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  if(WIN32)
    list(APPEND labels wine)
  endif()
  if(WIN32 AND A_XVFB)
    # Real Win32 windows under Wine: the run's one display (see cmake/wine-run.sh), or skipped.
    add_test(NAME ${name}
             COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --needs-display $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  elseif(A_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(timeout 300)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
  if(A_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
endfunction()

# korvix_add_bench(<name> SOURCES ... [DEPS ...]): a Google Benchmark program under bench/.
function(korvix_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVIX_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${KORVIX_ROOT})
  # All benchmark programs in one folder, so that one loop runs them (bench/README.md).
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()

# korvix_add_fuzzer(<name> SOURCES ... SEEDS <dir> [DEPS ...] [RUNS n] [MAX_LEN bytes]): a
# libFuzzer target, run by CTest (label "fuzz") over the seed inputs in <dir> (relative to the
# folder) and then for a bounded number of inputs from a fixed seed. MAX_LEN bounds the size of
# generated inputs (4096 unless given); seeds may be larger.
function(korvix_add_fuzzer name)
  cmake_parse_arguments(A "" "RUNS;MAX_LEN;SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVIX_FUZZ)
    return()
  endif()
  if(NOT A_SEEDS OR NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
    message(FATAL_ERROR "${name}: seed folder '${A_SEEDS}' not found")
  endif()
  add_executable(${name} ${A_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KORVIX_FUZZERS ${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_include_directories(${name} PRIVATE ${KORVIX_ROOT})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(runs 200000)
  if(A_RUNS)
    set(runs ${A_RUNS})
  endif()
  set(max_len 4096)
  if(A_MAX_LEN)
    set(max_len ${A_MAX_LEN})
  endif()
  add_test(NAME ${name}
           COMMAND ${KORVIX_ROOT}/cmake/fuzz-run.sh $<TARGET_FILE:${name}>
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS}
                   -seed=1 -runs=${runs} -max_len=${max_len} -rss_limit_mb=2048)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# Adds every direct sub-folder of <dir> that has a CMakeLists.txt, in name order.
function(korvix_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()
