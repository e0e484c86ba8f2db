#pragma once

#include "platform/updater/UpdateCheckResult.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <QVersionNumber>

#include <qcorotask.h>

#include <chrono>

namespace vellumark {

// The application's updater: reads a small JSON release feed
//     {"version": "1.2.0", "url": "https://…/download", "notes": "…"}
// and tells whether a newer release than the running one exists. It never
// downloads or runs anything; the user is pointed to the release's page.
//
// Created stopped; startUpdater() makes one automatic check, checkForUpdates()
// checks on the user's behalf at any time (also before the start). The feed
// address comes from VELLUMARK_UPDATE_FEED_URL when set.
class UpdaterController : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* feedAddressEnvironmentVariable = "VELLUMARK_UPDATE_FEED_URL";
    static constexpr std::chrono::milliseconds requestTimeout{30000};

    explicit UpdaterController(const QVersionNumber& runningVersion, const QUrl& feedAddress = defaultFeedAddress(),
                               QObject* parent = nullptr);

    static QUrl defaultFeedAddress();

    void startUpdater();
    bool isStarted() const { return m_started; }

    // Checks on the user's behalf. Never throws; failures come back as a result.
    QCoro::Task<UpdateCheckResult> checkForUpdates();

    QUrl feedAddress() const { return m_feedAddress; }

    // Reads a feed document against the running version.
    static UpdateCheckResult evaluateFeed(const QByteArray& document, const QVersionNumber& runningVersion);

Q_SIGNALS:
    void updateCheckFinished(const vellumark::UpdateCheckResult& result);

private:
    QCoro::Task<UpdateCheckResult> check(UpdateCheckResult::Trigger trigger);

    QVersionNumber m_runningVersion;
    QUrl m_feedAddress;
    QNetworkAccessManager m_network;
    bool m_started = false;
};

} // namespace vellumark
