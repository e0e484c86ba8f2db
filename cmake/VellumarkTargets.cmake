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

# vellumark_add_test(<name> SOURCES ... LIBRARIES ... [RESOURCE_LOCK <name>])
# A GoogleTest executable with the shared test main; every test case runs in
# a process of its own with a private HOME and XDG folders. Cases that share
# something outside their process (the session's keyring item of the API key)
# name it as RESOURCE_LOCK, so that ctest never runs two of them at once.
function(vellumark_add_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vellumark_test_support ${ARG_LIBRARIES})
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock})
endfunction()
