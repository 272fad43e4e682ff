find_package(Qt6 REQUIRED COMPONENTS Test QuickTest)

# For the programs that host the web engine. Its own code frees some objects through a base of
# another size, which cannot be suppressed by library, so these programs alone turn that check off;
# and its leaks, with those of the script engine it brings, are suppressed for these alone.
file(READ ${PROJECT_SOURCE_DIR}/tests/leaks.supp common_leaks)
file(READ ${PROJECT_SOURCE_DIR}/tests/webengine-leaks.supp webengine_leaks)
file(WRITE ${PROJECT_BINARY_DIR}/webengine-leaks.supp "${common_leaks}${webengine_leaks}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/leaks.supp ${PROJECT_SOURCE_DIR}/tests/webengine-leaks.supp)
set(webengine_env ASAN_OPTIONS=new_delete_type_mismatch=0
    LSAN_OPTIONS=suppressions=${PROJECT_BINARY_DIR}/webengine-leaks.supp:print_suppressions=0)
# A build for another CPU runs its test programs, and the programs they start, through the
# emulator, with tests/support/emulator/ProcessStart.c loaded so that they can start processes.
set(ZARVO_TEST_EMULATOR)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(ZARVO_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR}
        -E LD_PRELOAD=${PROJECT_BINARY_DIR}/lib/libZarvoProcessStart.so)

    # Chromium starts its helper process itself, and this machine runs it only through the
    # emulator: the tests name a script in front of it as the web engine's helper. Debian's arm64
    # helper cannot be installed beside the machine's own; scripts/setup unpacks it.
    set(ZARVO_FOREIGN_PROGRAMS ${PROJECT_SOURCE_DIR}/build/programs-${ZARVO_DEBIAN_ARCH})
    find_program(ZARVO_WEBENGINE_HELPER QtWebEngineProcess
        PATHS ${ZARVO_FOREIGN_PROGRAMS}/usr/lib/qt6/libexec NO_DEFAULT_PATH REQUIRED)
    list(JOIN ZARVO_TEST_EMULATOR " " emulator)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/emulated/QtWebEngineProcess
        CONTENT "#!/bin/sh\nexec ${emulator} ${ZARVO_WEBENGINE_HELPER} \"$@\"\n")
    file(CHMOD ${PROJECT_BINARY_DIR}/emulated/QtWebEngineProcess
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    list(APPEND webengine_env
        QTWEBENGINEPROCESS_PATH=${PROJECT_BINARY_DIR}/emulated/QtWebEngineProcess)
endif()
if(ZARVO_SANITIZE)
    # The web engine starts some three times slower under a sanitizer than the watchdog allows.
    list(APPEND webengine_env ZARVO_WATCHDOG_MS=90000)
endif()

# The programs of the tests labelled "threads", which share data between threads: the one target
# the ThreadSanitizer build needs (scripts/races).
add_custom_target(ThreadTests)

# A program that sees the library's internals and the shared test code.
function(zarvo_add_test_program name)
    add_executable(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ZarvoTestSupport)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:ZarvoCoreCallCheck>)
    # The one header cache of the test support, never one per program: each is some 200 MB.
    target_precompile_headers(${name} REUSE_FROM ZarvoTestSupport)
    # Qt Test defines each program's own folders, so outside tests/support GCC passes over the
    # shared cache with a warning; that must not fail a build with -Werror.
    target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
    # The cache is built as position-independent code for a library, and GCC uses it only in
    # code built the same way; Qt asks for that in programs on x86 alone.
    target_compile_options(${name} PRIVATE -fPIC)
    zarvo_keep_libraries_loaded(${name})
    if(ZARVO_TEST_EMULATOR)
        add_dependencies(${name} ZarvoProcessStart)
    endif()
endfunction()

# Under LeakSanitizer the program keeps libraries loaded to its exit (LibrariesStay.cpp).
function(zarvo_keep_libraries_loaded name)
    if(TARGET ZarvoLibrariesStay)
        target_sources(${name} PRIVATE $<TARGET_OBJECTS:ZarvoLibrariesStay>)
        target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
    endif()
endfunction()

# Builds <name>.cpp and runs it in scripts/sandbox.
#   LABEL        the area, for ctest -L
#   DISPLAY      it needs an X server      SOUND  it needs a sound server
#   SERIAL       nothing runs beside it    QML    it is a Qt Quick Test of this folder's tst_*.qml
#   DEPENDS      targets it loads or starts at run time
function(zarvo_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY;SOUND;SERIAL;QML" "TIMEOUT"
        "LABEL;SOURCES;LIBRARIES;DEPENDS;ENVIRONMENT")
    zarvo_add_test_program(${name} ${name}.cpp ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(arg_DEPENDS)
        add_dependencies(${name} ${arg_DEPENDS})
    endif()

    set(command ${PROJECT_SOURCE_DIR}/scripts/sandbox)
    if(arg_DISPLAY)
        list(APPEND command --display)
    endif()
    if(arg_SOUND)
        list(APPEND command --sound)
    endif()
    set(emulator ${ZARVO_TEST_EMULATOR})
    if(emulator AND arg_ENVIRONMENT MATCHES "LD_PRELOAD=([^;]*)")
        # The emulator gives the program its preloads: the test's own join the one it has.
        list(TRANSFORM emulator REPLACE "^LD_PRELOAD=.*" "\\0:${CMAKE_MATCH_1}")
    endif()
    list(APPEND command env ${arg_ENVIRONMENT} ${emulator} $<TARGET_FILE:${name}>)
    if(arg_QML)
        list(APPEND command -input ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 300)
    endif()
    # Programs that host the web engine carry its environment; the label lets a run leave them out.
    if(arg_ENVIRONMENT MATCHES "webengine-leaks")
        list(APPEND arg_LABEL browser)
    endif()

    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES
        LABELS "${arg_LABEL}" TIMEOUT ${arg_TIMEOUT} RUN_SERIAL ${arg_SERIAL}
        FAIL_REGULAR_EXPRESSION "SKIP   :")
    if("threads" IN_LIST arg_LABEL)
        add_dependencies(ThreadTests ${name})
    endif()
endfunction()

# Builds test-cores/<name>_libretro.so as the target <name>_libretro.
function(zarvo_add_test_core name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEFINITIONS;LIBRARIES")
    add_library(${name}_libretro MODULE ${arg_SOURCES})
    set_target_properties(${name}_libretro PROPERTIES
        PREFIX "" CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-cores)
    target_include_directories(${name}_libretro PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${name}_libretro PRIVATE ${arg_DEFINITIONS})
    target_link_libraries(${name}_libretro PRIVATE PlatformHeaders ${arg_LIBRARIES})
endfunction()

# Builds <name>.cpp, which defines LLVMFuzzerTestOneInput, and replays corpus/<name>/ as a test.
# With the fuzz preset the program is a libFuzzer; otherwise it only replays.
function(zarvo_add_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABEL")
    add_executable(${name} ${name}.cpp)
    target_link_libraries(${name} PRIVATE ZarvoInternals)
    if(ZARVO_TEST_EMULATOR)
        add_dependencies(${name} ZarvoProcessStart)
    endif()
    if(ZARVO_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        target_sources(${name} PRIVATE ReplayMain.cpp)
    endif()

    file(GLOB inputs CONFIGURE_DEPENDS corpus/${name}/*)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/sandbox
        ${ZARVO_TEST_EMULATOR} $<TARGET_FILE:${name}> ${inputs})
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABEL};fuzz" TIMEOUT 300)
endfunction()
