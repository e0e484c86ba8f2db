#pragma once

#include <QApplication>
#include <QObject>
#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace vellumark::test {

// Thrown by the lookups below when the widget is not there: the running case
// fails with the widget's name ("C++ exception ... thrown in the test body")
// and the next case runs, where dereferencing the missing widget would end
// the whole executable. Use the lookups in a test body or a waitUntil
// condition, never in a slot or timer, which Qt cannot let an exception leave.
class MissingWidget : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The object of type T named `name` (any name when empty) below `parent`;
// never null.
template<typename T>
T* requireChild(const QObject& parent, const QString& name = QString())
{
    if (T* found = parent.findChild<T*>(name))
        return found;
    const QString owner = parent.objectName().isEmpty() ? QString::fromLatin1(parent.metaObject()->className())
                                                         : parent.objectName();
    throw MissingWidget("no " + std::string(T::staticMetaObject.className()) + " named \"" + name.toStdString()
                        + "\" in " + owner.toStdString());
}

// The widget of type T named `name` in any window, or null.
template<typename T>
T* findInWindows(const QString& name)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(window); found && window->objectName() == name)
            return found;
        if (T* found = window->findChild<T*>(name))
            return found;
    }
    return nullptr;
}

// The widget of type T named `name` in any window; never null.
template<typename T>
T* requireInWindows(const QString& name)
{
    if (T* found = findInWindows<T>(name))
        return found;
    throw MissingWidget("no " + std::string(T::staticMetaObject.className()) + " named \"" + name.toStdString()
                        + "\" in any window");
}

} // namespace vellumark::test
