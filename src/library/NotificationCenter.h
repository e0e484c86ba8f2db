#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vellumark {

// The application-wide notifications ("io.tessolin.Vellumark.exportDirectoryDidChange",
// "AppPathsCloudContainerResolved", ...). Lives on the GUI thread; post() from
// another thread delivers on the GUI thread.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    static NotificationCenter& shared();

    // Thread-safe: observers always hear of it on the GUI thread.
    void post(const QString& name, const QVariantMap& userInfo = {});

Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);

private:
    NotificationCenter();
};

} // namespace vellumark
