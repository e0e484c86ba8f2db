/*
 * Tests the rule classes that turn stored values, update statuses and progress fractions into the
 * settings panes' labels, slider positions, controls and card forms. Each case calls a static
 * function with plain inputs, mostly from a table, and compares the text, text key or form it
 * returns, with no widgets involved. Text keys are compared as raw strings, not as translated
 * text.
 */
#include "settings/ConverterCardRules.h"
#include "settings/DownloaderSectionRules.h"
#include "settings/GeneralSettingsRules.h"
#include "settings/ToolsSettingsRules.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

using namespace vellumark;
using Status = WhisperModelManager::UpdateStatus;
using Control = ToolsSettingsRules::TrailingControl;

// Labels drop any fraction first, so 59.9 reads "59 s". From 60 seconds on they use minutes and
// add the remaining seconds only when there are some: 65 is "1 min 5 s" and 120 is "2 min".
TEST(GeneralSettingsRulesTest, IntervalLabelsDropTheFractionAndShowMinutesFromSixtySeconds)
{
    const std::pair<double, const char*> cases[] = {
        {15, "15 s"}, {59, "59 s"}, {59.9, "59 s"}, {60, "1 min"}, {65, "1 min 5 s"}, {90, "1 min 30 s"}, {120, "2 min"},
    };
    for (const auto& [seconds, label] : cases)
        EXPECT_EQ(GeneralSettingsRules::intervalLabel(seconds), QString::fromUtf8(label)) << seconds;
}

// A stored value is used only when it converts to a finite number above zero, whether stored as a
// number or as text such as "45". Empty, zero, negative, NaN, infinite and unparseable values all
// fall back to 30.
TEST(GeneralSettingsRulesTest, OnlyAFinitePositiveStoredIntervalIsTakenOtherwiseThirtySeconds)
{
    // NaN and infinity come from numeric_limits so that both a number and its text form "inf" can
    // be tried.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::pair<QVariant, double> cases[] = {
        {QVariant(), 30},          {QVariant(0.0), 30},        {QVariant(-5.0), 30},
        {QVariant(33.0), 33},      {QVariant(QStringLiteral("45")), 45},
        {QVariant(nan), 30},       {QVariant(infinity), 30},   {QVariant(QStringLiteral("inf")), 30},
        {QVariant(QStringLiteral("soon")), 30},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(GeneralSettingsRules::startingInterval(stored), expected) << stored.toString().toStdString();
    // The label function also treats NaN as the 30-second fallback.
    EXPECT_EQ(GeneralSettingsRules::intervalLabel(nan), QStringLiteral("30 s")) << "never stops the pane";
}

// There are 22 ticks from 15 to 120. A stored 33 lies between ticks and is shown at the tick for
// 35. 400 clamps to the last tick and 1 to the first.
TEST(GeneralSettingsRulesTest, TheSliderStepsOverTheTwentyTwoTicksFromFifteenToOneHundredTwenty)
{
    EXPECT_EQ(GeneralSettingsRules::tickCount(), 22);
    EXPECT_EQ(GeneralSettingsRules::intervalAtTick(0), 15);
    EXPECT_EQ(GeneralSettingsRules::intervalAtTick(21), 120);
    EXPECT_EQ(GeneralSettingsRules::intervalAtTick(GeneralSettingsRules::sliderTick(33)), 35)
        << "a stored value between ticks stands at the nearest one";
    EXPECT_EQ(GeneralSettingsRules::sliderTick(400), 21);
    EXPECT_EQ(GeneralSettingsRules::sliderTick(1), 0);
}

// A check is due when none was ever made, when the stored date is invalid, or when more than a
// full day has passed. A gap of exactly one day is not enough, and a last check dated in the
// future is not due.
TEST(ToolsSettingsRulesTest, ACheckIsDueOnlyWhenNeverMadeOrMoreThanADayOld)
{
    const QDateTime now = QDateTime(QDate(2026, 12, 12), QTime(15, 45));
    // A fixed moment, so each offset gives an exact age. 86400500 milliseconds is one day and half
    // a second, just past the limit.
    const std::pair<std::optional<QDateTime>, bool> cases[] = {
        {std::nullopt, true},
        {now.addSecs(-86400), false},
        {now.addMSecs(-86400500), true},
        {now.addSecs(-3600), false},
        {now.addSecs(3600), false}, // a date in the future
        {QDateTime(), true},
    };
    for (const auto& [last, due] : cases)
        EXPECT_EQ(ToolsSettingsRules::isCheckDue(last, now), due)
            << (last ? last->toString(Qt::ISODateWithMs).toStdString() : "none");
}

// Texts are made with a fixed US English locale so the time and month formats can be compared;
// only the start of each text is checked.
TEST(ToolsSettingsRulesTest, LastCheckedTextsSayTodayYesterdayOrTheDate)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime now(QDate(2026, 12, 12), QTime(15, 45));
    // Five past midnight on the same day reads "today at 12:05", in 12-hour format.
    const QString today = ToolsSettingsRules::lastCheckedText(QDateTime(QDate(2026, 12, 12), QTime(0, 5)), now, english);
    EXPECT_TRUE(today.startsWith(QStringLiteral("today at 12:05"))) << today.toStdString();
    // The first and the last minute of the previous day both count as yesterday, although the
    // first is more than 24 hours before now; the calendar day decides.
    for (const QTime time : {QTime(0, 0, 1), QTime(23, 59)}) {
        const QString yesterday = ToolsSettingsRules::lastCheckedText(QDateTime(QDate(2026, 12, 11), time), now, english);
        EXPECT_TRUE(yesterday.startsWith(QStringLiteral("yesterday at "))) << yesterday.toStdString();
    }
    // Older dates and dates in the future get month, day and time instead of a relative word.
    const QString older = ToolsSettingsRules::lastCheckedText(QDateTime(QDate(2026, 12, 9), QTime(15, 45)), now, english);
    EXPECT_TRUE(older.startsWith(QStringLiteral("Dec 9, 3:45"))) << older.toStdString();
    const QString future = ToolsSettingsRules::lastCheckedText(QDateTime(QDate(2026, 12, 13), QTime(9, 0)), now, english);
    EXPECT_TRUE(future.startsWith(QStringLiteral("Dec 13, 9:00"))) << future.toStdString();
}

// The control is picked by the first rule that matches, in a fixed order. Each row state is given
// as positional fields in the order ModelRowState declares them, and Status and Control are short
// names for the manager's update status and the row's trailing control.
TEST(ToolsSettingsRulesTest, TheTrailingControlIsTheFirstThatApplies)
{
    struct Case
    {
        ToolsSettingsRules::ModelRowState row;
        Control expected;
    };
    const Case cases[] = {
        {{true, true, false, true, Status::available}, Control::spinner},     // downloading here wins
        {{false, true, false, false, Status::checking}, Control::spinner},
        {{false, true, false, false, Status::available}, Control::updateButton},
        {{false, false, false, false, Status::available}, Control::updateButton}, // before "not downloaded"
        {{false, false, false, false, std::nullopt}, Control::downloadButton},
        {{false, true, true, false, Status::upToDate}, Control::downloadedMark},
        {{false, true, false, false, Status::checkFailed}, Control::downloadedMark},
    };
    for (const Case& testCase : cases)
        EXPECT_EQ(ToolsSettingsRules::trailingControl(testCase.row), testCase.expected);
    // Only an up-to-date status has its own tooltip key; a missing status, unknown and a failed
    // check all share the plain downloaded key.
    EXPECT_EQ(ToolsSettingsRules::downloadedTooltipKey(Status::upToDate),
              QStringLiteral("settings.tools.model.downloaded.uptodate"));
    for (const std::optional<Status> other : {std::optional<Status>(), std::optional(Status::unknown),
                                              std::optional(Status::checkFailed)})
        EXPECT_EQ(ToolsSettingsRules::downloadedTooltipKey(other), QStringLiteral("settings.tools.model.downloaded"));
}

// Percentages are cut, not rounded, so 0.999 shows "99%". A progress of 1.0 switches to the
// finalizing text instead of a percentage.
TEST(ToolsSettingsRulesTest, DownloadProgressTruncatesThePercentageAndFinalizesAtOne)
{
    const std::pair<double, const char*> percentages[] = {{0, "0%"}, {0.29, "29%"}, {0.5, "50%"}, {0.999, "99%"}};
    for (const auto& [progress, text] : percentages) {
        const auto form = ToolsSettingsRules::downloadProgressForm(progress);
        EXPECT_FALSE(form.finalizing);
        EXPECT_EQ(form.percentage, QString::fromUtf8(text)) << progress;
    }
    const auto finalizing = ToolsSettingsRules::downloadProgressForm(1.0);
    EXPECT_TRUE(finalizing.finalizing);
    EXPECT_EQ(finalizing.textKey, QStringLiteral("settings.tools.model.finalizing"));
    // A known model id maps to its short name; an id not in the list falls back to the word
    // "model".
    EXPECT_EQ(ToolsSettingsRules::progressModelName(QStringLiteral("openai_whisper-base")), QStringLiteral("Base"));
    EXPECT_EQ(ToolsSettingsRules::progressModelName(QStringLiteral("gone")), QStringLiteral("model"));
}

// The status decides first: an available update shows the update button even with the last flag
// set. An update in progress shows busy with the updating text. An up-to-date status with the last
// flag set shows busy with the checking text, and a failed check offers the check button.
TEST(DownloaderSectionRulesTest, TheHeaderOffersUpdateBeforeAnyRunningCheck)
{
    using Header = DownloaderSectionRules::HeaderControl;
    const UpdateStatus available = UpdateStatus::available(QStringLiteral("1"), QStringLiteral("2"));
    EXPECT_EQ(DownloaderSectionRules::headerForm(available, false, true).control, Header::updateButton);
    const auto updating = DownloaderSectionRules::headerForm(UpdateStatus::updating(), false, false);
    EXPECT_EQ(updating.control, Header::busy);
    EXPECT_EQ(updating.busyTextKey, QStringLiteral("settings.tools.ytdlp.updating"));
    const auto ffmpegOnly = DownloaderSectionRules::headerForm(UpdateStatus::upToDate(QStringLiteral("1")), false, true);
    EXPECT_EQ(ffmpegOnly.control, Header::busy);
    EXPECT_EQ(ffmpegOnly.busyTextKey, QStringLiteral("settings.tools.model.checking"));
    EXPECT_EQ(DownloaderSectionRules::headerForm(UpdateStatus::checkFailed(), false, false).control, Header::checkButton);
    // Only the yt-dlp check hides the last-checked line.
    const QDateTime checked = QDateTime::currentDateTime();
    // The last-checked line shows for a valid date unless the second argument is set, and never
    // shows for an invalid date.
    EXPECT_TRUE(DownloaderSectionRules::showsLastChecked(checked, false));
    EXPECT_FALSE(DownloaderSectionRules::showsLastChecked(checked, true));
    EXPECT_FALSE(DownloaderSectionRules::showsLastChecked(QDateTime(), false));
}

// Each case pairs a status and a last known version with the expected symbol, tint, version text,
// text key and warning flag. The status's debug text names the case in any failure.
TEST(DownloaderSectionRulesTest, CardFormsFollowTheStatusAndTheLastKnownVersion)
{
    using Tint = ToolCardForm::Tint;
    struct Case
    {
        UpdateStatus status;
        std::optional<QString> known;
        QString symbol;
        Tint symbolTint;
        QString version;
        QString textKey;
        bool warning;
    };
    const QString check = QStringLiteral("checkmark.circle.fill");
    const QString arrow = QStringLiteral("arrow.down.circle.fill");
    // An available update with an empty current version still prefixes the tool name, giving
    // "yt-dlp " with a trailing space. An unknown status with a known version shows that version
    // in green with no text key. A failed check shows the known version when there is one; without
    // one it sets the warning label and uses a different failure key.
    const Case cases[] = {
        {UpdateStatus::upToDate(QStringLiteral("2025.01.01")), std::nullopt, check, Tint::green,
         QStringLiteral("yt-dlp 2025.01.01"), QStringLiteral("settings.tools.ytdlp.uptodate"), false},
        {UpdateStatus::available(QString(), QStringLiteral("2025.02.02")), QStringLiteral("old"), arrow, Tint::orange,
         QStringLiteral("yt-dlp "), QStringLiteral("settings.tools.update.available"), false},
        {UpdateStatus::unknown(), QStringLiteral("2024.12.01"), check, Tint::green, QStringLiteral("yt-dlp 2024.12.01"),
         QString(), false},
        {UpdateStatus::unknown(), std::nullopt, arrow, Tint::secondary, QString(),
         QStringLiteral("settings.tools.ytdlp.not.checked"), false},
        {UpdateStatus::checkFailed(), QStringLiteral("2024.12.01"), arrow, Tint::secondary,
         QStringLiteral("yt-dlp 2024.12.01"), QStringLiteral("settings.tools.ytdlp.check.failed"), false},
        {UpdateStatus::checkFailed(), std::nullopt, arrow, Tint::secondary, QString(),
         QStringLiteral("settings.tools.ytdlp.update.check.failed"), true},
    };
    for (const Case& testCase : cases) {
        const ToolCardForm form = DownloaderSectionRules::cardForm(testCase.status, testCase.known);
        const std::string name = testCase.status.debugText().toStdString();
        EXPECT_EQ(form.symbol, testCase.symbol) << name;
        EXPECT_EQ(form.symbolTint, testCase.symbolTint) << name;
        EXPECT_EQ(form.versionText, testCase.version) << name;
        EXPECT_EQ(form.textKey, testCase.textKey) << name;
        EXPECT_EQ(form.warningLabel, testCase.warning) << name;
    }
    // The update-available text takes the newest version, "b", as its only argument, not the
    // current "a".
    EXPECT_EQ(DownloaderSectionRules::cardForm(UpdateStatus::available(QStringLiteral("a"), QStringLiteral("b")), {})
                  .textArguments,
              QStringList{QStringLiteral("b")});
    // A running check asks for a spinner and a running update asks for a progress bar, with no
    // known version given.
    EXPECT_TRUE(DownloaderSectionRules::cardForm(UpdateStatus::checking(), {}).spinner);
    EXPECT_TRUE(DownloaderSectionRules::cardForm(UpdateStatus::updating(), {}).showsProgress);
}

// Progress 0 means no bytes yet, so the form is indeterminate and carries the updating key with no
// percentage. Once bytes arrive it is determinate, with a percentage and no key, and 0.999 is cut
// to "99%".
TEST(DownloaderSectionRulesTest, UpdateProgressIsIndeterminateUntilBytesArrive)
{
    EXPECT_EQ(DownloaderSectionRules::updateProgressForm(0),
              (ToolProgressForm{false, QStringLiteral("settings.tools.ytdlp.updating"), QString()}));
    EXPECT_EQ(DownloaderSectionRules::updateProgressForm(0.5), (ToolProgressForm{true, QString(), QStringLiteral("50%")}));
    EXPECT_EQ(DownloaderSectionRules::updateProgressForm(0.999).percentage, QStringLiteral("99%"));
}

// Here the cases also differ by whether the converter program was found. An unknown status without
// the program offers a download. With the program, the card shows the known version, or the
// installed text when none is known. A failed check without the program reads as a failed download
// with "try again"; with the program it reads as a failed check or update with "retry".
TEST(ConverterCardRulesTest, CardFormsTellAMissingProgramFromAFailedUpdate)
{
    using Button = ToolCardForm::Button;
    struct Case
    {
        UpdateStatus status;
        bool found;
        std::optional<QString> known;
        QString textKey;
        QString version;
        Button button;
    };
    const Case cases[] = {
        {UpdateStatus::upToDate(QStringLiteral("6.1")), false, std::nullopt, QStringLiteral("settings.tools.ffmpeg.uptodate"),
         QStringLiteral("ffmpeg 6.1"), Button::none},
        {UpdateStatus::available(QStringLiteral("6.0"), QStringLiteral("7.0")), false, QStringLiteral("5.1"),
         QStringLiteral("settings.tools.update.available"), QStringLiteral("ffmpeg 6.0"), Button::update},
        {UpdateStatus::unknown(), false, QStringLiteral("5.1"), QStringLiteral("settings.tools.ffmpeg.not.installed.title"),
         QString(), Button::download},
        {UpdateStatus::unknown(), true, QStringLiteral("5.1"), QString(), QStringLiteral("ffmpeg 5.1"), Button::none},
        {UpdateStatus::unknown(), true, std::nullopt, QStringLiteral("settings.tools.ffmpeg.installed"), QString(),
         Button::none},
        {UpdateStatus::checkFailed(), false, QStringLiteral("5.1"), QStringLiteral("settings.tools.ffmpeg.download.failed"),
         QString(), Button::tryAgain},
        {UpdateStatus::checkFailed(), true, QStringLiteral("5.1"), QStringLiteral("settings.tools.ytdlp.check.failed"),
         QStringLiteral("ffmpeg 5.1"), Button::retry},
        {UpdateStatus::checkFailed(), true, std::nullopt, QStringLiteral("settings.tools.ffmpeg.update.failed"), QString(),
         Button::retry},
    };
    for (const Case& testCase : cases) {
        const ToolCardForm form = ConverterCardRules::cardForm(testCase.status, testCase.found, testCase.known);
        const std::string name = testCase.status.debugText().toStdString() + (testCase.found ? " found" : " missing");
        EXPECT_EQ(form.textKey, testCase.textKey) << name;
        EXPECT_EQ(form.versionText, testCase.version) << name;
        EXPECT_EQ(form.button, testCase.button) << name;
    }
    // Without the program and with an unknown status, the card takes the not-installed layout.
    EXPECT_EQ(ConverterCardRules::cardForm(UpdateStatus::unknown(), false, {}).layout, ToolCardForm::Layout::notInstalled);
    // After a successful check the card does not look for the program again.
    EXPECT_FALSE(ConverterCardRules::needsProgramLookup(UpdateStatus::upToDate(QStringLiteral("6.1"))))
        << "a program that went away after a check is not looked for again";
}

// At 0 the form is indeterminate with no percentage. From 0.86 on the key changes from downloading
// to installing, while 0.85 still reads downloading. The percentage keeps following the progress
// up to "100%".
TEST(ConverterCardRulesTest, InstallProgressSaysInstallingFromEightySixPercent)
{
    const QString downloading = QStringLiteral("settings.tools.ffmpeg.downloading");
    const QString installing = QStringLiteral("settings.tools.ffmpeg.installing");
    const std::tuple<double, QString, QString, bool> cases[] = {
        {0, downloading, QString(), false},
        {0.5, downloading, QStringLiteral("50%"), true},
        {0.85, downloading, QStringLiteral("85%"), true},
        {0.86, installing, QStringLiteral("86%"), true},
        {0.87, installing, QStringLiteral("87%"), true},
        {0.93, installing, QStringLiteral("93%"), true},
        {1.0, installing, QStringLiteral("100%"), true},
    };
    for (const auto& [progress, key, percentage, determinate] : cases)
        EXPECT_EQ(ConverterCardRules::installProgressForm(progress), (ToolProgressForm{determinate, key, percentage}))
            << progress;
}
