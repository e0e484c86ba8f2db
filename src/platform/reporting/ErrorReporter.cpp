#include "platform/reporting/ErrorReporter.h"

#include "platform/lifetime/SharedInstances.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <execinfo.h>

#include <deque>

namespace vellumark {

namespace {

struct ReporterState
{
    QMutex mutex;
    bool started = false;
    ErrorReporterOptions options;
    QString eventsFolder;
    std::deque<Breadcrumb> breadcrumbs;
    QSet<QString> secrets;
};

ReporterState& state()
{
    static ReporterState instance;
    return instance;
}

// Tests only: the reporter as before its start, with no secrets known.
void forgetState()
{
    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    reporter.started = false;
    reporter.options = ErrorReporterOptions();
    reporter.eventsFolder.clear();
    reporter.breadcrumbs.clear();
    reporter.secrets.clear();
}

QString eventIdentifier()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

bool isNameCharacter(QChar character)
{
    return character.isLetterOrNumber() || character == u'.' || character == u'_' || character == u'-';
}

// Must run with the state's mutex held.
bool consentGiven(const ReporterState& reporter)
{
    return reporter.started && (!reporter.options.consent || reporter.options.consent());
}

// Must run with the state's mutex held.
void appendEvent(ReporterState& reporter, QJsonObject event)
{
    event.insert(QStringLiteral("eventId"), eventIdentifier());
    if (!event.contains(QStringLiteral("timestamp")))
        event.insert(QStringLiteral("timestamp"), nowText());
    event.insert(QStringLiteral("release"), reporter.options.release);
    event.insert(QStringLiteral("environment"), reporter.options.environment);

    QDir().mkpath(reporter.eventsFolder);
    const QString path = QDir(reporter.eventsFolder).filePath(QStringLiteral("events.jsonl"));
    if (QFileInfo(path).size() > ErrorReporter::maximumFileBytes) {
        const QString previous = QDir(reporter.eventsFolder).filePath(QStringLiteral("events.1.jsonl"));
        QFile::remove(previous);
        QFile::rename(path, previous);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
}

QJsonArray stackTrace()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    QJsonArray result;
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return result;
    // The first frames are the reporter's own.
    for (int index = 2; index < count; ++index)
        result.append(ErrorReporter::sanitized(QString::fromLocal8Bit(symbols[index])));
    free(symbols);
    return result;
}

QString optionsLifecycleText(ProfileLifecycle lifecycle)
{
    return lifecycle == ProfileLifecycle::trace ? QStringLiteral("trace") : QStringLiteral("manual");
}

} // namespace

bool ErrorReporter::start(const std::function<void(ErrorReporterOptions&)>& configure)
{
    ErrorReporterOptions options;
    if (configure)
        configure(options);

    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    if (reporter.started)
        return true;
    if (!options.projectAddress.isLocalFile() || options.projectAddress.toLocalFile().isEmpty())
        return false;
    reporter.options = options;
    reporter.eventsFolder = options.projectAddress.toLocalFile();
    reporter.started = true;
    SharedInstances::add(forgetState);
    if (consentGiven(reporter)) {
        appendEvent(reporter, QJsonObject{
            {QStringLiteral("type"), QStringLiteral("session")},
            {QStringLiteral("options"), QJsonObject{
                {QStringLiteral("sendDefaultPersonalData"), options.sendDefaultPersonalData},
                {QStringLiteral("traceDatabaseOperations"), options.traceDatabaseOperations},
                {QStringLiteral("attachStacktrace"), options.attachStacktrace},
                {QStringLiteral("tracesSampleRate"), options.tracesSampleRate},
                {QStringLiteral("profileLifecycle"), optionsLifecycleText(options.profileLifecycle)},
                {QStringLiteral("profileSessionSampleRate"), options.profileSessionSampleRate},
            }},
        });
    }
    return true;
}

bool ErrorReporter::isStarted()
{
    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    return reporter.started;
}

ErrorReporterOptions ErrorReporter::options()
{
    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    return reporter.options;
}

QString ErrorReporter::eventsFilePath()
{
    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    if (!reporter.started)
        return {};
    return QDir(reporter.eventsFolder).filePath(QStringLiteral("events.jsonl"));
}

void ErrorReporter::captureError(const QString& errorType, const QString& description,
                                 const std::function<void(ErrorReportScope&)>& configureScope)
{
    {
        auto& reporter = state();
        QMutexLocker locker(&reporter.mutex);
        if (!consentGiven(reporter))
            return;
    }
    // The scope is filled in without the lock: the callback may call back into
    // the reporter.
    ErrorReportScope scope;
    if (configureScope)
        configureScope(scope);

    QJsonObject tags;
    for (const auto& [name, value] : scope.tags())
        tags.insert(name, sanitized(value));
    QJsonObject event{
        {QStringLiteral("type"), QStringLiteral("error")},
        {QStringLiteral("exception"), QJsonObject{
            {QStringLiteral("type"), sanitized(errorType)},
            {QStringLiteral("value"), sanitized(description)},
        }},
        {QStringLiteral("tags"), tags},
    };

    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    if (!consentGiven(reporter))
        return;
    QJsonArray breadcrumbs;
    for (const Breadcrumb& breadcrumb : reporter.breadcrumbs) {
        breadcrumbs.append(QJsonObject{
            {QStringLiteral("timestamp"), breadcrumb.timestamp.toString(Qt::ISODateWithMs)},
            {QStringLiteral("message"), breadcrumb.message},
            {QStringLiteral("category"), breadcrumb.category},
            {QStringLiteral("level"), Breadcrumb::rawValue(breadcrumb.level)},
        });
    }
    event.insert(QStringLiteral("breadcrumbs"), breadcrumbs);
    if (reporter.options.attachStacktrace) {
        locker.unlock();
        const QJsonArray frames = stackTrace();
        locker.relock();
        event.insert(QStringLiteral("stacktrace"), frames);
    }
    appendEvent(reporter, event);
}

void ErrorReporter::addBreadcrumb(const Breadcrumb& breadcrumb)
{
    Breadcrumb clean = breadcrumb;
    clean.message = sanitized(breadcrumb.message);
    clean.category = sanitized(breadcrumb.category);
    if (!clean.timestamp.isValid())
        clean.timestamp = QDateTime::currentDateTimeUtc();

    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    if (!consentGiven(reporter))
        return;
    reporter.breadcrumbs.push_back(clean);
    while (reporter.breadcrumbs.size() > size_t(maximumBreadcrumbs))
        reporter.breadcrumbs.pop_front();
}

ReportSpan ErrorReporter::startTransaction(const QString& name, const QString& operation)
{
    {
        auto& reporter = state();
        QMutexLocker locker(&reporter.mutex);
        if (!consentGiven(reporter))
            return {};
        const double rate = reporter.options.tracesSampleRate;
        if (rate <= 0.0 || (rate < 1.0 && QRandomGenerator::global()->generateDouble() >= rate))
            return {};
    }
    return ReportSpan::newTransaction(name, operation);
}

void ErrorReporter::writeTransaction(const QJsonObject& event)
{
    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    // Consent withdrawn while the transaction ran: it is dropped.
    if (!consentGiven(reporter))
        return;
    appendEvent(reporter, event);
}

void ErrorReporter::redactValue(const QString& secret)
{
    if (secret.size() < 8)
        return;
    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    reporter.secrets.insert(secret);
    SharedInstances::add(forgetState);
}

QString ErrorReporter::sanitized(const QString& value)
{
    QString result = replacingHomeFolder(value, QDir::homePath());
    // Keys of the hosted language model have a fixed prefix; hide any that
    // were not registered, such as one quoted back in a server's reply.
    static const QRegularExpression apiKeyPattern(QStringLiteral("sk-ant-[A-Za-z0-9_\\-]+"));
    result.replace(apiKeyPattern, QStringLiteral("[redacted]"));

    auto& reporter = state();
    QMutexLocker locker(&reporter.mutex);
    for (const QString& secret : std::as_const(reporter.secrets))
        result.replace(secret, QStringLiteral("[redacted]"));
    return result;
}

QString ErrorReporter::replacingHomeFolder(const QString& value, const QString& homePath)
{
    QString home = homePath;
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    if (home.isEmpty() || home == QLatin1String("/"))
        return value;

    QString result;
    result.reserve(value.size());
    qsizetype position = 0;
    while (true) {
        const qsizetype found = value.indexOf(home, position);
        if (found < 0)
            break;
        const qsizetype after = found + home.size();
        // Only a whole path: not the end of a longer one ("/data/home/ann")
        // nor the start of a longer name.
        const bool endsName = found > 0 && (isNameCharacter(value.at(found - 1)) || value.at(found - 1) == u'/');
        const bool continuesName = after < value.size() && isNameCharacter(value.at(after));
        result += QStringView(value).sliced(position, found - position);
        result += endsName || continuesName ? home : QStringLiteral("~");
        position = after;
    }
    result += QStringView(value).sliced(position);
    return result;
}

} // namespace vellumark
