#pragma once

#include "settings/ToolsSettingsRules.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace vellumark {

class URLDownloadService;
class WhisperModelManager;

// The Tools tab: the Whisper model catalogue with selection, downloads and
// update checks, then the yt-dlp section holding the ffmpeg card. It shows
// the two shared services and follows every change of them. Each part of the
// pane is built once for what it shows (its shape) and built again only when
// that changes; progress moves the bars and figures already shown, so a
// press on a button survives any number of progress reports. File and
// program lookups run when a change comes in, never while painting. Each
// time it is shown it runs the checks that are due (each at most once a day).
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
    // A part of the pane and the shape it was last built for.
    struct Section
    {
        QWidget* widget = nullptr;
        QVBoxLayout* layout = nullptr;
        QString shape;
        bool built = false;
    };

    void scheduleRefresh();
    void refresh();
    Section makeSection(const QString& objectName);
    // Builds the section again when its shape changed; an empty shape hides it.
    // Says whether it was built.
    bool showSection(Section& section, const QString& shape, const std::function<void(QVBoxLayout*)>& build);
    void addModelHeader(QVBoxLayout* layout);
    void addModelRows(QVBoxLayout* layout);
    // Shows the selection, the downloads and the updates in the rows built.
    void updateModelRows();
    void addDownloadProgress(QVBoxLayout* layout);
    void addModelError(QVBoxLayout* layout);
    void addToolsBlock(QVBoxLayout* layout);
    // The figures of the running download and tool updates, in the widgets shown.
    void updateProgress();

    WhisperModelManager& m_manager;
    URLDownloadService& m_ytDlp;
    Clock m_clock;
    QVBoxLayout* m_layout = nullptr;
    Section m_headerSection;
    Section m_rowsSection;
    Section m_progressSection;
    Section m_errorSection;
    Section m_toolsSection;
    // The widgets that progress updates in place (gone with their section).
    QPointer<QLabel> m_downloadText;
    QPointer<QLabel> m_downloadPercent;
    QPointer<QProgressBar> m_downloadBar;
    QPointer<QLabel> m_ytDlpProgressText;
    QPointer<QProgressBar> m_ytDlpBar;
    QPointer<QLabel> m_ffmpegProgressText;
    QPointer<QLabel> m_ffmpegPercent;
    QPointer<QProgressBar> m_ffmpegBar;
    // A model's row, built with the rows section; the parts that change with
    // the model's state are updated in place.
    struct ModelRow
    {
        QString id;
        QHBoxLayout* content = nullptr;
        QHBoxLayout* nameRow = nullptr;
        QLabel* mark = nullptr;
        QLabel* name = nullptr;
        QPointer<QLabel> loadedBadge;
        QPointer<QLabel> updateBadge;
        QPointer<QWidget> trailing;
        std::optional<ToolsSettingsRules::TrailingControl> trailingKind;
        // What the row shows, told apart by its state's flags.
        QString look;
    };
    QList<ModelRow> m_modelRows;
    QTimer m_refreshTimer;
    // Ends the automatic checks of the last showing when the pane goes.
    std::shared_ptr<bool> m_shownToken;
};

} // namespace vellumark
