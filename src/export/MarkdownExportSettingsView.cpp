/*
 * Builds the Markdown export pane as a fixed-width column of three sections (export switch,
 * folder, image links) bound to a model it owns. The switches call the model's setters; the
 * model's signals run updateState, which shows or hides sections and buttons, and updateTexts,
 * which refills every localized string, the folder row and the example. A language change reruns
 * updateTexts. Choosing a folder goes through the shared file chooser, whose callback reaches the
 * model only while it exists.
 */
#include "export/MarkdownExportSettingsView.h"

#include "export/MarkdownExportSettingsModel.h"
#include "library/LocalizationManager.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SwitchControl.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vellumark {

namespace {

// The pane's fixed width; its height follows the visible sections.
constexpr int paneWidth = 460;

QLabel* makeLabel(ui::TextStyle style, ui::ColorToken color, std::optional<QFont::Weight> weight = std::nullopt, bool wraps = false)
{
    auto* label = new QLabel;
    ui::TextStyles::apply(label, style, weight);
    ui::KitColors::applyTextColor(label, color);
    label->setWordWrap(wraps);
    return label;
}

QFrame* makeDivider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // A style sheet fills the one-pixel line with the separator colour as hex ARGB.
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(ui::KitColors::color(ui::ColorToken::separator).name(QColor::HexArgb)));
    return line;
}

QPushButton* makeSmallButton()
{
    auto* button = new QPushButton;
    ui::TextStyles::apply(button, ui::TextStyle::callout);
    // Fixed size so the buttons keep their text width beside the stretching folder label.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A switch with its title and explanation to the left of it.
QWidget* switchRow(ui::SwitchControl* control, QLabel* title, QLabel* detail)
{
    // The text column takes all spare width (stretch 1) and the switch stays top-aligned; the
    // stretch under the texts holds them at the top.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(title);
    texts->addWidget(detail);
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    layout->addWidget(control, 0, Qt::AlignTop);
    return row;
}

// Keeps a label's text on one line, shortened in the middle to the width the
// layout gives it.
class MiddleElision : public QObject
{
public:
    // Parented to the label, so it is deleted with it; it watches the label's resizes through the
    // event filter.
    explicit MiddleElision(QLabel* label)
        : QObject(label)
        , m_label(label)
    {
        label->installEventFilter(this);
    }

    void setFullText(const QString& text)
    {
        m_fullText = text;
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label && event->type() == QEvent::Resize)
            apply();
        // Returns false so the label still handles every event itself.
        return false;
    }

private:
    // The full text is kept apart since the label holds only the shortened form; at least 20
    // pixels are used before the label has a real width.
    void apply() { m_label->setText(m_label->fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, std::max(20, m_label->width()))); }

    QLabel* m_label;
    QString m_fullText;
};

} // namespace

// Widgets are made without parents and taken over when added to the layouts; the model is a child
// of the view.
MarkdownExportSettingsView::MarkdownExportSettingsView(QWidget* parent)
    : QWidget(parent)
    , m_model(new MarkdownExportSettingsModel(this))
    , m_enabledSwitch(new ui::SwitchControl)
    , m_enabledTitle(makeLabel(ui::TextStyle::body, ui::ColorToken::primary, QFont::Medium))
    , m_enabledDetail(makeLabel(ui::TextStyle::callout, ui::ColorToken::secondary, std::nullopt, true))
    , m_folderSection(new QWidget)
    , m_folderDivider(makeDivider())
    , m_imageDivider(makeDivider())
    , m_folderTitle(makeLabel(ui::TextStyle::subheadline, ui::ColorToken::secondary, QFont::DemiBold))
    , m_folderDetail(makeLabel(ui::TextStyle::callout, ui::ColorToken::secondary, std::nullopt, true))
    , m_folderIcon(new QLabel)
    , m_folderLabel(makeLabel(ui::TextStyle::callout, ui::ColorToken::primary))
    , m_chooseButton(makeSmallButton())
    , m_resetButton(makeSmallButton())
    , m_openButton(new QPushButton)
    , m_imageSection(new QWidget)
    , m_imageTitle(makeLabel(ui::TextStyle::subheadline, ui::ColorToken::secondary, QFont::DemiBold))
    , m_obsidianSwitch(new ui::SwitchControl)
    , m_obsidianTitle(makeLabel(ui::TextStyle::body, ui::ColorToken::primary, QFont::Medium))
    , m_example(makeLabel(ui::TextStyle::callout, ui::ColorToken::secondary, std::nullopt, true))
{
    setObjectName(QStringLiteral("MarkdownExportSettingsView"));
    setFixedWidth(paneWidth);
    m_enabledSwitch->setObjectName(QStringLiteral("markdownExportEnabled"));
    m_obsidianSwitch->setObjectName(QStringLiteral("markdownExportObsidianSyntax"));
    m_chooseButton->setObjectName(QStringLiteral("chooseFolder"));
    m_resetButton->setObjectName(QStringLiteral("resetFolder"));
    m_openButton->setObjectName(QStringLiteral("openFolder"));
    m_folderLabel->setObjectName(QStringLiteral("folderLabel"));
    m_example->setObjectName(QStringLiteral("exampleLink"));
    m_folderSection->setObjectName(QStringLiteral("folderSection"));
    m_imageSection->setObjectName(QStringLiteral("imageSection"));
    // Rich text because the example wraps the link in a monospaced span.
    m_example->setTextFormat(Qt::RichText);
    // Ignored horizontal policy stops a long path from widening the row; the elision shortens it
    // instead.
    m_folderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* elision = new MiddleElision(m_folderLabel);
    // The only handle the view keeps on the elision helper.
    m_showFolderText = [elision](const QString& text) { elision->setFullText(text); };
    ui::KitColors::applyTextColor(m_resetButton, ui::ColorToken::secondary);
    m_openButton->setFlat(true);
    ui::TextStyles::apply(m_openButton, ui::TextStyle::callout);
    m_openButton->setCursor(Qt::PointingHandCursor);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* exportSection = new QWidget;
    auto* exportLayout = new QVBoxLayout(exportSection);
    exportLayout->setContentsMargins(16, 16, 16, 16);
    exportLayout->setSpacing(8);
    exportLayout->addWidget(switchRow(m_enabledSwitch, m_enabledTitle, m_enabledDetail));
    layout->addWidget(exportSection);
    layout->addWidget(m_folderDivider);

    auto* folderLayout = new QVBoxLayout(m_folderSection);
    folderLayout->setContentsMargins(16, 16, 16, 16);
    folderLayout->setSpacing(10);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(m_folderTitle);
    heading->addWidget(m_folderDetail);
    folderLayout->addLayout(heading);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(10);
    auto* folderName = new QHBoxLayout;
    folderName->setSpacing(5);
    folderName->addWidget(m_folderIcon);
    folderName->addWidget(m_folderLabel, 1);
    folderRow->addLayout(folderName, 1);
    folderRow->addWidget(m_chooseButton);
    folderRow->addWidget(m_resetButton);
    folderLayout->addLayout(folderRow);
    folderLayout->addWidget(m_openButton, 0, Qt::AlignLeft);
    layout->addWidget(m_folderSection);
    layout->addWidget(m_imageDivider);

    auto* imageLayout = new QVBoxLayout(m_imageSection);
    imageLayout->setContentsMargins(16, 16, 16, 16);
    imageLayout->setSpacing(8);
    imageLayout->addWidget(m_imageTitle);
    imageLayout->addWidget(switchRow(m_obsidianSwitch, m_obsidianTitle, m_example));
    layout->addWidget(m_imageSection);
    layout->addStretch(1);

    // Set before the connections, so the initial states do not go back into the model and
    // settings.
    m_enabledSwitch->setChecked(m_model->enabled());
    m_obsidianSwitch->setChecked(m_model->obsidianSyntax());
    connect(m_enabledSwitch, &QAbstractButton::toggled, m_model, &MarkdownExportSettingsModel::setEnabled);
    connect(m_obsidianSwitch, &QAbstractButton::toggled, m_model, &MarkdownExportSettingsModel::setObsidianSyntax);
    connect(m_model, &MarkdownExportSettingsModel::enabledChanged, this, &MarkdownExportSettingsView::updateState);
    // The syntax switch changes only the example text, not visibility.
    connect(m_model, &MarkdownExportSettingsModel::obsidianSyntaxChanged, this, &MarkdownExportSettingsView::updateTexts);
    connect(m_model, &MarkdownExportSettingsModel::customDirectoryChanged, this, &MarkdownExportSettingsView::updateState);
    connect(m_chooseButton, &QPushButton::clicked, this, &MarkdownExportSettingsView::chooseFolder);
    // The model emits customDirectoryChanged only when a folder was set, which then hides this
    // button.
    connect(m_resetButton, &QPushButton::clicked, m_model, &MarkdownExportSettingsModel::resetFolder);
    connect(m_openButton, &QPushButton::clicked, this, [this] {
        // Does nothing without a folder; the button is hidden then.
        if (const auto folder = m_model->customDirectory())
            QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
    });
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &MarkdownExportSettingsView::updateTexts);
    // updateState also calls updateTexts, so this fills every text as well.
    updateState();
}

void MarkdownExportSettingsView::updateTexts()
{
    m_chooseButton->setText(localized(m_model->chooseButtonKey()));
    m_resetButton->setText(localized(QStringLiteral("settings.markdown.folder.reset")));
    m_enabledTitle->setText(localized(QStringLiteral("settings.markdown.toggle")));
    m_enabledDetail->setText(localized(QStringLiteral("settings.markdown.toggle.detail")));
    // The switch carries the same text as its title label.
    m_enabledSwitch->setText(m_enabledTitle->text());
    m_folderTitle->setText(localized(QStringLiteral("settings.markdown.folder.title")));
    m_folderDetail->setText(localized(QStringLiteral("settings.markdown.folder.detail")));
    m_openButton->setText(localized(QStringLiteral("settings.markdown.folder.finder")));
    m_imageTitle->setText(localized(QStringLiteral("settings.markdown.images.title")));
    m_obsidianTitle->setText(localized(QStringLiteral("settings.markdown.images.obsidian")));
    m_obsidianSwitch->setText(m_obsidianTitle->text());

    const QFont monospaced = ui::TextStyles::monospacedFont(ui::TextStyle::callout);
    // Prefix, monospaced example and suffix are each HTML-escaped, so a translation or font family
    // is shown as text in the rich-text label.
    m_example->setText(localized(QStringLiteral("settings.markdown.images.obsidian.prefix")).toHtmlEscaped()
                       + QStringLiteral("<span style=\"font-family:'%1';\">%2</span>").arg(monospaced.family().toHtmlEscaped(), m_model->exampleLink().toHtmlEscaped())
                       + localized(m_model->exampleSuffixKey()).toHtmlEscaped());

    const QColor secondary = ui::KitColors::color(ui::ColorToken::secondary, palette());
    // With a folder: filled accent icon, the full path as tooltip, primary colour; without:
    // outline icon, localized default text, no tooltip.
    if (const auto folder = m_model->customDirectory()) {
        m_folderIcon->setPixmap(ui::Symbols::pixmap(QStringLiteral("folder.fill"), 14, ui::KitColors::color(ui::ColorToken::accent, palette()), devicePixelRatioF()));
        m_showFolderText(*folder);
        m_folderLabel->setToolTip(*folder);
        ui::KitColors::applyTextColor(m_folderLabel, ui::ColorToken::primary);
    } else {
        m_folderIcon->setPixmap(ui::Symbols::pixmap(QStringLiteral("folder"), 14, secondary, devicePixelRatioF()));
        m_showFolderText(localized(QStringLiteral("settings.markdown.folder.default")));
        m_folderLabel->setToolTip(QString());
        ui::KitColors::applyTextColor(m_folderLabel, ui::ColorToken::secondary);
    }
    m_openButton->setIcon(ui::Symbols::icon(QStringLiteral("arrow.up.right.square"), ui::KitColors::color(ui::ColorToken::accent, palette()), 14));
}

void MarkdownExportSettingsView::updateState()
{
    // Folder and image sections show only while the export is on.
    const bool sections = m_model->showsFolderAndImageSections();
    m_folderDivider->setVisible(sections);
    m_folderSection->setVisible(sections);
    m_imageDivider->setVisible(sections);
    m_imageSection->setVisible(sections);
    m_resetButton->setVisible(m_model->showsFolderActions());
    m_openButton->setVisible(m_model->showsFolderActions());
    updateTexts();
    // Fixed width; the height follows the content.
    layout()->invalidate();
    adjustSize();
}

void MarkdownExportSettingsView::chooseFolder()
{
    ui::FileChooserRequest request;
    request.kind = ui::FileChooserRequest::Kind::folder;
    request.title = localized(QStringLiteral("settings.markdown.folder.panel.message"));
    request.acceptLabel = localized(QStringLiteral("settings.markdown.folder.panel.prompt"));
    // The chooser opens at the current folder, or at an empty path without one.
    request.directory = m_model->customDirectory().value_or(QString());
    // A QPointer guards the model against a callback after the view is gone; only the first path
    // is used and an empty list changes nothing.
    ui::FileChooser::shared().choose(this, request, [model = QPointer<MarkdownExportSettingsModel>(m_model)](const QStringList& paths) {
        if (model && !paths.isEmpty())
            model->chooseFolder(paths.first());
    });
}

} // namespace vellumark
