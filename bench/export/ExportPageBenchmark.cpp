// The exported page in headless Chromium: drawing the margin notes'
// connector lines after a type size step, on a page of 1,000 passages (a
// presenter shot beside every tenth) with 400 margin notes in the gutters, next to a baseline measured in the same
// run: the same step on the same passages without margin notes, where the
// draw finds nothing to draw. Both include the page's layout after the step.
// The time is taken inside the page, without the driver's round trips.

#include "RecordingReporter.h"

#include "TestEnvironment.h"
#include "WebDriverBrowser.h"

#include "export/ExportManager.h"
#include "library/AnnotationCoding.h"
#include "library/Lecture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace vellumark;

namespace {

constexpr int passageCount = 1000;
constexpr int marginNoteCount = 400;

const QStringList vocabulary{"the", "cell", "membrane", "divides", "energy", "protein", "and", "of", "mitochondria", "transport",
                             "gradient", "which", "we", "observe", "in", "this", "experiment", "results", "show", "that"};

// Writes the page and its stylesheet into a folder of its own; returns the page's path.
QString writePage(const QString& name, bool withMarginNotes)
{
    QList<ExportManager::ExportEntry> entries;
    QList<MarginNote> notes;
    for (int passage = 0; passage < passageCount; ++passage) {
        const double start = passage * 4.0;
        QList<WordTimestamp> words;
        QStringList texts;
        for (int index = 0; index < 12; ++index) {
            QString text = vocabulary.at((passage * 7 + index * 3) % vocabulary.size());
            if (index == 11)
                text += u'.';
            texts.append(text);
            words.append({text, start + index * 0.3, start + index * 0.3 + 0.25});
        }
        // A presenter shot, floated beside the passage, before every tenth passage.
        if (passage % 10 == 0)
            entries.append({start, ExportManager::ExportEntryKind::screenshot(QStringLiteral("%1.jpg").arg(passage))});
        entries.append({start, ExportManager::ExportEntryKind::passage(texts.join(u' '), words)});
        // Every fifth passage in four of five gets a note, on alternate sides.
        if (withMarginNotes && notes.size() < marginNoteCount && passage % 5 != 4)
            notes.append(MarginNote::make(start, texts.at(4), QStringLiteral("A note on %1 in passage %2").arg(texts.at(4)).arg(passage),
                                          notes.size() % 2 == 0 ? MarginNote::Side::right : MarginNote::Side::left));
    }
    Lecture lecture(QStringLiteral("Connectors"), std::nullopt, std::nullopt);
    lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    lecture.setMarginNotesData(std::get<QByteArray>(AnnotationCoding::encodeList(notes)));
    const QString folder = QDir::tempPath() + QStringLiteral("/page-benchmark/") + name;
    QDir().mkpath(folder);
    QFile page(folder + QStringLiteral("/index.html"));
    page.open(QIODevice::WriteOnly);
    page.write(ExportManager::buildPage(lecture, entries, std::nullopt, {}, std::nullopt).toUtf8());
    QFile styles(folder + QStringLiteral("/styles.css"));
    styles.open(QIODevice::WriteOnly);
    styles.write(ExportManager::stylesheetText().toUtf8());
    return page.fileName();
}

test::WebDriverBrowser* browser = nullptr;

// A type size step, then the connectors drawn and the page laid out; the
// milliseconds the page took.
const char* const drawAfterStep = R"(
    var root = document.documentElement;
    root.style.setProperty('--fs-base', root.style.getPropertyValue('--fs-base') === '18px' ? '17px' : '18px');
    var start = performance.now();
    drawConnectors();
    document.body.offsetHeight;
    return performance.now() - start;)";

void drawConnectorsAfterStep(benchmark::State& state, const QString& page, int expectedLines)
{
    browser->open(page);
    if (!browser->waitFor(QStringLiteral("return document.readyState === 'complete' && typeof drawConnectors === 'function';"))) {
        state.SkipWithError("the page did not load");
        return;
    }
    int lines = 0;
    for (auto _ : state) {
        const double milliseconds = browser->run(QLatin1String(drawAfterStep)).toDouble();
        state.SetIterationTime(milliseconds / 1000.0);
        lines = browser->run(QStringLiteral("return document.querySelectorAll('.margin-connector').length;")).toInt();
    }
    state.counters["lines"] = lines;
    if (lines != expectedLines)
        state.SkipWithError("the page drew another number of lines");
}

void drawWithoutMarginNotes(benchmark::State& state)
{
    static const QString page = writePage(QStringLiteral("plain"), false);
    drawConnectorsAfterStep(state, page, 0);
}

void drawFourHundredConnectors(benchmark::State& state)
{
    static const QString page = writePage(QStringLiteral("notes"), true);
    drawConnectorsAfterStep(state, page, marginNoteCount);
}

BENCHMARK(drawWithoutMarginNotes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(drawFourHundredConnectors)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

class RatioReporter : public vellumark::bench::RecordingReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double baseline = seconds("drawWithoutMarginNotes");
        if (baseline <= 0)
            return;
        std::printf("\n400 connectors / no connectors: %.2f (the step with connectors: %.1f ms, without: %.1f ms)\n",
                    seconds("drawFourHundredConnectors") / baseline, seconds("drawFourHundredConnectors") * 1000.0, baseline * 1000.0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    test::TestEnvironment::isolate();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (QStandardPaths::findExecutable(QStringLiteral("chromedriver")).isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/chromium"))) {
        std::fprintf(stderr, "Chromium and its driver are not installed (scripts/debian-packages.txt lists them)\n");
        return 1;
    }
    auto session = std::make_unique<test::WebDriverBrowser>();
    QString failure;
    if (!session->start(QDir::tempPath() + QStringLiteral("/page-benchmark/profile"), &failure)) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    browser = session.get();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
