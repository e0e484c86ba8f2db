#pragma once

#include "transcription/WhisperModelManager.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace vellumark {

// The rules of the Tools pane's model list and checks, without widgets.
class ToolsSettingsRules
{
public:
    static constexpr qint64 checkIntervalSeconds = 86400;

    // A check is due when it never succeeded, or when its last success lies
    // more than a day before now (exactly a day, or a date in the future, is
    // not due).
    static bool isCheckDue(const std::optional<QDateTime>& lastCheck, const QDateTime& now);
    static bool isCheckDue(const QDateTime& lastCheck, const QDateTime& now);

    // "Today, 3:45 PM" style texts of a last-check date, in the locale.
    static QString lastCheckedText(const QDateTime& date, const QDateTime& now, const QLocale& locale);

    enum class TrailingControl { spinner, updateButton, downloadButton, downloadedMark };

    struct ModelRowState
    {
        bool selected = false;
        bool downloaded = false;
        bool loaded = false;
        bool downloadingHere = false;
        std::optional<WhisperModelManager::UpdateStatus> status;
    };

    // The first that applies: downloading here, checking, update available,
    // not downloaded, downloaded.
    static TrailingControl trailingControl(const ModelRowState& row);
    // "settings.tools.model.downloaded.uptodate" or "settings.tools.model.downloaded".
    static QString downloadedTooltipKey(const std::optional<WhisperModelManager::UpdateStatus>& status);

    struct DownloadProgressForm
    {
        bool finalizing = false;
        QString textKey;    // a format taking the model name
        QString percentage; // "37%"; empty while finalizing
    };
    static DownloadProgressForm downloadProgressForm(double progress);
    // The catalogue name of the selected model, "model" when it names none.
    static QString progressModelName(const QString& selectedModelID);

    // The fraction as a whole percentage, truncated: 0.999 -> "99%".
    static QString percentageText(double fraction);
};

} // namespace vellumark
