/*
 * Exercises the splash startup's staging, waiting and single dismissal, the welcome sheet's stored
 * "seen" flag and flag texts, and the settings store's registered defaults and change signal. The
 * cases use only public calls. The timing cases turn the Qt event loop through QSignalSpy::wait
 * and QTest::qWait, so that the startup's timers can fire while the case waits.
 */
#include "library/StoredSettings.h"
#include "settings/SplashStartup.h"
#include "settings/WelcomeSheetModel.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace vellumark;

TEST(SplashStartupTest, StagesTheToolThenDismissesOnceAfterTheWait)
{
    int staged = 0;
    int dismissed = 0;
    QElapsedTimer sinceStaging;
    qint64 dismissedAfter = -1;
    // The staging callback starts the clock, so dismissedAfter measures the wait from staging to
    // dismissal rather than from the start of the test.
    SplashStartup startup([&] { ++staged; sinceStaging.start(); },
                          [&] { ++dismissed; dismissedAfter = sinceStaging.elapsed(); });
    QSignalSpy status(&startup, &SplashStartup::statusTextChanged);
    startup.start();
    // A second start must be ignored: staging still runs once and the status text is announced
    // once.
    startup.start();
    EXPECT_EQ(staged, 1);
    EXPECT_EQ(startup.statusText(), QStringLiteral("Initializing\u2026"));
    EXPECT_EQ(status.count(), 1);
    QSignalSpy finished(&startup, &SplashStartup::finished);
    ASSERT_TRUE(finished.wait(10000));
    // A 20 ms slack below waitMilliseconds allows for coarse timer firing.
    EXPECT_GE(dismissedAfter, SplashStartup::waitMilliseconds - 20);
    // The extra 100 ms of event loop gives a late second dismissal the chance to show up.
    QTest::qWait(100);
    EXPECT_EQ(dismissed, 1);
}

TEST(SplashStartupTest, GoingEarlyEndsTheWaitAndStillDismissesExactlyOnce)
{
    int dismissed = 0;
    {
        SplashStartup startup({}, [&] { ++dismissed; });
        startup.start();
        // Half a second into the wait nothing has been dismissed yet, so the cancel below is what
        // causes the dismissal.
        QTest::qWait(500);
        EXPECT_EQ(dismissed, 0);
        startup.cancel();
        EXPECT_EQ(dismissed, 1);
        // A repeated cancel must add no call, and neither must the destructor at the end of the
        // scope.
        startup.cancel();
    }
    EXPECT_EQ(dismissed, 1) << "the destructor adds no second call";

    int destroyedEarly = 0;
    {
        SplashStartup startup({}, [&] { ++destroyedEarly; });
        // Destroying a startup that is still waiting dismisses it once.
        startup.start();
    }
    EXPECT_EQ(destroyedEarly, 1);

    int neverStarted = 0;
    { SplashStartup startup({}, [&] { ++neverStarted; }); }
    EXPECT_EQ(neverStarted, 0);
}

TEST(WelcomeSheetModelTest, OnlyGetStartedWithTheCheckboxOnStopsTheSheetUntilShowWelcomeScreen)
{
    // The key is read so the case can check that the store holds no entry, not just that the
    // answer is false.
    const QString key = WelcomeSheetModel::hasSeenWelcomeSheetKey();
    EXPECT_TRUE(WelcomeSheetModel::shouldShowAtStartup());
    // Closing with the box off while the flag is unset writes nothing.
    WelcomeSheetModel::getStarted(false);
    EXPECT_FALSE(StoredSettings::shared().contains(key)) << "the key stays absent";
    EXPECT_TRUE(WelcomeSheetModel::shouldShowAtStartup());
    WelcomeSheetModel::getStarted(true);
    EXPECT_FALSE(WelcomeSheetModel::shouldShowAtStartup());
    WelcomeSheetModel::getStarted(false);
    EXPECT_FALSE(WelcomeSheetModel::shouldShowAtStartup()) << "a later close with the box off keeps the flag";
    // Forgetting removes the key rather than storing false.
    WelcomeSheetModel::forgetSeen();
    EXPECT_FALSE(StoredSettings::shared().contains(key));
    EXPECT_TRUE(WelcomeSheetModel::shouldShowAtStartup());
}

TEST(WelcomeSheetModelTest, FlagsAreRegionalIndicatorsOrLettersWithoutAnEmojiFont)
{
    using Language = LocalizationManager::Language;
    EXPECT_EQ(WelcomeSheetModel::flag(Language::german, true), QString::fromUtf8("\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(WelcomeSheetModel::flag(Language::english, true), QString::fromUtf8("\U0001F1EC\U0001F1E7"));
    const std::pair<Language, const char*> letters[] = {{Language::english, "EN"}, {Language::spanish, "ES"},
                                                        {Language::french, "FR"},  {Language::italian, "IT"},
                                                        {Language::german, "DE"}};
    // Without an emoji font each language shows its two-letter code as plain Latin-1 text.
    for (const auto& [language, text] : letters)
        EXPECT_EQ(WelcomeSheetModel::flag(language, false), QString::fromLatin1(text));
}

TEST(StoredSettingsTest, RegisteredDefaultsAnswerForAbsentKeysAndChangesAreAnnounced)
{
    // A local store is used so that the spy counts only this case's changes.
    StoredSettings settings;
    const QString key = QStringLiteral("errorReportingEnabled");
    QSignalSpy changed(&settings, &StoredSettings::changed);
    EXPECT_FALSE(settings.value(key).isValid());
    // Registering a default is announced once even though nothing is stored, so contains() stays
    // false.
    settings.registerDefault(key, true);
    EXPECT_TRUE(settings.value(key).toBool());
    EXPECT_FALSE(settings.contains(key));
    ASSERT_EQ(changed.count(), 1);

    // Storing true while the default already answers true changes no answer, so no signal is sent.
    settings.setValue(key, true);
    EXPECT_EQ(changed.count(), 1) << "the same answer is no change";
    settings.setValue(key, false);
    ASSERT_EQ(changed.count(), 2);
    // The signal carries the changed key as its first argument.
    EXPECT_EQ(changed.at(1).at(0).toString(), key);
    EXPECT_FALSE(settings.value(key).toBool());
    // Removing the stored value is announced, and reads fall back to the registered default.
    settings.remove(key);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(settings.value(key).toBool()) << "the default answers again";
}
