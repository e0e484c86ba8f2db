/*
 * Keeps the chosen logo variant in step with the user defaults and maps a variant and a date to an
 * image name and resource path. The constructor reads the stored raw value and falls back to
 * automatic. setSelectedVariant emits only on a real change but writes the raw value every time.
 * rawValue and variantFromRawValue pair over allVariants, so a value written is read back as the
 * same variant.
 */
#include "library/LogoManager.h"

#include "platform/lifetime/SharedInstances.h"
#include "platform/settings/UserDefaults.h"

#include <QCoreApplication>

namespace vellumark {

namespace {

const QString variantKey = QStringLiteral("debugLogoVariant");
const QString standardLogo = QStringLiteral("VellumarkLogo");
const QString autumnLogo = QStringLiteral("VellumarkLogo-Autumn");
const QString christmasLogo = QStringLiteral("VellumarkLogo-Christmas");

} // namespace

LogoManager& LogoManager::shared()
{
    return SharedInstances::get<LogoManager>([] {
        auto* created = new LogoManager();
        // With no application object yet, the object stays on the thread that created it.
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    });
}

LogoManager::LogoManager(QObject* parent)
    : QObject(parent)
{
    const QString stored = UserDefaults::standard()->value(variantKey).toString();
    // A missing key reads as an empty string, and it and any unrecognised text (a different letter
    // case included) match no variant, giving automatic.
    m_selectedVariant = variantFromRawValue(stored).value_or(LogoVariant::automatic);
}

void LogoManager::setSelectedVariant(LogoVariant variant)
{
    if (variant != m_selectedVariant) {
        m_selectedVariant = variant;
        Q_EMIT selectedVariantChanged(variant);
    }
    // Written even when unchanged, so the stored value always matches the last call.
    UserDefaults::standard()->setValue(variantKey, rawValue(variant));
}

QString LogoManager::seasonalLogoName()
{
    return seasonalLogoName(QDate::currentDate());
}

QString LogoManager::seasonalLogoName(const QDate& date)
{
    // Only the month counts: month 10 gives autumn, 12 gives Christmas, 1 to 8 give the standard
    // logo.
    const int month = date.month();
    if (month >= 9 && month <= 11)
        return autumnLogo;
    if (month == 12)
        return christmasLogo;
    return standardLogo;
}

QString LogoManager::imageName(LogoVariant variant, const QDate& date)
{
    switch (variant) {
    case LogoVariant::automatic: return seasonalLogoName(date);
    case LogoVariant::standard: return standardLogo;
    case LogoVariant::autumn: return autumnLogo;
    case LogoVariant::christmas: return christmasLogo;
    }
    // Reached only for a value outside the four enumerators.
    return standardLogo;
}

QString LogoManager::imageResourcePath(const QString& imageName)
{
    return QStringLiteral(":/logos/") + imageName + QStringLiteral(".svg");
}

QList<LogoVariant> LogoManager::allVariants()
{
    return {LogoVariant::automatic, LogoVariant::standard, LogoVariant::autumn, LogoVariant::christmas};
}

QString LogoManager::rawValue(LogoVariant variant)
{
    switch (variant) {
    case LogoVariant::automatic: return QStringLiteral("automatic");
    case LogoVariant::standard: return QStringLiteral("standard");
    case LogoVariant::autumn: return QStringLiteral("autumn");
    case LogoVariant::christmas: return QStringLiteral("christmas");
    }
    return QStringLiteral("automatic");
}

std::optional<LogoVariant> LogoManager::variantFromRawValue(const QString& text)
{
    // Linear search comparing each variant's raw text; "Standard" with a capital gives no variant.
    for (LogoVariant variant : allVariants()) {
        if (rawValue(variant) == text)
            return variant;
    }
    return std::nullopt;
}

} // namespace vellumark
