/*
 * Turns the values the detail model gathers into what the view draws: the badge, one button per
 * action that PipelinePresentation lists, and the placeholder for a missing source video. Each
 * function reads only its arguments and, through localized, the interface language, so equal
 * inputs give equal looks. Each look's defaulted equality can tell whether anything changed. Some
 * texts are looked up by key, others are fixed English strings.
 */
#include "detail/LectureDetailDisplay.h"

#include "library/LocalizationManager.h"

namespace vellumark {

LectureDetailDisplay::BadgeLook LectureDetailDisplay::badge(const RowValues& values)
{
    BadgeLook look;
    // PipelinePresentation decides which badge is shown; this switch only sets its text, symbol,
    // tone and weight.
    look.badge = PipelinePresentation::statusBadge(values.input);
    switch (look.badge) {
    case Badge::error:
        // Without an error text the badge keeps its red symbol and shows an empty text.
        look.text = values.errorText.value_or(QString());
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tone = Tone::red;
        break;
    case Badge::warning:
        look.text = values.warningText.value_or(QString());
        look.symbol = QStringLiteral("exclamationmark.triangle.fill");
        look.tone = Tone::orange;
        break;
    // The modified, completed and completedModelDifferent badges are headlines; error, warning and
    // processing stay caption-sized.
    case Badge::modified:
        look.text = localized(QStringLiteral("detail.status.modified"));
        look.symbol = QStringLiteral("pencil.circle.fill");
        look.tone = Tone::orange;
        look.isHeadline = true;
        break;
    case Badge::completedModelDifferent:
        // Two lines joined by a line break. The second line is the model.different text filled
        // with the transcribed name and then the desired name, for example "base" then "large".
        look.text = localized(QStringLiteral("detail.status.completed")) + QLatin1Char('\n')
            + localized(QStringLiteral("detail.status.model.different"),
                        {values.transcribedModelName, values.desiredModelName});
        look.symbol = QStringLiteral("checkmark.circle.fill");
        look.tone = Tone::accent;
        look.isHeadline = true;
        break;
    case Badge::completed:
        look.text = localized(QStringLiteral("detail.status.completed"));
        look.symbol = QStringLiteral("checkmark.circle.fill");
        look.tone = Tone::accent;
        look.isHeadline = true;
        break;
    // Sets no tone, so processing keeps the secondary colour.
    case Badge::processing:
        look.text = localized(QStringLiteral("detail.status.processing"));
        look.symbol = QStringLiteral("hourglass");
        break;
    // Leaves every field at its default: empty text and symbol, secondary tone, not a headline.
    case Badge::none:
        break;
    }
    return look;
}

QList<LectureDetailDisplay::Button> LectureDetailDisplay::buttons(const RowValues& values)
{
    QList<Button> buttons;
    // Buttons follow the order actionButtons returns. An action listed twice gives two buttons.
    // Fields a case does not set keep the Button defaults: not prominent, no orange tint, enabled.
    for (Action action : PipelinePresentation::actionButtons(values.input)) {
        Button button;
        button.action = action;
        switch (action) {
        case Action::reexport:
            button.text = localized(QStringLiteral("detail.action.reexport"));
            button.symbol = QStringLiteral("arrow.counterclockwise");
            button.prominent = true;
            break;
        case Action::retranscribe:
            button.text = localized(QStringLiteral("detail.action.retranscribe"));
            button.symbol = QStringLiteral("waveform.badge.mic");
            button.help = localized(QStringLiteral("detail.action.retranscribe.hint"),
                                    {values.transcribedModelName, values.desiredModelName});
            break;
        case Action::runConsolidation:
            button.text = QStringLiteral("Run Consolidation");
            button.symbol = QStringLiteral("sparkles");
            button.help = QStringLiteral("Generate consolidated notes using the current LLM selection.");
            break;
        case Action::reprocess:
            button.text = QStringLiteral("Reprocess");
            button.symbol = QStringLiteral("arrow.triangle.2.circlepath");
            button.help = QStringLiteral("Re-run the pipeline on the existing local file without re-downloading.");
            button.orangeTint = true;
            break;
        case Action::showInFinder:
            button.text = localized(QStringLiteral("detail.action.show.in.finder"));
            button.symbol = QStringLiteral("folder");
            break;
        case Action::exportMarkdown:
            // While an export runs, the button shows "Exporting…" and is disabled.
            button.text = values.isExportingMarkdown ? QStringLiteral("Exporting…") : QStringLiteral("Export Markdown");
            button.symbol = QStringLiteral("doc.plaintext");
            button.help = QStringLiteral(
                "Write a Markdown version of this lecture to the folder configured in Settings → Markdown.");
            button.enabled = !values.isExportingMarkdown;
            break;
        case Action::openInBrowser:
            button.text = localized(QStringLiteral("detail.action.open.in.browser"));
            button.symbol = QStringLiteral("globe");
            button.prominent = true;
            break;
        case Action::abortProcessing:
            // While aborting, the symbol loses its fill and the button is disabled until
            // isAborting turns false.
            button.text = values.isAborting ? QStringLiteral("Stopping…") : QStringLiteral("Abort Processing");
            button.symbol = values.isAborting ? QStringLiteral("stop.circle") : QStringLiteral("stop.circle.fill");
            button.orangeTint = true;
            button.enabled = !values.isAborting;
            break;
        case Action::beginProcessing:
            button.text = localized(QStringLiteral("detail.action.begin.processing"));
            button.symbol = QStringLiteral("sparkles");
            button.prominent = true;
            break;
        }
        buttons.append(button);
    }
    return buttons;
}

// Only the actions are kept. Two rows of equal shape need no new layout, only new texts, symbols
// and enablement.
QList<LectureDetailDisplay::Action> LectureDetailDisplay::shape(const QList<Button>& buttons)
{
    QList<Action> actions;
    for (const Button& button : buttons)
        actions.append(button.action);
    return actions;
}

LectureDetailDisplay::MissingSourceLook LectureDetailDisplay::missingSource(const std::optional<QString>& sourceURL,
                                                                           bool isRedownloading, double progress,
                                                                           const QString& statusText,
                                                                           const std::optional<QString>& error)
{
    MissingSourceLook look;
    // Download is offered only for a non-empty source address while no re-download runs. An empty
    // string counts as no address.
    look.offersDownload = sourceURL && !sourceURL->isEmpty() && !isRedownloading;
    look.showsProgress = isRedownloading;
    // Only a positive progress is kept. A progress of 0 leaves it empty, which is shown as
    // indeterminate; 0.4 is kept as 0.4.
    if (progress > 0)
        look.progress = progress;
    look.noteWraps = !isRedownloading;
    // The note is chosen in this order: running download, then missing address, then error, then
    // preserved. A running download with an earlier error shows its status text, or "Starting…"
    // when that text is empty, not the error.
    if (isRedownloading) {
        look.note = statusText.isEmpty() ? QStringLiteral("Starting…") : statusText;
        look.noteTone = MissingSourceLook::NoteTone::faint;
    } else if (!sourceURL || sourceURL->isEmpty()) {
        look.note = localized(QStringLiteral("detail.source.missing.file"));
        look.noteTone = MissingSourceLook::NoteTone::fainter;
    } else if (error) {
        look.note = *error;
        look.noteTone = MissingSourceLook::NoteTone::red;
    } else {
        look.note = localized(QStringLiteral("detail.source.preserved"));
        look.noteTone = MissingSourceLook::NoteTone::faintest;
    }
    return look;
}

} // namespace vellumark
