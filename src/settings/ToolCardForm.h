#pragma once

#include <QString>
#include <QStringList>

namespace vellumark {

// The content of one tool card (yt-dlp or ffmpeg), decided without widgets.
struct ToolCardForm
{
    enum class Tint { primary, secondary, accent, green, orange, red };
    enum class Button { none, update, download, tryAgain, retry };
    enum class Layout { card, notInstalled };

    Layout layout = Layout::card;
    // Empty with spinner set: a mini spinner in place of the symbol.
    QString symbol;
    Tint symbolTint = Tint::secondary;
    bool spinner = false;
    bool pulsing = false;
    // "yt-dlp 2024.01.01"; empty when the form shows no version.
    QString versionText;
    // A key looked up by the view, formatted with textArguments.
    QString textKey;
    QStringList textArguments;
    Tint textTint = Tint::secondary;
    // The text is a label with the warning symbol.
    bool warningLabel = false;
    // The not-installed form's two lines.
    QString detailKey;
    // The install or update progress replaces the text.
    bool showsProgress = false;
    Button button = Button::none;

    bool operator==(const ToolCardForm&) const = default;
};

// A progress row of a tool update or install.
struct ToolProgressForm
{
    bool determinate = false;
    QString textKey;    // empty: no text
    QString percentage; // empty: none shown

    bool operator==(const ToolProgressForm&) const = default;
};

} // namespace vellumark
