#include "platform/ui/ScrollAreaAccessibility.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QString>

namespace vellumark::ui {

namespace {

QAccessibleInterface* describeScrollArea(const QString& className, QObject* object)
{
    // Only the two classes the toolkit describes with its unchecked lookup;
    // item views, text editors and the like keep their own descriptions, which
    // the toolkit finds under their own class names first.
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto* scrollArea = qobject_cast<QAbstractScrollArea*>(object);
    if (!scrollArea)
        return nullptr;
    return new QAccessibleWidget(scrollArea, QAccessible::Client);
}

} // namespace

void ScrollAreaAccessibility::install()
{
    // Factories installed last are asked first, before the toolkit's own.
    QAccessible::installFactory(describeScrollArea);
}

} // namespace vellumark::ui
