# Helpers that keep every subsystem's CMakeLists short.

# vellumark_add_core_library(<name> SOURCES ... [LIBRARIES ...])
# A static library of the core: QtCore, QtGui (for QImage), QtNetwork, QtSql,
# QtConcurrent and QCoro, never QtWidgets. It joins vellumark_core.
function(vellumark_add_core_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC
        Qt6::Core Qt6::Gui Qt6::Network Qt6::Sql Qt6::Concurrent
        QCoro6::Core QCoro6::Network ${ARG_LIBRARIES})
    target_link_libraries(vellumark_core INTERFACE ${name})
endfunction()

# vellumark_add_test(<name> SOURCES ... LIBRARIES ...)
# A GoogleTest executable with the shared test main; every test case runs in
# a process of its own with a private HOME and XDG folders.
function(vellumark_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vellumark_test_support ${ARG_LIBRARIES})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELLUMARK_ANIMATIONS=0")
endfunction()
