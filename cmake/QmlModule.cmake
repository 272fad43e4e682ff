# Makes the library carry the QML module. Included by src/ once every folder has added its files.

get_target_property(qml_files Zarvo MODULE_QML_FILES)
foreach(file IN LISTS qml_files)
    cmake_path(GET file FILENAME name)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
    file(STRINGS ${file} singleton REGEX "^pragma Singleton")
    if(singleton)
        set_source_files_properties(${file} PROPERTIES QT_QML_SINGLETON_TYPE ON)
    endif()
endforeach()

set(module_dir ${PROJECT_BINARY_DIR}/qml/Zarvo)
qt_add_qml_module(Zarvo
    URI Zarvo
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    OUTPUT_DIRECTORY ${module_dir}
    DEPENDENCIES QtQuick
    NO_CACHEGEN
    NO_LINT
    QML_FILES ${qml_files})
set_target_properties(Zarvoplugin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${module_dir})

# Qt 6.4 does not search qrc:/qt/qml, so the module is also announced where it does look.
qt_add_resources(Zarvo zarvo_import
    PREFIX /qt-project.org/imports/Zarvo BASE ${module_dir} FILES ${module_dir}/qmldir)

# The generated registrations include each header by its bare name.
list(TRANSFORM folders PREPEND ${PROJECT_SOURCE_DIR}/src/ OUTPUT_VARIABLE header_dirs)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/zarvo_qmltyperegistrations.cpp
    PROPERTIES INCLUDE_DIRECTORIES "${header_dirs}")
