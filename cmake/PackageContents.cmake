# SPDX-License-Identifier: MIT
# Run by cpack for each generator: the install components that make up its package.
set(build "${CPACK_BINCRC_BINARY_DIR}")
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${build};bincrc;tool;/" "${build};bincrc;extras;/" "${build};bincrc;debian;/"
        "${build};bincrc;cmake_package;/")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
    if(NOT CPACK_BINCRC_STATIC_TOOL)
        message(FATAL_ERROR "The release archive needs the static tool: configure with "
                            "-DBINCRC_STATIC_TOOL=ON (the default of the release preset)")
    endif()
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${build};bincrc;static_tool;/" "${build};bincrc;extras;/" "${build};bincrc;doc;/"
        "${build};bincrc;cmake_package;/")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
    set(CPACK_INSTALL_CMAKE_PROJECTS "${build};bincrc;windows;/")
    # The files at the top, no folder around them: "Extract All" into the folder that goes on
    # PATH puts bincrc.exe right there.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
