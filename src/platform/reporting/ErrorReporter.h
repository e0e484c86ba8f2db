#pragma once

#include "platform/reporting/Breadcrumb.h"
#include "platform/reporting/ErrorReportScope.h"
#include "platform/reporting/ErrorReporterOptions.h"
#include "platform/reporting/ReportSpan.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace vellumark {

// The application's error reporter: errors with tags, breadcrumbs and timed
// transactions, written as JSON lines ("events.jsonl") into the local folder
// named by the project address. Nothing is sent anywhere.
//
// It runs only after start() in this process; before that, and whenever the
// consent callback of the options answers false, every call records nothing.
// Every text written has the home folder replaced by "~" and known secrets
// replaced by "[redacted]". Thread-safe.
class ErrorReporter
{
public:
    // Starts the reporter once per process; later calls change nothing.
    // True when the reporter runs afterwards.
    static bool start(const std::function<void(ErrorReporterOptions&)>& configure);
    static bool isStarted();
    // The options the reporter runs with (defaults when it was not started).
    static ErrorReporterOptions options();

    static void captureError(const QString& errorType, const QString& description,
                             const std::function<void(ErrorReportScope&)>& configureScope = {});
    static void addBreadcrumb(const Breadcrumb& breadcrumb);
    // A transaction that records nothing when the reporter does not run, the
    // consent is off or the transaction is not sampled.
    static ReportSpan startTransaction(const QString& name, const QString& operation);

    // The file that receives the events, empty when the reporter does not run.
    static QString eventsFilePath();

    // A value that must never appear in a report (an API key, say). Values
    // shorter than eight characters are ignored: replacing them would
    // mangle ordinary text.
    static void redactValue(const QString& secret);
    // The value with the home folder replaced by "~" and secrets redacted.
    static QString sanitized(const QString& value);
    // Replaces every occurrence of the home folder that is a path of its own:
    // not the start of a longer name ("/home/ann" in "/home/anna" stays) and
    // not the end of a longer path ("/data/home/ann" stays). An empty home or
    // the root folder changes nothing.
    static QString replacingHomeFolder(const QString& value, const QString& homePath);

    static constexpr int maximumBreadcrumbs = 100;
    // The events file is set aside as "events.1.jsonl" once it grows past this.
    static constexpr qint64 maximumFileBytes = 5 * 1024 * 1024;

private:
    friend class ReportSpan;
    static void writeTransaction(const QJsonObject& event);
};

} // namespace vellumark
