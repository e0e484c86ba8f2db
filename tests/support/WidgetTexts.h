#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

namespace vellumark::test {

// Where a widget sits under the root: each step is the object name (or the
// class) and its place among the siblings of that name.
inline QString placeOf(const QObject* object, const QObject* root)
{
    QStringList steps;
    for (const QObject* node = object; node && node != root; node = node->parent()) {
        const QString name = node->objectName().isEmpty() ? QString::fromLatin1(node->metaObject()->className())
                                                          : node->objectName();
        int index = 0;
        for (const QObject* sibling : node->parent() ? node->parent()->children() : QObjectList()) {
            if (sibling == node)
                break;
            const QString siblingName = sibling->objectName().isEmpty()
                ? QString::fromLatin1(sibling->metaObject()->className())
                : sibling->objectName();
            index += siblingName == name ? 1 : 0;
        }
        steps.prepend(name + QLatin1Char('#') + QString::number(index));
    }
    return steps.join(QLatin1Char('/'));
}

// Every text a widget shows or tells: its label, button or placeholder
// text, its menu entries, its tooltip and its accessible name and description.
inline QStringList textsOf(const QWidget* widget)
{
    QStringList texts;
    auto add = [&texts](const char* what, const QString& text) {
        if (!text.isEmpty())
            texts.append(QString::fromLatin1(what) + QLatin1String(": ") + text);
    };
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        add("text", label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        add("text", button->text());
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        add("placeholder", line->placeholderText());
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        add("placeholder", plain->placeholderText());
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        add("placeholder", rich->placeholderText());
    if (widget->isWindow())
        add("window title", widget->windowTitle());
    add("tooltip", widget->toolTip());
    add("accessible name", widget->accessibleName());
    add("accessible description", widget->accessibleDescription());
    for (const QAction* action : widget->actions()) {
        add("action", action->text());
        add("action tooltip", action->toolTip() == action->text() ? QString() : action->toolTip());
    }
    return texts;
}

// The texts of the widget and every widget under it, by place.
inline QMap<QString, QStringList> textsUnder(const QWidget* root)
{
    QMap<QString, QStringList> texts;
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>())
        widgets.append(child);
    for (const QWidget* widget : std::as_const(widgets)) {
        const QStringList own = textsOf(widget);
        if (!own.isEmpty())
            texts.insert(placeOf(widget, root->parent()), own);
    }
    return texts;
}

} // namespace vellumark::test
