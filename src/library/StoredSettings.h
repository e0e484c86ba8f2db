#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

namespace vellumark {

// The stored settings as one observable object: writes made through it are
// announced with changed(key), so two views that edit the same setting (the
// privacy pane and the welcome sheet's consent switch) show each other's
// changes at once. Registered defaults answer for keys the user never stored,
// like the registration domain of the platform's defaults:
//
//     StoredSettings::shared().registerDefault(errorReportingEnabledKey(), true);
//     const bool on = StoredSettings::shared().value(errorReportingEnabledKey()).toBool();
//
// GUI thread only. Reads go to the store every time; nothing is cached.
class StoredSettings : public QObject
{
    Q_OBJECT

public:
    static StoredSettings& shared();

    explicit StoredSettings(QObject* parent = nullptr);

    // The stored value, else the registered default, else an invalid variant.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    // Stores the value; changed(key) follows when what value() answers changes.
    void setValue(const QString& key, const QVariant& value);
    // Removes the stored value (the registered default answers again).
    void remove(const QString& key);

    void registerDefault(const QString& key, const QVariant& value);
    QVariant registeredDefault(const QString& key) const { return m_defaults.value(key); }

Q_SIGNALS:
    void changed(const QString& key);

private:
    QHash<QString, QVariant> m_defaults;
};

} // namespace vellumark
