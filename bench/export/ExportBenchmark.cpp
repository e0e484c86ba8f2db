// The export of a one-hour lecture (about 9,000 timed words, 40 screenshots
// of 1920 x 1080, notes, "audio.m4a" already in place) next to a baseline
// measured in the same run: classifying the same 40 screenshots and encoding
// and writing them as JPEG files one after another. The page and the
// Markdown text alone are measured against the same baseline.

#include "RecordingReporter.h"

#include "DrawnPictures.h"
#include "TestEnvironment.h"

#include "export/ExportManager.h"
#include "export/MarkdownExportManager.h"
#include "library/Lecture.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace vellumark;

namespace {

// Forty screenshots; the baseline loops over `f.screenshots.size()`, which `makeFixture` fills to
// exactly this count, so both runs handle the same pictures.
constexpr int screenshotCount = 40;
// Words are added nine per segment, and the stop test runs only between segments. A count that is
// not a multiple of nine therefore ends at the next multiple; 9000 gives exactly 1,000 segments.
constexpr int wordCount = 9000;

// Inputs shared by all three benchmarks. They are built once by `makeFixture` before any run and
// only read afterwards.
struct Fixture
{
    QList<TranscriptSegment> segments;
    QList<CapturedScreenshot> screenshots;
    QString notes;
    std::unique_ptr<Lecture> lecture;
    QByteArray audio;
};

// A function-local static, so every caller gets the same instance, and it lives until the program
// exits.
Fixture& fixture()
{
    static Fixture made;
    return made;
}

// Twenty words that are picked in a fixed pattern, so every run gets the same transcript.
const QStringList vocabulary{"the", "cell", "membrane", "divides", "energy", "protein", "and", "of", "mitochondria", "transport",
                             "gradient", "which", "we", "observe", "in", "this", "experiment", "results", "show", "that"};

// This must run before the benchmarks, because `exportFolder` dereferences `lecture`. A second
// call would append the segments, screenshots and notes again.
void makeFixture()
{
    Fixture& f = fixture();
    // Segments of nine words, 3.6 s each: 1,000 segments over one hour.
    int word = 0;
    double time = 0;
    while (word < wordCount) {
        // The text starts empty and is filled after the word loop. The segment spans 3.6 s from
        // the running time.
        TranscriptSegment segment{QUuid::createUuid(), QString(), time, time + 3.6, {}};
        QStringList texts;
        for (int index = 0; index < 9; ++index, ++word) {
            // Because `word` advances with `index`, the first segment picks indexes 0, 8, 16…,
            // that is "the", "mitochondria", "experiment"…
            QString text = vocabulary.at((word * 7 + index) % vocabulary.size());
            if (index == 8)
                text += u'.';
            texts.append(text);
            // Each word lasts 0.35 s and starts every 0.4 s, so the ninth ends at 3.55 s, inside
            // the 3.6 s segment.
            segment.words.append({text, time + index * 0.4, time + index * 0.4 + 0.35});
        }
        segment.text = texts.join(u' ');
        f.segments.append(segment);
        time += 3.6;
    }
    for (int index = 0; index < screenshotCount; ++index) {
        const QSize size(1920, 1080);
        // Even indexes get drawn slides and odd ones photographs: 20 of each at full HD.
        const QImage image = index % 2 == 0 ? test::DrawnPictures::slide(size, QStringLiteral("Topic %1").arg(index),
                                                                          {QStringLiteral("Membrane transport and gradients"),
                                                                           QStringLiteral("Energy from the mitochondria")},
                                                                          96, 64)
                                            : test::DrawnPictures::photograph(size, index);
        // The timestamps are 60 + 88 × index. The last one, 60 + 39 × 88 = 3492 s, stays inside
        // the hour.
        f.screenshots.append({QUuid::createUuid(), image, QImage(), 60.0 + index * 88.0});
    }
    for (int paragraph = 0; paragraph < 40; ++paragraph)
        f.notes += QStringLiteral("## Section %1\n\nThe **membrane** keeps a gradient; `ATP` drives the pump.\n\n- first point\n- second point\n\n")
                       .arg(paragraph);
    f.lecture = std::make_unique<Lecture>(QStringLiteral("One hour lecture"), std::nullopt, std::nullopt);
    // This matches the transcript, whose 1,000 segments of 3.6 s end at 3600 s.
    f.lecture->setDuration(3600);
    f.lecture->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    // Four MiB of filler bytes. They are written as "audio.m4a" before each export, so the audio
    // is already in place; it is not real sound.
    f.audio = QByteArray(4 * 1024 * 1024, 'a');
}

// The folder is recomputed from the export root and the lecture on every call. `exportRun` and
// `pageAndMarkdown` both rely on it naming the same place.
QString exportFolder()
{
    return ExportManager::exportDirectory(ExportManager::exportRoot(), *fixture().lecture, std::nullopt);
}

void setSeconds(benchmark::State& state, double seconds)
{
    state.counters["seconds_per_export"] = seconds;
}

// Clearing the folder and placing the audio happen with timing paused. Only `exportLecture` is
// measured, and each iteration starts from the same folder state.
void exportRun(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        QDir(exportFolder()).removeRecursively();
        QDir().mkpath(exportFolder());
        QFile audio(exportFolder() + QStringLiteral("/audio.m4a"));
        audio.open(QIODevice::WriteOnly);
        audio.write(f.audio);
        audio.close();
        state.ResumeTiming();
        // `waitFor` blocks until the coroutine finishes, so the timed span covers the whole
        // export.
        const QString index = QCoro::waitFor(
            ExportManager::exportLecture(*f.lecture, f.segments, f.screenshots, f.notes, std::nullopt, std::nullopt, {}));
        benchmark::DoNotOptimize(index);
    }
}

// The baseline does the per-picture work one picture after another on this thread: classify,
// encode at quality 0.95, write. The export run is compared against it.
void classifyAndEncodeOneByOne(benchmark::State& state)
{
    Fixture& f = fixture();
    // The baseline uses its own folder under the temp path, so it never touches the export folder.
    const QString folder = QDir::tempPath() + QStringLiteral("/baseline-images");
    for (auto _ : state) {
        state.PauseTiming();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        state.ResumeTiming();
        int slides = 0;
        for (int index = 0; index < f.screenshots.size(); ++index) {
            const CapturedScreenshot& shot = f.screenshots.at(index);
            // The slide count is kept and passed to `DoNotOptimize`, so the classification result
            // is used.
            slides += ExportManager::recognizesTextSlide(ExportManager::classificationImage(shot.image)) ? 1 : 0;
            const auto data = ExportManager::jpegData(shot.image, 0.95);
            // File names are numbered from 1, as in `pageAndMarkdown`.
            ExportManager::writeFileAtomically(folder + u'/' + ExportManager::imageFileName(index + 1, shot.timestamp), *data);
        }
        benchmark::DoNotOptimize(slides);
    }
}

// This builds the page and the Markdown in memory, with nothing written to disk. Timing is never
// paused, so building the entry list is measured too.
void pageAndMarkdown(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString folder = exportFolder();
    for (auto _ : state) {
        QList<ExportManager::ExportEntry> entries;
        // Passages are appended before screenshots. The stable sort below relies on this order.
        for (const auto& block : ExportManager::buildBlocks(f.segments, 0.5, 30.0))
            entries.append({block.startTime, ExportManager::ExportEntryKind::passage(block.text, block.wordEntries)});
        for (int index = 0; index < f.screenshots.size(); ++index)
            entries.append({f.screenshots.at(index).timestamp,
                            ExportManager::ExportEntryKind::screenshot(ExportManager::imageFileName(index + 1, f.screenshots.at(index).timestamp))});
        // `stable_sort` keeps equal timestamps in insertion order, so a passage stays ahead of a
        // screenshot that has the same time.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        const QString notesHTML = ExportManager::notesBodyHTML(f.notes, {}, {}, {});
        const QString page = ExportManager::buildPage(*f.lecture, entries, QStringLiteral("audio.m4a"), {}, notesHTML);
        const QString markdown = MarkdownExportManager::buildMarkdown(MarkdownExportManager::LectureInfo(*f.lecture), f.segments, f.screenshots,
                                                                      f.notes, folder, false);
        // Summing the sizes keeps both strings used.
        benchmark::DoNotOptimize(page.size() + markdown.size());
    }
}

// The baseline is registered first. All three benchmarks use wall time and fixed iteration counts,
// so the ratios compare like with like.
BENCHMARK(classifyAndEncodeOneByOne)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(exportRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(pageAndMarkdown)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Prints the usual table, then the two ratios against the baseline.
class RatioReporter : public vellumark::bench::RecordingReporter
{
public:
    // The table is printed first. The ratios are skipped when the baseline has no positive time,
    // for instance when a filter left it out, which avoids dividing by zero.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double baseline = seconds("classifyAndEncodeOneByOne");
        if (baseline <= 0)
            return;
        // For example, an export taking 4 s against a baseline of 10 s prints 0.40.
        std::printf("\nexport run / baseline:        %.2f (goal <= 0.5 on 8 cores)\n", seconds("exportRun") / baseline);
        std::printf("page and Markdown / baseline: %.4f (goal < 0.1)\n", seconds("pageAndMarkdown") / baseline);
    }

};

} // namespace

int main(int argc, char** argv)
{
    test::TestEnvironment::isolate();
    // Offscreen is only the default: a platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The GUI application exists before `makeFixture` draws text into the pictures.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // This is set before any benchmark runs, so the export run sees it.
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
    makeFixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
