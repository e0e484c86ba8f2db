/*
 * Runs the splash start-up once. start() sets the status text and stages the tool, then a
 * single-shot timer calls finish. cancel and the destructor end a started run early, and finish
 * calls the dismiss callback and emits finished.
 */
#include "settings/SplashStartup.h"

#include "library/LocalizationManager.h"

namespace vellumark {

SplashStartup::SplashStartup(StageTool stageTool, Dismiss onDismiss, QObject* parent)
    : QObject(parent)
    , m_stageTool(std::move(stageTool))
    , m_onDismiss(std::move(onDismiss))
{
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, &SplashStartup::finish);
}

SplashStartup::~SplashStartup()
{
    if (m_started)
        finish();
}

void SplashStartup::start()
{
    if (m_started)
        return;
    m_started = true;
    m_statusText = localized(QStringLiteral("splash.status.initializing"));
    Q_EMIT statusTextChanged(m_statusText);
    if (m_stageTool)
        m_stageTool();
    m_wait.start(waitMilliseconds);
}

void SplashStartup::cancel()
{
    if (m_started)
        finish();
}

void SplashStartup::finish()
{
    if (m_finished)
        return;
    // Set before the callbacks run, so the timer, cancel and the destructor together dismiss only
    // once.
    m_finished = true;
    m_wait.stop();
    if (m_onDismiss)
        m_onDismiss();
    Q_EMIT finished();
}

} // namespace vellumark
