find_package(Qt6 6.4 REQUIRED
    COMPONENTS Core Gui Qml Quick Network OpenGL Multimedia WebEngineCore WebEngineQuick WebChannel)
# Newer Qt moved QQmlWebChannel into a component of its own.
find_package(Qt6 QUIET OPTIONAL_COMPONENTS WebChannelQuick)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(Archives REQUIRED IMPORTED_TARGET libzip liblzma libzstd)

# Headers only: cores and the Vulkan loader are opened at run time.
find_path(LIBRETRO_INCLUDE_DIR libretro.h PATH_SUFFIXES libretro-common libretro REQUIRED)
find_path(VULKAN_INCLUDE_DIR vulkan/vulkan.h REQUIRED)
add_library(PlatformHeaders INTERFACE)
target_include_directories(PlatformHeaders SYSTEM INTERFACE ${LIBRETRO_INCLUDE_DIR} ${VULKAN_INCLUDE_DIR})

find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
