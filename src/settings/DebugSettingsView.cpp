/*
 * Builds the error-reporting consent pane and keeps its switch in step with the stored setting.
 * The switch writes through setErrorReportingEnabled only when the user moves it.
 * showStoredConsent sets the switch from storage under a guard flag, so showing a stored value
 * never writes it back. A change of that key from anywhere re-reads it, and a language change
 * relabels the texts.
 */
#include "settings/DebugSettingsView.h"

#include "library/ErrorReporting.h"
#include "library/LocalizationManager.h"
#include "library/StoredSettings.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/SwitchControl.h"
#include "settings/PaneWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vellumark {

using namespace vellumark::ui;

DebugSettingsView::DebugSettingsView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DebugSettingsView"));
    setFixedSize(460, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    m_header = panes::textLabel(QString(), TextStyle::headline, ColorToken::secondary);
    layout->addWidget(m_header);
    auto* card = new CardFrame;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    m_toggleTitle = panes::textLabel(QString(), TextStyle::body);
    row->addWidget(m_toggleTitle, 1);
    m_toggle = new SwitchControl;
    m_toggle->setObjectName(QStringLiteral("errorReportingSwitch"));
    row->addWidget(m_toggle);
    layout->addWidget(card);
    m_footer = panes::wrappingLabel(QString(), TextStyle::caption);
    layout->addWidget(m_footer);
    layout->addStretch(1);

    // The switch is set before its toggled handler is connected, so this first read cannot store
    // anything.
    showStoredConsent();
    retranslate();
    connect(m_toggle, &SwitchControl::toggled, this, [this](bool on) {
        if (!m_showingStoredConsent)
            setErrorReportingEnabled(on);
    });
    connect(&StoredSettings::shared(), &StoredSettings::changed, this, [this](const QString& key) {
        if (key == errorReportingEnabledKey())
            showStoredConsent();
    });
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &DebugSettingsView::retranslate);
}

bool DebugSettingsView::errorReportingEnabled() const
{
    // The pane's own fallback is off; the default registered at launch turns it on.
    const QVariant stored = StoredSettings::shared().value(errorReportingEnabledKey());
    // A key with no stored value reads as off.
    return stored.isValid() && stored.toBool();
}

void DebugSettingsView::setErrorReportingEnabled(bool on)
{
    // Writes when the value differs, or when the key is absent, so that a choice matching the
    // fallback still gets stored. An unchanged stored value is not written again.
    if (on != errorReportingEnabled() || !StoredSettings::shared().contains(errorReportingEnabledKey()))
        StoredSettings::shared().setValue(errorReportingEnabledKey(), on);
}

void DebugSettingsView::showStoredConsent()
{
    // Moves the knob without storing what was just read.
    m_showingStoredConsent = true;
    m_toggle->setChecked(errorReportingEnabled());
    m_showingStoredConsent = false;
}

void DebugSettingsView::retranslate()
{
    m_header->setText(localized(QStringLiteral("settings.privacy.header")));
    m_toggleTitle->setText(localized(QStringLiteral("settings.privacy.toggle")));
    // The switch carries the same text as its title label, copied after the label is localized.
    m_toggle->setText(m_toggleTitle->text());
    m_footer->setText(localized(QStringLiteral("settings.privacy.footer")));
}

} // namespace vellumark
