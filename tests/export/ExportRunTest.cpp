// Whole export runs on the private home of the test process: status texts,
// the audio choices, re-export reuse, the Markdown file and the life of an
// export folder between the roots.

#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "export/MarkdownExportManager.h"
#include "library/AnnotationCoding.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"
#include "platform/errors/ServiceError.h"
#include "platform/media/MediaAsset.h"
#include "platform/settings/UserDefaults.h"

#include "MediaFixtures.h"
#include "FolderTree.h"
#include "FullDisk.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vellumark;
using test::MediaFixtures;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct Report
{
    QString text;
    double fraction;
    bool operator==(const Report&) const = default;
};

void PrintTo(const Report& report, std::ostream* stream)
{
    *stream << report.text.toStdString() << " @ " << report.fraction;
}

QString home()
{
    return QDir::homePath();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CapturedScreenshot screenshot(double timestamp, QColor colour)
{
    QImage image(480, 270, QImage::Format_RGB32);
    image.fill(colour);
    return CapturedScreenshot{QUuid::createUuid(), image, QImage(), timestamp};
}

QList<TranscriptSegment> transcript()
{
    auto words = [](const QString& text, double start) {
        QList<WordTimestamp> list;
        for (const QString& word : text.split(u' '))
            list.append({word, start, start += 0.4});
        return list;
    };
    return {
        {QUuid::createUuid(), QStringLiteral("Cells are small."), 0.0, 1.6, words(QStringLiteral("Cells are small."), 0.0)},
        {QUuid::createUuid(), QStringLiteral("They divide often."), 2.5, 4.0, words(QStringLiteral("They divide often."), 2.5)},
    };
}

std::unique_ptr<Lecture> lecture(const QString& title = QStringLiteral("Cells"))
{
    auto made = std::make_unique<Lecture>(title, std::nullopt, std::nullopt);
    made->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    return made;
}

QString run(const Lecture& item, const QList<CapturedScreenshot>& shots, std::optional<QString> notes, std::optional<QString> prepared,
            std::optional<QString> folder, QList<Report>* reports)
{
    return test::runOrThrow(ExportManager::exportLecture(item, transcript(), shots, std::move(notes), std::move(prepared), std::move(folder),
                                                         [reports](const QString& text, double fraction) {
                                                             if (reports)
                                                                 reports->append({text, fraction});
                                                         }));
}

QString makeMedia(const QString& name, double seconds)
{
    const QString path = home() + u'/' + name;
    MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc=size=160x90:rate=5:duration=%1").arg(seconds), "-f", "lavfi", "-i",
                              QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(seconds), "-c:v", "mpeg4", "-c:a",
                              "libopus", "-shortest", path});
    return path;
}

} // namespace

// With no media file set on the lecture there is no audio step, so the reports run straight from
// the images to the stylesheet, and with neither notes nor audio the page has neither a player nor
// a notes view.
TEST(ExportRunTest, StatusTextsAndFolderContents)
{
    const auto cells = lecture();
    QList<Report> reports;
    // Two screenshots at 1 and 3 seconds, no notes, no prepared audio and no folder name, so the
    // export lands in the default library folder under the home.
    const QString index = run(*cells, {screenshot(1, Qt::red), screenshot(3, Qt::blue)}, std::nullopt, std::nullopt, std::nullopt, &reports);

    // The folder name is the lecture's date and title, "2024-03-05 Cells", which is why lecture()
    // pins the date added.
    const QString folder = home() + QStringLiteral("/VellumarkLibrary/2024-03-05 Cells");
    EXPECT_EQ(index, folder + QStringLiteral("/index.html"));
    // The images share the span from 0 to 0.45, each of the two adding 0.45 / 2 = 0.225. The later
    // steps sit at fixed fractions, and the last text shortens the home to "~". The whole list is
    // compared in order, so a report that is added, dropped or reordered fails here.
    const QList<Report> expected{
        {QStringLiteral("Exporting images…"), 0.0},
        {QStringLiteral("Exporting images… 1/2"), 0.225},
        {QStringLiteral("Exporting images… 2/2"), 0.45},
        {QStringLiteral("Writing stylesheet…"), 0.5},
        {QStringLiteral("Building page…"), 0.55},
        {QStringLiteral("Writing HTML…"), 0.75},
        {QStringLiteral("Export saved to ~/VellumarkLibrary/2024-03-05 Cells"), 1.0},
    };
    EXPECT_EQ(reports, expected);
    // QDir::Hidden makes the folder record ".vellumark-lecture" show up beside the page and the
    // stylesheet; audio.m4a is absent because the lecture has no media.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{".vellumark-lecture", "index.html", "styles.css"}));
    // Each image name is the shot's position, counted from 1 and padded to four digits, then its
    // timestamp with three whole digits and two decimals: the second shot at 3 s becomes
    // "0002_003.00.jpg".
    EXPECT_EQ(QDir(folder + QStringLiteral("/images")).entryList(QDir::Files), (QStringList{"0001_001.00.jpg", "0002_003.00.jpg"}));
    EXPECT_EQ(readAll(folder + QStringLiteral("/styles.css")), ExportManager::stylesheetText().toUtf8());
    const std::string page = readAll(index).toStdString();
    // Each picture with its pixel size.
    EXPECT_THAT(page, HasSubstr("<img src=\"images/0002_003.00.jpg\" alt=\"Screenshot at 0:03\" width=\"480\" height=\"270\" loading=\"lazy\">"));
    EXPECT_THAT(page, Not(HasSubstr("id=\"veAudio\"")));
    EXPECT_THAT(page, Not(HasSubstr("id=\"view-notes\"")));
}

// Covers the first export, which extracts audio from the media file, and a second one, which keeps
// the folder's audio and existing images even when a prepared file is offered.
TEST(ExportRunTest, AudioIsExtractedOnceAndReusedWithTheImages)
{
    auto cells = lecture();
    // A two-second file from makeMedia; the extracted audio is expected to last as long, within
    // 0.1 s.
    cells->setLocalFilePath(makeMedia(QStringLiteral("cells.mkv"), 2.0));
    QList<Report> reports;
    const QString index = run(*cells, {screenshot(1, Qt::red)}, QStringLiteral("# Notes"), std::nullopt, std::nullopt, &reports);
    const QString folder = QFileInfo(index).absolutePath();
    const QString audio = folder + QStringLiteral("/audio.m4a");
    // MediaAsset::open gives a result that tests false on failure, so the ASSERT stops before
    // value() is read.
    auto asset = MediaAsset::open(audio);
    ASSERT_TRUE(asset);
    EXPECT_NEAR(asset.value().durationSeconds(), 2.0, 0.1);
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Report& r) { return r.text.startsWith(QStringLiteral("Extracting audio…")); }));
    EXPECT_THAT(readAll(index).toStdString(), HasSubstr("<audio id=\"veAudio\" src=\"audio.m4a\""));

    // Second run: the audio and the image are kept as they are, a prepared
    // file is left alone, a new screenshot gets its file.
    QFile image(folder + QStringLiteral("/images/0001_001.00.jpg"));
    // Overwrites the exported JPEG with bytes that are no picture, so any rewrite in the second
    // run would be seen as lost text.
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write("marker");
    image.close();
    const QByteArray audioBytes = readAll(audio);
    // A copy of the extracted audio is passed as prepared audio on the second run; since the
    // folder already holds audio.m4a, the copy must stay where it is.
    const QString prepared = home() + QStringLiteral("/prepared.m4a");
    QFile::copy(audio, prepared);
    reports.clear();
    // The shot at 1 s is given again and a new one at 2 s is added; only the new one is expected
    // to be written.
    run(*cells, {screenshot(1, Qt::red), screenshot(2, Qt::green)}, std::nullopt, prepared, std::nullopt, &reports);
    EXPECT_EQ(readAll(folder + QStringLiteral("/images/0001_001.00.jpg")), QByteArray("marker"));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/images/0002_002.00.jpg")));
    // The page gives the sizes of the files as they lie in the folder: the
    // kept file is no picture, and has none.
    const std::string page = readAll(index).toStdString();
    // The page reads its sizes from the files on disk, so the marker file, which cannot be
    // decoded, gets no width or height.
    EXPECT_THAT(page, HasSubstr("<img src=\"images/0001_001.00.jpg\" alt=\"Screenshot at 0:01\" loading=\"lazy\">"));
    EXPECT_THAT(page, HasSubstr("<img src=\"images/0002_002.00.jpg\" alt=\"Screenshot at 0:02\" width=\"480\" height=\"270\" loading=\"lazy\">"));
    EXPECT_EQ(readAll(audio), audioBytes);
    EXPECT_TRUE(QFile::exists(prepared));
    // No report starting with "Extracting" shows that the audio already in the folder was reused.
    EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const Report& r) { return r.text.startsWith(QStringLiteral("Extracting")); }));
}

// A lecture's first export into a folder that already holds files writes
// its own audio and images over them; its later exports keep them.
TEST(ExportRunTest, TheFirstExportWritesItsOwnAudioAndImagesOverWhatTheFolderHeld)
{
    // exportDirectory returns an optional path; it is dereferenced because this lecture always
    // gets a default folder here.
    auto cells = lecture();
    const QString folder = *ExportManager::exportDirectory(*cells, std::nullopt);
    // Fills the folder the lecture will use with another lecture's audio and two images, one of
    // them (0002_007) at a name this export will not write.
    ASSERT_TRUE(test::writeFiles(folder, {
                                             {QStringLiteral("audio.m4a"), "another lecture's sound"},
                                             {QStringLiteral("images/0001_001.00.jpg"), "another lecture's first slide"},
                                             {QStringLiteral("images/0002_007.00.jpg"), "another lecture's second slide"},
                                         }));
    const QString prepared = home() + QStringLiteral("/first.m4a");
    ASSERT_TRUE(test::writeFiles(home(), {{QStringLiteral("first.m4a"), "this lecture's sound"}}));

    // The call is made directly to pass ExistingMedia::replace, with an empty progress callback
    // and a default stop token.
    const QString index = test::runOrThrow(ExportManager::exportLecture(*cells, transcript(), {screenshot(1, Qt::red)}, std::nullopt,
                                                                        prepared, std::nullopt, {}, {},
                                                                        ExportManager::ExistingMedia::replace));
    EXPECT_EQ(QFileInfo(index).absolutePath(), folder);
    // The prepared file's bytes replace the old audio, so the prepared file was moved in over it.
    EXPECT_EQ(readAll(folder + QStringLiteral("/audio.m4a")), QByteArray("this lecture's sound"));
    // The stray 0002_007.00.jpg is gone: in replace mode only the images of this export remain.
    EXPECT_EQ(QDir(folder + QStringLiteral("/images")).entryList(QDir::Files), QStringList{QStringLiteral("0001_001.00.jpg")});
    const QImage slide(folder + QStringLiteral("/images/0001_001.00.jpg"));
    ASSERT_FALSE(slide.isNull());
    // The middle pixel is checked by its red channel, not by exact bytes, because JPEG encoding
    // does not keep the colour exact; over 200 shows the red shot was written.
    EXPECT_GT(slide.pixelColor(slide.rect().center()).red(), 200);
    // All entries, hidden ones included, are listed, so any renamed-aside or temporary copy left
    // by the replace would make the list differ.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral(".vellumark-lecture"), QStringLiteral("audio.m4a"), QStringLiteral("images"),
                           QStringLiteral("index.html"), QStringLiteral("styles.css")}))
        << "nothing set aside is left";

    // A later export keeps them.
    const QByteArray slideBytes = readAll(folder + QStringLiteral("/images/0001_001.00.jpg"));
    // A later run in the default keep mode with a blue shot at the same time: the slide's bytes
    // staying those of the red one shows it was not rewritten.
    run(*cells, {screenshot(1, Qt::blue)}, std::nullopt, std::nullopt, std::nullopt, nullptr);
    EXPECT_EQ(readAll(folder + QStringLiteral("/audio.m4a")), QByteArray("this lecture's sound"));
    EXPECT_EQ(readAll(folder + QStringLiteral("/images/0001_001.00.jpg")), slideBytes);
}

// The audio wait reports up to 0.70; the steps after it never go below the
// last fraction shown.
TEST(ExportRunTest, TheFractionNeverFallsBack)
{
    // The title differs from "Cells", so this test's folder is not shared with one made by another
    // lecture() call.
    auto item = lecture(QStringLiteral("Long audio"));
    // Four minutes of Opus: long enough for the ticker to report past 0.5.
    const QString media = home() + QStringLiteral("/long.mka");
    // Four minutes of tone encoded as Opus, so the extraction takes long enough to report several
    // fractions.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 240.0, 48000) + QStringList{"-c:a", "libopus", media}));
    item->setLocalFilePath(media);
    QList<Report> reports;
    run(*item, {screenshot(1, Qt::red)}, std::nullopt, std::nullopt, std::nullopt, &reports);
    // In this comparison any report that does not start with "Extracting" counts as smaller, and
    // extracting reports are ordered by fraction. The maximum is therefore the extracting report
    // with the highest fraction, which the next two checks require to exist.
    const auto highestAudio = std::max_element(reports.begin(), reports.end(), [](const Report& a, const Report& b) {
        return !a.text.startsWith(QStringLiteral("Extracting")) || (b.text.startsWith(QStringLiteral("Extracting")) && a.fraction < b.fraction);
    });
    ASSERT_NE(highestAudio, reports.end());
    ASSERT_TRUE(highestAudio->text.startsWith(QStringLiteral("Extracting")));
    // Without a fraction above 0.5 the test would prove nothing, since the stylesheet's own 0.5
    // would then never lie below what was shown.
    EXPECT_GT(highestAudio->fraction, 0.5) << "the extraction ended before it reported past the stylesheet's 0.5";
    // std::is_sorted with a strict less-than accepts equal neighbours, so the fractions must only
    // never go down.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(), [](const Report& a, const Report& b) { return a.fraction < b.fraction; }))
        << ::testing::PrintToString(reports);
    const auto stylesheet = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.text == QStringLiteral("Writing stylesheet…"); });
    ASSERT_NE(stylesheet, reports.end());
    // The stylesheet step repeats the fraction before it instead of falling back to its own 0.5.
    EXPECT_EQ(stylesheet->fraction, std::prev(stylesheet)->fraction);
    EXPECT_EQ(reports.last().fraction, 1.0);
}

// Two lectures with different titles, so each gets its own folder: one given prepared audio, one
// whose media path does not exist.
TEST(ExportRunTest, PreparedAudioIsMovedInAndAMissingMediaFileGivesNoAudio)
{
    auto moved = lecture(QStringLiteral("Moved"));
    const QString prepared = home() + QStringLiteral("/prepared.m4a");
    // One second of tone encoded as AAC, the prepared audio file.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 1.0) + QStringList{"-c:a", "aac", prepared}));
    const QByteArray bytes = readAll(prepared);
    // No screenshots at all; the run still succeeds.
    const QString index = run(*moved, {}, std::nullopt, prepared, std::nullopt, nullptr);
    // The prepared file is gone from its place and its bytes are the folder's audio, so it was
    // moved, not copied.
    EXPECT_FALSE(QFile::exists(prepared));
    EXPECT_EQ(readAll(QFileInfo(index).absolutePath() + QStringLiteral("/audio.m4a")), bytes);

    auto gone = lecture(QStringLiteral("Gone"));
    // A media path with no file behind it: the run does not fail, it only writes no audio and no
    // player.
    gone->setLocalFilePath(home() + QStringLiteral("/not-there.mp4"));
    const QString goneIndex = run(*gone, {}, std::nullopt, std::nullopt, std::nullopt, nullptr);
    EXPECT_FALSE(QFile::exists(QFileInfo(goneIndex).absolutePath() + QStringLiteral("/audio.m4a")));
    EXPECT_THAT(readAll(goneIndex).toStdString(), Not(HasSubstr("id=\"veAudio\"")));
}

// A note before the transcript's start and one at the second segment's start are placed around the
// transcript's words.
TEST(ExportRunTest, TranscriptNotesSortAfterTheirPassage)
{
    auto noted = lecture();
    auto note = [](double after, const QString& text) { return UserNote::make(after, text); };
    // encodeList returns a variant; std::get takes its QByteArray alternative, and would throw
    // std::bad_variant_access if the encoding gave the other one.
    noted->setNotesData(std::get<QByteArray>(
        AnnotationCoding::encodeList(QList<UserNote>{note(2.5, QStringLiteral("AFTER-SECOND")), note(-3, QStringLiteral("BEFORE-ALL"))})));
    // Notes given as an empty string rather than nullopt; the page still has no notes view.
    const std::string page = readAll(run(*noted, {}, QString(), std::nullopt, std::nullopt, nullptr)).toStdString();
    const size_t before = page.find("BEFORE-ALL");
    // Words are written inside spans, so "Cells</span>" marks the first word. With words(), "They"
    // runs 2.5–2.9 and "divide" 2.9–3.3.
    const size_t first = page.find("Cells</span>");
    const size_t second = page.find("divide</span>");
    const size_t after = page.find("AFTER-SECOND");
    // Only the last note is asserted found; a missing "BEFORE-ALL" gives npos, the largest size_t,
    // and fails the next check anyway.
    ASSERT_NE(after, std::string::npos);
    EXPECT_LT(before, first);
    EXPECT_LT(second, after);
    EXPECT_THAT(page, Not(HasSubstr("id=\"view-notes\"")));
}

// A stop at each step: the call ends with CancellationError; a folder the
// run made is gone (with the library folder it made), and an earlier export
// in the folder is left as it was, without the images and audio the stopped
// run added.
TEST(ExportRunTest, AStopAtAnyStepTakesBackWhatTheRunAdded)
{
    // One media file shared by every run, so each stopped run has audio to extract.
    const QString media = makeMedia(QStringLiteral("stopped.mkv"), 2.0);
    // Six shots at 1 to 6 seconds with hues 0, 50, … 250, so each image differs.
    QList<CapturedScreenshot> six;
    for (int index = 0; index < 6; ++index)
        six.append(screenshot(1 + index, QColor::fromHsv(index * 50, 200, 200)));
    // Each step is combined with three kinds of folder, twelve runs in all; the stop is requested
    // at the report whose text matches exactly.
    const QStringList steps{QStringLiteral("Exporting images… 1/6"), QStringLiteral("Extracting audio…"),
                            QStringLiteral("Writing stylesheet…"), QStringLiteral("Writing HTML…")};
    enum class Folder { made, earlierExport, earlierExportReplaced };
    // Counts the runs so every lecture gets its own title, "Stopped 1", "Stopped 2" and so on, and
    // no run meets another's folder.
    int made = 0;
    for (const QString& step : steps) {
        for (const Folder kind : {Folder::made, Folder::earlierExport, Folder::earlierExportReplaced}) {
            const bool earlierExport = kind != Folder::made;
            SCOPED_TRACE(step.toStdString()
                         + (kind == Folder::made            ? " in a new folder"
                            : kind == Folder::earlierExport ? " over an earlier export"
                                                            : " over an earlier export whose media it replaces"));
            auto item = lecture(QStringLiteral("Stopped %1").arg(++made));
            // Only a new folder is given a folder name, "Course N": the export then makes both
            // that library folder and the lecture folder inside it, and both must be gone after
            // the stop.
            const std::optional<QString> folderName =
                earlierExport ? std::nullopt : std::optional<QString>(QStringLiteral("Course %1").arg(made));
            const QString folder = *ExportManager::exportDirectory(*item, folderName);
            QStringList before;
            if (earlierExport) {
                // Made without the media: the stopped run adds the audio.
                run(*item, {six.first()}, std::nullopt, std::nullopt, folderName, nullptr);
                before = test::folderTree(folder);
                ASSERT_TRUE(before.join(u'\n').contains(QStringLiteral("index.html")));
            }
            // The media path is set only after the earlier export, so the audio belongs to the
            // stopped run alone.
            item->setLocalFilePath(media);

            std::stop_source stop;
            bool reached = false;
            // Records that the step was reported and asks the shared stop_source to stop; the
            // export sees it through the token passed below.
            auto stopAtStep = [&](const QString& text, double) {
                if (text == step) {
                    reached = true;
                    stop.request_stop();
                }
            };
            const ExportManager::ExistingMedia existing =
                kind == Folder::earlierExportReplaced ? ExportManager::ExistingMedia::replace : ExportManager::ExistingMedia::keep;
            // All six shots and notes are given; the task must end with CancellationError and not
            // with success or another error.
            EXPECT_THROW(test::runOrThrow(ExportManager::exportLecture(*item, transcript(), six, QStringLiteral("# Notes"),
                                                                       std::nullopt, folderName, stopAtStep, stop.get_token(),
                                                                       existing)),
                         CancellationError);
            EXPECT_TRUE(reached);
            if (earlierExport) {
                // The tree is compared whole, so an image or audio left by the stopped run, or a
                // file of the earlier export lost by a replace, fails here.
                EXPECT_EQ(test::folderTree(folder), before);
            } else {
                EXPECT_FALSE(QFileInfo::exists(folder));
                // The parent of the lecture folder is the "Course N" library folder the run made.
                EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder).absolutePath()));
            }
        }
    }
}

// Every export writes, beside its page, the record that the folder is its
// lecture's; the page itself does not change for it, and later exports,
// also one that sets the earlier media aside, keep the record as it is.
// Another lecture of the name (another library's on a shared root, which
// came to that folder) writes nothing there: the export fails with its
// reason and the folder stays byte for byte, whatever its record says that
// does not name the lecture.
TEST(ExportRunTest, AnExportRecordsItsLectureAndNeverWritesAnotherLecturesFolder)
{
    using Reading = ExportFolderRecord::Reading;
    // Covers the record an export writes and the refusals when a folder's record does not name the
    // exporting lecture.
    const auto cells = lecture();
    const QString index = run(*cells, {screenshot(1, Qt::red)}, QStringLiteral("# Notes"), std::nullopt, std::nullopt, nullptr);
    const QString folder = QFileInfo(index).absolutePath();
    const QString recordPath = folder + u'/' + QLatin1String(ExportFolderRecord::fileName);
    const QByteArray record = readAll(recordPath);
    // The record is the word "lecture", a space, the lecture's UUID without braces and a line
    // feed.
    EXPECT_EQ(record, "lecture " + cells->id().toByteArray(QUuid::WithoutBraces) + '\n');
    EXPECT_EQ(ExportFolderRecord::read(folder), (Reading{Reading::State::lecture, cells->id()}));
    EXPECT_THAT(readAll(index).toStdString(), Not(HasSubstr(cells->id().toString(QUuid::WithoutBraces).toStdString())));
    // The modification time is kept to show the later exports leave the record untouched, not just
    // rewrite the same bytes.
    const QDateTime recorded = QFileInfo(recordPath).lastModified();

    run(*cells, {screenshot(1, Qt::red), screenshot(2, Qt::green)}, std::nullopt, std::nullopt, std::nullopt, nullptr);
    // One more export in replace mode: setting the earlier media aside must not rewrite the record
    // either.
    test::runOrThrow(ExportManager::exportLecture(*cells, transcript(), {screenshot(3, Qt::blue)}, std::nullopt, std::nullopt,
                                                  std::nullopt, {}, {}, ExportManager::ExistingMedia::replace));
    EXPECT_EQ(readAll(recordPath), record);
    EXPECT_EQ(QFileInfo(recordPath).lastModified(), recorded) << "a record that names the lecture is not written again";

    // A second lecture with the same default title and date, so it is directed to the same folder.
    const auto namesake = lecture();
    // The first case's record names the first lecture; the second is not a record at all; the
    // third names the namesake but is padded with 300 spaces, too long to count, so even its own
    // ID does not let it write.
    struct Case
    {
        const char* name;
        QByteArray record;
    } cases[] = {
        {"the record names the other lecture", record},
        {"a record that is not one", "lecture of someone else\n"},
        {"a record longer than one", "lecture " + namesake->id().toByteArray(QUuid::WithoutBraces) + QByteArray(300, ' ')},
    };
    for (const Case& c : cases) {
        // keep stands for a later export and replace for a first one, as the trace labels say.
        for (const auto media : {ExportManager::ExistingMedia::keep, ExportManager::ExistingMedia::replace}) {
            SCOPED_TRACE(std::string(c.name) + (media == ExportManager::ExistingMedia::keep ? ", a later export" : ", a first export"));
            // The record is overwritten before each case, so a case does not depend on what the
            // previous one left.
            ASSERT_TRUE(test::writeFiles(folder, {{QLatin1String(ExportFolderRecord::fileName), c.record}}));
            const QStringList before = test::folderTree(folder);
            QList<Report> reports;
            try {
                // Success is itself a failure here; the expected ExportError must name the folder
                // in its description.
                test::runOrThrow(ExportManager::exportLecture(*namesake, transcript(), {screenshot(4, Qt::yellow)}, std::nullopt,
                                                              std::nullopt, std::nullopt,
                                                              [&](const QString& text, double fraction) { reports.append({text, fraction}); },
                                                              {}, media));
                ADD_FAILURE() << "exported";
            } catch (const ExportError& error) {
                EXPECT_THAT(error.localizedDescription().toStdString(), HasSubstr(folder.toStdString()));
            }
            // No progress report at all: the check of the record comes before the first step
            // reports.
            EXPECT_EQ(reports, QList<Report>{}) << "nothing of the export began";
            EXPECT_EQ(test::folderTree(folder), before);
        }
    }
}

// What a folder's record says, read as input: only one whole line naming a
// lecture names it; anything else in its place proves nothing, and a folder
// without one is judged by its name.
TEST(ExportRunTest, AFolderRecordNamesALectureOnlyWhenItIsWhole)
{
    using Reading = ExportFolderRecord::Reading;
    const QUuid lectureID = QUuid::createUuid();
    const QString text = lectureID.toString(QUuid::WithoutBraces);
    // Not under VellumarkLibrary; ExportFolderRecord::read is given the path directly, with no
    // export run.
    const QString folder = home() + QStringLiteral("/Exports/2024-03-05 Cells");
    const QString path = folder + u'/' + QLatin1String(ExportFolderRecord::fileName);
    struct Case
    {
        const char* name;
        std::function<void()> make;
        Reading expected;
    } cases[] = {
        {"no folder", [] {}, {}},
        {"no record", [&] { QDir().mkpath(folder); }, {}},
        {"as written",
         [&] {
             QDir().mkpath(folder);
             // write's result is tested false, which is its result on success here; the ASSERT
             // only leaves the lambda.
             ASSERT_FALSE(ExportFolderRecord::write(folder, lectureID));
         },
         {Reading::State::lecture, lectureID}},
        {"without its line end, in braces", [&] { test::writeFiles(folder, {{QLatin1String(ExportFolderRecord::fileName), "lecture {" + text.toLatin1() + '}'}}); },
         {Reading::State::lecture, lectureID}},
        {"empty", [&] { test::writeFiles(folder, {{QLatin1String(ExportFolderRecord::fileName), ""}}); }, {Reading::State::unreadable, {}}},
        {"cut short", [&] { test::writeFiles(folder, {{QLatin1String(ExportFolderRecord::fileName), "lecture " + text.left(20).toLatin1()}}); },
         {Reading::State::unreadable, {}}},
        {"a folder in its place", [&] { QDir().mkpath(path); }, {Reading::State::unreadable, {}}},
        {"a link to a record elsewhere",
         [&] {
             QDir().mkpath(folder);
             ASSERT_FALSE(ExportFolderRecord::write(home(), lectureID));
             QFile::link(home() + u'/' + QLatin1String(ExportFolderRecord::fileName), path);
         },
         {Reading::State::unreadable, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole Exports tree is removed before each case, so every case starts without the
        // folder.
        QDir(home() + QStringLiteral("/Exports")).removeRecursively();
        c.make();
        EXPECT_EQ(ExportFolderRecord::read(folder), c.expected);
    }
}

// The page export must still succeed and report its saved folder when the Markdown export fails.
TEST(ExportRunTest, AFailingMarkdownExportDoesNotFailTheRun)
{
    // Markdown export is turned on in the user defaults, and a chosen folder is set for it.
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
    const QString chosen = home() + QStringLiteral("/Notes");
    QDir().mkpath(chosen);
    SettingsAccessors::setMarkdownExportDirectory(chosen);
    // A file where the lecture's Markdown folder must go.
    QFile blocker(chosen + QStringLiteral("/2024-03-05 Cells"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QList<Report> reports;
    // run does not throw, so the failure did not reach the task's result.
    const QString index = run(*lecture(), {}, std::nullopt, std::nullopt, std::nullopt, &reports);
    EXPECT_TRUE(QFile::exists(index));
    ASSERT_GE(reports.size(), 2);
    // The Markdown step reports at 0.95, just before the final report.
    EXPECT_EQ(reports.at(reports.size() - 2), (Report{QStringLiteral("Writing Markdown…"), 0.95}));
    EXPECT_TRUE(reports.last().text.startsWith(QStringLiteral("Export saved to ")));
    // The final report names the saved folder and then the Markdown failure in the same text.
    EXPECT_THAT(reports.last().text.toStdString(), HasSubstr("; Markdown export failed: ")) << "the page alone is not told as both";
    EXPECT_EQ(reports.last().fraction, 1.0);
}

namespace {

// Writes a file as an earlier process left it: last written an hour ago.
void writeLeftBehind(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folder and file through writeFiles, then sets the modification time one
    // hour back; the file is opened because setFileTime works on an open file.
    ASSERT_TRUE(test::writeFiles(QFileInfo(path).absolutePath(), {{QFileInfo(path).fileName(), bytes}}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

// Only names starting with a dot, sorted by name, so the result can be compared with a sorted
// expected list.
QStringList hiddenNames(const QString& folder)
{
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name.startsWith(u'.'))
            names.append(name);
    }
    return names;
}

} // namespace

// What killed writes left in the folders an export writes (the page's,
// its pictures', a chosen Markdown folder and its pictures) goes before the
// next export writes there, and is never copied; every other file stays,
// hidden ones too, and so does a temporary of a write this process may
// still be making.
TEST(ExportRunTest, TemporariesThatKilledWritesLeftGoAndAreNeverCopied)
{
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
    const QString chosen = home() + QStringLiteral("/Notes");
    const QList<CapturedScreenshot> shots{screenshot(1, Qt::red), screenshot(3, Qt::blue)};
    // The same checks with the Markdown file beside the page and in a chosen folder; each pass
    // removes both trees first.
    for (const bool besideThePage : {true, false}) {
        SCOPED_TRACE(besideThePage ? "beside the page" : "in a chosen folder");
        QDir(home() + QStringLiteral("/VellumarkLibrary")).removeRecursively();
        QDir(chosen).removeRecursively();
        QDir().mkpath(chosen);
        // nullopt puts the Markdown file beside the page, so the target folder is then the export
        // folder itself.
        SettingsAccessors::setMarkdownExportDirectory(besideThePage ? std::nullopt : std::optional(chosen));
        const auto item = lecture();
        // A first export makes the folders the left-behind files are placed in.
        const QString folder = QFileInfo(run(*item, shots, std::nullopt, std::nullopt, std::nullopt, nullptr)).absolutePath();
        const QString target = besideThePage ? folder : chosen + u'/' + MarkdownExportManager::folderName(MarkdownExportManager::LectureInfo(*item));
        const QString markdown = MarkdownExportManager::markdownFileName(item->title());

        // Temporaries named as a dot, a file the export writes, ".vellumark-tmp-" and six
        // characters; the record's own name starts with a dot, hence the two dots.
        const QStringList leftInFolder{QStringLiteral(".index.html.vellumark-tmp-Ab12Cd"), QStringLiteral(".styles.css.vellumark-tmp-Zz9Yy8"),
                                       QStringLiteral(".audio.m4a.vellumark-tmp-q1W2e3"),
                                       QStringLiteral("..vellumark-lecture.vellumark-tmp-Lz7Kx2")};
        // Temporaries of numbered image names go, even for an image this export does not write
        // (0004_012.52); ".cover.jpg" with the same suffix is kept below.
        const QStringList leftInImages{QStringLiteral(".0004_012.52.jpg.vellumark-tmp-AbC123"), QStringLiteral(".0001_001.00.jpg.vellumark-tmp-x0X0x0")};
        const QStringList leftInTarget{u'.' + markdown + QStringLiteral(".vellumark-tmp-XyZ123")};
        const QStringList leftInTargetImages{QStringLiteral(".0002_003.00.jpg.vellumark-tmp-Q1w2E3"),
                                             QStringLiteral(".0009_099.00.jpg.vellumark-tmp-Q1w2E3")};
        // Not such temporaries, or one of this process; a user's own hidden
        // files named like a written file with six letters after it among them.
        const QStringList keptInFolder{QStringLiteral(".index.html.partial"), QStringLiteral(".index.html.vellumark-tmp-Ab12C"),
                                       QStringLiteral(".notes.txt.vellumark-tmp-Ab12Cd"), QStringLiteral(".DS_Store"),
                                       QStringLiteral(".index.html.backup"), QStringLiteral(".audio.m4a.before"), QStringLiteral(".styles.css.mine01")};
        const QStringList keptInImages{QStringLiteral(".0001_012.00.jpg.edited"), QStringLiteral(".cover.jpg.vellumark-tmp-AbC123"),
                                       QStringLiteral(".hidden-picture.jpg")};
        for (const QString& name : leftInFolder + keptInFolder)
            writeLeftBehind(folder + u'/' + name, "left");
        for (const QString& name : leftInImages + keptInImages)
            writeLeftBehind(folder + QStringLiteral("/images/") + name, "\xFF\xD8 cut short");
        for (const QString& name : leftInTarget)
            writeLeftBehind(target + u'/' + name, "left");
        // Made like the left-behind temporaries but with its current modification time and not an
        // hour old; it is expected to survive the next run.
        const QString ownWrite = u'.' + markdown + QStringLiteral(".vellumark-tmp-N0wN0w");
        ASSERT_TRUE(test::writeFiles(target, {{ownWrite, "being written"}}));
        if (!besideThePage) {
            for (const QString& name : leftInTargetImages)
                writeLeftBehind(target + QStringLiteral("/images/") + name, "\xFF\xD8 cut short");
            // The user's own files in the chosen Markdown folder, a visible one and a dotted one
            // in its images, must stay.
            writeLeftBehind(target + QStringLiteral("/my notes.md"), "mine");
            writeLeftBehind(target + QStringLiteral("/images/.my-sketch.png.Ab12Cd"), "mine");
        }

        // The second export, which must remove the old temporaries first.
        run(*item, shots, std::nullopt, std::nullopt, std::nullopt, nullptr);

        // In the export folder the kept files and the record remain; the fresh temporary is there
        // only when the Markdown file is written beside the page.
        QStringList expectedInFolder = keptInFolder + QStringList{QLatin1String(ExportFolderRecord::fileName)};
        if (besideThePage)
            expectedInFolder.append(ownWrite);
        expectedInFolder.sort();
        EXPECT_EQ(hiddenNames(folder), expectedInFolder);
        QStringList expectedInImages = keptInImages;
        expectedInImages.sort();
        EXPECT_EQ(hiddenNames(folder + QStringLiteral("/images")), expectedInImages);
        for (const QString& name : keptInFolder)
            EXPECT_EQ(readAll(folder + u'/' + name), "left") << name.toStdString();
        if (!besideThePage) {
            // In the chosen folder only the fresh temporary is left of the dotted files.
            EXPECT_EQ(hiddenNames(target), QStringList{ownWrite});
            // The other hidden files are copied, as every file of the pictures.
            EXPECT_EQ(hiddenNames(target + QStringLiteral("/images")),
                      (QStringList{QStringLiteral(".0001_012.00.jpg.edited"), QStringLiteral(".cover.jpg.vellumark-tmp-AbC123"),
                                   QStringLiteral(".hidden-picture.jpg"), QStringLiteral(".my-sketch.png.Ab12Cd")}));
            EXPECT_EQ(readAll(target + QStringLiteral("/my notes.md")), "mine");
        }
        EXPECT_TRUE(QFileInfo(target + u'/' + markdown).isFile());
    }
}

// Titles whose Markdown file name is 248 to 255 bytes long, ASCII or not,
// with export and Markdown folder names of as much: every file of the run is
// written, beside the page and in a chosen Markdown folder with its copied
// pictures, and the run ends with its plain saved report.
TEST(ExportRunTest, EveryFileOfALongTitleIsWritten)
{
    // Each case's expected Markdown name length in bytes follows from its title: 245 + 3 for ".md"
    // = 248; 252 + 3 = 255; 82 × 3 + 3 = 249; 124 × 2 + 3 = 251; 62 × 4 + 3 = 251.
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
    const QString chosen = home() + QStringLiteral("/Notes");
    QDir().mkpath(chosen);
    const QString emoji = QStringLiteral("😀");
    const QString thumbs = QStringLiteral("👍🏽");
    struct Case
    {
        const char* label;
        QString title;
        int markdownBytes;
        std::optional<QString> libraryFolder;
    } cases[] = {
        {"245 ASCII", QString(245, u'a'), 248, std::nullopt},
        {"252 ASCII", QString(252, u'b'), 255, std::nullopt},
        {"82 CJK", QString(82, QChar(0x4E2D)), 249, std::nullopt},
        {"90 Japanese", QString(90, QChar(0x65E5)), 255, std::nullopt},
        {"124 accented", QString(124, QChar(0xE9)), 251, std::nullopt},
        {"62 emoji, folder of 248 bytes", emoji.repeated(62), 251, thumbs.repeated(60)},
    };
    const QList<CapturedScreenshot> shots{screenshot(1, Qt::red), screenshot(3, Qt::blue)};
    // The media is set only on the case with a library folder, so only there is audio expected.
    const QString media = makeMedia(QStringLiteral("long.mkv"), 1.0);
    // Each lecture is exported twice: with its Markdown file beside the
    // page, then in the chosen folder.
    std::vector<std::unique_ptr<Lecture>> lectures;
    // The lectures are made once and reused in both passes, so the second pass is a later export
    // into the folders the first made.
    for (const Case& c : cases) {
        lectures.push_back(lecture(c.title));
        if (c.libraryFolder)
            lectures.back()->setLocalFilePath(media);
    }
    for (const bool besideThePage : {true, false}) {
        if (besideThePage)
            SettingsAccessors::setMarkdownExportDirectory(std::nullopt);
        else
            SettingsAccessors::setMarkdownExportDirectory(chosen);
        for (size_t position = 0; position < std::size(cases); ++position) {
            const Case& c = cases[position];
            SCOPED_TRACE(std::string(c.label) + (besideThePage ? ", beside the page" : ", in the chosen folder"));
            const std::unique_ptr<Lecture>& item = lectures.at(position);
            QList<Report> reports;
            const QString index = run(*item, shots, QStringLiteral("# Notes"), std::nullopt, c.libraryFolder, &reports);
            const QString folder = QFileInfo(index).absolutePath();
            ASSERT_FALSE(reports.isEmpty());
            // The saved report is "~" and the folder's path after the home, e.g.
            // "~/VellumarkLibrary/…" for the plain cases.
            EXPECT_EQ(reports.last(), (Report{QStringLiteral("Export saved to ") + folder.mid(home().size()).prepend(u'~'), 1.0}));
            const QString markdownName = MarkdownExportManager::markdownFileName(c.title);
            // The byte length of the Markdown name is checked against the case's computed value.
            EXPECT_EQ(markdownName.toUtf8().size(), c.markdownBytes);
            const QString markdownFolder = besideThePage
                ? folder
                : chosen + u'/' + MarkdownExportManager::folderName(MarkdownExportManager::LectureInfo(*item));
            EXPECT_TRUE(QFileInfo(markdownFolder + u'/' + markdownName).isFile());
            for (const QString& name : {QStringLiteral("index.html"), QStringLiteral("styles.css"), QStringLiteral("images/0001_001.00.jpg"),
                                        QStringLiteral("images/0002_003.00.jpg")})
                EXPECT_TRUE(QFileInfo(folder + u'/' + name).isFile()) << name.toStdString();
            if (!besideThePage) {
                // In the chosen folder, the Markdown folder's own name must also reach at least
                // 248 bytes and hold the copied images.
                EXPECT_GE(QFileInfo(markdownFolder).fileName().toUtf8().size(), 248);
                EXPECT_TRUE(QFileInfo(markdownFolder + QStringLiteral("/images/0002_003.00.jpg")).isFile());
            }
            if (c.libraryFolder) {
                // Over 1000 bytes shows real audio was written despite the long folder names.
                EXPECT_GT(QFileInfo(folder + QStringLiteral("/audio.m4a")).size(), 1000) << "the audio";
                EXPECT_GE(QFileInfo(folder).fileName().toUtf8().size(), 248) << "the export folder's name";
                EXPECT_GE(QFileInfo(QFileInfo(folder).absolutePath()).fileName().toUtf8().size(), 248) << "the library folder's";
            }
            // Nothing hidden is left anywhere in the run's folders, but the
            // record of the export folder's lecture beside its page.
            EXPECT_EQ(ExportFolderRecord::read(folder).lectureID, item->id());
            // Every folder the run wrote is scanned; the only dotted entry allowed is the export
            // folder's record.
            for (const QString& written : {folder, folder + QStringLiteral("/images"), markdownFolder, markdownFolder + QStringLiteral("/images")}) {
                for (const QString& name : QDir(written).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                    if (written == folder && name == QLatin1String(ExportFolderRecord::fileName))
                        continue;
                    EXPECT_FALSE(name.startsWith(u'.')) << written.toStdString() << ": " << name.toStdString();
                }
            }
        }
    }
}

namespace {

// A screenshot whose JPEG is at least the bytes given: a smooth picture
// makes a small one, noise a large one.
CapturedScreenshot screenshotOfAtLeast(double timestamp, qint64 jpegBytes)
{
    // The same timestamp seeds the same random sequence, so shot(1) in two runs draws the same
    // picture.
    QImage image(480, 270, QImage::Format_RGB32);
    QRandomGenerator random(quint32(timestamp * 100));
    // Over 1024 bytes the picture is opaque noise, which compresses badly; otherwise a smooth
    // gradient from position and timestamp, which compresses small. The size is not checked here.
    const bool noise = jpegBytes > 1024;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = noise ? random.generate() | 0xFF000000u : qRgb(x / 2, y, int(timestamp * 20) % 256);
    }
    return CapturedScreenshot{QUuid::createUuid(), image, QImage(), timestamp};
}

// The description of the export error a task ends with; nothing when it
// ends without one.
template<typename T>
std::optional<QString> exportFailure(QCoro::Task<T> task)
{
    try {
        test::runOrThrow(std::move(task));
    } catch (const ExportError& error) {
        return error.localizedDescription();
    }
    return std::nullopt;
}

} // namespace

// A full disk during an export: the page export and the Markdown export each
// fail with the system's reason; every file an earlier export wrote stays
// byte for byte and nothing of a new file is left. Once there is room again
// the next export writes whole images, also where an earlier failure had cut
// one short or left one empty.
TEST(ExportRunTest, AFullDiskFailsTheExportWithItsReasonAndKeepsTheEarlierFiles)
{
    // Runs once with the Markdown file beside the page and once in a chosen folder on the same
    // disk.
    for (const bool chosenFolder : {false, true}) {
        SCOPED_TRACE(chosenFolder ? "Markdown in a chosen folder" : "Markdown beside the page");
        // A fresh FullDisk for each pass; the export root is pointed at it through a folder
        // reference stored in the user defaults.
        test::FullDisk disk;
        UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), *SettingsAccessors::folderReference(disk.path()));
        UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
        const QString notesFolder = disk.filePath(QStringLiteral("Notes"));
        QDir().mkpath(notesFolder);
        SettingsAccessors::setMarkdownExportDirectory(chosenFolder ? std::optional(notesFolder) : std::nullopt);
        // Notes long enough for the Markdown file's write to fail.
        const QString notes = QStringLiteral("# Cells\n\n") + QString(int(disk.failingFileBytes()), u'n');
        const auto cells = lecture();
        // Files as small as the failing writes allow: a short file was once
        // held back in a buffer whose failed flush went unnoticed.
        auto shot = [&](double timestamp) { return screenshotOfAtLeast(timestamp, disk.failingFileBytes()); };
        QList<CapturedScreenshot> shots{shot(1), shot(3)};
        // The first export runs while there is room, writing the files later compared byte for
        // byte.
        const QString index = run(*cells, shots, notes, std::nullopt, std::nullopt, nullptr);
        const QString folder = QFileInfo(index).absolutePath();
        // A chosen Markdown folder holds the lecture's folder by date and title; beside the page
        // it is the export folder.
        const QString markdownFolder = chosenFolder ? notesFolder + QStringLiteral("/2024-03-05 Cells") : folder;
        const QString markdown = markdownFolder + QStringLiteral("/Cells.md");
        ASSERT_TRUE(QFile::exists(markdown));
        const QStringList exported = test::folderTree(folder);
        const QStringList markdownFiles = test::folderTree(markdownFolder);
        ASSERT_EQ(exported.filter(QStringLiteral("images/")).size(), 2);

        // From here writes fail; the notes change so the Markdown file would be rewritten.
        disk.fill();
        const QString changed = notes + QStringLiteral("\n\nMore.");
        struct Case
        {
            const char* name;
            QList<CapturedScreenshot> shots;
        };
        // Both with two new images to write and with none, the page export must fail with the
        // disk's reason.
        const Case cases[] = {
            {"two new images", shots + QList<CapturedScreenshot>{shot(5), shot(7)}},
            {"no new image", shots},
        };
        for (const Case& testCase : cases) {
            SCOPED_TRACE(testCase.name);
            const std::optional<QString> page = exportFailure(ExportManager::exportLecture(
                *cells, transcript(), testCase.shots, changed, std::nullopt, std::nullopt, [](const QString&, double) {}));
            ASSERT_TRUE(page) << "the page export reported success";
            EXPECT_TRUE(page->contains(disk.expectedReason())) << page->toStdString();
            // The whole tree is compared, so a new image half written or a changed old file fails
            // here.
            EXPECT_EQ(test::folderTree(folder), exported);
        }
        // The Markdown export is run on its own, with the export folder as its source of images,
        // to check its own failure and that neither tree changed.
        const MarkdownExportManager manager;
        const std::optional<QString> failure = exportFailure(
            manager.exportMarkdown(MarkdownExportManager::LectureInfo(*cells), transcript(), cases[0].shots, changed, folder));
        ASSERT_TRUE(failure) << "the Markdown export reported success";
        EXPECT_TRUE(failure->contains(disk.expectedReason())) << failure->toStdString();
        EXPECT_EQ(test::folderTree(markdownFolder), markdownFiles);
        EXPECT_EQ(test::folderTree(folder), exported);

        // What a failure cut short before: an image with its first half, an empty one.
        disk.drain();
        const QString images = folder + QStringLiteral("/images/");
        const QByteArray whole = readAll(images + QStringLiteral("0001_001.00.jpg"));
        QFile cut(images + QStringLiteral("0001_001.00.jpg"));
        // QFile::resize works on the unopened file by name, keeping its first half.
        ASSERT_TRUE(cut.resize(whole.size() / 2));
        QFile empty(images + QStringLiteral("0003_005.00.jpg"));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        // All four shots are exported with room to spare.
        run(*cells, cases[0].shots, changed, std::nullopt, std::nullopt, nullptr);
        const QStringList names = QDir(images).entryList(QDir::Files | QDir::Hidden);
        // Exactly four images, and no dotted file left, since QDir::Hidden is listed too.
        EXPECT_EQ(names, (QStringList{"0001_001.00.jpg", "0002_003.00.jpg", "0003_005.00.jpg", "0004_007.00.jpg"}));
        for (const QString& name : names) {
            // Each must decode at 480x270, so the cut and the empty file were written anew.
            QImageReader reader(images + name);
            EXPECT_EQ(reader.read().size(), QSize(480, 270)) << name.toStdString() << ": " << reader.errorString().toStdString();
        }
        EXPECT_TRUE(readAll(markdown).contains("More.")) << "the Markdown file is written once there is room";
        if (chosenFolder) {
            // In the chosen folder the new image is copied byte for byte.
            EXPECT_EQ(readAll(markdownFolder + QStringLiteral("/images/0004_007.00.jpg")), readAll(images + QStringLiteral("0004_007.00.jpg")));
        }
        // The root reference is removed so the next pass, or another test, does not keep the
        // filled disk's path.
        UserDefaults::standard()->remove(QStringLiteral("exportRootBookmark"));
    }
}

TEST(MarkdownExportTest, GoldenFilesForBothLinkForms)
{
    // An English locale makes the dates in the output match the golden files; it is reset at the
    // end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString exportFolder = home() + QStringLiteral("/export");
    QDir().mkpath(exportFolder + QStringLiteral("/images"));
    // Empty files in the images folder, among them a text file and an oddly named JPEG, for
    // buildMarkdown to find.
    for (const char* name : {"0001_001.00.jpg", "0002_012.40.jpg", "0003_012.50.jpg", "notes.txt", "a_b_c.jpg"})
        QFile(exportFolder + QStringLiteral("/images/") + QLatin1String(name)).open(QIODevice::WriteOnly);

    // A title with quotes, 3599.9 s, a source address with a quote and a trailing line feed, and a
    // model ID.
    const MarkdownExportManager::LectureInfo info(QStringLiteral("Intro \"Cells\""), QDateTime(QDate(2024, 3, 5), QTime(10, 0)), 3599.9,
                                                  QStringLiteral("https://example.org/v?x=\"1\"\n"), QStringLiteral("ollama/llama3"));
    const QList<CapturedScreenshot> shots{screenshot(1, Qt::red), screenshot(12.3, Qt::red), screenshot(20, Qt::red)};
    // A fixed processing time in UTC so the output does not depend on the clock.
    const QDateTime processed(QDate(2024, 3, 6), QTime(14, 3, 22), Qt::UTC);
    for (const bool obsidian : {false, true}) {
        const QString text = MarkdownExportManager::buildMarkdown(info, transcript(), shots, QStringLiteral("  ## Key\n\nText  \n"), exportFolder,
                                                                  obsidian, processed);
        // The golden files sit in the source tree, located through the VELLUMARK_SOURCE_DIR
        // definition.
        const QString name = QStringLiteral(VELLUMARK_SOURCE_DIR "/tests/export/golden/") + (obsidian ? "obsidian.md" : "standard.md");
        QFile file(name);
        // With VELLUMARK_UPDATE_GOLDEN set, the output is written over the golden file instead of
        // compared.
        if (qEnvironmentVariableIsSet("VELLUMARK_UPDATE_GOLDEN")) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(text.toStdString(), QString::fromUtf8(file.readAll()).toStdString());
    }
    QLocale::setDefault(QLocale::system());
}

TEST(MarkdownExportTest, NamesAndDurations)
{
    // Slash and question mark each become a hyphen and the ends are trimmed: " Intro / Part 2? "
    // gives "Intro - Part 2-".
    EXPECT_EQ(MarkdownExportManager::sanitizedFileName(QStringLiteral(" Intro / Part 2? ")), QStringLiteral("Intro - Part 2-"));
    // A title that sanitises to nothing or to dots alone would give a hidden
    // file or none at all.
    for (const char* title : {"", "   ", ".", "..", " ... ", "\t.\t"})
        EXPECT_EQ(MarkdownExportManager::markdownFileName(QString::fromLatin1(title)), QStringLiteral("Lecture.md")) << title;
    // A dotted title that has more than dots keeps its dot; ".md" is added after any dot already
    // there.
    EXPECT_EQ(MarkdownExportManager::markdownFileName(QStringLiteral(".hidden")), QStringLiteral(".hidden.md"));
    EXPECT_EQ(MarkdownExportManager::markdownFileName(QStringLiteral("a.b")), QStringLiteral("a.b.md"));
    const MarkdownExportManager::LectureInfo untitled(QString(), QDateTime(QDate(2024, 3, 5), QTime(10, 0)), 0, std::nullopt, std::nullopt);
    // An empty title leaves the date and its trailing space.
    EXPECT_EQ(MarkdownExportManager::folderName(untitled), QStringLiteral("2024-03-05 "));
    // 200 CJK characters are 600 bytes; the name is cut to at most 255 bytes and still ends with a
    // whole character and ".md".
    const QString cjk(200, QChar(0x4E2D));
    EXPECT_LE(MarkdownExportManager::markdownFileName(cjk).toUtf8().size(), 255);
    EXPECT_TRUE(MarkdownExportManager::markdownFileName(cjk).endsWith(QStringLiteral("\u4E2D.md")));
    // 3599.9 s shows as 59:59, not rounded up to an hour; from 3600 s the hours appear; 307 s is
    // 05:07.
    EXPECT_EQ(MarkdownExportManager::formatDuration(3599.9), QStringLiteral("59:59"));
    EXPECT_EQ(MarkdownExportManager::formatDuration(3600), QStringLiteral("01:00:00"));
    EXPECT_EQ(MarkdownExportManager::formatDuration(307), QStringLiteral("05:07"));
}

// A lecture whose export folder is numbered because another lecture has its
// date and title gets the same number on its folder in a chosen Markdown
// folder; one that stores the plain name gets none.
TEST(MarkdownExportTest, TheFolderNameTakesTheExportFoldersNumber)
{
    // The colon becomes a hyphen in the Markdown folder name; the stored export names in the cases
    // have it dropped instead.
    const QString title = QStringLiteral("Cells: Part 1");
    struct Case
    {
        std::optional<QString> storedName;
        QString expected;
    } cases[] = {
        {std::nullopt, QStringLiteral("2024-03-05 Cells- Part 1")},
        {QStringLiteral("2024-03-05 Cells Part 1"), QStringLiteral("2024-03-05 Cells- Part 1")},
        {QStringLiteral("2024-03-05 Cells Part 1 (2)"), QStringLiteral("2024-03-05 Cells- Part 1 (2)")},
        {QStringLiteral("2024-03-05 Cells Part 1 (12)"), QStringLiteral("2024-03-05 Cells- Part 1 (12)")},
        // Not numbered from this lecture's date and title: kept on another day.
        {QStringLiteral("2024-03-04 Cells Part 1 (2)"), QStringLiteral("2024-03-05 Cells- Part 1")},
    };
    for (const Case& c : cases) {
        Lecture lecture(title, std::nullopt, std::nullopt);
        lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
        lecture.setExportDirectoryName(c.storedName);
        EXPECT_EQ(MarkdownExportManager::folderName(MarkdownExportManager::LectureInfo(lecture)), c.expected)
            << c.storedName.value_or(QStringLiteral("none")).toStdString();
    }
    // The number stays when the name is cut to the limit.
    Lecture longTitle(QString(300, QChar(0x4E2D)), std::nullopt, std::nullopt);
    // A 300-character title numbered 3: the cut name keeps " (3)" at its end and stays within 255
    // bytes.
    longTitle.setExportDirectoryName(ExportManager::numberedDirectoryName(ExportManager::exportDirectoryName(longTitle), 3));
    const QString folder = MarkdownExportManager::folderName(MarkdownExportManager::LectureInfo(longTitle));
    EXPECT_TRUE(folder.endsWith(QStringLiteral("\u4E2D (3)"))) << folder.toStdString();
    EXPECT_LE(folder.toUtf8().size(), 255);
}

TEST(ExportEndToEndTest, ALectureFolderFromExportToDeletion)
{
    // The cloud container is given through the environment and resolved, so exports go under its
    // documents folder.
    const QString container = home() + QStringLiteral("/Cloud");
    QDir().mkpath(container);
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    AppPaths::resolveCloudContainer(1);
    const QString cloudRoot = *AppPaths::cloudDocumentsURL() + QStringLiteral("/exports");
    const QString localRoot = home() + QStringLiteral("/VellumarkLibrary");

    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
    // Obsidian syntax makes the Markdown image links "![[…]]".
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportObsidianSyntax"), true);
    const QString notesFolder = home() + QStringLiteral("/Vault");
    QDir().mkpath(notesFolder);
    SettingsAccessors::setMarkdownExportDirectory(notesFolder);

    // The slash and question mark are dropped from the export folder's name, "2024-03-05 Intro
    // Cells", but become hyphens in the Markdown folder, "Intro - Cells-".
    auto cells = lecture(QStringLiteral("Intro / Cells?"));
    cells->setLocalFilePath(makeMedia(QStringLiteral("intro.mkv"), 3.0));
    // The model ID is shown by its readable name in both the Markdown file and the page.
    cells->setConsolidatedWithModelID(QStringLiteral("claude/claude-haiku-4-5"));
    const QString index = run(*cells, {screenshot(0.5, Qt::red), screenshot(2.5, Qt::blue)}, QStringLiteral("# Summary\n\n- **Cells** divide"),
                              std::nullopt, std::nullopt, nullptr);
    const QString name = QStringLiteral("2024-03-05 Intro Cells");
    // The export lands under the cloud root, not the local library.
    EXPECT_EQ(index, cloudRoot + u'/' + name + QStringLiteral("/index.html"));
    for (const char* item : {"index.html", "styles.css", "audio.m4a", "images/0001_000.50.jpg", "images/0002_002.50.jpg"})
        EXPECT_TRUE(QFile::exists(cloudRoot + u'/' + name + u'/' + QLatin1String(item))) << item;
    const QString markdown = notesFolder + QStringLiteral("/2024-03-05 Intro - Cells-/Intro - Cells-.md");
    const std::string markdownText = readAll(markdown).toStdString();
    EXPECT_THAT(markdownText, HasSubstr("![[images/0002_002.50.jpg]]"));
    EXPECT_THAT(markdownText, HasSubstr("*Consolidated notes generated with Claude · Claude Haiku 4.5 (Fast).*"));
    EXPECT_TRUE(QFile::exists(notesFolder + QStringLiteral("/2024-03-05 Intro - Cells-/images/0001_000.50.jpg")));
    const std::string page = readAll(index).toStdString();
    EXPECT_THAT(page, HasSubstr("<strong>Cells</strong> divide"));
    EXPECT_THAT(page, HasSubstr("Generated with Claude · Claude Haiku 4.5 (Fast)"));

    using Entry = ExportManager::DiskExportEntry;
    // scanExportRoot lists each export folder with its course folder, none here.
    EXPECT_EQ(ExportManager::scanExportRoot(), (QList<Entry>{{name, std::nullopt}}));
    EXPECT_EQ(ExportManager::storageLocation(name), ExportManager::ExportStorageLocation::icloud);

    // Moving to local storage moves the whole folder with its audio; the scan still lists it the
    // same way.
    ExportManager::moveExport(*cells, ExportManager::ExportStorageLocation::local);
    EXPECT_EQ(ExportManager::storageLocation(name), ExportManager::ExportStorageLocation::local);
    EXPECT_TRUE(QFile::exists(localRoot + u'/' + name + QStringLiteral("/audio.m4a")));
    EXPECT_EQ(ExportManager::scanExportRoot(), (QList<Entry>{{name, std::nullopt}}));

    ExportManager::moveExport(*cells, ExportManager::ExportStorageLocation::icloud);
    // Moved back, then into the course folder "Biology" with no change of location, which the scan
    // reports.
    ExportManager::moveExport(*cells, std::nullopt, QStringLiteral("Biology"));
    EXPECT_EQ(ExportManager::scanExportRoot(), (QList<Entry>{{name, QStringLiteral("Biology")}}));

    // Deleting by course folder leaves no entry and no storage location.
    ExportManager::deleteExport(*cells, QStringLiteral("Biology"));
    EXPECT_EQ(ExportManager::scanExportRoot(), QList<Entry>{});
    EXPECT_EQ(ExportManager::storageLocation(name), ExportManager::ExportStorageLocation::none);
}

namespace {

// A Markdown reader: Debian's plain CommonMark renderer, or the extended one
// with every extension a note-taking tool shows (autolinks, tables, ...).
struct Reader
{
    // The program name is looked up on the path; the arguments turn on the reader's extensions.
    const char* program;
    QStringList arguments;
};

const Reader readers[] = {
    {"cmark", {}},
    {"cmark-gfm", {"-e", "autolink", "-e", "strikethrough", "-e", "table", "-e", "tagfilter", "-e", "tasklist"}},
};

// The output of a program given the input; empty when it did not run
// through (the failure is recorded). The programs are listed in
// scripts/debian-packages.txt: a missing one fails the case.
std::optional<QString> runProgram(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    // A missing program records a failure and returns nullopt, so callers that ASSERT on the
    // result stop there.
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        ADD_FAILURE() << program.toStdString() << " is not installed (scripts/debian-packages.txt lists it)";
        return std::nullopt;
    }
    QProcess process;
    process.start(program, arguments);
    // Waits up to 10 s for the start and 60 s for the end; a crash or a non-zero exit also fails.
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return std::nullopt;
    }
    // The write channel is closed after the input so the program sees the end of its input.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The HTML that a reader makes of a Markdown text.
std::optional<QString> readerHTML(const Reader& reader, const QString& markdown)
{
    return runProgram(QLatin1String(reader.program), reader.arguments, markdown.toUtf8());
}

// The title a YAML reader finds in the file's front matter.
std::optional<QString> frontMatterTitle(const QString& markdown)
{
    // The Python snippet takes the text before the first "\n---\n", drops the leading "---\n",
    // parses it with yaml.safe_load and prints the title as JSON, so any character reads back
    // exactly.
    const std::optional<QString> json = runProgram(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import json, sys, yaml\n"
                                              "text = sys.stdin.buffer.read().decode('utf-8')\n"
                                              "front = text.split('\\n---\\n', 1)[0][len('---\\n'):]\n"
                                              "print(json.dumps(yaml.safe_load(front)['title']))")},
        markdown.toUtf8());
    if (!json)
        return std::nullopt;
    // The JSON text is wrapped in brackets to parse as an array whose first element is the title.
    return QJsonDocument::fromJson("[" + json->toUtf8() + "]").array().at(0).toString();
}

// cmark's escaping of text.
QString cmarkEscaped(QString text)
{
    // The ampersand is replaced first, so the entities added after it are not escaped again.
    return text.replace(u'&', QLatin1String("&amp;")).replace(u'<', QLatin1String("&lt;")).replace(u'>', QLatin1String("&gt;")).replace(u'"', QLatin1String("&quot;"));
}

} // namespace

// The title heading and the transcript text read as written in a Markdown
// reader: no markup, HTML, list or rule comes out of them, and the image
// links stay links.
TEST(MarkdownExportTest, TitleAndTranscriptTextRenderAsWritten)
{
    const QString exportFolder = home() + QStringLiteral("/export");
    QDir().mkpath(exportFolder + QStringLiteral("/images"));
    QFile(exportFolder + QStringLiteral("/images/0001_001.00.jpg")).open(QIODevice::WriteOnly);
    const QList<CapturedScreenshot> shots{screenshot(1, Qt::red)};

    // Each text is used as both the title and the only transcript segment; each holds characters
    // Markdown or HTML could read as syntax.
    const QString texts[] = {
        QStringLiteral("List<String>"), QStringLiteral("<script>alert(1)</script>"), QStringLiteral("a*b*c"), QStringLiteral("[[Page]] and [link](x)"),
        QStringLiteral("#tag"), QStringLiteral("$5 and $6"), QStringLiteral("==x=="), QStringLiteral("%%c%%"), QStringLiteral("1. x"),
        QStringLiteral("---"), QStringLiteral("- item"), QStringLiteral("+ item"), QStringLiteral("2) y"), QStringLiteral("&copy; & co"),
        QStringLiteral("`code` ~~gone~~ a|b !x _u_ back\\slash"), QStringLiteral("Intro \"Cells\" #"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const MarkdownExportManager::LectureInfo info(text, QDateTime(QDate(2024, 3, 5), QTime(10, 0)), 60, std::nullopt, std::nullopt);
        const QList<TranscriptSegment> segments{{QUuid::createUuid(), text, 0.0, 2.0, {}}};
        // The one short segment makes one block, whose text is what the transcript paragraph must
        // show.
        const QList<MarkdownExportManager::Block> blocks = MarkdownExportManager::buildBlocks(segments, 0.5, 30.0);
        ASSERT_EQ(blocks.size(), 1);
        // The plain reader is run with both link forms, the extended reader only with standard
        // links.
        for (const auto& [obsidian, reader] : {std::pair{false, readers[0]}, std::pair{true, readers[0]}, std::pair{false, readers[1]}}) {
            SCOPED_TRACE(reader.program);
            const QString markdown = MarkdownExportManager::buildMarkdown(info, segments, shots, QStringLiteral("## Notes *kept*"), exportFolder, obsidian);
            const std::optional<QString> html = readerHTML(reader, markdown);
            ASSERT_TRUE(html);
            // The heading must be the text with only cmark's escaping, so no emphasis, link, list
            // or HTML came out of it.
            EXPECT_THAT(html->toStdString(), HasSubstr(("<h1>" + cmarkEscaped(text) + "</h1>\n").toStdString()));
            EXPECT_THAT(html->toStdString(), HasSubstr(("<h3>0:00</h3>\n<p>" + cmarkEscaped(blocks.first().text) + "</p>\n").toStdString()));
            // Written as before: the notes, the front matter and the image links.
            EXPECT_THAT(html->toStdString(), HasSubstr("<h2>Notes <em>kept</em></h2>"));
            // The front matter holds the title as yamlQuoted gives it.
            EXPECT_THAT(markdown.toStdString(), HasSubstr(("title: " + MarkdownExportManager::yamlQuoted(text) + "\n").toStdString()));
            if (obsidian) {
                // The Obsidian embed is checked in the Markdown itself; the readers have no syntax
                // for it.
                EXPECT_THAT(markdown.toStdString(), HasSubstr("\n![[images/0001_001.00.jpg]]\n"));
            } else {
                EXPECT_THAT(html->toStdString(), HasSubstr("<p><img src=\"images/0001_001.00.jpg\" alt=\"\" /></p>"));
            }
        }
    }
}

// A web address spoken in the transcript or standing in the title stays one
// whole link in both readers: its link and its text are the address as
// spoken, and the punctuation after it stays text.
TEST(MarkdownExportTest, AddressesStayWholeLinks)
{
    const QString exportFolder = home() + QStringLiteral("/export");
    struct Case
    {
        const char* spoken;
        const char* html; // the paragraph both readers make of it
        // A bracketed text in a segment is a sound tag, which the transcript drops.
        bool inTranscript = true;
    } cases[] = {
        {"See https://en.wikipedia.org/wiki/Electron_transport_chain.",
         "<p>See <a href=\"https://en.wikipedia.org/wiki/Electron_transport_chain\">https://en.wikipedia.org/wiki/Electron_transport_chain</a>.</p>"},
        {"Search https://example.org/find?q=a_b&x=%20~y#top, then",
         "<p>Search <a href=\"https://example.org/find?q=a_b&amp;x=%20~y#top\">https://example.org/find?q=a_b&amp;x=%20~y#top</a>, then</p>"},
        {"(see https://en.wikipedia.org/wiki/Krebs_(cycle))",
         "<p>(see <a href=\"https://en.wikipedia.org/wiki/Krebs_(cycle)\">https://en.wikipedia.org/wiki/Krebs_(cycle)</a>)</p>"},
        {"HTTP://EXAMPLE.ORG/A*B*C and *this*",
         "<p><a href=\"HTTP://EXAMPLE.ORG/A*B*C\">HTTP://EXAMPLE.ORG/A*B*C</a> and *this*</p>"},
        {"go to www.example.org/a_b_c!", "<p>go to <a href=\"http://www.example.org/a_b_c\">www.example.org/a_b_c</a>!</p>"},
        {"at www.example.org/?a=1&b=(2)", "<p>at <a href=\"http://www.example.org/?a=1&amp;b=(2)\">www.example.org/?a=1&amp;b=(2)</a></p>"},
        // A square bracket that closes none of the address ends it; one that
        // closes a bracket inside it is part of it.
        {"[https://example.com/page]", "<p>[<a href=\"https://example.com/page\">https://example.com/page</a>]</p>", false},
        {"[www.example.com]", "<p>[<a href=\"http://www.example.com\">www.example.com</a>]</p>", false},
        {"[see https://example.org/list[1]]",
         "<p>[see <a href=\"https://example.org/list%5B1%5D\">https://example.org/list[1]</a>]</p>", false},
        {"at https://example.com/page] and www.example.com]",
         "<p>at <a href=\"https://example.com/page\">https://example.com/page</a>] and <a href=\"http://www.example.com\">www.example.com</a>]</p>"},
        // Not addresses: text as written.
        {"the https:// scheme alone", "<p>the https:// scheme alone</p>"},
        {"at http://[::1]/ here", "<p>at http://[::1]/ here</p>", false},
    };
    for (const Case& c : cases) {
        const QString spoken = QString::fromUtf8(c.spoken);
        SCOPED_TRACE(spoken.toStdString());
        const MarkdownExportManager::LectureInfo info(spoken, QDateTime(QDate(2024, 3, 5), QTime(10, 0)), 60, std::nullopt, std::nullopt);
        const QList<TranscriptSegment> segments{{QUuid::createUuid(), spoken, 0.0, 2.0, {}}};
        const QString markdown = MarkdownExportManager::buildMarkdown(info, segments, {}, std::nullopt, exportFolder, false);
        const QString paragraph = QString::fromUtf8(c.html);
        // The heading is the expected paragraph without its "<p>" and "</p>", 3 and 4 characters,
        // so the title makes the same link.
        const QString heading = QStringLiteral("<h1>") + paragraph.mid(3, paragraph.size() - 7) + QStringLiteral("</h1>");
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.program);
            const std::optional<QString> html = readerHTML(reader, markdown);
            ASSERT_TRUE(html);
            // Cases with square brackets are not looked for in the transcript, which drops a
            // bracketed text as a sound tag; only their heading is checked.
            if (c.inTranscript) {
                EXPECT_THAT(html->toStdString(), HasSubstr(("<h3>0:00</h3>\n" + paragraph + "\n").toStdString()));
            }
            EXPECT_THAT(html->toStdString(), HasSubstr((heading + "\n").toStdString()));
        }
    }
}

// Control characters in a title never reach the file's name, nor the file
// but as tabs and line feeds;
// line breaks, tabs and the Unicode line separators read back exactly in
// the heading and in the front matter.
TEST(MarkdownExportTest, ATitleReadsBackExactlyWithoutControlCharacters)
{
    const QString exportFolder = home() + QStringLiteral("/export");
    QDir().mkpath(exportFolder);
    struct Case
    {
        QString title;
        QString readBack;
        QString fileName;
    } cases[] = {
        {QStringLiteral("Intro") + QChar(0) + QStringLiteral("Cells"), QStringLiteral("IntroCells"), QStringLiteral("IntroCells.md")},
        {QStringLiteral("Line one\n  - Line two"), QStringLiteral("Line one\n  - Line two"), QStringLiteral("Line one  - Line two.md")},
        {QStringLiteral("Windows\r\nline"), QStringLiteral("Windows\r\nline"), QStringLiteral("Windowsline.md")},
        {QStringLiteral("Next\u0085line"), QStringLiteral("Next\u0085line"), QStringLiteral("Nextline.md")},
        {QStringLiteral("Line\u2028separator\u2029paragraph"), QStringLiteral("Line\u2028separator\u2029paragraph"),
         QStringLiteral("Line\u2028separator\u2029paragraph.md")},
        {QStringLiteral("Tab\there"), QStringLiteral("Tab\there"), QStringLiteral("Tabhere.md")},
        {QStringLiteral("  padded\t"), QStringLiteral("  padded\t"), QStringLiteral("padded.md")},
        {QStringLiteral("Bell\u0007 esc\u001B del\u007F c1\u009B end"), QStringLiteral("Bell esc del c1 end"), QStringLiteral("Bell esc del c1 end.md")},
    };
    for (const Case& c : cases) {
        // The trace prints the title as JSON so its control characters show as escapes.
        SCOPED_TRACE(QString::fromLatin1(QJsonDocument(QJsonArray{c.title}).toJson(QJsonDocument::Compact)).toStdString());
        const MarkdownExportManager::LectureInfo info(c.title, QDateTime(QDate(2024, 3, 5), QTime(10, 0)), 60, std::nullopt, std::nullopt);
        const QList<TranscriptSegment> segments{{QUuid::createUuid(), c.title, 0.0, 2.0, {}}};
        // The title is also passed as the notes, and the returned path gives the file's name.
        const QString file = MarkdownExportManager::writeMarkdown(info, segments, {}, c.title, exportFolder);
        EXPECT_EQ(QFileInfo(file).fileName(), c.fileName);
        const QByteArray bytes = readAll(file);
        ASSERT_FALSE(bytes.isEmpty());
        // Each case's file is removed after reading, so the cases do not fill the one folder.
        QFile::remove(file);
        const QString markdown = QString::fromUtf8(bytes);
        // Only line feeds and tabs may stand raw in the file; a carriage return or U+0085 must be
        // escaped in the front matter and heading, yet still read back.
        for (const QChar character : markdown)
            EXPECT_TRUE(character == u'\n' || character == u'\t' || character.category() != QChar::Other_Control) << "U+" << std::hex << unsigned(character.unicode());

        EXPECT_EQ(frontMatterTitle(markdown), std::optional<QString>(c.readBack));
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.program);
            const std::optional<QString> html = readerHTML(reader, markdown);
            ASSERT_TRUE(html);
            // The heading must be the read-back text with cmark's escaping, starting on a line of
            // its own.
            EXPECT_THAT(html->toStdString(), HasSubstr(("\n<h1>" + cmarkEscaped(c.readBack) + "</h1>\n").toStdString()));
        }
    }
}
