#include "consolidation/ConsolidationSettingsView.h"

#include "consolidation/ConsolidationService.h"
#include "consolidation/ConsolidationSettingsModel.h"
#include "library/LocalizationManager.h"
#include "library/SettingsAccessors.h"
#include "platform/ui/CardButton.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::Symbols;
using ui::TextStyle;
using ui::TextStyles;

namespace {

QLabel* makeLabel(TextStyle style, ColorToken color = ColorToken::primary,
                  std::optional<QFont::Weight> weight = std::nullopt)
{
    auto* label = new QLabel;
    TextStyles::apply(label, style, weight);
    KitColors::applyTextColor(label, color);
    return label;
}

QLabel* makeWrappingLabel(TextStyle style, ColorToken color)
{
    QLabel* label = makeLabel(style, color);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QPushButton* makeSmallButton(const QString& objectName)
{
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    TextStyles::apply(button, TextStyle::callout);
    button->setAutoDefault(false);
    return button;
}

QWidget* section(QLayout* content)
{
    auto* widget = new QWidget;
    content->setContentsMargins(20, 16, 20, 16);
    widget->setLayout(content);
    return widget;
}

QWidget* divider()
{
    ui::CardStyle line;
    line.cornerRadius = 0;
    line.fill = ColorToken::separator;
    auto* frame = new ui::CardFrame(line);
    frame->setFixedHeight(1);
    return frame;
}

QLabel* symbolLabel(const QString& symbol, int pixelSize, ColorToken color)
{
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(symbol, pixelSize, KitColors::color(color), 2.0));
    label->setFixedSize(pixelSize, pixelSize);
    label->setProperty("symbolName", symbol);
    return label;
}

// The first lines of the text at the width, the last one elided when more follow.
QString firstLines(const QString& text, const QFont& font, int width, int lineCount)
{
    QStringList lines;
    const QFontMetrics metrics(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
            if (lines.size() > lineCount)
                break;
        }
        layout.endLayout();
        if (lines.size() > lineCount)
            break;
    }
    if (lines.size() > lineCount) {
        lines = lines.mid(0, lineCount);
        lines.last() = metrics.elidedText(lines.last() + QStringLiteral(" \u2026"), Qt::ElideRight, width);
    }
    return lines.join(QLatin1Char('\n'));
}

QString linkHtml(const QString& address, const QString& text)
{
    const QColor color = KitColors::composited(KitColors::color(ColorToken::secondary),
                                               KitColors::color(ColorToken::windowBackground));
    return QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3 \u2197</a>")
        .arg(address, color.name(), text.toHtmlEscaped());
}

void setTextKeepingCursor(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

// Clicks on a watched widget call the action.
class ClickFilter : public QObject
{
public:
    ClickFilter(QObject* parent, std::function<void()> action)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_action();
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

ConsolidationSettingsView::ConsolidationSettingsView(ConsolidationService* service, QWidget* parent)
    : QWidget(parent)
    , m_model(new ConsolidationSettingsModel(service, this))
{
    setObjectName(QStringLiteral("ConsolidationSettingsView"));
    setFixedWidth(paneWidth);
    build();
    retranslate();
    render();
    connect(m_model, &ConsolidationSettingsModel::stateChanged, this, &ConsolidationSettingsView::render);
    if (ConsolidationService* source = m_model->service()) {
        connect(source, &ConsolidationService::availableOllamaModelsChanged, this, &ConsolidationSettingsView::render);
        connect(source, &ConsolidationService::isFetchingOllamaModelsChanged, this, &ConsolidationSettingsView::render);
        connect(source, &ConsolidationService::ollamaFetchErrorChanged, this, &ConsolidationSettingsView::render);
    }
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, [this] {
        retranslate();
        render();
    });
}

QString ConsolidationSettingsView::apiKeyConsoleAddress()
{
    return QStringLiteral("https://console.anthropic.com/settings/keys");
}

QString ConsolidationSettingsView::ollamaDownloadAddress()
{
    return QStringLiteral("https://ollama.com/download");
}

void ConsolidationSettingsView::build()
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(buildHeader());
    m_layout->addWidget(divider());
    m_layout->addWidget(buildProviderSection());
    m_layout->addWidget(divider());
    auto* details = new QVBoxLayout;
    details->setSpacing(14);
    details->addWidget(buildClaudeSection());
    details->addWidget(buildOllamaSection());
    m_layout->addWidget(section(details));
    m_layout->addWidget(divider());
    m_layout->addWidget(buildPromptSection());
    m_layout->addStretch(1);
}

QWidget* ConsolidationSettingsView::buildHeader()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(3);
    m_title = makeLabel(TextStyle::subheadline, ColorToken::primary, QFont::Medium);
    m_description = makeWrappingLabel(TextStyle::caption, ColorToken::secondary);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    return section(layout);
}

QWidget* ConsolidationSettingsView::buildProviderSection()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    m_providerHeading = makeLabel(TextStyle::headline);
    layout->addWidget(m_providerHeading);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const auto makeCard = [this](ConsolidationProvider provider, const QString& symbol, const QString& title,
                                 QLabel*& symbolOut, QLabel*& descriptionOut) {
        auto* card = new ui::CardButton;
        card->setObjectName(provider == ConsolidationProvider::claude ? QStringLiteral("providerCardClaude")
                                                                      : QStringLiteral("providerCardOllama"));
        card->setCheckable(true);
        card->setAccessibleName(title);
        auto* content = new QVBoxLayout(card);
        content->setContentsMargins(12, 12, 12, 12);
        content->setSpacing(6);
        symbolOut = symbolLabel(symbol, TextStyles::pixelSize(TextStyle::title3), ColorToken::secondary);
        content->addWidget(symbolOut);
        QLabel* titleLabel = makeLabel(TextStyle::callout, ColorToken::primary, QFont::Medium);
        titleLabel->setText(title);
        content->addWidget(titleLabel);
        descriptionOut = makeWrappingLabel(TextStyle::caption2, ColorToken::secondary);
        content->addWidget(descriptionOut);
        content->addStretch(1);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(card, &QAbstractButton::clicked, this, [this, provider] { m_model->selectProvider(provider); });
        return card;
    };
    m_claudeCard = makeCard(ConsolidationProvider::claude, QStringLiteral("cloud"), QStringLiteral("Claude API"),
                            m_claudeCardSymbol, m_claudeCardDescription);
    m_ollamaCard = makeCard(ConsolidationProvider::ollama, QStringLiteral("cpu"), QStringLiteral("Ollama (Local)"),
                            m_ollamaCardSymbol, m_ollamaCardDescription);
    row->addWidget(m_claudeCard, 1);
    row->addWidget(m_ollamaCard, 1);
    layout->addLayout(row);
    return section(layout);
}

QWidget* ConsolidationSettingsView::buildClaudeSection()
{
    m_claudeSection = new QWidget;
    m_claudeSection->setObjectName(QStringLiteral("claudeSection"));
    auto* layout = new QVBoxLayout(m_claudeSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_claudeHeading = makeLabel(TextStyle::headline);
    layout->addWidget(m_claudeHeading);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(6);
    auto* labelRow = new QHBoxLayout;
    m_keyLabel = makeLabel(TextStyle::subheadline);
    labelRow->addWidget(m_keyLabel);
    labelRow->addStretch(1);
    m_keySavedBadge = new QWidget;
    m_keySavedBadge->setObjectName(QStringLiteral("keySavedBadge"));
    auto* badge = new QHBoxLayout(m_keySavedBadge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(4);
    badge->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), TextStyles::pixelSize(TextStyle::caption) + 2,
                                 ColorToken::green));
    m_keySavedText = makeLabel(TextStyle::caption, ColorToken::green);
    badge->addWidget(m_keySavedText);
    labelRow->addWidget(m_keySavedBadge);
    stack->addLayout(labelRow);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(6);
    m_keyField = new QLineEdit;
    m_keyField->setObjectName(QStringLiteral("apiKeyField"));
    TextStyles::applyMonospaced(m_keyField, TextStyle::callout);
    m_keyField->setPlaceholderText(QStringLiteral("sk-ant-\u2026"));
    m_keyField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    connect(m_keyField, &QLineEdit::textEdited, m_model, &ConsolidationSettingsModel::editAPIKeyField);
    fieldRow->addWidget(m_keyField, 1);
    m_keyVisibilityButton = makeSmallButton(QStringLiteral("keyVisibilityButton"));
    connect(m_keyVisibilityButton, &QPushButton::clicked, m_model, [this] { m_model->toggleKeyVisibility(); });
    fieldRow->addWidget(m_keyVisibilityButton);
    stack->addLayout(fieldRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    m_saveKeyButton = makeSmallButton(QStringLiteral("saveKeyButton"));
    connect(m_saveKeyButton, &QPushButton::clicked, m_model, [this] { m_model->saveKey(); });
    buttonRow->addWidget(m_saveKeyButton);
    m_removeKeyButton = makeSmallButton(QStringLiteral("removeKeyButton"));
    m_removeKeyButton->setFlat(true);
    KitColors::applyTextColor(m_removeKeyButton, ColorToken::red);
    connect(m_removeKeyButton, &QPushButton::clicked, m_model, [this] { m_model->removeKey(); });
    buttonRow->addWidget(m_removeKeyButton);
    buttonRow->addStretch(1);
    stack->addLayout(buttonRow);

    m_keySaveFailed = makeWrappingLabel(TextStyle::caption, ColorToken::red);
    m_keySaveFailed->setObjectName(QStringLiteral("keySaveFailedLabel"));
    stack->addWidget(m_keySaveFailed);

    m_getKeyLink = makeLabel(TextStyle::caption, ColorToken::secondary);
    m_getKeyLink->setObjectName(QStringLiteral("getKeyLink"));
    m_getKeyLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_getKeyLink, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    stack->addWidget(m_getKeyLink);
    layout->addLayout(stack);
    return m_claudeSection;
}

QWidget* ConsolidationSettingsView::buildOllamaSection()
{
    m_ollamaSection = new QWidget;
    m_ollamaSection->setObjectName(QStringLiteral("ollamaSection"));
    auto* layout = new QVBoxLayout(m_ollamaSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_ollamaHeading = makeLabel(TextStyle::headline);
    layout->addWidget(m_ollamaHeading);

    auto* endpoint = new QVBoxLayout;
    endpoint->setSpacing(6);
    m_endpointLabel = makeLabel(TextStyle::subheadline);
    endpoint->addWidget(m_endpointLabel);
    m_endpointField = new QLineEdit;
    m_endpointField->setObjectName(QStringLiteral("ollamaEndpointField"));
    TextStyles::applyMonospaced(m_endpointField, TextStyle::callout);
    m_endpointField->setPlaceholderText(SettingsAccessors::defaultConsolidationOllamaEndpoint());
    m_endpointField->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhUrlCharactersOnly);
    connect(m_endpointField, &QLineEdit::textEdited, m_model, &ConsolidationSettingsModel::setOllamaEndpoint);
    endpoint->addWidget(m_endpointField);
    layout->addLayout(endpoint);

    auto* model = new QVBoxLayout;
    model->setSpacing(8);
    auto* header = new QHBoxLayout;
    m_modelLabel = makeLabel(TextStyle::subheadline);
    header->addWidget(m_modelLabel);
    header->addStretch(1);
    m_fetchIndicator = new QProgressBar;
    m_fetchIndicator->setObjectName(QStringLiteral("fetchIndicator"));
    m_fetchIndicator->setRange(0, 0);
    m_fetchIndicator->setTextVisible(false);
    m_fetchIndicator->setFixedSize(40, 8);
    header->addWidget(m_fetchIndicator);
    m_refreshButton = makeSmallButton(QStringLiteral("refreshModelsButton"));
    connect(m_refreshButton, &QPushButton::clicked, m_model, [this] { m_model->refreshModels(); });
    header->addWidget(m_refreshButton);
    model->addLayout(header);

    m_modelPicker = new QComboBox;
    m_modelPicker->setObjectName(QStringLiteral("modelPicker"));
    TextStyles::apply(m_modelPicker, TextStyle::body);
    connect(m_modelPicker, &QComboBox::activated, m_model, [this](int index) {
        m_model->setOllamaModel(index <= 0 ? QString() : m_modelPicker->itemData(index).toString());
    });
    model->addWidget(m_modelPicker);

    m_modelWarning = new QLabel;
    m_modelWarning->setObjectName(QStringLiteral("modelWarning"));
    auto* warningRow = new QHBoxLayout(m_modelWarning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(4);
    auto* warningSymbol = symbolLabel(QStringLiteral("exclamationmark.triangle"), TextStyles::pixelSize(TextStyle::caption) + 2,
                                      ColorToken::orange);
    warningRow->addWidget(warningSymbol, 0, Qt::AlignTop);
    auto* warningText = makeWrappingLabel(TextStyle::caption, ColorToken::orange);
    warningText->setObjectName(QStringLiteral("modelWarningText"));
    warningRow->addWidget(warningText, 1);
    model->addWidget(m_modelWarning);

    m_modelFreeText = new QWidget;
    m_modelFreeText->setObjectName(QStringLiteral("modelFreeText"));
    auto* freeText = new QHBoxLayout(m_modelFreeText);
    freeText->setContentsMargins(0, 0, 0, 0);
    freeText->setSpacing(6);
    m_modelField = new QLineEdit;
    m_modelField->setObjectName(QStringLiteral("modelField"));
    TextStyles::applyMonospaced(m_modelField, TextStyle::callout);
    m_modelField->setPlaceholderText(QStringLiteral("e.g. llama3:latest"));
    connect(m_modelField, &QLineEdit::textEdited, m_model, &ConsolidationSettingsModel::setOllamaModel);
    freeText->addWidget(m_modelField, 3);
    m_modelHint = makeWrappingLabel(TextStyle::caption2, ColorToken::tertiary);
    freeText->addWidget(m_modelHint, 2);
    model->addWidget(m_modelFreeText);
    layout->addLayout(model);

    m_installLink = makeLabel(TextStyle::caption, ColorToken::secondary);
    m_installLink->setObjectName(QStringLiteral("installLink"));
    m_installLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_installLink, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    layout->addWidget(m_installLink);
    return m_ollamaSection;
}

QWidget* ConsolidationSettingsView::buildPromptSection()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    auto* header = new QHBoxLayout;
    m_promptHeading = makeLabel(TextStyle::headline);
    header->addWidget(m_promptHeading);
    header->addStretch(1);
    m_promptResetButton = makeSmallButton(QStringLiteral("promptResetButton"));
    m_promptResetButton->setFlat(true);
    KitColors::applyTextColor(m_promptResetButton, ColorToken::orange);
    connect(m_promptResetButton, &QPushButton::clicked, m_model, &ConsolidationSettingsModel::resetPrompt);
    header->addWidget(m_promptResetButton);
    m_promptEditButton = makeSmallButton(QStringLiteral("promptEditButton"));
    connect(m_promptEditButton, &QPushButton::clicked, m_model, &ConsolidationSettingsModel::togglePromptEditor);
    header->addWidget(m_promptEditButton);
    layout->addLayout(header);

    ui::CardStyle editorStyle;
    editorStyle.cornerRadius = 6;
    editorStyle.fill = ColorToken::quaternary;
    editorStyle.fillOpacity = 0.4;
    auto* editorCard = new ui::CardFrame(editorStyle);
    editorCard->setObjectName(QStringLiteral("promptEditorCard"));
    editorCard->setFixedHeight(180);
    auto* editorLayout = new QVBoxLayout(editorCard);
    editorLayout->setContentsMargins(4, 4, 4, 4);
    m_promptEditor = new QPlainTextEdit;
    m_promptEditor->setObjectName(QStringLiteral("promptEditor"));
    m_promptEditor->setFrameShape(QFrame::NoFrame);
    m_promptEditor->viewport()->setAutoFillBackground(false);
    m_promptEditor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    TextStyles::applyMonospaced(m_promptEditor, TextStyle::caption);
    connect(m_promptEditor, &QPlainTextEdit::textChanged, m_model, [this] {
        if (!m_rendering)
            m_model->setPrompt(m_promptEditor->toPlainText());
    });
    editorLayout->addWidget(m_promptEditor);
    layout->addWidget(editorCard);

    ui::CardStyle previewStyle;
    previewStyle.cornerRadius = 6;
    previewStyle.fill = ColorToken::quaternary;
    previewStyle.fillOpacity = 0.3;
    auto* previewCard = new ui::CardFrame(previewStyle);
    previewCard->setObjectName(QStringLiteral("promptPreviewCard"));
    previewCard->setCursor(Qt::PointingHandCursor);
    auto* previewLayout = new QVBoxLayout(previewCard);
    previewLayout->setContentsMargins(10, 10, 10, 10);
    m_promptPreview = makeLabel(TextStyle::caption, ColorToken::secondary);
    m_promptPreview->setObjectName(QStringLiteral("promptPreview"));
    m_promptPreview->setTextFormat(Qt::PlainText);
    previewLayout->addWidget(m_promptPreview);
    previewCard->installEventFilter(new ClickFilter(previewCard, [this] {
        if (!m_model->showPromptEditor())
            m_model->togglePromptEditor();
    }));
    m_promptPreviewCard = previewCard;
    layout->addWidget(previewCard);

    m_promptFooter = makeWrappingLabel(TextStyle::caption2, ColorToken::tertiary);
    layout->addWidget(m_promptFooter);
    return section(layout);
}

void ConsolidationSettingsView::retranslate()
{
    const auto text = [](const char* key) { return localized(QString::fromLatin1(key)); };
    m_title->setText(text("settings.consolidation.title"));
    m_description->setText(text("settings.consolidation.description"));
    m_providerHeading->setText(text("settings.consolidation.provider"));
    m_claudeCardDescription->setText(text("settings.consolidation.claude.description"));
    m_ollamaCardDescription->setText(text("settings.consolidation.ollama.description"));
    m_claudeHeading->setText(text("settings.consolidation.claude.title"));
    m_keyLabel->setText(text("settings.consolidation.api.key"));
    m_keySavedText->setText(text("settings.consolidation.key.saved"));
    m_saveKeyButton->setText(text("settings.consolidation.save.key"));
    m_removeKeyButton->setText(text("settings.consolidation.remove.key"));
    m_keySaveFailed->setText(text("settings.consolidation.key.save.failed"));
    m_getKeyLink->setText(linkHtml(apiKeyConsoleAddress(), text("settings.consolidation.claude.get.key")));
    m_ollamaHeading->setText(text("settings.consolidation.ollama.title"));
    m_endpointLabel->setText(text("settings.consolidation.ollama.url"));
    m_modelLabel->setText(text("settings.consolidation.ollama.model"));
    m_refreshButton->setText(text("settings.consolidation.ollama.refresh"));
    m_refreshButton->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), KitColors::color(ColorToken::primary),
                                           TextStyles::pixelSize(TextStyle::caption)));
    m_modelHint->setText(text("settings.consolidation.ollama.type.hint"));
    m_installLink->setText(linkHtml(ollamaDownloadAddress(), text("settings.consolidation.ollama.install")));
    m_promptHeading->setText(text("settings.consolidation.prompt.title"));
    m_promptResetButton->setText(text("settings.consolidation.prompt.reset"));
    m_promptFooter->setText(text("settings.consolidation.prompt.footer"));
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty())
            button->setAccessibleName(button->text());
    }
}

void ConsolidationSettingsView::render()
{
    m_rendering = true;
    const bool claude = m_model->provider() == ConsolidationProvider::claude;
    m_claudeCard->setChecked(claude);
    m_ollamaCard->setChecked(!claude);
    const int cardSymbolSize = TextStyles::pixelSize(TextStyle::title3);
    m_claudeCardSymbol->setPixmap(Symbols::pixmap(QStringLiteral("cloud"), cardSymbolSize,
                                                  KitColors::color(claude ? ColorToken::accent : ColorToken::secondary), 2.0));
    m_ollamaCardSymbol->setPixmap(Symbols::pixmap(QStringLiteral("cpu"), cardSymbolSize,
                                                  KitColors::color(claude ? ColorToken::secondary : ColorToken::accent), 2.0));
    m_claudeSection->setVisible(claude);
    m_ollamaSection->setVisible(!claude);

    // Key.
    m_keySavedBadge->setVisible(m_model->apiKeySaved());
    m_keyField->setEchoMode(m_model->usesSecureField() ? QLineEdit::Password : QLineEdit::Normal);
    setTextKeepingCursor(m_keyField, m_model->apiKeyField());
    m_keyVisibilityButton->setText(localized(m_model->keyVisibilityButtonKey()));
    m_keyVisibilityButton->setAccessibleName(m_keyVisibilityButton->text());
    m_saveKeyButton->setEnabled(m_model->canSaveKey());
    m_removeKeyButton->setVisible(m_model->apiKeySaved());
    m_keySaveFailed->setVisible(m_model->keySaveFailed());

    // Ollama.
    if (!m_endpointField->hasFocus())
        setTextKeepingCursor(m_endpointField, m_model->ollamaEndpoint());
    const ConsolidationService* source = m_model->service();
    const bool fetching = source && source->isFetchingOllamaModels();
    m_refreshButton->setEnabled(!fetching);
    m_fetchIndicator->setVisible(fetching);
    const ConsolidationSettingsModel::ModelControl control = m_model->modelControl();
    m_modelPicker->setVisible(control == ConsolidationSettingsModel::ModelControl::picker);
    m_modelWarning->setVisible(control == ConsolidationSettingsModel::ModelControl::warning);
    m_modelFreeText->setVisible(control == ConsolidationSettingsModel::ModelControl::freeText);
    if (control == ConsolidationSettingsModel::ModelControl::picker) {
        m_modelPicker->clear();
        m_modelPicker->addItem(localized(QStringLiteral("settings.consolidation.ollama.select")), QString());
        for (const QString& name : m_model->pickerModels())
            m_modelPicker->addItem(name, name);
        const int index = m_modelPicker->findData(m_model->ollamaModel());
        m_modelPicker->setCurrentIndex(qMax(0, index));
    }
    if (control == ConsolidationSettingsModel::ModelControl::warning && source)
        m_modelWarning->findChild<QLabel*>(QStringLiteral("modelWarningText"))->setText(source->ollamaFetchError().value_or(QString()));
    if (!m_modelField->hasFocus())
        setTextKeepingCursor(m_modelField, m_model->ollamaModel());

    // Prompt.
    m_promptResetButton->setVisible(m_model->showsPromptReset());
    m_promptEditButton->setText(localized(m_model->promptEditButtonKey()));
    m_promptEditButton->setAccessibleName(m_promptEditButton->text());
    const bool editing = m_model->showPromptEditor();
    m_promptEditor->parentWidget()->setVisible(editing);
    m_promptPreviewCard->setVisible(!editing);
    if (m_promptEditor->toPlainText() != m_model->prompt())
        m_promptEditor->setPlainText(m_model->prompt());
    const int previewWidth = paneWidth - 2 * 20 - 2 * 10;
    m_promptPreview->setText(firstLines(m_model->prompt(), m_promptPreview->font(), previewWidth, 4));
    m_rendering = false;
}

void ConsolidationSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->appear();
}

void ConsolidationSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_claudeCardSymbol)
        render();
}

} // namespace vellumark
