#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace vellumark {

class URLDownloadService;
class WhisperModelManager;

// The Tools tab: the Whisper model catalogue with selection, downloads and
// update checks, then the yt-dlp section holding the ffmpeg card. It shows
// the two shared services and is rebuilt whenever one of them changes; file
// and program lookups run in that rebuild, never while painting. Each time it
// is shown it runs the checks that are due (each at most once a day).
class ToolsSettingsView : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit ToolsSettingsView(QWidget* parent = nullptr);
    ToolsSettingsView(WhisperModelManager& manager, URLDownloadService& ytDlp, Clock clock = {},
                      QWidget* parent = nullptr);
    ~ToolsSettingsView() override;

    // The row's Download and Update buttons: select the model, then download it.
    void downloadModel(const QString& modelId);
    // The yt-dlp section's Check button: both tool checks side by side.
    void checkTools();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void addModelHeader(QVBoxLayout* layout);
    void addModelRows(QVBoxLayout* layout);
    void addDownloadProgress(QVBoxLayout* layout);
    void addToolsBlock(QVBoxLayout* layout);

    WhisperModelManager& m_manager;
    URLDownloadService& m_ytDlp;
    Clock m_clock;
    QVBoxLayout* m_layout = nullptr;
    QTimer m_refreshTimer;
    // Ends the automatic checks of the last showing when the pane goes.
    std::shared_ptr<bool> m_shownToken;
};

} // namespace vellumark
