#pragma once

#include "app/AppDelegate.h"
#include "platform/updater/UpdaterController.h"

#include <QFuture>
#include <QObject>
#include <QVersionNumber>

#include <chrono>
#include <memory>

namespace vellumark {

// The application object's start-up, without widgets: the delegate, the
// updater (started 10 s after launch), error reporting when the user agreed,
// and the background resolution of the synced storage folder. The library
// database is opened on first use through SharedModelContainer.
class VellumarkApp : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        std::chrono::milliseconds updaterStartDelay{10000};
        int cloudResolutionAttempts = 5;
        QUrl updateFeedAddress = UpdaterController::defaultFeedAddress();
    };

    explicit VellumarkApp(const QVersionNumber& runningVersion, QObject* parent = nullptr);
    VellumarkApp(const QVersionNumber& runningVersion, const Options& options, QObject* parent = nullptr);
    ~VellumarkApp() override;

    AppDelegate& appDelegate() { return m_appDelegate; }
    UpdaterController& updaterController() { return *m_updaterController; }
    QFuture<void> cloudResolution() const { return m_cloudResolution; }

    // Starts the error reporter when the stored consent (on unless the user
    // turned it off) allows it; a later change takes effect at the next launch.
    static void startErrorReportingAtLaunch();

private:
    AppDelegate m_appDelegate;
    std::unique_ptr<UpdaterController> m_updaterController;
    QFuture<void> m_cloudResolution;
};

} // namespace vellumark
