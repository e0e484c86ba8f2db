#pragma once

#include <QString>

namespace vellumark::test {

// Gives the test process a private HOME and XDG folders so that no test reads
// or writes the real user's settings, keyring or library. Must run before the
// application object is created.
class TestEnvironment
{
public:
    static void isolate();
    // The private home folder of this process.
    static QString homePath();
};

} // namespace vellumark::test
