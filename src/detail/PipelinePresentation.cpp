/*
 * Computes what the lecture detail panel draws from plain inputs: each of the four stages' state,
 * progress, title and trailing item, the action row's badge and buttons, and the consolidation
 * menus. stageState and stageProgress feed trailingItem and showsProgressBar for each row.
 * isModelDifferent and canRunConsolidation produce the flags that ActionInput carries into
 * statusBadge and actionButtons. Only the Lecture overload of effectiveConsolidationMode reads
 * stored settings; everything else keeps no state.
 */
#include "detail/PipelinePresentation.h"

#include "consolidation/ModelTagDisplayName.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"

namespace vellumark {

bool PipelinePresentation::isProcessing(LectureStatus status)
{
    switch (status) {
    case LectureStatus::transcribing:
    case LectureStatus::capturingScreenshots:
    case LectureStatus::consolidating:
    case LectureStatus::generatingPage:
        return true;
    case LectureStatus::pending:
    case LectureStatus::missing:
    case LectureStatus::complete:
    case LectureStatus::failed:
        return false;
    }
    return false;
}

PipelineStageState PipelinePresentation::stageState(int stage, LectureStatus status, bool isParallelCapturing)
{
    using S = PipelineStageState;
    // One row per status: the states of stages 1 to 4.
    auto pick = [stage](S one, S two, S three, S four) {
        switch (stage) {
        case 1: return one;
        case 2: return two;
        case 3: return three;
        // Any stage number other than 1 to 3, including one out of range, gets the fourth column.
        default: return four;
        }
    };
    switch (status) {
    case LectureStatus::pending:
    case LectureStatus::missing:
        return S::pending;
    case LectureStatus::transcribing:
        // When screenshots are captured alongside transcription, stage 2 is already active while
        // stage 1 runs.
        return pick(S::active, isParallelCapturing ? S::active : S::pending, S::pending, S::pending);
    case LectureStatus::capturingScreenshots:
        return pick(S::done, S::active, S::pending, S::pending);
    case LectureStatus::consolidating:
        // With parallel capture still going, stage 2 stays active during consolidation; for
        // example, consolidating with isParallelCapturing gives done, active, active, pending.
        return pick(S::done, isParallelCapturing ? S::active : S::done, S::active, S::pending);
    case LectureStatus::generatingPage:
        return pick(S::done, S::done, S::done, S::active);
    case LectureStatus::complete:
        return S::done;
    case LectureStatus::failed:
        // A failed lecture marks only stage 1 as failed and leaves the others pending, whatever
        // stage it reached.
        return pick(S::failed, S::pending, S::pending, S::pending);
    }
    return S::pending;
}

std::optional<double> PipelinePresentation::stageProgress(int stage, const StageInput& input)
{
    switch (stage) {
    case 1:
        if (input.status == LectureStatus::transcribing)
            return input.transcriptionProgress;
        return std::nullopt;
    case 2:
        if (input.status == LectureStatus::capturingScreenshots || input.isParallelCapturing)
            return input.screenshotProgress;
        return std::nullopt;
    case 3:
        // A zero consolidation progress gives nothing, so the active row shows a spinner from
        // trailingItem instead of an empty bar.
        if (input.status == LectureStatus::consolidating && input.consolidationProgress > 0)
            return input.consolidationProgress;
        return std::nullopt;
    case 4:
        if (input.status == LectureStatus::generatingPage)
            return input.screenshotProgress;
        return std::nullopt;
    }
    return std::nullopt;
}

QString PipelinePresentation::stageTitle(int stage, const StageInput& input)
{
    switch (stage) {
    case 1: return QStringLiteral("detail.pipeline.transcription");
    case 2: return QStringLiteral("detail.pipeline.screenshots");
    case 3: return QStringLiteral("detail.pipeline.consolidation");
    default:
        // The live export status replaces the title only while the page is generated, and only
        // when it is non-empty.
        if (input.status == LectureStatus::generatingPage && !input.exportStatus.isEmpty())
            return input.exportStatus;
        return QStringLiteral("detail.pipeline.export");
    }
}

bool PipelinePresentation::showsProgressBar(std::optional<double> progress)
{
    return progress && *progress > 0 && *progress < 1;
}

PipelinePresentation::TrailingItem PipelinePresentation::trailingItem(PipelineStageState state,
                                                                      std::optional<double> progress,
                                                                      bool hasAccessory)
{
    // An active stage without a progress value gets a spinner. So does a progress of 1 or more: at
    // 1.0 showsProgressBar draws no bar, so the row still shows work going on.
    if (state == PipelineStageState::active && !progress)
        return TrailingItem::spinner;
    if (progress && *progress >= 1.0)
        return TrailingItem::spinner;
    if (hasAccessory)
        return TrailingItem::accessory;
    return TrailingItem::nothing;
}

bool PipelinePresentation::isModelDifferent(LectureStatus status, const std::optional<QString>& transcribedWithModelID,
                                            const std::optional<QString>& desiredModelID)
{
    // Both ids must be known; a missing one on either side never counts as a different model.
    return status == LectureStatus::complete && transcribedWithModelID && desiredModelID
        && *transcribedWithModelID != *desiredModelID;
}

PipelinePresentation::Badge PipelinePresentation::statusBadge(const ActionInput& input)
{
    // The checks run in priority order: an error hides a warning, which hides every status badge,
    // and on a complete lecture a change since export outranks a model difference.
    if (input.hasPipelineError)
        return Badge::error;
    if (input.hasConsolidationWarning)
        return Badge::warning;
    if (input.status == LectureStatus::complete) {
        if (input.isModifiedSinceExport)
            return Badge::modified;
        if (input.isModelDifferent)
            return Badge::completedModelDifferent;
        return Badge::completed;
    }
    if (isProcessing(input.status))
        return Badge::processing;
    return Badge::none;
}

QList<PipelinePresentation::Action> PipelinePresentation::actionButtons(const ActionInput& input)
{
    if (input.status == LectureStatus::complete) {
        QList<Action> actions;
        if (input.isModifiedSinceExport)
            actions.append(Action::reexport);
        if (input.isModelDifferent)
            actions.append(Action::retranscribe);
        if (input.canRunConsolidation)
            actions.append(Action::runConsolidation);
        if (input.optionKeyHeld)
            actions.append(Action::reprocess);
        // A complete lecture always ends with these three after whichever optional buttons apply;
        // for example, modified with the option key held gives reexport, reprocess, then these
        // three.
        actions.append({Action::showInFinder, Action::exportMarkdown, Action::openInBrowser});
        return actions;
    }
    if (isProcessing(input.status))
        return {Action::abortProcessing};
    // Every other status, including failed and missing, offers only to begin processing.
    return {Action::beginProcessing};
}

bool PipelinePresentation::canRunConsolidation(const ConsolidationInput& input)
{
    if (input.status != LectureStatus::complete || input.mode == ConsolidationMode::off || !input.transcriptExists)
        return false;
    // Notes made with no recorded model can always be redone.
    if (!input.consolidatedWithModelID)
        return true;
    const QString currentTag = input.mode == ConsolidationMode::claude
        ? QStringLiteral("claude/") + input.claudeModel
        : QStringLiteral("ollama/") + input.ollamaModel;
    // For example, claude mode with claudeModel "m" gives "claude/m"; if that equals the stored
    // tag, the notes already come from that model and the button is withheld.
    return *input.consolidatedWithModelID != currentTag;
}

ConsolidationMode PipelinePresentation::effectiveConsolidationMode(std::optional<bool> consolidationOverride,
                                                                   ConsolidationMode globalMode,
                                                                   ConsolidationProvider provider)
{
    if (!consolidationOverride)
        return globalMode;
    if (!*consolidationOverride)
        return ConsolidationMode::off;
    // An override of true turns consolidation on with the stored provider even when the global
    // mode is off; false turns it off even when the global mode is on.
    return provider == ConsolidationProvider::ollama ? ConsolidationMode::ollama : ConsolidationMode::claude;
}

ConsolidationMode PipelinePresentation::effectiveConsolidationMode(const Lecture& lecture)
{
    return effectiveConsolidationMode(lecture.consolidationOverride(), SettingsAccessors::consolidationMode(),
                                      SettingsAccessors::consolidationProvider());
}

QString PipelinePresentation::consolidationModelTag(ConsolidationProvider provider, const QString& claudeModel,
                                                    const QString& ollamaModel)
{
    return provider == ConsolidationProvider::claude ? QStringLiteral("claude/") + claudeModel
                                                     : QStringLiteral("ollama/") + ollamaModel;
}

PipelinePresentation::ModelMenu PipelinePresentation::speechModelMenu(const QList<MenuEntry>& downloadedModels,
                                                                       const std::optional<QString>& desiredModelID,
                                                                       const QString& selectedModelID,
                                                                       const QString& desiredModelDisplayName)
{
    // The lecture's own model wins; the settings' selection is used only when the lecture has
    // none.
    const QString chosen = desiredModelID.value_or(selectedModelID);
    ModelMenu menu{desiredModelDisplayName, downloadedModels};
    for (MenuEntry& entry : menu.entries)
        entry.isChosen = entry.id == chosen;
    return menu;
}

PipelinePresentation::ProviderControl PipelinePresentation::providerControl(ConsolidationMode mode,
                                                                            bool hasClaudeAPIKey,
                                                                            bool isFetchingOllamaModels,
                                                                            const QStringList& ollamaModels)
{
    switch (mode) {
    case ConsolidationMode::off:
        return ProviderControl::none;
    case ConsolidationMode::claude:
        return hasClaudeAPIKey ? ProviderControl::claudeMenu : ProviderControl::noKeyButton;
    case ConsolidationMode::ollama:
        if (isFetchingOllamaModels)
            return ProviderControl::ollamaSpinner;
        // A fetch in progress shows a spinner before the list is judged; an empty list afterwards
        // shows the unavailable button.
        return ollamaModels.isEmpty() ? ProviderControl::ollamaUnavailableButton : ProviderControl::ollamaMenu;
    }
    return ProviderControl::none;
}

PipelinePresentation::ModelMenu PipelinePresentation::claudeModelMenu(const QList<ClaudeModel>& listedModels,
                                                                      const QString& chosenModel)
{
    const QList<ClaudeModel>& models = listedModels.isEmpty() ? builtInClaudeModels() : listedModels;
    ModelMenu menu{chosenModel, {}};
    // The label starts as the chosen id and takes the display name of the first matching model
    // only, so a chosen id missing from the list is shown as itself.
    bool labelled = false;
    for (const ClaudeModel& model : models) {
        const bool chosen = model.id == chosenModel;
        if (chosen && !labelled) {
            menu.label = model.displayName;
            labelled = true;
        }
        menu.entries.append({model.id, model.displayName, chosen});
    }
    return menu;
}

PipelinePresentation::ModelMenu PipelinePresentation::ollamaModelMenu(const QStringList& listedModels,
                                                                      const QString& chosenModel)
{
    // Each entry stores and shows the same name; with an empty chosen name, no entry is checked
    // unless a listed name is also empty.
    ModelMenu menu{chosenModel.isEmpty() ? QStringLiteral("Select model") : chosenModel, {}};
    for (const QString& name : listedModels)
        menu.entries.append({name, name, name == chosenModel});
    return menu;
}

} // namespace vellumark
