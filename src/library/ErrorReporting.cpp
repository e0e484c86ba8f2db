/*
 * Wraps the platform error reporter in the application's policy: a stored consent that defaults to
 * on, the options the reporter starts with, and helpers that set tags and add breadcrumbs. The
 * consent is checked when each helper is called, and text from callers has the home folder
 * replaced before the reporter gets it.
 */
#include "library/ErrorReporting.h"

#include "BuildVersion.h" // VELLUMARK_BUILD_VERSION, written by the build
#include "library/LibraryLocations.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>

namespace vellumark {

namespace {

QString homeFolder()
{
    return QDir::homePath();
}

} // namespace

QString errorReportingEnabledKey()
{
    return QStringLiteral("errorReportingEnabled");
}

bool isErrorReportingEnabled()
{
    // The application registers "on" as the default of the consent.
    return UserDefaults::standard()->value(errorReportingEnabledKey(), true).toBool();
}

QString errorReportingFolder()
{
    return QDir(LibraryLocations::applicationDataFolder()).filePath(QStringLiteral("ErrorReports"));
}

QString errorReportingRelease(const QString& shortVersion, const QString& buildVersion)
{
    // An empty part becomes "?", so the release keeps both separators: short version "1.4" with an
    // empty build gives "<identifier>@1.4+?".
    const QString version = shortVersion.isEmpty() ? QStringLiteral("?") : shortVersion;
    const QString build = buildVersion.isEmpty() ? QStringLiteral("?") : buildVersion;
    return QLatin1String(LibraryLocations::applicationIdentifier) + QLatin1Char('@') + version + QLatin1Char('+') + build;
}

QString errorReportingRelease()
{
    return errorReportingRelease(QStringLiteral(VELLUMARK_SHORT_VERSION), QStringLiteral(VELLUMARK_BUILD_VERSION));
}

void configureErrorReportingOptions(ErrorReporterOptions& options)
{
    // The project address is the local report folder, given as a file URL.
    options.projectAddress = QUrl::fromLocalFile(errorReportingFolder());
    options.release = errorReportingRelease();
    options.environment = QStringLiteral("production");
    options.sendDefaultPersonalData = false;
    options.traceDatabaseOperations = false;
    options.attachStacktrace = true;
    options.tracesSampleRate = 1.0;
    options.profileLifecycle = ProfileLifecycle::trace;
    options.profileSessionSampleRate = 1.0;
    // The consent function itself is handed over, not its current value, so the reporter can ask
    // again later instead of keeping the answer from launch.
    options.consent = isErrorReportingEnabled;
}

void startErrorReporting()
{
    // Consent is read once here; when it is off, the reporter is not started in this process, even
    // if the user turns it on later.
    if (!isErrorReportingEnabled()) {
        qInfo().noquote() << "[Vellumark] Error reporting is disabled: the user has not opted in.";
        return;
    }
    ErrorReporter::start(configureErrorReportingOptions);
}

void applyErrorTags(const ErrorTags& tags, ErrorReportScope& scope)
{
    // The home folder is read once and used for every tag value.
    const QString home = homeFolder();
    for (const auto& [name, value] : tags)
        scope.setTag(name, ErrorReporter::replacingHomeFolder(value, home));
}

void captureErrorWithTags(const QString& errorType, const QString& description, const ErrorTags& tags)
{
    if (!isErrorReportingEnabled())
        return;
    ErrorReporter::captureError(errorType, description, [&tags](ErrorReportScope& scope) { applyErrorTags(tags, scope); });
}

void addErrorBreadcrumb(const QString& message, const QString& category, BreadcrumbLevel level)
{
    if (!isErrorReportingEnabled())
        return;
    Breadcrumb breadcrumb;
    breadcrumb.message = ErrorReporter::replacingHomeFolder(message, homeFolder());
    breadcrumb.category = category;
    breadcrumb.level = level;
    ErrorReporter::addBreadcrumb(breadcrumb);
}

} // namespace vellumark
