# Cross build for the board: 32-bit ARM, hard float, Debian's multiarch layout.
#   dpkg --add-architecture armhf
#   apt-get install crossbuild-essential-armhf qemu-user libstdc++6:armhf <lib>-dev:armhf ...
#   (and libwebsockets-dev:armhf unpacked into build/armhf-sysroot)
#   cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# (tools/install_deps.sh armhf installs the whole list.) Programs that run during
# the build (the page-picture generator) are built for this machine in a build
# folder of their own; the tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PAXION_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${PAXION_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PAXION_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PAXION_TRIPLET})
# 64-bit file offsets: a 32-bit program reading a folder whose file system hands out
# 64-bit positions (hashed ext4 folders under a 64-bit kernel, NFS, overlays) gets
# EOVERFLOW from readdir otherwise and sees no entries at all.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")

# Debian's cross compiler looks in /usr/include/<triplet> and /usr/lib/<triplet>
# by itself; CMAKE_LIBRARY_ARCHITECTURE points find_package (GTest) there too.

# pkg-config reads only the armhf .pc files (and the architecture-free ones), and
# first the libwebsockets headers that tools/install_deps.sh armhf unpacked into
# build/armhf-sysroot (Debian's libwebsockets-dev cannot be installed for two
# architectures at once; its runtime library is installed normally).
get_filename_component(PAXION_ARMHF_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/armhf-sysroot ABSOLUTE)
set(ENV{PKG_CONFIG_LIBDIR}
    ${PAXION_ARMHF_SYSROOT}/lib/pkgconfig:/usr/lib/${PAXION_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

# ctest and gtest_discover_tests start every target program through this. No -L:
# the armhf loader and libraries are installed where the programs expect them
# (libc6:armhf, libstdc++6:armhf), and qemu's -L prefix breaks threads here.
find_program(PAXION_QEMU_ARM qemu-arm)
if(PAXION_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAXION_QEMU_ARM})
endif()
