#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace vellumark {

// When profiles are recorded: only when asked for, or while a sampled
// transaction runs.
enum class ProfileLifecycle { manual, trace };

// What the reporter is started with. Reports never leave the machine: the
// project address must be a local folder (a file URL), which receives the
// events as JSON lines; any other address leaves the reporter stopped.
struct ErrorReporterOptions
{
    QUrl projectAddress;
    QString release;
    QString environment;
    bool sendDefaultPersonalData = false;
    bool traceDatabaseOperations = true;
    bool attachStacktrace = false;
    // Share of transactions that are recorded, 0 to 1.
    double tracesSampleRate = 0.0;
    ProfileLifecycle profileLifecycle = ProfileLifecycle::manual;
    // Share of application runs that are profiled, 0 to 1.
    double profileSessionSampleRate = 0.0;
    // Asked before every capture, breadcrumb and transaction; nothing is
    // recorded while it answers false. Absent means always allowed.
    std::function<bool()> consent;
};

} // namespace vellumark
