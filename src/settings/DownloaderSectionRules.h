#pragma once

#include "import/UpdateStatus.h"
#include "settings/ToolCardForm.h"

#include <QDateTime>

#include <optional>

namespace vellumark {

// The yt-dlp section of the Tools pane: header control, card and update progress.
class DownloaderSectionRules
{
public:
    enum class HeaderControl { updateButton, busy, checkButton };
    struct HeaderForm
    {
        HeaderControl control = HeaderControl::checkButton;
        QString busyTextKey; // with busy only

        bool operator==(const HeaderForm&) const = default;
    };

    static HeaderForm headerForm(const UpdateStatus& status, bool isCheckingYtDlp, bool isCheckingFFmpeg);
    static ToolCardForm cardForm(const UpdateStatus& status, const std::optional<QString>& lastKnownVersion);
    static ToolProgressForm updateProgressForm(double progress);
    static bool showsLastChecked(const QDateTime& lastCheck, bool isCheckingYtDlp);
};

} // namespace vellumark
