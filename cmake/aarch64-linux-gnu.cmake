# Builds for aarch64, the devices' CPU, with Debian's cross compiler against Debian's arm64
# packages, which install beside the machine's own (multiarch): no separate system root.
# Qt's code generators (moc, rcc, the QML tools) are the machine's own; the programs built here
# run through the user-mode emulator, which finds the arm64 libraries under "/".
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

find_program(ZARVO_QEMU qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZARVO_QEMU} -L /)
# Debian's name for this CPU, which names the folder of its real cores (scripts/setup).
set(ZARVO_DEBIAN_ARCH arm64)
