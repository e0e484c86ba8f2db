/*
 * A modal welcome dialog that shows a header with a language menu, four feature blocks, an
 * error-reporting consent switch, a "don't show again" checkbox and a get-started button. The
 * whole content comes from rebuild, which clears the layout and builds it again; it runs at
 * construction and again on each localization bundle change, so every text follows the current
 * language. The consent switch mirrors the stored error-reporting setting in both directions, and
 * a flag keeps a sync from the store from being written back. Both the button and a window close
 * end in a single WelcomeSheetModel::getStarted call, guarded by m_finished.
 */
#include "settings/WelcomeSheet.h"

#include "library/ErrorReporting.h"
#include "library/LocalizationManager.h"
#include "library/StoredSettings.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/ProminentButton.h"
#include "platform/ui/SwitchControl.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"
#include "settings/PaneWidgets.h"
#include "settings/WelcomeSheetModel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellumark {

using namespace vellumark::ui;
using panes::textLabel;

// The emoji-flag font check runs once here and is reused by every rebuild for the menu button and
// each menu entry.
WelcomeSheet::WelcomeSheet(QWidget* parent)
    : QDialog(parent)
    , m_emojiFlags(WelcomeSheetModel::hasEmojiFlagFont())
{
    setObjectName(QStringLiteral("WelcomeSheet"));
    setWindowModality(Qt::WindowModal);
    // Only the width is fixed; the height comes from adjustSize at the end of each rebuild.
    setFixedWidth(580);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The first build runs before the connections, so the language and settings signals only ever
    // act on content that already exists.
    rebuild();
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &WelcomeSheet::rebuild);
    // Other keys are ignored, so unrelated settings changes leave the switch alone.
    connect(&StoredSettings::shared(), &StoredSettings::changed, this, [this](const QString& key) {
        if (key == errorReportingEnabledKey())
            showStoredConsent();
    });
}

// The checkbox is looked up by object name because rebuild replaces it. Its toggled handler writes
// the same value back to m_dontShowAgain, which is harmless.
void WelcomeSheet::setDontShowAgain(bool on)
{
    m_dontShowAgain = on;
    if (auto* box = findChild<QCheckBox*>(QStringLiteral("dontShowAgain")))
        box->setChecked(on);
}

void WelcomeSheet::chooseLanguage(int languageIndex)
{
    // The index counts in allLanguages order, the same order rebuild uses to number the menu
    // actions; an out-of-range index is ignored.
    const QList<LocalizationManager::Language> languages = LocalizationManager::allLanguages();
    if (languageIndex < 0 || languageIndex >= languages.size())
        return;
    // The sheet is rebuilt by the change; leave the menu's signal first.
    QMetaObject::invokeMethod(this, [language = languages.at(languageIndex)] {
        LocalizationManager::shared().setCurrentLanguage(language);
    }, Qt::QueuedConnection);
}

void WelcomeSheet::getStarted()
{
    // Set before accept, so repeated clicks and a later closeEvent do not call the model a second
    // time.
    if (m_finished)
        return;
    m_finished = true;
    WelcomeSheetModel::getStarted(m_dontShowAgain);
    accept();
}

void WelcomeSheet::keyPressEvent(QKeyEvent* event)
{
    // Escape is swallowed, so the sheet cannot be dismissed without counting as get started. Other
    // keys, such as Enter for the default button, go to QDialog.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void WelcomeSheet::closeEvent(QCloseEvent* event)
{
    // A close by the window manager counts as get started.
    if (!m_finished) {
        m_finished = true;
        WelcomeSheetModel::getStarted(m_dontShowAgain);
    }
    // The close is never vetoed; the base handler goes on as usual.
    QDialog::closeEvent(event);
}

void WelcomeSheet::showStoredConsent()
{
    // m_consent is null between the clear in rebuild and the switch's creation, and a settings
    // change in that window is skipped.
    if (!m_consent)
        return;
    // Moves the knob without storing what was just read.
    m_showingStoredConsent = true;
    // A missing value counts as on. On a first run with no stored key the switch shows on, while a
    // stored false shows off. Nothing is written, so the default stays unstored until the user
    // toggles.
    m_consent->setChecked(StoredSettings::shared().value(errorReportingEnabledKey()).value<bool>()
                          || !StoredSettings::shared().value(errorReportingEnabledKey()).isValid());
    m_showingStoredConsent = false;
}

void WelcomeSheet::rebuild()
{
    // Painting stays off while the old widgets are torn down and the new ones added, so a
    // half-built sheet is never drawn.
    setUpdatesEnabled(false);
    panes::clearLayout(m_layout);
    // The old switch is deleted with the layout; clearing the pointer keeps showStoredConsent from
    // touching it.
    m_consent = nullptr;
    setWindowTitle(localized(QStringLiteral("welcome.sheet.title")));

    // Header with the language menu in the top-trailing corner.
    auto* header = new QWidget;
    auto* headerGrid = new QGridLayout(header);
    headerGrid->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(48, 44, 48, 28);
    column->setSpacing(16);
    column->addWidget(panes::symbolLabel(QStringLiteral("book.pages.fill"), ColorToken::accent, 52, 52), 0,
                      Qt::AlignHCenter);
    QLabel* title = textLabel(localized(QStringLiteral("welcome.sheet.title")), TextStyle::largeTitle,
                              ColorToken::primary, QFont::Bold);
    QFont titleFont = title->font();
    // A negative absolute spacing tightens the large title slightly.
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    title->setFont(titleFont);
    title->setObjectName(QStringLiteral("welcomeTitle"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* subtitle = panes::wrappingLabel(localized(QStringLiteral("welcome.sheet.subtitle")), TextStyle::callout);
    subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(subtitle);
    headerGrid->addLayout(column, 0, 0);

    const LocalizationManager::Language current = LocalizationManager::shared().currentLanguage();
    auto* menuButton = new QToolButton;
    menuButton->setObjectName(QStringLiteral("languageMenu"));
    menuButton->setAccessibleName(localized(QStringLiteral("welcome.sheet.language")));
    // The button shows only the current language's flag. m_emojiFlags decides how the model
    // renders it.
    menuButton->setText(WelcomeSheetModel::flag(current, m_emojiFlags));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setAutoRaise(true);
    TextStyles::apply(menuButton, TextStyle::callout);
    const QColor fill = KitColors::color(ColorToken::raisedBackground);
    // The indicator rule hides the drop-down arrow, so only the flag shows on the raised
    // background.
    menuButton->setStyleSheet(QStringLiteral("QToolButton { padding: 6px 10px; border-radius: 8px; background: %1; }"
                                             "QToolButton::menu-indicator { image: none; width: 0; }")
                                  .arg(fill.name()));
    auto* menu = new QMenu(menuButton);
    const QList<LocalizationManager::Language> languages = LocalizationManager::allLanguages();
    for (int index = 0; index < languages.size(); ++index) {
        QAction* action = menu->addAction(WelcomeSheetModel::flag(languages.at(index), m_emojiFlags) + QStringLiteral("  ")
                                          + LocalizationManager::displayName(languages.at(index)));
        action->setCheckable(true);
        // Exactly one entry is checked: the language current at build time. A change rebuilds the
        // menu with the new check.
        action->setChecked(languages.at(index) == current);
        // Only the index is captured; chooseLanguage maps it back through allLanguages and checks
        // its range.
        connect(action, &QAction::triggered, this, [this, index] { chooseLanguage(index); });
    }
    menuButton->setMenu(menu);
    // The menu sits 16 from the top and trailing edges, over the column.
    auto* corner = new QHBoxLayout;
    corner->setContentsMargins(0, 16, 16, 0);
    corner->addStretch(1);
    corner->addWidget(menuButton, 0, Qt::AlignTop);
    // The corner layout shares grid cell 0,0 with the column, so the menu overlays the header
    // without pushing the centred column aside.
    headerGrid->addLayout(corner, 0, 0, Qt::AlignTop);
    m_layout->addWidget(header);
    m_layout->addWidget(panes::divider());

    // Feature blocks.
    auto* features = new QVBoxLayout;
    features->setContentsMargins(40, 24, 40, 24);
    features->setSpacing(22);
    struct Block
    {
        const char* symbol;
        const char* heading;
        const char* body;
    };
    // Each entry holds a symbol name plus heading and body localization keys, and the rows appear
    // in this order.
    const Block blocks[] = {
        {"waveform", "welcome.sheet.why.heading", "welcome.sheet.why.body"},
        {"graduationcap.fill", "welcome.sheet.learning.heading", "welcome.sheet.learning.body"},
        {"sparkles", "welcome.sheet.ai.heading", "welcome.sheet.ai.body"},
        {"lock.shield.fill", "welcome.sheet.yours.heading", "welcome.sheet.yours.body"},
    };
    for (const Block& block : blocks) {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        // The icon size follows the title3 text size plus 3 pixels, so it scales with the text
        // styles.
        QLabel* icon = panes::symbolLabel(QString::fromLatin1(block.symbol), ColorToken::accent,
                                          TextStyles::pixelSize(TextStyle::title3) + 3, 28);
        icon->setContentsMargins(0, 2, 0, 0);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(5);
        text->addWidget(textLabel(localized(QString::fromLatin1(block.heading)),
                                  TextStyle::subheadline, ColorToken::primary, QFont::DemiBold));
        text->addWidget(panes::wrappingLabel(localized(QString::fromLatin1(block.body)),
                                             TextStyle::callout));
        row->addLayout(text, 1);
        features->addLayout(row);
    }
    m_layout->addLayout(features);
    m_layout->addWidget(panes::divider());

    // Footer: the consent box, the checkbox and the button.
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(28, 20, 28, 20);
    footer->setSpacing(14);
    CardStyle boxStyle;
    boxStyle.cornerRadius = 10;
    boxStyle.fill = ColorToken::primary;
    // A primary fill at 4% opacity gives the consent card a faint tint.
    boxStyle.fillOpacity = 0.04;
    auto* box = new CardFrame(boxStyle);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(14, 14, 14, 14);
    boxLayout->setSpacing(10);
    auto* consentRow = new QHBoxLayout;
    consentRow->setSpacing(10);
    consentRow->addWidget(panes::symbolLabel(QStringLiteral("ant.fill"), ColorToken::secondary,
                                             TextStyles::pixelSize(TextStyle::callout) + 2));
    m_consent = new SwitchControl;
    m_consent->setObjectName(QStringLiteral("errorReportingSwitch"));
    const QString consentTitle = localized(QStringLiteral("welcome.sheet.error.toggle"));
    m_consent->setText(consentTitle);
    // The switch is synced before its toggled handler is connected, so this first setChecked
    // cannot store anything.
    showStoredConsent();
    // Later syncs from the store set the guard flag, so only user toggles reach setValue.
    connect(m_consent, &SwitchControl::toggled, this, [this](bool on) {
        if (!m_showingStoredConsent)
            StoredSettings::shared().setValue(errorReportingEnabledKey(), on);
    });
    consentRow->addWidget(m_consent);
    // The visible label repeats the switch's own text beside it and takes the stretch in the row.
    consentRow->addWidget(textLabel(consentTitle, TextStyle::subheadline, ColorToken::primary, QFont::Medium), 1);
    boxLayout->addLayout(consentRow);
    boxLayout->addWidget(panes::wrappingLabel(localized(QStringLiteral("welcome.sheet.error.desc")), TextStyle::caption));
    boxLayout->addWidget(panes::wrappingLabel(localized(QStringLiteral("welcome.sheet.error.settings")),
                                              TextStyle::caption));
    footer->addWidget(box);
    auto* actions = new QHBoxLayout;
    auto* dontShow = new QCheckBox(localized(QStringLiteral("welcome.sheet.dont.show")));
    dontShow->setObjectName(QStringLiteral("dontShowAgain"));
    TextStyles::apply(dontShow, TextStyle::caption);
    KitColors::applyTextColor(dontShow, ColorToken::secondary);
    // Restoring from m_dontShowAgain keeps the user's choice across a rebuild caused by a language
    // change.
    dontShow->setChecked(m_dontShowAgain);
    connect(dontShow, &QCheckBox::toggled, this, [this](bool on) { m_dontShowAgain = on; });
    actions->addWidget(dontShow);
    actions->addStretch(1);
    auto* start = new ProminentButton(localized(QStringLiteral("welcome.sheet.get.started")));
    start->setObjectName(QStringLiteral("getStarted"));
    // As the default button, it is triggered by Enter, which keyPressEvent passes on to QDialog.
    start->setDefault(true);
    start->setAutoDefault(true);
    start->setMinimumHeight(30);
    TextStyles::apply(start, TextStyle::body, QFont::Medium);
    connect(start, &QPushButton::clicked, this, &WelcomeSheet::getStarted);
    actions->addWidget(start);
    footer->addLayout(actions);
    m_layout->addLayout(footer);
    setUpdatesEnabled(true);
    // The height is recomputed for the new texts, whose length varies by language under the fixed
    // width.
    adjustSize();
}

} // namespace vellumark
