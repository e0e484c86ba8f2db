// The reading page: passages, word ranges, screenshot rows, the notes
// converter, the header's lines, escaping and whole pages against golden files.

#include "export/ExportManager.h"
#include "export/FormatTimestamp.h"
#include "export/VisibleText.h"
#include "library/AnnotationCoding.h"
#include "library/JsonCoding.h"
#include "library/Lecture.h"

#include "DrawnPictures.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace vellumark;
using Entry = ExportManager::ExportEntry;
using Kind = ExportManager::ExportEntryKind;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Builds a segment with a fresh random id on every call, so no expectation may depend on segment
// ids; the word list is empty unless given.
TranscriptSegment segment(const QString& text, double start, double end, QList<WordTimestamp> words = {})
{
    return TranscriptSegment{QUuid::createUuid(), text, start, end, std::move(words)};
}

// Gives each space-separated word a start time and an end time at 80% of the step, and starts the
// next word one step later, with punctuation kept on the word. With start 12.5 and step 0.5,
// "Hello, world again" becomes 12.5–12.9, 13.0–13.4 and 13.5–13.9, the data-s and data-e values
// expected in PassageMarkup.
QList<WordTimestamp> wordsOf(const QString& text, double start, double step = 0.5)
{
    QList<WordTimestamp> words;
    double time = start;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        words.append({word, time, time + step * 0.8});
        time += step;
    }
    return words;
}

// Pins the date added, so the header's date text and the golden pages stay the same from run to
// run.
std::unique_ptr<Lecture> lecture(const QString& title = QStringLiteral("Cell Biology"))
{
    auto made = std::make_unique<Lecture>(title, QStringLiteral("/media/lectures/cells.mp4"), std::nullopt);
    made->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    return made;
}

// Overwrites the id with a fixed value, so the data-note attributes in expected HTML and golden
// files are stable. Every note made here shares that id, so a page with two such notes shows the
// same data-note twice.
MarginNote marginNote(double passage, const QString& anchor, const QString& text, MarginNote::Side side = MarginNote::Side::right)
{
    MarginNote note = MarginNote::make(passage, anchor, text, side);
    note.id = QUuid(QStringLiteral("{6f1c0b7e-1d2a-4c3b-9e8f-0a1b2c3d4e5f}"));
    return note;
}

// The path is joined by literal concatenation, so VELLUMARK_SOURCE_DIR must expand to a string
// literal. Golden files are then read from the source tree, not the build directory.
QString golden(const QString& name)
{
    return QStringLiteral(VELLUMARK_SOURCE_DIR "/tests/export/golden/") + name;
}

// Compares with a golden file; VELLUMARK_UPDATE_GOLDEN=1 rewrites it.
void expectGolden(const QString& text, const QString& name)
{
    // In rewrite mode the file is truncated and written, and the test returns without comparing,
    // so it passes whatever the output is. Both sides are compared as UTF-8 std::string, so gtest
    // prints a readable mismatch; a missing file fails with its name attached.
    QFile file(golden(name));
    if (qEnvironmentVariableIsSet("VELLUMARK_UPDATE_GOLDEN")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(text.toStdString(), QString::fromUtf8(file.readAll()).toStdString()) << name.toStdString();
}

class ExportPageTest : public ::testing::Test
{
protected:
    // QLocale::setDefault is process-wide, so SetUp pins US English for month names and numbers,
    // and TearDown restores the system locale so that HeaderLines' switch to German does not leak
    // into later tests. Plain TEST cases don't use this fixture.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST(ExportTranscriptTest, PassageGrouping)
{
    struct Case
    {
        // The name serves only as the failure message, so a reader can tell which row failed.
        const char* name;
        QList<TranscriptSegment> segments;
        QStringList texts;
        QList<double> starts;
    } cases[] = {
        {"sound tag dropped, sentence end after a gap closes",
         {segment("[Music]", 0, 0.5), segment("Hello there.", 0.0, 1.2), segment("Next part", 2.0, 3.0)},
         {"Hello there.", "Next part"},
         {0.0, 2.0}},
        {"a pause without a sentence end does not close",
         {segment("first part", 0, 1), segment("second part", 3, 4)},
         {"first part second part"},
         {0.0}},
        {"a sentence end without a gap does not close",
         {segment("One.", 0, 1), segment("Two.", 1.2, 2)},
         {"One. Two."},
         {0.0}},
        {"closed after 45 s, sentence end or not",
         {segment("a", 0, 20), segment("b", 20, 46), segment("c", 46, 50)},
         {"a b", "c"},
         {0.0, 46.0}},
        {"30 s and a sentence end close without a gap",
         {segment("a.", 0, 31), segment("b", 31, 32)},
         {"a.", "b"},
         {0.0, 31.0}},
        {"a zero-length segment counts as 0.3 s",
         {segment("One.", 0, 0), segment("Two.", 0.7, 1.0), segment("Three", 1.6, 2)},
         {"One. Two.", "Three"},
         {0.0, 1.6}},
        {"nothing left after clean-up", {segment(" [x] ", 0, 1), segment("\t", 1, 2)}, {}, {}},
    };
    // The whole lists of texts and start times are compared, so the number of blocks and their
    // order are checked as well, and joined segments must be separated by exactly one space.
    for (const Case& c : cases) {
        const auto blocks = ExportManager::buildBlocks(c.segments, 0.5, 30.0);
        QStringList texts;
        QList<double> starts;
        for (const auto& block : blocks) {
            texts.append(block.text);
            starts.append(block.startTime);
        }
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(starts, c.starts) << c.name;
    }
}

// The words are indexed 0 "Hello," 1 "world!" 2 "This" 3 "is" 4 "the" 5 "cell's" 6 "nucleus.".
// Ranges are inclusive index pairs, matched without regard to case or to punctuation at word
// edges: "Hello, World" gives (0, 1). "is th" ends mid-word, so only the search in the plain text
// finds it, and it is mapped back to words 3–4. Anchors of only punctuation or only spaces find
// nothing.
TEST(ExportTranscriptTest, WordRangeOfAnAnchor)
{
    const QList<WordTimestamp> words = wordsOf(QStringLiteral("Hello, world! This is the cell's nucleus."), 0);
    const QString plain = QStringLiteral("Hello, world! This is the cell's nucleus.");
    struct Case
    {
        QString anchor;
        std::optional<std::pair<int, int>> range;
    } cases[] = {
        {QStringLiteral("Hello, World"), std::make_pair(0, 1)},
        {QStringLiteral("the cell's"), std::make_pair(4, 5)},
        {QStringLiteral("NUCLEUS"), std::make_pair(6, 6)},
        {QStringLiteral("is th"), std::make_pair(3, 4)}, // found by the text search
        {QStringLiteral("absent words"), std::nullopt},
        {QStringLiteral("!"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportManager::wordRange(c.anchor, words, plain), c.range) << c.anchor.toStdString();
    // Without word timings there is no range, even though the plain text contains the anchor.
    EXPECT_EQ(ExportManager::wordRange(QStringLiteral("hello"), {}, plain), std::nullopt);
}

// formatTimestamp truncates seconds rather than rounding, so 59.99 gives 0:59 and 75.9 gives 1:15.
// It switches to h:mm:ss at one hour, so 3725 gives 1:02:05. Negative, NaN and infinite input fall
// back to 0:00.
TEST(ExportTranscriptTest, TimestampTexts)
{
    const std::pair<double, const char*> timestamps[] = {{0, "0:00"}, {59.99, "0:59"}, {75.9, "1:15"}, {3600, "1:00:00"}, {3725, "1:02:05"},
                                                         {-2, "0:00"}, {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"}};
    for (const auto& [seconds, text] : timestamps)
        EXPECT_EQ(formatTimestamp(seconds), QString::fromLatin1(text)) << seconds;
    // formatDuration uses the same format but returns an empty string for zero, negative or
    // non-finite values. HeaderLines relies on this to leave the duration out of the meta line.
    const std::pair<double, const char*> durations[] = {
        {0, ""}, {-3, ""}, {std::numeric_limits<double>::infinity(), ""}, {std::nan(""), ""}, {59.99, "0:59"}, {3725.9, "1:02:05"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(ExportManager::formatDuration(seconds), QString::fromLatin1(text)) << seconds;
}

// With the audio flag set, the chip seeks: its label truncates 12.5 to 0:12, while seekTo keeps
// two decimals. "hello world" matches "Hello, world" despite the case and the comma, and the mark
// wraps whole word spans. The "nowhere" note finds no anchor but is still boxed in its side
// column, and note text is escaped. In this output the right column comes before the left, and the
// passage-wrap div encloses everything.
TEST(ExportTranscriptTest, PassageMarkup)
{
    const Kind withWords = Kind::passage(QStringLiteral("Hello, world again"), wordsOf(QStringLiteral("Hello, world again"), 12.5));
    const QList<TextHighlight> highlights{TextHighlight::make(12.5, QStringLiteral("hello world"), TextHighlight::HighlightColor::green)};
    const QList<MarginNote> notes{marginNote(12.5, QStringLiteral("again"), QStringLiteral("see <p. 4>")),
                                  marginNote(12.5, QStringLiteral("nowhere"), QStringLiteral("left side"), MarginNote::Side::left)};
    EXPECT_EQ(ExportManager::passageHTML(12.5, withWords, true, notes, highlights).toStdString(),
              "<div class=\"passage-wrap\">\n"
              "<p class=\"passage\" dir=\"auto\"><span class=\"ts-chip ts-chip--seek\" onclick=\"seekTo(12.50)\" title=\"Jump to 0:12\">0:12</span>"
              "<mark class=\"hl-green\" data-hl=\"green\"><span class=\"word\" data-s=\"12.50\" data-e=\"12.90\">Hello,</span> "
              "<span class=\"word\" data-s=\"13.00\" data-e=\"13.40\">world</span></mark> "
              "<span class=\"margin-anchor\" data-note=\"6F1C0B7E-1D2A-4C3B-9E8F-0A1B2C3D4E5F\">"
              "<span class=\"word\" data-s=\"13.50\" data-e=\"13.90\">again</span></span></p>\n"
              "<div class=\"margin-notes margin-notes--right\">\n"
              "<aside class=\"margin-note\" data-note=\"6F1C0B7E-1D2A-4C3B-9E8F-0A1B2C3D4E5F\" dir=\"auto\">see &lt;p. 4&gt;</aside>\n</div>\n"
              "<div class=\"margin-notes margin-notes--left\">\n"
              "<aside class=\"margin-note\" data-note=\"6F1C0B7E-1D2A-4C3B-9E8F-0A1B2C3D4E5F\" dir=\"auto\">left side</aside>\n</div>\n"
              "</div>");

    // Without words and without audio: plain chip, escaped text, anchors on visible text only.
    const Kind plain = Kind::passage(QStringLiteral("Salt & pepper <b> amp"), {});
    // Without word timings, anchors are matched against the escaped text. "& PEPPER" matches
    // "&amp; pepper" regardless of case, and "amp" marks only the standalone word, never the
    // inside of the entity. The marks follow text order, not list order, and with no notes there
    // is no passage-wrap.
    const QList<TextHighlight> plainHighlights{TextHighlight::make(3, QStringLiteral("amp"), TextHighlight::HighlightColor::blue),
                                               TextHighlight::make(3, QStringLiteral("& PEPPER"), TextHighlight::HighlightColor::pink)};
    EXPECT_EQ(ExportManager::passageHTML(3, plain, false, {}, plainHighlights).toStdString(),
              "<p class=\"passage\" dir=\"auto\"><span class=\"ts-chip\">0:03</span>Salt <mark class=\"hl-pink\" data-hl=\"pink\">&amp; pepper</mark> "
              "&lt;b&gt; <mark class=\"hl-blue\" data-hl=\"blue\">amp</mark></p>");
}

// Shots at 10 and 11 are in the slide set and form a two-item text-slide row. The shot at 12 is
// not in the set and follows as a single presenter shot. The lone shot at 20, set between a
// passage and a note, is a solo presenter shot. The four shots from 30 to 33 form a presenter row
// whose expected class carries the --3 suffix.
TEST(ExportTranscriptTest, ScreenshotRunsAndNotes)
{
    const QSet<double> slides{10, 11};
    const QList<Entry> entries{
        {0, Kind::passage(QStringLiteral("Intro"), {})},
        {10, Kind::screenshot(QStringLiteral("0001_010.00.jpg"))},
        {11, Kind::screenshot(QStringLiteral("0002_011.00.jpg"))},
        {12, Kind::screenshot(QStringLiteral("0003_012.00.jpg"))},
        {13, Kind::passage(QStringLiteral("Beside the presenter"), {})},
        {20, Kind::screenshot(QStringLiteral("0004_020.00.jpg"))},
        {20.001, Kind::note(QStringLiteral("My <note>"))},
        {30, Kind::screenshot(QStringLiteral("0005_030.00.jpg"))},
        {31, Kind::screenshot(QStringLiteral("0006_031.00.jpg"))},
        {32, Kind::screenshot(QStringLiteral("0007_032.00.jpg"))},
        {33, Kind::screenshot(QStringLiteral("0008_033.00.jpg"))},
    };
    const QString html = ExportManager::transcriptItemsHTML(entries, false, {}, {}, slides);
    // Collects the class of each opening figure, div, aside or p tag in page order, so the check
    // covers order and structure but not nesting or closing tags. The regex is static, so it is
    // compiled once.
    const QStringList classes = [&] {
        QStringList found;
        static const QRegularExpression pattern(QStringLiteral("<(?:figure|div|aside|p) class=\"([^\"]+)\""));
        for (auto it = pattern.globalMatch(html); it.hasNext();)
            found.append(it.next().captured(1));
        return found;
    }();
    EXPECT_EQ(classes, (QStringList{"passage", "shot-row shot-row--text-slides shot-row--2", "shot", "shot", "shot shot--presenter", "passage",
                                    "shot shot--presenter-solo", "user-note", "user-note-label", "user-note-text",
                                    "shot-row shot-row--presenter shot-row--3", "shot", "shot", "shot", "shot"}));
    // Image sources get the images/ prefix, the alt text carries the timestamp and images load
    // lazily. Without audio, the caption chip has no seek class.
    EXPECT_THAT(html.toStdString(), HasSubstr("<img src=\"images/0001_010.00.jpg\" alt=\"Screenshot at 0:10\" loading=\"lazy\">"
                                              "<figcaption><span class=\"ts-chip\">0:10</span></figcaption>"));
    EXPECT_THAT(html.toStdString(), HasSubstr("My &lt;note&gt;"));
    // With the audio flag false, no seekTo call may appear anywhere in the items, including notes
    // and captions.
    EXPECT_THAT(html.toStdString(), Not(HasSubstr("seekTo")));
    // With audio, the caption chip calls event.stopPropagation() before seekTo, so the click does
    // not bubble up to enclosing elements. 75.25 is shown as 1:15 but seeks to 75.25.
    EXPECT_EQ(ExportManager::figcaptionHTML(true, 75.25).toStdString(),
              "<figcaption><span class=\"ts-chip ts-chip--seek\" onclick=\"event.stopPropagation(); seekTo(75.25)\" "
              "title=\"Jump to 1:15\">1:15</span></figcaption>");
}

TEST(ExportTranscriptTest, TextSlideRule)
{
    // These cases pin the edges: a single 0.5 fails while two values of 0.25 pass, so the rule is
    // not a plain sum. An empty list is never a slide.
    const std::pair<QList<float>, bool> cases[] = {
        {{0.6f}, true}, {{0.3f}, false}, {{0.25f, 0.25f}, true}, {{0.2f, 0.2f}, false}, {{}, false}, {{0.5f}, false},
    };
    for (const auto& [confidences, slide] : cases)
        EXPECT_EQ(ExportManager::isTextSlide(confidences), slide);
    // A 1920×1080 frame comes out at 640×360, a third on each side, in 8-bit greyscale.
    const QImage grey = ExportManager::classificationImage(QImage(1920, 1080, QImage::Format_RGB32));
    EXPECT_EQ(grey.size(), QSize(640, 360));
    EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
}

// The input is full-size: the drawn slide with a title and three lines at 4 is detected, and the
// photograph at 9 is not. The null image at 12 raises no error and adds no time, so the set holds
// only 4.
TEST(ExportTranscriptTest, TextSlidesAreReadFromFullSizeScreenshots)
{
    using test::DrawnPictures;
    const QSize full(1920, 1080);
    const QList<CapturedScreenshot> shots{
        {QUuid::createUuid(), DrawnPictures::slide(full, QStringLiteral("Cell Division"), {QStringLiteral("Prophase and metaphase"), QStringLiteral("Anaphase pulls chromatids apart"), QStringLiteral("Telophase forms two nuclei")}, 96, 64), QImage(), 4},
        {QUuid::createUuid(), DrawnPictures::photograph(full), QImage(), 9},
        {QUuid::createUuid(), QImage(), QImage(), 12},
    };
    EXPECT_EQ(ExportManager::textSlideTimestamps(shots), QSet<double>{4});
}

// These cases show that a line starting with four hashes stays a paragraph, and that underscores
// inside a word do not start emphasis. A numbered list followed by a bullet becomes two lists. A
// table needs its dash row to get a thead; without one, every row goes in tbody and empty cells
// are kept. A change of block kind (list, table, text) starts a new block. The hr gets no dir, and
// raw HTML is escaped. Each block ends with a newline.
TEST(ExportNotesTest, MarkdownConverter)
{
    struct Case
    {
        const char* markdown;
        const char* html;
    } cases[] = {
        {"# Title", "<h1 dir=\"auto\">Title</h1>\n"},
        {"#### Not a heading", "<p dir=\"auto\">#### Not a heading</p>\n"},
        {"A **bold** and *it* and ***both*** `co*d*e`", "<p dir=\"auto\">A <strong>bold</strong> and <em>it</em> and <strong><em>both</em></strong> <code>co<em>d</em>e</code></p>\n"},
        {"snake_case_name and _whole_", "<p dir=\"auto\">snake_case_name and <em>whole</em></p>\n"},
        {"- a\n* b", "<ul dir=\"auto\">\n<li>a</li>\n<li>b</li>\n</ul>\n"},
        {"1. one\n2. two\n- bullet", "<ol dir=\"auto\">\n<li>one</li>\n<li>two</li>\n</ol>\n<ul dir=\"auto\">\n<li>bullet</li>\n</ul>\n"},
        {"| A | B |\n|:--|--:|\n| 1 | 2 |",
         "<table dir=\"auto\">\n<thead>\n<tr><th>A</th><th>B</th></tr>\n</thead>\n<tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody>\n</table>\n"},
        {"| x | y |\n| 1 | |", "<table dir=\"auto\">\n<tbody>\n<tr><td>x</td><td>y</td></tr>\n<tr><td>1</td><td></td></tr>\n</tbody>\n</table>\n"},
        {"- item\n| t |\ntext", "<ul dir=\"auto\">\n<li>item</li>\n</ul>\n<table dir=\"auto\">\n<tbody>\n<tr><td>t</td></tr>\n</tbody>\n</table>\n<p dir=\"auto\">text</p>\n"},
        {"---", "<hr>\n"},
        {"<script>alert(1)</script>", "<p dir=\"auto\">&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportManager::markdownBlockHTML(QString::fromUtf8(c.markdown)).toStdString(), c.html) << c.markdown;
}

TEST(ExportNotesTest, AnnotationsOnParagraphs)
{
    const QString notes = QStringLiteral("# Heading\n\nThe **key term** matters.\n\n- one\n- two\n\n\n\n");
    // Blank lines separate blocks, and the trailing blank lines add no empty one, giving heading,
    // paragraph and list.
    EXPECT_EQ(ExportManager::notesParagraphs(notes).size(), 3);

    // Sets createdAt at a fixed minute, so notes that land in the same place have a known order.
    auto note = [](double after, const QString& text, int minute) {
        UserNote made = UserNote::make(after, text);
        made.createdAt = JsonCoding::secondsSinceReferenceDate(QDateTime(QDate(2024, 3, 5), QTime(10, minute)));
        return made;
    };
    // Negative after values put notes before the first block. Both 2 and 2.7 land after the last
    // of the three blocks, and there "first" precedes "second" though its after value is larger,
    // so the expected order follows createdAt, not after.
    const QList<UserNote> inlineNotes{note(2, QStringLiteral("second"), 5), note(-1, QStringLiteral("before"), 1),
                                      note(2.7, QStringLiteral("first"), 2), note(-0.5, QStringLiteral("leading too"), 3)};
    // "**key term**" still matches once the bold markers have become a strong tag, and the mark
    // sits inside the strong element. The highlight at 7 points past the last block and marks
    // nothing.
    const QList<TextHighlight> highlights{TextHighlight::make(1, QStringLiteral("**key term**"), TextHighlight::HighlightColor::yellow),
                                          TextHighlight::make(7, QStringLiteral("Heading"), TextHighlight::HighlightColor::pink)};
    // The anchor is missing, yet the note is still boxed in a passage-wrap beside block 0.
    const QList<MarginNote> marginNotes{marginNote(0, QStringLiteral("not there"), QStringLiteral("still boxed"))};

    EXPECT_EQ(ExportManager::notesBodyHTML(notes, inlineNotes, marginNotes, highlights).toStdString(),
              "<aside class=\"user-note\"><p class=\"user-note-label\">User Note</p><p class=\"user-note-text\" dir=\"auto\">before</p></aside>\n"
              "<aside class=\"user-note\"><p class=\"user-note-label\">User Note</p><p class=\"user-note-text\" dir=\"auto\">leading too</p></aside>\n"
              "<div class=\"passage-wrap\">\n<h1 dir=\"auto\">Heading</h1>\n\n"
              "<div class=\"margin-notes margin-notes--right\">\n"
              "<aside class=\"margin-note\" data-note=\"6F1C0B7E-1D2A-4C3B-9E8F-0A1B2C3D4E5F\" dir=\"auto\">still boxed</aside>\n</div>\n</div>\n"
              "<p dir=\"auto\">The <strong><mark class=\"hl-yellow\" data-hl=\"yellow\">key term</mark></strong> matters.</p>\n\n"
              "<ul dir=\"auto\">\n<li>one</li>\n<li>two</li>\n</ul>\n\n"
              "<aside class=\"user-note\"><p class=\"user-note-label\">User Note</p><p class=\"user-note-text\" dir=\"auto\">first</p></aside>\n"
              "<aside class=\"user-note\"><p class=\"user-note-label\">User Note</p><p class=\"user-note-text\" dir=\"auto\">second</p></aside>");
}

TEST(ExportNotesTest, AnchorsNeverLandInsideTagsOrReferences)
{
    // The escaped HTML holds &amp;, &lt; and &quot; entities and a dir attribute, so the anchors
    // "amp", "lt", "class" and "p>" would otherwise hit entity names or tag text.
    const QString html = ExportManager::markdownBlockHTML(QStringLiteral("Q&A: a < b and \"class\" here"));
    for (const QString& anchor : {QStringLiteral("amp"), QStringLiteral("class"), QStringLiteral("lt"), QStringLiteral("p>")}) {
        const QString marked = ExportManager::applyHighlight(html, anchor, TextHighlight::HighlightColor::blue);
        EXPECT_THAT(marked.toStdString(), Not(HasSubstr("&<mark"))) << anchor.toStdString();
        EXPECT_THAT(marked.toStdString(), Not(HasSubstr("<p<mark"))) << anchor.toStdString();
    }
    // The anchor is compared with the visible text, so "a < b" wraps the escaped "a &lt; b" as a
    // whole.
    EXPECT_EQ(ExportManager::applyHighlight(html, QStringLiteral("a < b"), TextHighlight::HighlightColor::blue).toStdString(),
              "<p dir=\"auto\">Q&amp;A: <mark class=\"hl-blue\" data-hl=\"blue\">a &lt; b</mark> and &quot;class&quot; here</p>\n");
    // The only "amp" in the visible text is part of an entity, so the HTML comes back unchanged.
    EXPECT_EQ(ExportManager::applyHighlight(html, QStringLiteral("amp"), TextHighlight::HighlightColor::blue), html);
}

// A text's direction marks stay inside it: what it opens it closes, a
// closing mark with nothing of its own to close is left out, and the whole
// is isolated; a text without marks is as written.
TEST(ExportPageTextTest, DirectionMarksStayInsideTheirText)
{
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"plain \u05D0 text", u"plain \u05D0 text"},
        {u"a\u202Eb", u"\u2068a\u202Eb\u202C\u2069"},
        {u"a\u2067b", u"\u2068a\u2067b\u2069\u2069"},
        {u"a\u2069\u202Eb", u"\u2068a\u202Eb\u202C\u2069"},
        {u"a\u202Cb", u"\u2068ab\u2069"},
        // An isolate's end closes the embedding opened inside it.
        {u"\u2066a\u202Bb\u2069c", u"\u2068\u2066a\u202Bb\u2069c\u2069"},
        {u"\u202Ba\u2067b", u"\u2068\u202Ba\u2067b\u2069\u202C\u2069"},
        // Inside an isolate, U+202C closes nothing opened outside it.
        {u"\u202Aa\u2068b\u202Cc\u2069d\u202C", u"\u2068\u202Aa\u2068bc\u2069d\u202C\u2069"},
    };
    // The failure message shows the input's UTF-8 bytes in hex, because the marks are invisible
    // when printed.
    for (const auto& [text, isolated] : cases) {
        EXPECT_EQ(VisibleText::directionMarksIsolated(QString::fromUtf16(text)), QString::fromUtf16(isolated))
            << QString::fromUtf16(text).toUtf8().toHex().toStdString();
    }
    // Every place of the page that writes outside text in a line of the page's own.
    auto lecture = std::make_unique<Lecture>(QStringLiteral("T"), std::nullopt, QStringLiteral("https://example.org/v"));
    lecture->setChannelName(QStringLiteral("Chan\u202E"));
    EXPECT_THAT(ExportManager::sourceAttributionHTML(*lecture).toStdString(),
                HasSubstr(QStringLiteral("\u2068Chan\u202E\u202C\u2069<span class=\"source-sep\">").toStdString()));
}

TEST_F(ExportPageTest, HeaderLines)
{
    auto math = lecture();
    // 3725 seconds shows as 1:02:05. "one  two" has a double space yet counts as two words, and
    // with "three" the passage words total 3. Parts are joined with a non-breaking middle dot.
    math->setDuration(3725);
    const QList<Entry> entries{{0, Kind::passage(QStringLiteral("one  two"), {})},
                               {1, Kind::passage(QStringLiteral("three"), {})},
                               {2, Kind::screenshot(QStringLiteral("a.jpg"))}};
    EXPECT_EQ(ExportManager::metaLine(*math, entries).toStdString(), "March 5, 2024 &nbsp;·&nbsp; 1:02:05 &nbsp;·&nbsp; ~3 words &nbsp;·&nbsp; 1 screenshot");
    // A zero duration drops its part, because formatDuration returns an empty string; with no
    // entries only the date is left.
    math->setDuration(0);
    EXPECT_EQ(ExportManager::metaLine(*math, {}).toStdString(), "March 5, 2024");
    EXPECT_EQ(ExportManager::metaLine(*math, {{0, Kind::passage(QStringLiteral("one"), {})}, {1, Kind::screenshot("a")}, {2, Kind::screenshot("b")}})
                  .toStdString(),
              "March 5, 2024 &nbsp;·&nbsp; ~1 words &nbsp;·&nbsp; 2 screenshots");

    // longDateText follows the current default locale, which is switched here for this check only;
    // TearDown restores it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ExportManager::longDateText(math->dateAdded()), QStringLiteral("5. März 2024"));
}

TEST_F(ExportPageTest, SourceAttribution)
{
    // The expected results show that an empty channel and a file alone give an empty string, not
    // an empty paragraph. Only the http and https URLs become links, with & and quotes escaped in
    // href. In the javascript: case the file's last path part appears as escaped text instead.
    struct Case
    {
        std::optional<QString> channel;
        std::optional<QString> source;
        std::optional<QString> file;
        const char* html;
    } cases[] = {
        {"Chan & Co", "https://example.org/v?a=1&b=\"2\"", "/x/y.mp4",
         "<p class=\"source-attribution\" dir=\"auto\">Chan &amp; Co<span class=\"source-sep\"> · </span><a href=\"https://example.org/v?a=1&amp;b=&quot;2&quot;\" "
         "class=\"source-link\" target=\"_blank\" rel=\"noopener\">Source</a></p>"},
        {"", std::nullopt, "/x/y.mp4", ""},
        {"Chan", std::nullopt, std::nullopt, "<p class=\"source-attribution\" dir=\"auto\">Chan</p>"},
        {std::nullopt, "http://example.org/", std::nullopt,
         "<p class=\"source-attribution\" dir=\"auto\"><a href=\"http://example.org/\" class=\"source-link\" target=\"_blank\" rel=\"noopener\">Source</a></p>"},
        {std::nullopt, "javascript:alert(1)", "/x/<b>.mp4", "<p class=\"source-attribution\" dir=\"auto\">&lt;b&gt;.mp4</p>"},
        {std::nullopt, "file:///etc/passwd", std::nullopt, ""},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The channel is set after construction because the constructor takes only title, file and
        // source; the failure message uses the source, or "-" without one.
        Lecture item(QStringLiteral("t"), c.file, c.source);
        item.setChannelName(c.channel);
        EXPECT_EQ(ExportManager::sourceAttributionHTML(item).toStdString(), c.html) << c.source.value_or("-").toStdString();
    }
}

TEST_F(ExportPageTest, HostileValuesStayText)
{
    // Every outside string here holds markup: title, channel, model id, passage text, word texts
    // and note. The page may contain none of it unescaped.
    auto hostile = lecture(QStringLiteral("</title><script>alert('t')</script> & \"q\""));
    hostile->setChannelName(QStringLiteral("<img src=x onerror=alert(1)>"));
    hostile->setConsolidatedWithModelID(QStringLiteral("ollama/<script>alert(2)</script>"));
    const QList<Entry> entries{{0, Kind::passage(QStringLiteral("<script>alert(3)</script>"), wordsOf(QStringLiteral("<b>x</b> y"), 0))},
                               {1, Kind::note(QStringLiteral("<iframe>"))}};
    // The notes argument is HTML that is already built and is inserted as given, so "<p>n</p>" is
    // not an outside value here. The generated time is fixed in UTC.
    const QString page = ExportManager::buildPage(*hostile, entries, QStringLiteral("audio.m4a"), {}, QStringLiteral("<p>n</p>"),
                                                  QDateTime(QDate(2024, 3, 6), QTime(12, 0), Qt::UTC));
    const std::string text = page.toStdString();
    EXPECT_THAT(text, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(text, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(text, Not(HasSubstr("<iframe>")));
    EXPECT_THAT(text, Not(HasSubstr("<b>x")));
    // The title is escaped inside the title element, so "</title>" cannot end it early.
    EXPECT_THAT(text, HasSubstr("<title>&lt;/title&gt;&lt;script&gt;alert('t')&lt;/script&gt; &amp; &quot;q&quot;</title>"));
    // The model id's part before the slash is shown as a display name, and the rest is escaped.
    EXPECT_THAT(text, HasSubstr("Generated with Ollama · &lt;script&gt;alert(2)&lt;/script&gt;"));
}

TEST_F(ExportPageTest, GoldenPages)
{
    // Margin notes and highlights are stored on the lecture as encoded bytes, as a saved lecture
    // holds them, so the page must decode them itself.
    auto cells = lecture();
    cells->setDuration(754);
    cells->setChannelName(QStringLiteral("Open Campus"));
    cells->setSourceURL(QStringLiteral("https://video.example.org/watch?v=42"));
    cells->setConsolidatedWithModelID(QStringLiteral("claude/claude-sonnet-4-5"));
    const MarginNote note = marginNote(0, QStringLiteral("membrane"), QStringLiteral("Lipid bilayer"));
    // std::get throws std::bad_variant_access if encoding returned its other alternative, which
    // fails the test.
    cells->setMarginNotesData(std::get<QByteArray>(AnnotationCoding::encodeList(QList<MarginNote>{note})));
    cells->setHighlightsData(std::get<QByteArray>(
        AnnotationCoding::encodeList(QList<TextHighlight>{TextHighlight::make(14.5, QStringLiteral("energy"), TextHighlight::HighlightColor::yellow)})));

    // The note at 14.501 falls just after the passage at 14.5, and only the first screenshot
    // carries a size.
    const QList<Entry> entries{
        {0, Kind::passage(QStringLiteral("Every cell has a membrane."), wordsOf(QStringLiteral("Every cell has a membrane."), 0))},
        {4.2, Kind::screenshot(QStringLiteral("0001_004.20.jpg"), QSize(1920, 1080))},
        {6, Kind::screenshot(QStringLiteral("0002_006.00.jpg"))},
        {14.5, Kind::passage(QStringLiteral("Mitochondria make energy."), wordsOf(QStringLiteral("Mitochondria make energy."), 14.5))},
        {14.501, Kind::note(QStringLiteral("Ask about ATP"))},
    };
    const QSet<double> slides{4.2};
    const QDateTime generated(QDate(2024, 3, 6), QTime(12, 30, 5), Qt::UTC);
    // The notes are built without annotations, so the audio-and-notes page tests only the table
    // and heading markup.
    const QString notes = ExportManager::notesBodyHTML(QStringLiteral("# Cells\n\n| Part | Role |\n|---|---|\n| Membrane | Border |"), {}, {}, {});

    // Both pages use the same entries, slides and time, so their differences come only from the
    // audio file and the notes. Run with VELLUMARK_UPDATE_GOLDEN=1 to rewrite the two files.
    expectGolden(ExportManager::buildPage(*cells, entries, QStringLiteral("audio.m4a"), slides, notes, generated), QStringLiteral("page-audio-notes.html"));
    expectGolden(ExportManager::buildPage(*cells, entries, std::nullopt, slides, std::nullopt, generated), QStringLiteral("page-plain.html"));
}
