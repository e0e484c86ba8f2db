#pragma once

#include <QString>

namespace vellumark::test {

// Gives the test process a private HOME and XDG folders so that no test reads
// or writes the real user's settings, keyring or library, and gives every
// test case a fresh home of its own inside it.
class TestEnvironment
{
public:
    // The process's private home. Must run before the application object is
    // created.
    static void isolate();
    // A new, empty home (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
    // XDG_STATE_HOME, XDG_RUNTIME_DIR) for the case about to start; in a
    // process a case started (runCaseInChild), that case's home.
    static void beginCase();
    // Names the home a child process's cases run in.
    static constexpr const char* caseHomeVariable = "VELLUMARK_TEST_CASE_HOME";
    // Removes the case's home; the process's private home answers again.
    static void endCase();
    // The home of the running case, else the private home of this process.
    static QString homePath();
};

} // namespace vellumark::test
