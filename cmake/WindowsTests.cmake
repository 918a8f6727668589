# SPDX-License-Identifier: MIT
# The end-to-end tests against bincrc.exe under Wine (the cross-windows preset).
#
# In the MinGW build (BINCRC_WINDOWS_TEST_TOOLS): the launcher the tests start the tool through,
# and the engine and SHA-256 tests as Windows programs.
# In the native build (BINCRC_TEST_WINDOWS): that MinGW build as an external project, the
# scripts that run Windows programs under Wine in a prefix of the build tree, and a test
# fixture that keeps one wineserver running for the whole suite (a run then takes about 0.3 s
# instead of 3 s).
if(WIN32)
    option(BINCRC_WINDOWS_TEST_TOOLS "Build the launcher the Wine tests run bincrc.exe through" OFF)
    if(BINCRC_WINDOWS_TEST_TOOLS)
        add_executable(windows_launcher tests/support/windows_launcher.cpp)
        target_link_libraries(windows_launcher PRIVATE bincrc_warnings)
        target_link_options(windows_launcher PRIVATE -municode -static)

        # The engine tests as a Windows program, GoogleTest built from its sources.
        set(BINCRC_GOOGLETEST_SOURCE /usr/src/googletest
            CACHE PATH "GoogleTest sources for the Windows engine tests (Debian: googletest)")
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(${BINCRC_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)
        add_executable(engine_test tests/crc32_engine_test.cpp tests/support/bytes.cpp
            tests/support/reference_crc.cpp
            tests/support/guarded_memory_windows.cpp)
        target_include_directories(engine_test PRIVATE tests/support)
        target_link_libraries(engine_test PRIVATE bincrc_engine gtest_main bincrc_warnings)
        target_link_options(engine_test PRIVATE -static)

        # SHA-256 by CNG, as a Windows program.
        add_executable(digest_test tests/sha256_test.cpp)
        target_link_libraries(digest_test PRIVATE bincrc_platform gtest_main bincrc_warnings)
        target_link_options(digest_test PRIVATE -static)
    endif()
    return()
endif()

option(BINCRC_TEST_WINDOWS "Run the end-to-end tests against bincrc.exe under Wine" OFF)
if(NOT BINCRC_TEST_WINDOWS)
    return()
endif()

include(ExternalProject)
set(windows_dir ${PROJECT_BINARY_DIR}/windows)
ExternalProject_Add(bincrc_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_dir}
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/x86_64-w64-mingw32.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DBUILD_TESTING=OFF
        -DBINCRC_WINDOWS_TEST_TOOLS=ON
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${windows_dir}/bincrc.exe ${windows_dir}/windows_launcher.exe
        ${windows_dir}/engine_test.exe ${windows_dir}/digest_test.exe)

# Every Wine command of the suite runs with the same prefix and a UTF-8 locale (Wine converts
# arguments and names by the locale). No Mono or Gecko installer prompts at prefix creation.
set(wine_env ${PROJECT_BINARY_DIR}/wine-env)
file(CONFIGURE OUTPUT ${wine_env} @ONLY CONTENT [[#!/bin/sh
# SPDX-License-Identifier: MIT
export WINEPREFIX="@PROJECT_BINARY_DIR@/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
exec "$@"
]])
set(wine_run ${PROJECT_BINARY_DIR}/wine-run)
file(CONFIGURE OUTPUT ${wine_run} @ONLY CONTENT [[#!/bin/sh
# SPDX-License-Identifier: MIT
# wine-run -0 <argv0> <program.exe> [arguments...]
exec "@wine_env@" wine "@windows_dir@/windows_launcher.exe" "$@"
]])
file(CHMOD ${wine_env} ${wine_run}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Read by tests/CMakeLists.txt: the tool the harness runs, the command it runs it through, and
# what every test of the tool needs.
set(BINCRC_TOOL_PATH ${windows_dir}/bincrc.exe)
set(BINCRC_TOOL_EMULATOR ${wine_run})
set(BINCRC_TOOL_DEPENDENCY bincrc_windows)
set(BINCRC_TOOL_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# The server and the services wineboot starts outlive the test: with the test's output left
# open they would keep ctest waiting for it. A server left over from an interrupted run goes.
add_test(NAME wine.start COMMAND ${wine_env} sh -c
    "mkdir -p \"$WINEPREFIX\" && { wineserver -k 2>/dev/null; wineserver -p >/dev/null 2>&1 </dev/null; } && wine wineboot --init >/dev/null 2>&1 </dev/null"
)
add_test(NAME wine.stop COMMAND ${wine_env} wineserver -k)
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine LABELS wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine LABELS wine)

# Every CRC-32 kernel this CPU runs, in the Windows program.
add_test(NAME wine.engine COMMAND ${wine_env} wine ${windows_dir}/engine_test.exe)
set_tests_properties(wine.engine PROPERTIES FIXTURES_REQUIRED wine LABELS wine)

# SHA-256 by CNG, in the Windows program.
add_test(NAME wine.digest COMMAND ${wine_env} wine ${windows_dir}/digest_test.exe)
set_tests_properties(wine.digest PROPERTIES FIXTURES_REQUIRED wine LABELS wine)

# The .zip: bincrc.exe (static: only Windows' own DLLs), README and LICENSE.
add_test(NAME wine.package COMMAND ${CMAKE_COMMAND} -DBUILD=${windows_dir}
    -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsPackage.cmake)
set_tests_properties(wine.package PROPERTIES LABELS wine)
