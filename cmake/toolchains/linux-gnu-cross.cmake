# SPDX-License-Identifier: MIT
# What the Debian cross toolchains share; included by the per-target files beside this one,
# which set BINCRC_CROSS_TRIPLE first.
set(CMAKE_C_COMPILER ${BINCRC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BINCRC_CROSS_TRIPLE}-g++)
# Static executables need no target dynamic loader or libraries under the emulator.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# The target's libcrypto: Debian's libssl-dev of the target architecture, unpacked under a
# root of its own (.ci/run does it) rather than installed beside the host's, as multiarch
# would refuse it whenever the archive holds another version for the target than the host has.
# Its Debian layout: headers in usr/include, the architecture's own header and the libraries
# in multiarch folders.
set(BINCRC_CROSS_PACKAGE_ROOT /opt/bincrc-cross/${BINCRC_CROSS_TRIPLE}
    CACHE PATH "Where the target architecture's Debian packages for the build are unpacked")
set(CMAKE_LIBRARY_ARCHITECTURE ${BINCRC_CROSS_TRIPLE})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
    ${BINCRC_CROSS_PACKAGE_ROOT}/usr/include/${BINCRC_CROSS_TRIPLE})

# Headers and libraries from the target trees only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BINCRC_CROSS_TRIPLE} ${BINCRC_CROSS_PACKAGE_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
