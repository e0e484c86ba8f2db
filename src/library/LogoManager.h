#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace vellumark {

// Which logo the welcome view shows: the season's (automatic) or a fixed one.
enum class LogoVariant { automatic, standard, autumn, christmas };

// Holds the wanted logo variant, stored under "debugLogoVariant", and works
// out the seasonal logo: autumn from September to November, Christmas in
// December, the standard logo otherwise. Lives on the GUI thread.
//
// The images are resources: imageResourcePath(imageName(variant)).
class LogoManager : public QObject
{
    Q_OBJECT

public:
    static LogoManager& shared();

    // Reads "debugLogoVariant"; an unknown or missing value gives automatic.
    explicit LogoManager(QObject* parent = nullptr);

    LogoVariant selectedVariant() const { return m_selectedVariant; }
    // Stores the variant's raw value, also when it does not change.
    void setSelectedVariant(LogoVariant variant);

    // The logo image for today's month, worked out at each call.
    static QString seasonalLogoName();
    static QString seasonalLogoName(const QDate& date);
    // The image of the variant; automatic follows the season of the date.
    static QString imageName(LogoVariant variant, const QDate& date = QDate::currentDate());
    // ":/logos/<name>.svg"
    static QString imageResourcePath(const QString& imageName);

    static QList<LogoVariant> allVariants();
    static QString rawValue(LogoVariant variant);
    // Exact, case-sensitive match of the raw value.
    static std::optional<LogoVariant> variantFromRawValue(const QString& text);

Q_SIGNALS:
    void selectedVariantChanged(vellumark::LogoVariant variant);

private:
    LogoVariant m_selectedVariant = LogoVariant::automatic;
};

} // namespace vellumark
