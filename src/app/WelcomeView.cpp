#include "app/WelcomeView.h"

#include "app/WelcomeDropFilter.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/TextStyles.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::TextStyle;
using ui::TextStyles;

WelcomeView::WelcomeView(QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_subtitle(new QLabel(this))
    , m_import(new QPushButton(this))
{
    setObjectName(QStringLiteral("welcomeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(12);
    layout->addStretch(1);
    TextStyles::apply(m_title, TextStyle::title2, QFont::DemiBold);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    TextStyles::apply(m_subtitle, TextStyle::body);
    KitColors::applyTextColor(m_subtitle, ColorToken::secondary);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_import->setObjectName(QStringLiteral("welcomeImportButton"));
    m_import->setDefault(true);
    connect(m_import, &QPushButton::clicked, this, &WelcomeView::importRequested);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addSpacing(8);
    layout->addWidget(m_import, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    auto* drop = new WelcomeDropFilter(this);
    connect(drop, &WelcomeDropFilter::droppingChanged, this, [this](bool dropping) {
        m_dropHighlighted = dropping;
        update();
    });
    connect(drop, &WelcomeDropFilter::videoDropped, this, &WelcomeView::videoDropped);
    retranslate();
}

void WelcomeView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_dropHighlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(12, 12, -12, -12), 12, 12);
    painter.fillPath(outline, KitColors::color(ColorToken::accent, 0.08, palette()));
    painter.setPen(QPen(KitColors::color(ColorToken::accent, palette()), 2, Qt::DashLine));
    painter.drawPath(outline);
}

void WelcomeView::retranslate()
{
    m_title->setText(localized(QStringLiteral("welcomeView.title")));
    m_subtitle->setText(localized(QStringLiteral("welcomeView.subtitle")));
    m_import->setText(localized(QStringLiteral("welcomeView.import")));
}

} // namespace vellumark
