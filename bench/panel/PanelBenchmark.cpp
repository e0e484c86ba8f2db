// The transcript panel for a lecture of one hour (about 9,000 words in 600
// segments, 40 screenshots, 50 highlights and notes): building and showing
// it, one tick of the follow timer, and the rebuild after one new segment,
// against laying out the same text in one QTextDocument in the same run.

#include "RecordingReporter.h"

#include "library/Lecture.h"
#include "library/ProcessingState.h"
#include "panel/KeyedRowContainer.h"
#include "panel/PanelContentView.h"
#include "panel/TranscriptPanelView.h"
#include "panel/TranscriptGrouping.h"
#include "panel/TranscriptTimeline.h"
#include "platform/ui/Animations.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>

using namespace vellumark;

namespace {

// 600 segments × 15 words gives the hour's 9,000 words, since each segment is 6 s apart.
constexpr int segmentCount = 600;
constexpr int wordsPerSegment = 15;
constexpr int screenshotCount = 40;
// The panel width also sets the baseline document's text width below, at 460 − 88 = 372.
constexpr int panelWidth = 460;
constexpr int panelHeight = 900;

// Word `w` of segment `i` is `words[(i + w) % 15]`. Every third segment ends with a full stop and
// lasts 5.2 s instead of 5.9 s. For example, segment 2 starts at 12 s, ends at 17.2 s and ends in
// '.'.
QList<TranscriptSegment> segments(int count)
{
    static const QStringList words = {"entropy", "heat", "the", "flows", "from", "a", "hot", "body", "to", "cold",
                                      "one", "and", "never", "back", "again"};
    QList<TranscriptSegment> list;
    for (int index = 0; index < count; ++index) {
        QStringList text;
        for (int word = 0; word < wordsPerSegment; ++word)
            text.append(words[(index + word) % words.size()]);
        QString joined = text.join(QLatin1Char(' '));
        if (index % 3 == 2)
            joined += QLatin1Char('.');
        const double start = index * 6.0;
        list.append({QUuid::createUuid(), joined, start, start + (index % 3 == 2 ? 5.2 : 5.9), {}});
    }
    return list;
}

// Screenshots are spaced 90 s apart from 30 s, so the last is at 3540 s. Each has a flat colour
// with hue index × 9, and a half-size copy.
QList<CapturedScreenshot> screenshots()
{
    QList<CapturedScreenshot> list;
    for (int index = 0; index < screenshotCount; ++index) {
        CapturedScreenshot shot;
        shot.id = QUuid::createUuid();
        shot.timestamp = 30 + index * 90;
        shot.image = QImage(640, 360, QImage::Format_RGB32);
        shot.image.fill(QColor::fromHsv(index * 9, 120, 140));
        shot.nsImage = shot.image.scaled(320, 180);
        list.append(shot);
    }
    return list;
}

// A lecture's live state with its annotations, as the app shell fills it.
struct Lecture1h
{
    ProcessingState state;
    Lecture lecture{QStringLiteral("One hour"), std::nullopt, std::nullopt};

    // The annotations are placed on times taken from the timeline built from the same segments and
    // screenshots, so each one lands on an existing item.
    Lecture1h()
    {
        state.reset();
        state.setTranscriptSegments(segments(segmentCount));
        state.setScreenshots(screenshots());
        const QList<TimelineItem> items = TranscriptTimeline::build(state.transcriptSegments(), state.screenshots());
        QList<TextHighlight> highlights;
        QList<MarginNote> marginNotes;
        QList<UserNote> notes;
        for (int index = 0; index < 50; ++index) {
            // Item `(index × 7) % size` is picked. Text items get highlights for indexes 0–24 and
            // margin notes for 25–39. Indexes 40–49, and any non-text item, get inline notes, so
            // each kind's count depends on what items the picks hit.
            const TimelineItem& item = items[(index * 7) % items.size()];
            if (index < 25 && item.kind == TimelineItem::Kind::text)
                highlights.append(TextHighlight::make(item.time(), QStringLiteral("heat"), TextHighlight::HighlightColor::yellow));
            else if (index < 40 && item.kind == TimelineItem::Kind::text)
                marginNotes.append(MarginNote::make(item.time(), QStringLiteral("cold"), QStringLiteral("a note"), MarginNote::Side::right));
            else
                notes.append(UserNote::make(item.time(), QStringLiteral("An inline note")));
        }
        state.setTextHighlights(highlights);
        state.setMarginNotes(marginNotes);
        state.setNotes(notes);
    }
};

// The text the panel shows: one paragraph per passage.
QString wholeText(const QList<TranscriptSegment>& list)
{
    QStringList texts;
    // This uses the timeline's own pause and duration thresholds, so the baseline's paragraphs
    // match the panel's passages.
    for (const TranscriptBlock& block : buildTranscriptBlocks(list, TranscriptTimeline::pauseThresholdSeconds,
                                                              TranscriptTimeline::targetDurationSeconds))
        texts.append(block.text);
    return texts.join(QLatin1Char('\n'));
}

std::unique_ptr<QTextDocument> layOutDocument(const QString& text)
{
    auto document = std::make_unique<QTextDocument>();
    document->setPlainText(text);
    document->setTextWidth(panelWidth - 88);
    // Asking for the document size forces the layout, so the benchmark measures it instead of
    // leaving it lazy.
    benchmark::DoNotOptimize(document->documentLayout()->documentSize());
    return document;
}

std::unique_ptr<TranscriptPanelView> showPanel(Lecture1h& fixture)
{
    auto panel = std::make_unique<TranscriptPanelView>(&fixture.state);
    // The panel is shown without appearing on screen, so it still lays out and builds rows.
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->resize(panelWidth, panelHeight);
    panel->setSelection(&fixture.lecture, fixture.state.sessionID());
    panel->show();
    // The visible rows are built explicitly, and pending events are then processed, so the
    // returned panel is fully shown.
    panel->content()->timelineRows()->makeVisibleRows();
    QApplication::processEvents();
    return panel;
}

size_t allocatedBytes()
{
    // This is glibc's count of bytes in use from malloc. The memory figures are differences of it
    // taken around one allocation.
    return mallinfo2().uordblks;
}

// These figures are filled by the benchmarks and read in `Finalize`. A key that was never set
// reads as 0 there.
std::map<std::string, double> figures;

void documentLayoutBaseline(benchmark::State& state)
{
    const QString text = wholeText(segments(segmentCount));
    for (auto _ : state)
        benchmark::DoNotOptimize(layOutDocument(text));
    // This is measured once, after the timed loop, with the document kept alive, so the difference
    // counts one live document.
    const size_t before = allocatedBytes();
    auto kept = layOutDocument(text);
    figures["document_bytes"] = double(allocatedBytes() - before);
}

void buildAndShowPanel(benchmark::State& state)
{
    for (auto _ : state) {
        // A new fixture is built with timing paused, so only building and showing the panel is
        // timed.
        state.PauseTiming();
        auto fixture = std::make_unique<Lecture1h>();
        state.ResumeTiming();
        auto panel = showPanel(*fixture);
        benchmark::DoNotOptimize(panel.get());
        state.PauseTiming();
        // The figures are overwritten on each iteration; the last one wins.
        figures["rows_made_when_shown"] = panel->content()->timelineRows()->madeRowCount();
        figures["rows_in_list"] = panel->content()->timelineRows()->keys().size();
        // The panel is freed before its fixture, because the panel was given a pointer to the
        // fixture's state.
        panel.reset();
        fixture.reset();
        state.ResumeTiming();
    }
    // The memory is measured after the loop, on a panel that stays alive, so the difference covers
    // the panel and its fixture-independent parts.
    auto fixture = std::make_unique<Lecture1h>();
    const size_t before = allocatedBytes();
    auto panel = showPanel(*fixture);
    figures["panel_bytes"] = double(allocatedBytes() - before);
    // The window's own drawing surface, which any view shown at this size has.
    const size_t beforeSurface = allocatedBytes();
    // An empty window of the same size is measured on its own. `Finalize` subtracts its bytes from
    // the panel's.
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(panelWidth, panelHeight);
    window.show();
    QApplication::processEvents();
    figures["surface_bytes"] = double(allocatedBytes() - beforeSurface);
}

void followTick(benchmark::State& state)
{
    Lecture1h fixture;
    auto panel = showPanel(fixture);
    PanelContentModel* model = panel->model();
    // Each tick moves the player 0.1 s forward and wraps back to 1 s past 3500 s, so the time
    // stays within the lecture. No iteration count is fixed; the library picks one.
    double time = 1;
    for (auto _ : state) {
        fixture.state.setPlayerTime(time);
        benchmark::DoNotOptimize(model->followTick());
        time += 0.1;
        if (time > 3500)
            time = 1;
    }
}

void rebuildAfterOneSegment(benchmark::State& state)
{
    Lecture1h fixture;
    auto panel = showPanel(fixture);
    KeyedRowContainer* rows = panel->content()->timelineRows();
    double recreated = 0;
    int next = segmentCount;
    for (auto _ : state) {
        state.PauseTiming();
        // Row widgets are recorded by key with timing paused, so they can be compared after the
        // rebuild. Keys without a made row are left out.
        QHash<QString, QWidget*> before;
        for (const QString& key : rows->keys()) {
            if (QWidget* row = rows->row(key))
                before.insert(key, row);
        }
        QList<TranscriptSegment> list = fixture.state.transcriptSegments();
        // The new segments continue the 6 s spacing, so the first one added starts at 3600 s.
        const double start = next * 6.0;
        list.append({QUuid::createUuid(), QStringLiteral("one more segment of the lecture."), start, start + 5, {}});
        ++next;
        state.ResumeTiming();
        // Only replacing the segments and building the visible rows are timed.
        fixture.state.setTranscriptSegments(list);
        rows->makeVisibleRows();
        state.PauseTiming();
        for (auto kept = before.cbegin(); kept != before.cend(); ++kept) {
            QWidget* now = rows->row(kept.key());
            // This counts a key whose row widget changed. A row that is no longer made is not
            // counted.
            if (now && now != kept.value())
                recreated += 1;
        }
        state.ResumeTiming();
    }
    // This is summed over all 20 iterations, not averaged.
    figures["rows_recreated_with_a_surviving_key"] = recreated;
    state.counters["recreated_rows"] = recreated;
}

BENCHMARK(documentLayoutBaseline)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(buildAndShowPanel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(followTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(rebuildAfterOneSegment)->Unit(benchmark::kMillisecond)->Iterations(20);

// Prints the usual table, then the figures against the document baseline.
class RatioReporter : public vellumark::bench::RecordingReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double layout = seconds("documentLayoutBaseline");
        const double build = seconds("buildAndShowPanel");
        const double tick = seconds("followTick");
        const double rebuild = seconds("rebuildAfterOneSegment");
        std::printf("\nbuild and show the panel / lay out one document: %.2f (goal at most 2)\n", build / layout);
        // This divides the tick's seconds by its 0.1 s period. A 50 µs tick prints 0.0500 %.
        std::printf("one follow tick: %.4f %% of its 100 ms period (goal under 1 %%)\n", tick / 0.1 * 100);
        std::printf("rebuild after one new segment / lay out one document: %.2f\n", rebuild / layout);
        std::printf("rows recreated although their key survived: %.0f (goal 0)\n",
                    figures["rows_recreated_with_a_surviving_key"]);
        std::printf("rows made when shown: %.0f of %.0f\n", figures["rows_made_when_shown"], figures["rows_in_list"]);
        // The memory line is skipped when the document figure is zero or missing. The panel's
        // figure excludes the window surface.
        if (figures["document_bytes"] > 0) {
            const double panelBytes = figures["panel_bytes"] - figures["surface_bytes"];
            std::printf("panel memory / document memory: %.2f (goal under 3; %.2f MB against %.2f MB, without the "
                        "%.2f MB drawing surface of the panel's window)\n",
                        panelBytes / figures["document_bytes"], panelBytes / 1e6, figures["document_bytes"] / 1e6,
                        figures["surface_bytes"] / 1e6);
        }
    }

};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Animations are disabled before any panel is made.
    ui::Animations::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
