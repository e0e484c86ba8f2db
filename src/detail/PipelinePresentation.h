#pragma once

#include "consolidation/ClaudeModel.h"
#include "consolidation/ConsolidationMode.h"
#include "consolidation/ConsolidationProvider.h"
#include "detail/PipelineStageState.h"
#include "library/LectureStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vellumark {

class Lecture;

// The rules of the pipeline panel, the action row and the consolidation
// controls as pure functions of the values they read (the consolidation of a
// lecture also reads the stored settings). The panel widgets only draw what
// LectureDetailModel hands them from these.
class PipelinePresentation
{
public:
    PipelinePresentation() = delete;

    static constexpr int stageCount = 4;

    // What the stage list reads of the lecture and its live state.
    struct StageInput
    {
        LectureStatus status = LectureStatus::pending;
        bool isParallelCapturing = false;
        double transcriptionProgress = 0;
        double screenshotProgress = 0;
        double consolidationProgress = 0;
        QString exportStatus;
    };

    // What a stage row shows at its trailing end.
    enum class TrailingItem { nothing, spinner, accessory };

    // The one badge at the leading side of the action row.
    enum class Badge { none, error, warning, modified, completedModelDifferent, completed, processing };

    // The buttons of the action row, in the order they are shown.
    enum class Action {
        reexport,
        retranscribe,
        runConsolidation,
        reprocess,
        showInFinder,
        exportMarkdown,
        openInBrowser,
        abortProcessing,
        beginProcessing,
    };

    struct ActionInput
    {
        LectureStatus status = LectureStatus::pending;
        bool hasPipelineError = false;
        bool hasConsolidationWarning = false;
        bool isModifiedSinceExport = false;
        bool isModelDifferent = false;
        bool canRunConsolidation = false;
        bool optionKeyHeld = false;
    };

    struct ConsolidationInput
    {
        LectureStatus status = LectureStatus::pending;
        ConsolidationMode mode = ConsolidationMode::off;
        bool transcriptExists = false;
        std::optional<QString> consolidatedWithModelID;
        QString claudeModel;
        QString ollamaModel;
    };

    // "transcribing", "capturing_screenshots", "consolidating" and "generating_page".
    static bool isProcessing(LectureStatus status);

    // Stage numbers run from 1 to 4.
    static PipelineStageState stageState(int stage, LectureStatus status, bool isParallelCapturing);
    // Nothing when the stage has no progress to show.
    static std::optional<double> stageProgress(int stage, const StageInput& input);
    // The key of the stage's title, or for the export stage the live export
    // status while the page is written.
    static QString stageTitle(int stage, const StageInput& input);
    // A bar shows only for a progress strictly between 0 and 1.
    static bool showsProgressBar(std::optional<double> progress);
    static TrailingItem trailingItem(PipelineStageState state, std::optional<double> progress, bool hasAccessory);

    // A complete lecture whose next transcription would use another model.
    static bool isModelDifferent(LectureStatus status, const std::optional<QString>& transcribedWithModelID,
                                 const std::optional<QString>& desiredModelID);

    static Badge statusBadge(const ActionInput& input);
    static QList<Action> actionButtons(const ActionInput& input);

    // A complete lecture with a transcript, consolidation on, and notes not
    // already made with the model now chosen.
    static bool canRunConsolidation(const ConsolidationInput& input);

    // The lecture's override when it has one, else the global setting.
    static ConsolidationMode effectiveConsolidationMode(std::optional<bool> consolidationOverride,
                                                        ConsolidationMode globalMode,
                                                        ConsolidationProvider provider);
    // The same for the lecture, with the global mode and the provider as
    // stored now: the consolidation its next run uses and its panel shows.
    static ConsolidationMode effectiveConsolidationMode(const Lecture& lecture);
    // One choice of a model menu: what it stores, what it shows, and whether
    // it carries the check mark.
    struct MenuEntry
    {
        QString id;
        QString text;
        bool isChosen = false;

        friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
    };
    struct ModelMenu
    {
        QString label;
        QList<MenuEntry> entries;

        friend bool operator==(const ModelMenu&, const ModelMenu&) = default;
    };

    // The speech-model menu of the transcription stage over the downloaded
    // models (id and display name, in catalogue order): the lecture's model,
    // else the speech settings' one, is checked; the label is its display
    // name. Without downloaded models the no-model button shows instead.
    static ModelMenu speechModelMenu(const QList<MenuEntry>& downloadedModels,
                                     const std::optional<QString>& desiredModelID, const QString& selectedModelID,
                                     const QString& desiredModelDisplayName);

    // What follows the segmented control of the consolidation stage.
    enum class ProviderControl { none, claudeMenu, noKeyButton, ollamaSpinner, ollamaUnavailableButton, ollamaMenu };
    static ProviderControl providerControl(ConsolidationMode mode, bool hasClaudeAPIKey, bool isFetchingOllamaModels,
                                           const QStringList& ollamaModels);
    // The listed hosted models, or the built-in ones while none are listed;
    // the label is the chosen model's display name, or its id when the list
    // does not hold it.
    static ModelMenu claudeModelMenu(const QList<ClaudeModel>& listedModels, const QString& chosenModel);
    // The local service's models in its order; the label is the chosen name,
    // "Select model" while none is chosen.
    static ModelMenu ollamaModelMenu(const QStringList& listedModels, const QString& chosenModel);

    // "claude/<model>" or "ollama/<model>".
    static QString consolidationModelTag(ConsolidationProvider provider, const QString& claudeModel,
                                         const QString& ollamaModel);
};

} // namespace vellumark
