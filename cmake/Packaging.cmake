# SPDX-License-Identifier: MIT
# Installation, the Debian package (cpack -G DEB), the static release archive (cpack -G TGZ)
# and, in the MinGW-w64 build, the Windows archive (cpack -G ZIP). Install components, so each package takes just what belongs in it:
#   tool         the tool as built, for `cmake --install` and the Debian package
#   extras       manual page and bash completion, everywhere
#   doc          README and LICENSE, for `cmake --install` and the archive
#   debian       copyright (machine-readable) and changelog, the Debian package only
#   static_tool  the fully static tool, the archive only
#   cmake_package  bincrcConfig.cmake and its version file, for find_package(bincrc); everywhere
#   windows      bincrc.exe, README and LICENSE at the top of the Windows .zip, the CMake
#                package in its folder cmake/

# The archive's tool links everything, glibc included, statically, so it runs on any Linux of
# the architecture (old glibc, musl). The tool needs no NSS or other dlopen()ed part of glibc,
# which is what makes a static glibc link sound. (libcrypto brings calls of dlopen and
# getaddrinfo, which the linker warns of, but the tool reaches neither: it has libcrypto load
# no configuration, engine or provider module, and opens no connection.) Plain static, not static-pie: a static-pie
# binary keeps a dynamic section for relocating itself. Sanitizers cannot link statically,
# hence on by default only in the optimised build.
# On Windows the tool itself is linked statically already.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT WIN32)
    set(static_default ON)
else()
    set(static_default OFF)
endif()
option(BINCRC_STATIC_TOOL "Also build the fully static tool for the release archive (cpack -G TGZ)"
    ${static_default})

set(BINCRC_PACKAGE_MAINTAINER "bincrc maintainers <bincrc@example.org>"
    CACHE STRING "Maintainer field of the Debian package: \"Name <address>\"")

set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
set(completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The CMake package finds only the tool, so it is the same on every architecture: under share/
# (a multiarch lib/<triplet>/ of /usr would be wrong for it), in a folder of bincrc's own.
set(cmake_package_dir ${CMAKE_INSTALL_DATADIR}/bincrc/cmake)

# Uninstalling (the uninstall target, cmake/Uninstall.cmake) removes the directories an install
# made, not only its files: before the files go in, a full `cmake --install` adds the
# directories it is about to create to install_directories.txt beside install_manifest.txt.
# The packages take named components only, so this step is not part of them.
set(install_directories_record ${PROJECT_BINARY_DIR}/install_directories.txt)
set(install_directories
    ${CMAKE_INSTALL_BINDIR} ${man_dir} ${completion_dir} ${CMAKE_INSTALL_DOCDIR}
    ${cmake_package_dir})
string(CONFIGURE [[
    set(record "@install_directories_record@")
    set(made)
    if(EXISTS "${record}")
        file(STRINGS "${record}" made)
    endif()
    foreach(directory IN ITEMS @install_directories@)
        if(NOT IS_ABSOLUTE "${directory}")
            set(directory "${CMAKE_INSTALL_PREFIX}/${directory}")
        endif()
        set(directory "$ENV{DESTDIR}${directory}")
        while(NOT EXISTS "${directory}")
            list(APPEND made "${directory}")
            get_filename_component(directory "${directory}" DIRECTORY)
        endwhile()
    endforeach()
    if(made)
        list(REMOVE_DUPLICATES made)
        list(JOIN made "
" text)
        file(WRITE "${record}" "${text}
")
    endif()
]] record_install_directories @ONLY)
install(CODE "${record_install_directories}" COMPONENT directory_record)
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
    COMMENT "Removing what cmake --install put in place"
    VERBATIM)

install(TARGETS bincrc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES docs/bincrc.1 DESTINATION ${man_dir} COMPONENT extras)
install(FILES docs/bincrc.bash-completion DESTINATION ${completion_dir} RENAME bincrc
    COMPONENT extras)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
# changelog is gzipped in the package's staging tree (cmake/PackageStaging.cmake).
install(FILES docs/copyright docs/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)

if(BINCRC_STATIC_TOOL)
    add_executable(bincrc_static src/main.cpp src/command_line.cpp)
    set_target_properties(bincrc_static PROPERTIES
        OUTPUT_NAME bincrc
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/static
        CXX_EXTENSIONS OFF
        POSITION_INDEPENDENT_CODE OFF)
    target_link_libraries(bincrc_static PRIVATE bincrc_file_ops bincrc_version bincrc_warnings)
    target_link_options(bincrc_static PRIVATE -static)
    install(TARGETS bincrc_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT static_tool EXCLUDE_FROM_ALL)
endif()

# The CMake package (cmake/bincrcConfig.cmake.in): the tool's path relative to the package's
# folder goes into the file, so an installed tree works wherever it is moved. Same-major
# versions are compatible, and a 32-bit cross build can use the package of a 64-bit host.
include(CMakePackageConfigHelpers)
set(version_file ${PROJECT_BINARY_DIR}/cmake-package/bincrcConfigVersion.cmake)
write_basic_package_version_file(${version_file} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
# bincrcConfig.cmake into `out`, for the package in `package_dir` and the tool at `tool`.
function(bincrc_cmake_package out package_dir tool)
    if(IS_ABSOLUTE "${package_dir}" OR IS_ABSOLUTE "${tool}")
        message(FATAL_ERROR "The CMake package finds the tool relative to itself: "
                            "${package_dir} and ${tool} must be relative to the prefix")
    endif()
    file(RELATIVE_PATH BINCRC_TOOL_FROM_PACKAGE "/prefix/${package_dir}" "/prefix/${tool}")
    configure_file(cmake/bincrcConfig.cmake.in ${out}/bincrcConfig.cmake @ONLY)
endfunction()
set(tool_file bincrc${CMAKE_EXECUTABLE_SUFFIX})
bincrc_cmake_package(${PROJECT_BINARY_DIR}/cmake-package/prefix ${cmake_package_dir}
    ${CMAKE_INSTALL_BINDIR}/${tool_file})
install(FILES ${PROJECT_BINARY_DIR}/cmake-package/prefix/bincrcConfig.cmake ${version_file}
    DESTINATION ${cmake_package_dir} COMPONENT cmake_package)
# The build tree is a package too, its tool beside it: -Dbincrc_DIR=<build directory>.
bincrc_cmake_package(${PROJECT_BINARY_DIR} . ${tool_file})
file(COPY ${version_file} DESTINATION ${PROJECT_BINARY_DIR})

# The Windows archive (cpack -G ZIP): bincrc.exe, linked statically, beside README and LICENSE;
# the CMake package in cmake/, where find_package looks in a folder on PATH.
install(TARGETS bincrc RUNTIME DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
install(FILES README.md LICENSE DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
if(WIN32)
    bincrc_cmake_package(${PROJECT_BINARY_DIR}/cmake-package/windows cmake ${tool_file})
    install(FILES ${PROJECT_BINARY_DIR}/cmake-package/windows/bincrcConfig.cmake ${version_file}
        DESTINATION cmake COMPONENT windows EXCLUDE_FROM_ALL)
endif()

# ---- CPack ----
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME bincrc)
set(CPACK_PACKAGE_VENDOR "bincrc")
set(CPACK_PACKAGE_CONTACT "${BINCRC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "bincrc shows the CRC-32 of a firmware image file, stamps the CRC-32 of\n"
    "all but its last 4 bytes into those bytes as a little-endian trailer,\n"
    "checks such a trailer, and splits an image in two at a byte offset.\n"
    "The CRC is the CRC-32 of IEEE 802.3, zlib and PNG.")
set(CPACK_STRIP_FILES ON)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" system)
set(CPACK_PACKAGE_FILE_NAME "bincrc-${PROJECT_VERSION}-${system}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BINCRC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)

# Read by cpack per generator: which components go into which package.
set(CPACK_BINCRC_BINARY_DIR "${PROJECT_BINARY_DIR}")
set(CPACK_BINCRC_STATIC_TOOL "${BINCRC_STATIC_TOOL}")
set(CPACK_BINCRC_STRIP "${CMAKE_STRIP}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackageContents.cmake")
# Debian's finishing touches on the staging tree: gzipped manual page and changelog, no
# .comment or .note sections in the binary.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackageStaging.cmake")
include(CPack)
