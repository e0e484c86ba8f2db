# Helpers that keep every subsystem's CMakeLists short.

# vellumark_add_core_library(<name> SOURCES ... [LIBRARIES ...])
# A static library of the core: QtCore, QtGui (for QImage), QtNetwork, QtSql,
# QtConcurrent and QCoro, never QtWidgets. It joins vellumark_core. Its
# process-wide instances reach SharedInstances (vellumark_lifetime).
function(vellumark_add_core_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC
        Qt6::Core Qt6::Gui Qt6::Network Qt6::Sql Qt6::Concurrent
        QCoro6::Core QCoro6::Network vellumark_lifetime vellumark_workpool ${ARG_LIBRARIES})
    target_link_libraries(vellumark_core INTERFACE ${name})
endfunction()

# vellumark_add_whole_test(<target> [COST <seconds>])
# The GoogleTest executable as one test labelled "whole": every case in one
# process, in a shuffled order whose seed it prints, in a private D-Bus
# session and keyring (scripts/run-test-executable.sh). `make test` runs these.
# COST, about the seconds it takes, makes ctest start the long ones first.
function(vellumark_add_whole_test target)
    cmake_parse_arguments(ARG "" "COST" "" ${ARGN})
    add_test(NAME ${target}
        COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/run-test-executable.sh $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES TIMEOUT 1800 LABELS whole)
    if(ARG_COST)
        set_tests_properties(${target} PROPERTIES COST ${ARG_COST})
    endif()
endfunction()

# vellumark_add_test(<name> SOURCES ... LIBRARIES ... [RESOURCE_LOCK <name>] [COST <seconds>])
# A GoogleTest executable with the shared test main, which gives every case
# a fresh private HOME and XDG folders and forgets the process-wide instances
# after it. ctest knows it twice: whole (see vellumark_add_whole_test), and
# case by case, each case a process of its own, labelled "case", for
# `ctest -R <case>`. Cases that share something outside their process (the
# session's keyring item of the API key) name it as RESOURCE_LOCK, so that
# ctest never runs two of them at once.
function(vellumark_add_test name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK;COST" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE vellumark_test_support ${ARG_LIBRARIES})
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 LABELS case ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock})
    vellumark_add_whole_test(${name} COST ${ARG_COST})
endfunction()
