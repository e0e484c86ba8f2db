#pragma once

#include "platform/reporting/ErrorReporter.h"

#include <QList>
#include <QPair>
#include <QString>

namespace vellumark {

// The application's side of error reporting: the consent, the start at launch
// with the application's options, tags and breadcrumbs with the home folder
// replaced by "~". Reports stay on this machine, as JSON lines in the folder
// "ErrorReports" of the application's data folder.
//
// Capturing a failure:
//
//     captureErrorWithTags(QStringLiteral("URLDownloadService"), error.description,
//                          {{QStringLiteral("stage"), QStringLiteral("url-download")}});
//
// A transaction (callers test the consent first, as the reporter also does):
//
//     ReportSpan run = ErrorReporter::startTransaction(QStringLiteral("lecture-pipeline"),
//                                                      QStringLiteral("processing"));
//     ReportSpan step = run.startChild(QStringLiteral("transcription"), modelID);

using ErrorTags = QList<QPair<QString, QString>>;

// The stored consent `errorReportingEnabled`; on while the user stored nothing.
bool isErrorReportingEnabled();
QString errorReportingEnabledKey();

// Starts the reporter when the consent is on; otherwise logs one line and
// leaves it stopped for the life of the process. Call once at launch.
void startErrorReporting();
void configureErrorReportingOptions(ErrorReporterOptions& options);
// "io.tessolin.Vellumark@<version>+<build>", "?" for a missing part. Built
// in: the project's version, and the commit the application was built from.
QString errorReportingRelease();
QString errorReportingRelease(const QString& shortVersion, const QString& buildVersion);
QString errorReportingFolder();

// Sets each tag on the scope, in order, with the home folder in the value
// replaced by "~"; names are kept as they are.
void applyErrorTags(const ErrorTags& tags, ErrorReportScope& scope);
// Captures the error with the tags when the consent is on at this moment.
void captureErrorWithTags(const QString& errorType, const QString& description, const ErrorTags& tags);
// Adds a breadcrumb when the consent is on at this moment.
void addErrorBreadcrumb(const QString& message, const QString& category, BreadcrumbLevel level);

} // namespace vellumark
