/*
 * Starts the application's non-widget services in order: error reporting first, then a delayed
 * updater start, then the background cloud folder resolution, whose future is kept for callers.
 */
#include "app/VellumarkApp.h"

#include "library/AppPaths.h"
#include "library/ErrorReporting.h"
#include "library/StoredSettings.h"

#include <QTimer>

namespace vellumark {

VellumarkApp::VellumarkApp(const QVersionNumber& runningVersion, const Options& options, QObject* parent)
    : QObject(parent)
    , m_updaterController(std::make_unique<UpdaterController>(runningVersion, options.updateFeedAddress))
{
    // Runs first so errors raised while the later services start can be reported.
    startErrorReportingAtLaunch();

    // The updater is the timer's context, so the delayed start is dropped if the updater is
    // destroyed before the delay ends.
    QTimer::singleShot(options.updaterStartDelay, m_updaterController.get(),
                       [updater = m_updaterController.get()] { updater->startUpdater(); });

    m_cloudResolution = AppPaths::startCloudContainerResolution(options.cloudResolutionAttempts);
}

VellumarkApp::VellumarkApp(const QVersionNumber& runningVersion, QObject* parent)
    : VellumarkApp(runningVersion, Options(), parent)
{
}

VellumarkApp::~VellumarkApp() = default;

void VellumarkApp::startErrorReportingAtLaunch()
{
    // The consent reads as on while the user has stored no choice: that is
    // the default registered at launch.
    StoredSettings::shared().registerDefault(errorReportingEnabledKey(), true);
    startErrorReporting();
}

} // namespace vellumark
