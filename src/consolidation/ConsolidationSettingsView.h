#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace vellumark {

class ConsolidationService;
class ConsolidationSettingsModel;

namespace ui {
class CardButton;
}

// The consolidation pane of the settings window: provider cards, the hosted
// provider's API key, the Ollama address and model, and the system prompt.
// Renders a ConsolidationSettingsModel and forwards input to it; every
// control has an object name for tests.
class ConsolidationSettingsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int paneWidth = 460;

    explicit ConsolidationSettingsView(ConsolidationService* service = nullptr, QWidget* parent = nullptr);

    ConsolidationSettingsModel* model() const { return m_model; }

    // The two links of the pane.
    static QString apiKeyConsoleAddress();
    static QString ollamaDownloadAddress();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void retranslate();
    void render();
    QWidget* buildHeader();
    QWidget* buildProviderSection();
    QWidget* buildClaudeSection();
    QWidget* buildOllamaSection();
    QWidget* buildPromptSection();

    ConsolidationSettingsModel* m_model;
    QVBoxLayout* m_layout = nullptr;
    bool m_rendering = false;

    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_providerHeading = nullptr;
    ui::CardButton* m_claudeCard = nullptr;
    ui::CardButton* m_ollamaCard = nullptr;
    QLabel* m_claudeCardSymbol = nullptr;
    QLabel* m_ollamaCardSymbol = nullptr;
    QLabel* m_claudeCardDescription = nullptr;
    QLabel* m_ollamaCardDescription = nullptr;

    QWidget* m_claudeSection = nullptr;
    QLabel* m_claudeHeading = nullptr;
    QLabel* m_keyLabel = nullptr;
    QWidget* m_keySavedBadge = nullptr;
    QLabel* m_keySavedText = nullptr;
    QLineEdit* m_keyField = nullptr;
    QPushButton* m_keyVisibilityButton = nullptr;
    QPushButton* m_saveKeyButton = nullptr;
    QPushButton* m_removeKeyButton = nullptr;
    QLabel* m_keySaveFailed = nullptr;
    QLabel* m_getKeyLink = nullptr;

    QWidget* m_ollamaSection = nullptr;
    QLabel* m_ollamaHeading = nullptr;
    QLabel* m_endpointLabel = nullptr;
    QLineEdit* m_endpointField = nullptr;
    QLabel* m_modelLabel = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QProgressBar* m_fetchIndicator = nullptr;
    QComboBox* m_modelPicker = nullptr;
    QLabel* m_modelWarning = nullptr;
    QWidget* m_modelFreeText = nullptr;
    QLineEdit* m_modelField = nullptr;
    QLabel* m_modelHint = nullptr;
    QLabel* m_installLink = nullptr;

    QLabel* m_promptHeading = nullptr;
    QPushButton* m_promptResetButton = nullptr;
    QPushButton* m_promptEditButton = nullptr;
    QPlainTextEdit* m_promptEditor = nullptr;
    QLabel* m_promptPreview = nullptr;
    QWidget* m_promptPreviewCard = nullptr;
    QLabel* m_promptFooter = nullptr;
};

} // namespace vellumark
