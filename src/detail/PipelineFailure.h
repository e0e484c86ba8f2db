#pragma once

#include <QString>

#include <exception>

namespace vellumark {

// What the pipeline knows of an error that ended one of its steps: the text
// for the user, where it came from, and whether it was a stop.
struct PipelineFailure
{
    enum class Kind {
        // Any error that is not one of the two below.
        failure,
        // A service ended because its stop token was triggered.
        cancelled,
        // A network transfer that this program aborted itself.
        networkReplyAborted,
    };

    Kind kind = Kind::failure;
    QString localizedDescription;
    QString domain;
    int code = 0;

    // Reads a thrown error: the service error family (and its cancellation),
    // an error that a QtConcurrent worker wrapped as the error inside, any
    // other std::exception by its text, anything else as an unknown error.
    static PipelineFailure from(std::exception_ptr error);

    // A stop we asked for: a cancelled service or a transfer we aborted, on a
    // run whose stop was requested. Everything else is a failure, whatever
    // its text says.
    static bool isCancellation(const PipelineFailure& failure, bool stopRequested);

    // The domain and code of a network transfer we aborted.
    static QString networkDomain();
    static constexpr int networkReplyAbortedCode = 5;
    // The code a refused connection carries, whatever the platform's own number.
    static constexpr int connectionRefusedCode = 61;
};

} // namespace vellumark
