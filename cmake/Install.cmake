# What `cmake --install` gives a host: the library, the web engine backend in the folder `zarvo`
# beside it (where the library looks for it), the headers of the functions a host calls, the QML
# module with its type information, and a CMake package for find_package(Zarvo).
# A folder names its host headers with: set_property(TARGET Zarvo APPEND PROPERTY HOST_HEADERS ...)

include(CMakePackageConfigHelpers)

install(TARGETS Zarvo EXPORT ZarvoTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarvo)

set(backend_destination ${CMAKE_INSTALL_LIBDIR}/zarvo)
install(TARGETS ZarvoWebEngine LIBRARY DESTINATION ${backend_destination})

get_target_property(host_headers Zarvo HOST_HEADERS)
foreach(header IN LISTS host_headers)
    cmake_path(GET header PARENT_PATH folder)
    install(FILES ${PROJECT_SOURCE_DIR}/src/${header}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zarvo/${folder})
endforeach()

set(qml_destination ${CMAKE_INSTALL_LIBDIR}/qt6/qml/Zarvo)
install(TARGETS Zarvoplugin LIBRARY DESTINATION ${qml_destination})
install(FILES ${module_dir}/qmldir ${module_dir}/Zarvo.qmltypes DESTINATION ${qml_destination})
set_target_properties(Zarvoplugin PROPERTIES INSTALL_RPATH "$ORIGIN/../../..")
set_target_properties(Zarvo PROPERTIES INSTALL_RPATH "$ORIGIN")

set(package_destination ${CMAKE_INSTALL_LIBDIR}/cmake/Zarvo)
install(EXPORT ZarvoTargets NAMESPACE Zarvo:: DESTINATION ${package_destination})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZarvoConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ZarvoConfig.cmake INSTALL_DESTINATION ${package_destination}
    PATH_VARS backend_destination)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZarvoConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZarvoConfig.cmake ${PROJECT_BINARY_DIR}/ZarvoConfigVersion.cmake
    DESTINATION ${package_destination})
