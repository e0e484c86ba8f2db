/*
 * Shows the library's current save failure as an orange card with a warning icon and selectable
 * text, and hides itself when there is none. The widget is built once. refresh() reads
 * LibraryStore::saveFailure() again whenever the store signals a change and whenever the language
 * changes, so the text, the accessible name and the visibility follow the store.
 */
#include "app/SaveFailureBanner.h"

#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

namespace {

// The fill is orange at 12% opacity with a 45% orange border, so the card is tinted rather than
// solid.
ui::CardStyle bannerStyle()
{
    ui::CardStyle style;
    style.cornerRadius = 8;
    style.fill = ColorToken::orange;
    style.fillOpacity = 0.12;
    style.border = ColorToken::orange;
    style.borderOpacity = 0.45;
    return style;
}

} // namespace

SaveFailureBanner::SaveFailureBanner(LibraryStore& library, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
{
    setObjectName(QStringLiteral("saveFailureBanner"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 6, 10, 6);
    auto* card = new ui::CardFrame(bannerStyle(), this);
    outer->addWidget(card);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(8);
    m_icon = new QLabel(card);
    constexpr int iconSize = 14;
    m_icon->setPixmap(ui::Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), iconSize,
                                          KitColors::color(ColorToken::orange), m_icon->devicePixelRatioF()));
    m_icon->setFixedSize(iconSize, iconSize);
    layout->addWidget(m_icon, 0, Qt::AlignTop);
    m_text = new QLabel(card);
    m_text->setObjectName(QStringLiteral("saveFailureText"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::TextStyles::apply(m_text, ui::TextStyle::callout);
    layout->addWidget(m_text, 1);
    connect(&library, &LibraryStore::saveFailureChanged, this, &SaveFailureBanner::refresh);
    // This call runs at construction so that a failure already present when the window is built
    // shows at once, without waiting for the signal.
    refresh();
}

QString SaveFailureBanner::text() const
{
    return m_text->text();
}

void SaveFailureBanner::retranslate()
{
    refresh();
}

void SaveFailureBanner::refresh()
{
    const std::optional<QString> failure = m_library.saveFailure();
    // The localized template takes the failure's reason as %1. With no failure the label is
    // emptied, so text() returns an empty string.
    m_text->setText(failure ? localized(QStringLiteral("library.save.failed.banner")).arg(*failure) : QString());
    setAccessibleName(m_text->text());
    setVisible(failure.has_value());
}

} // namespace vellumark
