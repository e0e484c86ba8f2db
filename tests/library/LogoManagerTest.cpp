/*
 * Tests the logo manager. The tests cover the pure mapping from a date and a variant to an image
 * name, and keeping the chosen variant in the "debugLogoVariant" user default. They also check
 * that the three SVG logos exist, render at the expected size, and look different from each other.
 */
#include "library/LogoManager.h"

#include "platform/settings/UserDefaults.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;

// Automatic depends on the month: September to November gives autumn, December gives Christmas,
// and any other month gives the standard logo. The cases sit on the boundary days, and the fixed
// variants ignore the date.
TEST(LogoManager, AutomaticFollowsTheMonthAndFixedVariantsDoNot)
{
    const struct {
        QDate date;
        const char* automatic;
    } cases[] = {
        {QDate(2025, 1, 1), "VellumarkLogo"},
        {QDate(2025, 8, 31), "VellumarkLogo"},
        {QDate(2025, 9, 1), "VellumarkLogo-Autumn"},
        {QDate(2025, 11, 30), "VellumarkLogo-Autumn"},
        {QDate(2025, 12, 1), "VellumarkLogo-Christmas"},
        {QDate(2025, 12, 31), "VellumarkLogo-Christmas"},
    };
    for (const auto& testCase : cases) {
        const std::string label = testCase.date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(LogoManager::seasonalLogoName(testCase.date), QString::fromLatin1(testCase.automatic)) << label;
        EXPECT_EQ(LogoManager::imageName(LogoVariant::automatic, testCase.date), QString::fromLatin1(testCase.automatic)) << label;
        EXPECT_EQ(LogoManager::imageName(LogoVariant::standard, testCase.date), QStringLiteral("VellumarkLogo")) << label;
        EXPECT_EQ(LogoManager::imageName(LogoVariant::autumn, testCase.date), QStringLiteral("VellumarkLogo-Autumn")) << label;
        EXPECT_EQ(LogoManager::imageName(LogoVariant::christmas, testCase.date), QStringLiteral("VellumarkLogo-Christmas")) << label;
    }
    // The form without arguments uses today's date.
    EXPECT_EQ(LogoManager::seasonalLogoName(), LogoManager::seasonalLogoName(QDate::currentDate()));
}

// Only exact lowercase names are read; "Christmas" and "spring" fall back to automatic.
TEST(LogoManager, StartsWithTheStoredVariantAndLeavesUnknownValuesStored)
{
    const struct {
        QVariant stored;
        LogoVariant expected;
    } cases[] = {
        {QVariant(), LogoVariant::automatic},
        {QStringLiteral("christmas"), LogoVariant::christmas},
        {QStringLiteral("Christmas"), LogoVariant::automatic},
        {QStringLiteral("standard"), LogoVariant::standard},
        {QStringLiteral("spring"), LogoVariant::automatic},
    };
    for (const auto& testCase : cases) {
        if (testCase.stored.isValid())
            UserDefaults::standard()->setValue(QStringLiteral("debugLogoVariant"), testCase.stored);
        else
            UserDefaults::standard()->remove(QStringLiteral("debugLogoVariant"));
        LogoManager manager;
        EXPECT_EQ(manager.selectedVariant(), testCase.expected) << testCase.stored.toString().toStdString();
        // Construction leaves even an unrecognized stored value in place.
        EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("debugLogoVariant")), testCase.stored);
    }
}

// The setter writes the value on every call but signals only when the variant changes. After the
// key is removed, setting the same variant stores it again without a signal.
TEST(LogoManager, AssigningStoresTheRawValueAndNotifiesOnlyOnChange)
{
    LogoManager manager;
    QSignalSpy spy(&manager, &LogoManager::selectedVariantChanged);

    manager.setSelectedVariant(LogoVariant::standard);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("debugLogoVariant")).toString(), QStringLiteral("standard"));
    EXPECT_EQ(spy.count(), 1);

    UserDefaults::standard()->remove(QStringLiteral("debugLogoVariant"));
    manager.setSelectedVariant(LogoVariant::standard);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("debugLogoVariant")).toString(), QStringLiteral("standard"));
    EXPECT_EQ(spy.count(), 1);
    // A new manager reads the value stored by the setter.
    EXPECT_EQ(LogoManager().selectedVariant(), LogoVariant::standard);
}

// Each SVG is 512 by 512 and is drawn scaled into a transparent 128 by 128 image. The centre pixel
// must be fully opaque, and the three images are compared pairwise to show they differ.
TEST(LogoManager, EveryLogoIsADistinctDrawableImage)
{
    QList<QImage> drawn;
    for (const char* name : {"VellumarkLogo", "VellumarkLogo-Autumn", "VellumarkLogo-Christmas"}) {
        const QString path = LogoManager::imageResourcePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::exists(path)) << name;
        QSvgRenderer renderer(path);
        ASSERT_TRUE(renderer.isValid()) << name;
        EXPECT_EQ(renderer.defaultSize(), QSize(512, 512)) << name;
        QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        // The tile covers the middle of the picture.
        EXPECT_EQ(qAlpha(image.pixel(64, 64)), 255) << name;
        drawn.append(image);
    }
    EXPECT_NE(drawn[0], drawn[1]);
    EXPECT_NE(drawn[0], drawn[2]);
    EXPECT_NE(drawn[1], drawn[2]);
}
