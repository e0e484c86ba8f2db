#pragma once

#include "detail/PipelinePresentation.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// The detail view's display rules as plain functions of the values they
// read: the action row's badge and buttons (text, symbol, look, whether
// enabled) and what the placeholder of a missing source video shows. Texts
// come out looked up in the interface language. The view only draws what
// these return.
class LectureDetailDisplay
{
public:
    LectureDetailDisplay() = delete;

    using Action = PipelinePresentation::Action;
    using Badge = PipelinePresentation::Badge;

    // The colours the row uses, by role.
    enum class Tone { secondary, accent, orange, red };

    // What the row reads besides PipelinePresentation::ActionInput.
    struct RowValues
    {
        PipelinePresentation::ActionInput input;
        // The run's failure, else the last Markdown export's failure.
        std::optional<QString> errorText;
        std::optional<QString> warningText;
        bool isAborting = false;
        bool isExportingMarkdown = false;
        QString transcribedModelName;
        QString desiredModelName;
    };

    struct BadgeLook
    {
        Badge badge = Badge::none;
        // Lines joined by a line break; empty for none.
        QString text;
        QString symbol;
        Tone tone = Tone::secondary;
        // The larger medium-weight text; the error and warning texts are captions.
        bool isHeadline = false;

        bool operator==(const BadgeLook&) const = default;
    };

    struct Button
    {
        Action action = Action::beginProcessing;
        QString text;
        QString symbol;
        QString help;
        bool prominent = false;
        bool orangeTint = false;
        bool enabled = true;

        bool operator==(const Button&) const = default;
    };

    static BadgeLook badge(const RowValues& values);
    // The buttons in the order they are shown.
    static QList<Button> buttons(const RowValues& values);
    // The shape of the row: its actions in order. Two rows of one shape
    // differ only in texts, symbols and enablement.
    static QList<Action> shape(const QList<Button>& buttons);

    // What the placeholder of a missing source video shows.
    struct MissingSourceLook
    {
        bool offersDownload = false;
        bool showsProgress = false;
        // Indeterminate while nothing has arrived.
        std::optional<double> progress;
        QString note;
        enum class NoteTone { faint, fainter, faintest, red } noteTone = NoteTone::faintest;
        bool noteWraps = true;

        bool operator==(const MissingSourceLook&) const = default;
    };
    static MissingSourceLook missingSource(const std::optional<QString>& sourceURL, bool isRedownloading,
                                           double progress, const QString& statusText,
                                           const std::optional<QString>& error);
};

} // namespace vellumark
