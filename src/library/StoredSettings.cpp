/*
 * Wraps the standard settings store in one shared QObject that puts registered defaults under the
 * stored values and emits changed(key) only when a write alters what value() answers. Each mutator
 * takes the effective value before and after its change and compares the two through differ().
 */
#include "library/StoredSettings.h"

#include "platform/lifetime/SharedInstances.h"
#include "platform/settings/UserDefaults.h"

#include <QCoreApplication>

namespace vellumark {

namespace {

// The store gives values back as text; compare what a reader would see.
bool differ(const QVariant& before, const QVariant& after)
{
    // Storing "x" over a missing key whose default is "x" emits nothing, while storing an empty
    // string where there was no value emits, because validity changes.
    return before.isValid() != after.isValid() || before.toString() != after.toString();
}

} // namespace

StoredSettings& StoredSettings::shared()
{
    return SharedInstances::get<StoredSettings>([] {
        auto* created = new StoredSettings;
        // Gives the object the application thread's affinity even when shared() is first called on
        // another thread; without an application it stays on the creating thread.
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    });
}

StoredSettings::StoredSettings(QObject* parent)
    : QObject(parent)
{
}

QVariant StoredSettings::value(const QString& key) const
{
    const QVariant stored = UserDefaults::standard()->value(key);
    return stored.isValid() ? stored : m_defaults.value(key);
}

bool StoredSettings::contains(const QString& key) const
{
    return UserDefaults::standard()->contains(key);
}

void StoredSettings::setValue(const QString& key, const QVariant& value)
{
    const QVariant before = this->value(key);
    UserDefaults::standard()->setValue(key, value);
    if (differ(before, this->value(key)))
        Q_EMIT changed(key);
}

void StoredSettings::remove(const QString& key)
{
    const QVariant before = value(key);
    UserDefaults::standard()->remove(key);
    if (differ(before, value(key)))
        Q_EMIT changed(key);
}

void StoredSettings::registerDefault(const QString& key, const QVariant& value)
{
    const QVariant before = this->value(key);
    m_defaults.insert(key, value);
    if (differ(before, this->value(key)))
        Q_EMIT changed(key);
}

} // namespace vellumark
