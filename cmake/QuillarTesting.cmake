# quillar_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>] [GUI])
#
# Builds one GoogleTest executable from one or more test files with the shared test main (which points
# HOME and the XDG folders at a private temporary folder before Qt touches a path) and registers its
# cases with CTest. ENVIRONMENT is set for every case CTest runs. TIMEOUT (default 120 s) is each case's
# limit.
function(quillar_add_test)
    cmake_parse_arguments(ARG "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_NAME OR NOT ARG_SOURCES)
        message(FATAL_ERROR "quillar_add_test needs NAME and SOURCES")
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${ARG_NAME} PRIVATE quillar_test_main_gui)
    else()
        target_link_libraries(${ARG_NAME} PRIVATE quillar_test_main)
    endif()
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} quillar_test_support GTest::gtest GTest::gmock
                          quillar_options)
    # Test code is compiled without optimisation: with the sanitizers, -O1 doubles the compile time of
    # a test file, while the product code under test keeps the build's own flags.
    target_compile_options(${ARG_NAME} PRIVATE -O0)
    # The headers nearly every test file includes, parsed once per test executable.
    target_precompile_headers(${ARG_NAME} PRIVATE
        <gtest/gtest.h> <QString> <QStringList> <QList> <QDir> <QFile> <QFileInfo> <QTemporaryDir>
        <QDateTime> <QByteArray> <memory> <optional> <functional> <thread> <atomic> <vector>)
    # Sanitizer options and the build and source folders are compiled into the shared test main, so
    # they reach every test and every child process the test starts, whoever runs the binary.
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        list(APPEND properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_ENVIRONMENT)
        list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_TIMEOUT 30
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        PROPERTIES ${properties})
endfunction()
