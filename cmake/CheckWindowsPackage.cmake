# SPDX-License-Identifier: MIT
# Test of the Windows archive (cmake -DBUILD=<MinGW build> -DVERSION=<version> -P ...): cpack -G ZIP
# makes bincrc-<version>-windows-x86_64.zip holding bincrc.exe, README.md and LICENSE at its top,
# and the .exe imports only DLLs of Windows itself.
set(out "${BUILD}/package-check")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G ZIP -B "${out}" WORKING_DIRECTORY "${BUILD}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(zip "bincrc-${VERSION}-windows-x86_64.zip")
set(unpacked "${out}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${out}/${zip}" WORKING_DIRECTORY "${unpacked}"
    COMMAND_ERROR_IS_FATAL ANY)
# At the top of the zip, with no folder around them (README: unzip into the folder on PATH).
file(GLOB contents RELATIVE "${unpacked}" "${unpacked}/*")
list(SORT contents)
if(NOT contents STREQUAL "LICENSE;README.md;bincrc.exe")
    message(FATAL_ERROR "${zip} holds at its top: ${contents}")
endif()
execute_process(COMMAND x86_64-w64-mingw32-objdump -p "${unpacked}/bincrc.exe"
    OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
string(TOLOWER "${imports}" imports)
list(REMOVE_ITEM imports "dll name: kernel32.dll" "dll name: msvcrt.dll" "dll name: advapi32.dll")
if(imports)
    message(FATAL_ERROR "bincrc.exe needs DLLs that are not part of Windows: ${imports}")
endif()
