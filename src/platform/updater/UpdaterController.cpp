/*
 * Checks a JSON release feed over HTTP and reports whether a newer version exists. check() sends
 * one GET and awaits the reply as a coroutine. Transport errors, a non-200 status or a bad
 * document become failed results; otherwise the body goes to evaluateFeed(), which reads version,
 * url and notes and compares versions. Each result is tagged with its trigger, printed to stdout
 * unless up to date, emitted through updateCheckFinished and returned. startUpdater() runs at most
 * one automatic check per controller, while checkForUpdates() runs a user check on every call.
 */
#include "platform/updater/UpdaterController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoronetworkreply.h>

#include <cstdio>

namespace vellumark {

namespace {

void printLine(const QString& line)
{
    // The flush makes the line appear at once, even when stdout is a buffered pipe.
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

bool isAcceptablePage(const QUrl& page)
{
    if (!page.isValid() || page.host().isEmpty())
        return false;
    return page.scheme() == QLatin1String("https") || page.scheme() == QLatin1String("http");
}

UpdateCheckResult failure(const QString& message)
{
    UpdateCheckResult result;
    result.outcome = UpdateCheckResult::Outcome::failed;
    result.errorMessage = message;
    return result;
}

} // namespace

UpdaterController::UpdaterController(const QVersionNumber& runningVersion, const QUrl& feedAddress, QObject* parent)
    : QObject(parent)
    , m_runningVersion(runningVersion)
    , m_feedAddress(feedAddress)
{
}

QUrl UpdaterController::defaultFeedAddress()
{
    const QString overridden = qEnvironmentVariable(feedAddressEnvironmentVariable);
    if (!overridden.isEmpty())
        return QUrl(overridden);
    return QUrl(QStringLiteral("https://tessolin.io/vellumark/releases/latest.json"));
}

void UpdaterController::startUpdater()
{
    // The flag makes a second call do nothing.
    if (m_started)
        return;
    m_started = true;
    // self is passed as a parameter rather than captured, because parameters are copied into the
    // coroutine frame while the captures of this temporary lambda would be gone after its first
    // suspension. The returned task is not kept.
    [](UpdaterController* self) -> QCoro::Task<void> {
        co_await self->check(UpdateCheckResult::Trigger::automatic);
    }(this);
}

QCoro::Task<UpdateCheckResult> UpdaterController::checkForUpdates()
{
    co_return co_await check(UpdateCheckResult::Trigger::user);
}

UpdateCheckResult UpdaterController::evaluateFeed(const QByteArray& document, const QVersionNumber& runningVersion)
{
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return failure(QStringLiteral("The release feed is not a JSON object."));
    const QJsonObject feed = json.object();
    const QString versionText = feed.value(QLatin1String("version")).toString().trimmed();
    // The suffix check rejects trailing text: "1.4.2" passes, but "1.4.2-beta" stops parsing at 5
    // of 10 characters and fails. An empty string gives a null version.
    qsizetype suffixIndex = 0;
    const QVersionNumber latest = QVersionNumber::fromString(versionText, &suffixIndex);
    if (latest.isNull() || suffixIndex != versionText.size())
        return failure(QStringLiteral("The release feed names no valid version."));
    // StrictMode makes a malformed address invalid instead of corrected, so isAcceptablePage()
    // rejects it.
    const QUrl page(feed.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    if (!isAcceptablePage(page))
        return failure(QStringLiteral("The release feed names no valid web page."));

    UpdateCheckResult result;
    result.latestVersion = latest.toString();
    result.downloadPage = page;
    result.releaseNotes = feed.value(QLatin1String("notes")).toString();
    // Only a strictly newer feed counts. For example, running 1.4.2 with a feed of 1.5.0 gives
    // updateAvailable, while an equal or older feed gives upToDate.
    result.outcome = QVersionNumber::compare(latest, runningVersion) > 0 ? UpdateCheckResult::Outcome::updateAvailable
                                                                         : UpdateCheckResult::Outcome::upToDate;
    return result;
}

QCoro::Task<UpdateCheckResult> UpdaterController::check(UpdateCheckResult::Trigger trigger)
{
    QNetworkRequest request(m_feedAddress);
    request.setTransferTimeout(int(requestTimeout.count()));
    // The cache is bypassed so an earlier copy of the feed is never reused.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Vellumark/%1").arg(m_runningVersion.toString()));
    request.setRawHeader("Accept", "application/json");

    QNetworkReply* reply = m_network.get(request);
    // This suspends until the reply finishes while the event loop keeps running.
    co_await reply;
    UpdateCheckResult result;
    // The status is 0 when no HTTP response arrived.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Transport errors are checked first. Other non-200 answers that raise no error, such as 204,
    // reach the status branch.
    if (reply->error() != QNetworkReply::NoError)
        result = failure(reply->errorString());
    else if (status != 200)
        result = failure(QStringLiteral("The release feed answered with status %1.").arg(status));
    else
        result = evaluateFeed(reply->readAll(), m_runningVersion);
    // deleteLater() lets signals the reply is still delivering finish before it is destroyed.
    reply->deleteLater();
    // The trigger is set last, so failures and parsed results alike carry it.
    result.trigger = trigger;

    switch (result.outcome) {
    case UpdateCheckResult::Outcome::updateAvailable:
        printLine(QStringLiteral("[Vellumark] Update available: %1 (%2)")
                      .arg(result.latestVersion, result.downloadPage.toString()));
        break;
    case UpdateCheckResult::Outcome::upToDate:
        break;
    case UpdateCheckResult::Outcome::failed:
        printLine(QStringLiteral("[Vellumark] Update check failed: ") + result.errorMessage);
        break;
    }
    // Listeners get the result for both triggers; the awaiting caller also receives it as the
    // return value.
    Q_EMIT updateCheckFinished(result);
    co_return result;
}

} // namespace vellumark
