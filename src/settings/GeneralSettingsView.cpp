/*
 * Builds the General settings pane: a language picker, the screenshot interval slider, the export
 * storage choice and an about row. rebuild clears the layout and recreates every widget. It runs
 * at construction, on a language change, on a change of the local-exports setting and after the
 * synced-folder switch moves. The interval lives in a member: it is read from storage once, at
 * construction, and written back at each slider change. The export root is fetched at construction
 * and again when the switch moves.
 */
#include "settings/GeneralSettingsView.h"

#include "export/AbbreviatedPath.h"
#include "library/AppPaths.h"
#include "library/LocalizationManager.h"
#include "library/StoredSettings.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SwitchControl.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"
#include "settings/GeneralSettingsRules.h"
#include "settings/IntervalSlider.h"
#include "settings/PaneWidgets.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vellumark {

using namespace vellumark::ui;
using panes::textLabel;
using panes::wrappingLabel;

namespace {

// Adds a padded vertical section to the parent, which owns it from then on, and returns it for
// filling.
QVBoxLayout* block(QVBoxLayout* parent, int spacing = 10)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(20, 14, 20, 14);
    layout->setSpacing(spacing);
    parent->addLayout(layout);
    return layout;
}

// A missing key reads as false, so the synced-folder switch starts on when that folder exists.
bool prefersLocalExports()
{
    return StoredSettings::shared().value(GeneralSettingsRules::preferLocalExportsKey()).toBool();
}

} // namespace

GeneralSettingsView::GeneralSettingsView(QWidget* parent)
    : QWidget(parent)
    , m_screenshotInterval(GeneralSettingsRules::startingInterval(
          StoredSettings::shared().value(GeneralSettingsRules::screenshotIntervalKey())))
    , m_exportRootURL(AppPaths::defaultExportRoot())
{
    setObjectName(QStringLiteral("GeneralSettingsView"));
    setFixedWidth(460);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // rebuild needs m_layout and the interval member, so it runs only after both are set.
    rebuild();
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &GeneralSettingsView::rebuild);
    connect(&StoredSettings::shared(), &StoredSettings::changed, this, [this](const QString& key) {
        if (key == GeneralSettingsRules::preferLocalExportsKey())
            rebuild();
    });
}

void GeneralSettingsView::setScreenshotInterval(double seconds)
{
    // Exact equality skips the store write and the relabel when the slider reports the current
    // value again.
    if (seconds == m_screenshotInterval)
        return;
    m_screenshotInterval = seconds;
    StoredSettings::shared().setValue(GeneralSettingsRules::screenshotIntervalKey(), seconds);
    // The label pointer is null during part of rebuild; the value is stored either way.
    if (m_intervalLabel)
        m_intervalLabel->setText(GeneralSettingsRules::intervalLabel(seconds));
}

void GeneralSettingsView::setExportsToSyncedFolder(bool on)
{
    // Stored inverted: switching to the synced folder stores preferLocalExports as false. The root
    // is re-read only after that store, then the pane is rebuilt to show the new path and detail
    // text.
    StoredSettings::shared().setValue(GeneralSettingsRules::preferLocalExportsKey(), !on);
    m_exportRootURL = AppPaths::defaultExportRoot();
    rebuild();
}

void GeneralSettingsView::openExportFolder()
{
    // The folder is created first, so the opened location exists even before any export.
    QDir().mkpath(m_exportRootURL);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_exportRootURL));
}

void GeneralSettingsView::rebuild()
{
    panes::clearLayout(m_layout);
    // Reset so that no pointer to the previous build's label is kept past the clear.
    m_intervalLabel = nullptr;

    // Language.
    QVBoxLayout* language = block(m_layout);
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(textLabel(localized(QStringLiteral("settings.general.language")), TextStyle::body));
    languageRow->addStretch(1);
    auto* picker = new QComboBox;
    picker->setObjectName(QStringLiteral("languagePicker"));
    picker->setAccessibleName(localized(QStringLiteral("settings.general.language")));
    // Each item keeps its language as an int in its item data, read back on activation.
    for (const LocalizationManager::Language entry : LocalizationManager::allLanguages())
        picker->addItem(LocalizationManager::displayName(entry), QVariant::fromValue(static_cast<int>(entry)));
    // The index is the current language's position in allLanguages, which matches the item order.
    // A language missing from the list gives -1, an empty selection.
    picker->setCurrentIndex(static_cast<int>(LocalizationManager::allLanguages().indexOf(
        LocalizationManager::shared().currentLanguage())));
    // activated fires only on a user choice, so setting the initial index above does not change
    // the language.
    connect(picker, &QComboBox::activated, this, [picker](int index) {
        const auto chosen = static_cast<LocalizationManager::Language>(picker->itemData(index).toInt());
        // The pane is rebuilt by the change; leave the picker's signal first.
        QMetaObject::invokeMethod(&LocalizationManager::shared(), [chosen] {
            LocalizationManager::shared().setCurrentLanguage(chosen);
        }, Qt::QueuedConnection);
    });
    languageRow->addWidget(picker);
    language->addLayout(languageRow);
    m_layout->addWidget(panes::divider());

    // Screenshot interval.
    QVBoxLayout* screenshots = block(m_layout);
    screenshots->addWidget(textLabel(localized(QStringLiteral("settings.general.screenshots.title")), TextStyle::headline));
    screenshots->addWidget(wrappingLabel(localized(QStringLiteral("settings.general.screenshots.description")),
                                         TextStyle::caption));
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(textLabel(localized(QStringLiteral("settings.general.screenshots.max.interval")),
                                     TextStyle::callout));
    intervalRow->addStretch(1);
    // Kept in m_intervalLabel so slider changes can relabel it without a rebuild.
    m_intervalLabel = textLabel(GeneralSettingsRules::intervalLabel(m_screenshotInterval), TextStyle::callout,
                                ColorToken::secondary);
    TextStyles::applyMonospaced(m_intervalLabel, TextStyle::callout);
    m_intervalLabel->setObjectName(QStringLiteral("intervalLabel"));
    intervalRow->addWidget(m_intervalLabel);
    screenshots->addLayout(intervalRow);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(0);
    QLabel* sliderTitle = textLabel(localized(QStringLiteral("settings.general.screenshots.interval.label")),
                                    TextStyle::body);
    sliderTitle->setContentsMargins(0, 0, 8, 0);
    sliderRow->addWidget(sliderTitle);
    auto* slider = new IntervalSlider;
    // The value is set before changed is connected, so any signal from setting it reaches no
    // handler.
    slider->setValue(m_screenshotInterval);
    slider->setAccessibleName(localized(QStringLiteral("settings.general.screenshots.max.interval")));
    connect(slider, &IntervalSlider::changed, this, &GeneralSettingsView::setScreenshotInterval);
    sliderRow->addWidget(slider, 1);
    screenshots->addLayout(sliderRow);
    m_layout->addWidget(panes::divider());

    // Export storage.
    QVBoxLayout* exports = block(m_layout);
    exports->addWidget(textLabel(localized(QStringLiteral("settings.general.export.title")), TextStyle::headline));
    const bool cloudAvailable = AppPaths::cloudDocumentsURL().has_value();
    const bool local = prefersLocalExports();
    // Without a synced documents folder, the pane shows only an unavailable note and no switch.
    if (!cloudAvailable) {
        QLabel* unavailable = wrappingLabel(localized(QStringLiteral("settings.general.icloud.unavailable")),
                                            TextStyle::caption);
        unavailable->setObjectName(QStringLiteral("syncedFolderUnavailable"));
        exports->addWidget(unavailable);
    } else {
        auto* toggleRow = new QHBoxLayout;
        const QString title = localized(QStringLiteral("settings.general.icloud.toggle"));
        toggleRow->addWidget(textLabel(title, TextStyle::body));
        toggleRow->addStretch(1);
        auto* toggle = new SwitchControl;
        toggle->setObjectName(QStringLiteral("syncedFolderSwitch"));
        toggle->setText(title);
        // The switch is on when exports are not local.
        toggle->setChecked(!local);
        connect(toggle, &SwitchControl::toggled, this, [this](bool on) {
            // Queued because the call rebuilds the pane and replaces this switch; queuing lets the
            // toggled signal finish first.
            QMetaObject::invokeMethod(this, [this, on] { setExportsToSyncedFolder(on); }, Qt::QueuedConnection);
        });
        toggleRow->addWidget(toggle);
        exports->addLayout(toggleRow);
        exports->addWidget(wrappingLabel(localized(local ? QStringLiteral("settings.general.icloud.local.detail")
                                                         : QStringLiteral("settings.general.icloud.synced.detail")),
                                         TextStyle::caption));
    }
    CardStyle folderStyle;
    folderStyle.cornerRadius = 6;
    folderStyle.fill = ColorToken::quaternary;
    folderStyle.fillOpacity = 0.5;
    auto* folderRow = new CardFrame(folderStyle);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(8, 8, 8, 8);
    folderLayout->setSpacing(8);
    // The cloud symbol shows only when a synced folder exists and is chosen; otherwise the drive
    // symbol shows.
    folderLayout->addWidget(panes::symbolLabel(cloudAvailable && !local ? QStringLiteral("icloud")
                                                                       : QStringLiteral("internaldrive"),
                                               ColorToken::secondary));
    QLabel* folderPath = textLabel(QString(), TextStyle::callout);
    folderPath->setObjectName(QStringLiteral("exportFolderPath"));
    const QString shown = abbreviatedPath(m_exportRootURL);
    // Elided in the middle to 460 − 40 − 16 − 24 − 8 = 372 pixels so that both ends of the path
    // stay visible, with the full path in the tooltip.
    folderPath->setText(folderPath->fontMetrics().elidedText(shown, Qt::ElideMiddle, 460 - 40 - 16 - 24 - 8));
    folderPath->setToolTip(shown);
    folderLayout->addWidget(folderPath, 1);
    exports->addWidget(folderRow);
    auto* open = new QPushButton(Symbols::icon(QStringLiteral("arrow.up.forward.square"),
                                               KitColors::color(ColorToken::primary), 12),
                                 localized(QStringLiteral("settings.general.export.open.finder")));
    open->setObjectName(QStringLiteral("openExportFolder"));
    TextStyles::apply(open, TextStyle::callout);
    connect(open, &QPushButton::clicked, this, &GeneralSettingsView::openExportFolder);
    auto* openRow = new QHBoxLayout;
    openRow->addWidget(open);
    openRow->addStretch(1);
    exports->addLayout(openRow);
    m_layout->addWidget(panes::divider());

    // About.
    auto* about = new QHBoxLayout;
    about->setContentsMargins(20, 14, 20, 14);
    auto* product = new QVBoxLayout;
    product->setSpacing(3);
    product->addWidget(textLabel(QStringLiteral("Vellumark"), TextStyle::callout, ColorToken::primary, QFont::DemiBold));
    product->addWidget(textLabel(localized(QStringLiteral("settings.general.about.tagline")), TextStyle::caption,
                                 ColorToken::secondary));
    about->addLayout(product);
    about->addStretch(1);
    auto* version = new QVBoxLayout;
    version->setSpacing(3);
    // The version fills the template's argument and reads "0.1" when the application has none.
    QLabel* versionLine = textLabel(localized(QStringLiteral("settings.general.about.version"),
                                              {GeneralSettingsRules::versionText()}),
                                    TextStyle::caption, ColorToken::secondary);
    versionLine->setAlignment(Qt::AlignRight);
    version->addWidget(versionLine, 0, Qt::AlignRight);
    version->addWidget(textLabel(localized(QStringLiteral("settings.general.about.copyright")), TextStyle::caption2,
                                 ColorToken::tertiary),
                       0, Qt::AlignRight);
    about->addLayout(version);
    about->setAlignment(Qt::AlignBottom);
    m_layout->addLayout(about);
    // The trailing stretch keeps the sections packed at the top.
    m_layout->addStretch(1);
}

} // namespace vellumark
