/*
 * A fixed 460 by 160 placeholder pane that shows a centred, wrapped pending message and reads it
 * again whenever the localization bundle changes.
 */
#include "settings/PendingSettingsPane.h"

#include "library/LocalizationManager.h"
#include "settings/PaneWidgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vellumark {

PendingSettingsPane::PendingSettingsPane(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    setFixedSize(460, 160);
    auto* layout = new QVBoxLayout(this);
    m_text = panes::wrappingLabel(localized(QStringLiteral("settings.pane.pending")), ui::TextStyle::callout);
    m_text->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_text);
    // Keeps the message in step with a language switch while the settings window stays open.
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this,
            [this] { m_text->setText(localized(QStringLiteral("settings.pane.pending"))); });
}

} // namespace vellumark
