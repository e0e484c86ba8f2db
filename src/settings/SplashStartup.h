#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace vellumark {

// The start-up run of the splash panel: it shows the initializing text,
// stages the downloader program, waits 1.5 s and then reports that it is
// done, exactly once per run, also when the panel goes before the wait ends.
class SplashStartup : public QObject
{
    Q_OBJECT

public:
    static constexpr int waitMilliseconds = 1500;

    using StageTool = std::function<void()>;
    using Dismiss = std::function<void()>;

    // stageTool runs once at start(); its failure does not stop the run.
    SplashStartup(StageTool stageTool, Dismiss onDismiss, QObject* parent = nullptr);
    // Going away before the wait ends still calls onDismiss, once.
    ~SplashStartup() override;

    // Sets the status text, stages the tool and starts the wait.
    void start();
    // The panel was removed: ends the wait at once.
    void cancel();

    QString statusText() const { return m_statusText; }
    bool isFinished() const { return m_finished; }

Q_SIGNALS:
    void statusTextChanged(const QString& text);
    void finished();

private:
    void finish();

    StageTool m_stageTool;
    Dismiss m_onDismiss;
    QTimer m_wait;
    QString m_statusText;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace vellumark
