# SPDX-License-Identifier: MIT
# Test of the Windows archive (cmake -DBUILD=<MinGW build> -DVERSION=<version> -P ...): cpack -G ZIP
# makes bincrc-<version>-windows-x86_64.zip holding bincrc.exe, README.md and LICENSE at its top
# and the CMake package in cmake/, and the .exe imports only DLLs of Windows itself.
set(out "${BUILD}/package-check")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G ZIP -B "${out}" WORKING_DIRECTORY "${BUILD}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(zip "bincrc-${VERSION}-windows-x86_64.zip")
set(unpacked "${out}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${out}/${zip}" WORKING_DIRECTORY "${unpacked}"
    COMMAND_ERROR_IS_FATAL ANY)
# At the top of the zip, with no folder around them (docs/platforms.md: unzip into the folder
# on PATH).
file(GLOB contents RELATIVE "${unpacked}" "${unpacked}/*")
list(SORT contents)
if(NOT contents STREQUAL "LICENSE;README.md;bincrc.exe;cmake")
    message(FATAL_ERROR "${zip} holds at its top: ${contents}")
endif()

# The CMake package in cmake/, where find_package looks in a prefix (the folder on PATH), with
# the tool's path relative to itself: no path of this machine in its files.
file(GLOB package RELATIVE "${unpacked}/cmake" "${unpacked}/cmake/*")
list(SORT package)
if(NOT package STREQUAL "bincrcConfig.cmake;bincrcConfigVersion.cmake")
    message(FATAL_ERROR "${zip} holds in cmake/: ${package}")
endif()
foreach(file IN LISTS package)
    file(READ "${unpacked}/cmake/${file}" text)
    get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
    foreach(absolute IN ITEMS "${BUILD}" "${source}" "/usr/" "C:/" "C:\\")
        string(FIND "${text}" "${absolute}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "cmake/${file} in ${zip} holds an absolute path (${absolute})")
        endif()
    endforeach()
endforeach()
file(READ "${unpacked}/cmake/bincrcConfig.cmake" text)
string(FIND "${text}" [["${CMAKE_CURRENT_LIST_DIR}/../bincrc.exe"]] at)
if(at EQUAL -1)
    message(FATAL_ERROR "cmake/bincrcConfig.cmake in ${zip} does not find bincrc.exe beside cmake/")
endif()
# And CMake takes the folder on PATH as a prefix (docs/platforms.md: unzip into the folder on
# PATH): a project configured here finds the package there, its tool the unpacked bincrc.exe.
set(consumer "${out}/consumer")
file(WRITE "${consumer}/CMakeLists.txt" [[
cmake_minimum_required(VERSION 3.17)
project(consumer LANGUAGES NONE)
find_package(bincrc ${WANTED} EXACT REQUIRED)
get_target_property(tool bincrc::bincrc IMPORTED_LOCATION)
message(STATUS "bincrc tool: ${tool}")
]])
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "PATH=${unpacked}:$ENV{PATH}"
        "${CMAKE_COMMAND}" -S "${consumer}" -B "${consumer}/build" "-DWANTED=${VERSION}"
    OUTPUT_VARIABLE configured COMMAND_ERROR_IS_FATAL ANY)
string(FIND "${configured}" "bincrc tool: ${unpacked}/bincrc.exe\n" at)
if(at EQUAL -1)
    message(FATAL_ERROR "find_package(bincrc) with the unpacked .zip on PATH: ${configured}")
endif()
execute_process(COMMAND x86_64-w64-mingw32-objdump -p "${unpacked}/bincrc.exe"
    OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
string(TOLOWER "${imports}" imports)
# bcrypt.dll: CNG, for SHA-256, in Windows since Vista.
list(REMOVE_ITEM imports "dll name: kernel32.dll" "dll name: msvcrt.dll" "dll name: advapi32.dll"
    "dll name: bcrypt.dll")
if(imports)
    message(FATAL_ERROR "bincrc.exe needs DLLs that are not part of Windows: ${imports}")
endif()
