// The exported page in a real browser: Debian's Chromium, headless, driven
// over WebDriver (chromedriver on loopback). The page comes from an export
// run over a small fixture with real audio, both kinds of screenshot, notes
// with a table and every kind of annotation.

#include "DrawnPictures.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"
#include "WebDriverBrowser.h"

#include "export/ExportManager.h"
#include "export/ExportPageTexts.h"
#include "library/AnnotationCoding.h"
#include "library/Lecture.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include <unistd.h>

using namespace vellumark;
using test::MediaFixtures;

namespace {

const QString hostileTitle = QStringLiteral("Cells <img src=x onerror=\"window.__pwned=1\"> & \"quotes\"");

using Browser = test::WebDriverBrowser;

CapturedScreenshot shot(const QImage& image, double timestamp)
{
    return CapturedScreenshot{QUuid::createUuid(), image, QImage(), timestamp};
}

QList<TranscriptSegment> transcript()
{
    // Two passages: words at 0.2-0.6, 0.8-1.2, ... with gaps between words.
    auto words = [](const QStringList& texts, double start) {
        QList<WordTimestamp> list;
        for (const QString& text : texts) {
            list.append({text, start, start + 0.4});
            start += 0.6;
        }
        return list;
    };
    const QStringList first{"Every", "cell", "has", "a", "membrane."};
    const QStringList second{"Mitochondria", "<b>make</b>", "energy", "for", "us."};
    return {{QUuid::createUuid(), first.join(u' '), 0.2, 3.0, words(first, 0.2)},
            {QUuid::createUuid(), second.join(u' '), 4.2, 7.0, words(second, 4.2)}};
}

template<typename Record>
QByteArray encode(const QList<Record>& list)
{
    return std::get<QByteArray>(AnnotationCoding::encodeList(list));
}

// A text slide and a presenter shot a moment apart.
QList<CapturedScreenshot> screenshots()
{
    return {
        shot(test::DrawnPictures::slide(QSize(1920, 1080), QStringLiteral("Cell Structure"),
                                        {QStringLiteral("Membrane and cytoplasm"), QStringLiteral("Nucleus holds the genome")}, 96, 64),
             3.5),
        shot(test::DrawnPictures::photograph(QSize(640, 360)), 3.8),
    };
}

// Exports the fixture lecture and returns the page's path.
QString exportFixture(const QString& title, bool withAudio, bool withNotes)
{
    auto lecture = std::make_unique<Lecture>(title, std::nullopt, QStringLiteral("javascript:window.__pwned=2"));
    lecture->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    lecture->setChannelName(QStringLiteral("<script>window.__pwned=3</script>"));
    lecture->setConsolidatedWithModelID(QStringLiteral("ollama/<img src=x onerror=\"window.__pwned=4\">"));
    if (withAudio) {
        const QString media = QDir::homePath() + QStringLiteral("/lecture.mkv");
        MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 9.0, 48000) + QStringList{"-c:a", "libopus", media});
        lecture->setLocalFilePath(media);
    }
    lecture->setNotesData(encode(QList<UserNote>{UserNote::make(0.2, QStringLiteral("<i>after the first passage</i>"))}));
    MarginNote margin = MarginNote::make(0.2, QStringLiteral("a membrane"), QStringLiteral("Lipid <bilayer>"), MarginNote::Side::right);
    MarginNote leftMargin = MarginNote::make(4.2, QStringLiteral("energy"), QStringLiteral("ATP"), MarginNote::Side::left);
    lecture->setMarginNotesData(encode(QList<MarginNote>{margin, leftMargin}));
    lecture->setHighlightsData(encode(QList<TextHighlight>{TextHighlight::make(0.2, QStringLiteral("cell"), TextHighlight::HighlightColor::pink)}));
    lecture->setNotesInlineNotesData(encode(QList<UserNote>{UserNote::make(0, QStringLiteral("Inline on notes"))}));
    lecture->setNotesMarginNotesData(encode(QList<MarginNote>{MarginNote::make(0, QStringLiteral("Summary"), QStringLiteral("Notes margin"), MarginNote::Side::left)}));
    lecture->setNotesHighlightsData(encode(QList<TextHighlight>{TextHighlight::make(1, QStringLiteral("Membrane"), TextHighlight::HighlightColor::green)}));

    const std::optional<QString> notes = withNotes ? std::optional<QString>(QStringLiteral("# Summary\n\n| Part | Role |\n|---|---|\n| Membrane | Border |\n\n- **Mitochondria** make energy"))
                                                   : std::nullopt;
    return test::runOrThrow(ExportManager::exportLecture(*lecture, transcript(), screenshots(), notes, std::nullopt, std::nullopt, {}));
}

const QString longAddress = QStringLiteral("https://en.wikipedia.org/wiki/Electron_transport_chain");

// A page with audio whose every kind of text holds one long address: the
// source line, the transcript's words, both views' callouts and margin
// notes, and the notes' heading, paragraph, table, list and code.
QString exportLongAddressFixture()
{
    auto lecture = std::make_unique<Lecture>(QStringLiteral("Respiration"), std::nullopt, QStringLiteral("https://video.example/watch?v=1"));
    lecture->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    lecture->setChannelName(QStringLiteral("Channel:") + longAddress);
    const QString media = QDir::homePath() + QStringLiteral("/respiration.mkv");
    MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 9.0, 48000) + QStringList{"-c:a", "libopus", media});
    lecture->setLocalFilePath(media);
    lecture->setNotesData(encode(QList<UserNote>{UserNote::make(0.2, QStringLiteral("Read ") + longAddress)}));
    lecture->setMarginNotesData(encode(QList<MarginNote>{
        MarginNote::make(0.2, QStringLiteral("chain"), QStringLiteral("See ") + longAddress, MarginNote::Side::right),
        MarginNote::make(4.2, QStringLiteral("energy"), longAddress, MarginNote::Side::left)}));
    lecture->setHighlightsData(encode(QList<TextHighlight>{TextHighlight::make(0.2, longAddress, TextHighlight::HighlightColor::yellow)}));
    lecture->setNotesInlineNotesData(encode(QList<UserNote>{UserNote::make(1, longAddress)}));
    lecture->setNotesMarginNotesData(encode(QList<MarginNote>{
        MarginNote::make(1, QStringLiteral("See"), QStringLiteral("Also ") + longAddress, MarginNote::Side::left),
        MarginNote::make(3, QStringLiteral("Read"), longAddress, MarginNote::Side::right)}));

    QList<TranscriptSegment> segments = transcript();
    const QStringList words{"The", "chain", "is", "at", longAddress, "today."};
    QList<WordTimestamp> timed;
    for (qsizetype index = 0; index < words.size(); ++index)
        timed.append({words.at(index), 0.2 + 0.5 * double(index), 0.6 + 0.5 * double(index)});
    segments.first() = {QUuid::createUuid(), words.join(u' '), 0.2, 3.0, timed};
    const QString notes = QStringLiteral("# ") + longAddress + QStringLiteral("\n\nSee ") + longAddress + QStringLiteral(" for the chain.\n\n")
        + QStringLiteral("| Link | Role |\n|---|---|\n| ") + longAddress + QStringLiteral(" | Source |\n\n- Read ") + longAddress
        + QStringLiteral("\n- Then `") + longAddress + QStringLiteral("`");
    return test::runOrThrow(ExportManager::exportLecture(*lecture, segments, screenshots(), notes, std::nullopt, std::nullopt, {}));
}

const char* const errorRecorder = R"(
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
window.addEventListener('unhandledrejection', function (e) { window.__errors.push(String(e.reason)); });
requestAnimationFrame(function () {
  var root = document.documentElement;
  window.__firstPaint = { theme: root.getAttribute('data-theme'), fs: root.style.getPropertyValue('--fs-base') };
});
)";

class ExportPageBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override { startBrowser(); }

    void startBrowser(const QStringList& extraArguments = {}, const QString& pageLoadStrategy = QStringLiteral("normal"))
    {
        ASSERT_TRUE(!QStandardPaths::findExecutable(QStringLiteral("chromedriver")).isEmpty() && QFile::exists(QStringLiteral("/usr/bin/chromium")))
            << "Chromium and its driver are not installed (scripts/debian-packages.txt lists them)";
        QString failure;
        // A profile of its own for every case: nothing stored by one case reaches the next.
        const QString profile = QDir::homePath() + QStringLiteral("/chromium-profile-")
            + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(browser.start(profile, &failure, extraArguments, pageLoadStrategy))
            << failure.toStdString();
        browser.addStartScript(QString::fromLatin1(errorRecorder));
    }

    void openPage(const QString& page)
    {
        browser.open(page);
        // Loaded and painted once: the first frame's callback can come after the load on a busy machine.
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return document.readyState === 'complete' && window.__firstPaint !== undefined;")))
            << browser.lastValue();
    }

    // Chromium without AAC support plays a WAVE copy instead.
    void playableAudio(const QString& page)
    {
        if (!browser.run(QStringLiteral("return document.getElementById('veAudio').canPlayType('audio/mp4; codecs=\"mp4a.40.2\"');")).toString().isEmpty())
            return;
        const QString folder = QFileInfo(page).absolutePath();
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", folder + QStringLiteral("/audio.m4a"), folder + QStringLiteral("/audio.wav")}));
        browser.run(QStringLiteral("var a = document.getElementById('veAudio'); a.src = 'audio.wav'; a.load(); return true;"));
    }

    // Runs the check in both views at each window width and at each font size of the slider.
    void inEveryLayout(std::initializer_list<int> widths, const std::function<void(int width, int fontSize, const char* view)>& check)
    {
        for (const int width : widths) {
            browser.setWindowWidth(width);
            ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === %1;").arg(width))) << browser.lastValue();
            for (const int fontSize : {14, 17, 22, 28}) {
                browser.run(QStringLiteral("var s = document.getElementById('fontSize'); s.value = %1; s.dispatchEvent(new Event('input')); return true;")
                                .arg(fontSize));
                for (const char* view : {"transcript", "notes"}) {
                    browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
                    check(width, fontSize, view);
                }
            }
        }
    }

    Browser browser;
};

} // namespace

TEST_F(ExportPageBrowserTest, LoadsWithoutErrorsWithAndWithoutAudioAndNotes)
{
    for (const auto& [audio, notes] : {std::pair{true, true}, std::pair{false, false}, std::pair{false, true}, std::pair{true, false}}) {
        const QString title = QStringLiteral("Plain %1 %2").arg(audio).arg(notes);
        openPage(exportFixture(title, audio, notes));
        EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString()) << title.toStdString();
        EXPECT_EQ(browser.run(QStringLiteral("return !!document.getElementById('ap');")).toBool(), audio);
        EXPECT_EQ(browser.run(QStringLiteral("return typeof window.seekTo;")).toString(), audio ? QStringLiteral("function") : QStringLiteral("undefined"));
        EXPECT_EQ(browser.run(QStringLiteral("return !!document.getElementById('view-notes');")).toBool(), notes);
    }
}

TEST_F(ExportPageBrowserTest, WordsFollowTheAudioAndChipsSeek)
{
    const QString page = exportFixture(QStringLiteral("Audio"), true, true);
    openPage(page);
    playableAudio(page);
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return document.getElementById('veAudio').readyState >= 1;"))) << browser.lastValue();

    // Inside a word exactly one active word, the right one; at its end or in a gap none.
    const std::tuple<double, int, QString> times[] = {
        {0.3, 1, QStringLiteral("Every")}, {0.85, 1, QStringLiteral("cell")}, {0.6, 0, QString()}, {0.7, 0, QString()}, {4.5, 1, QStringLiteral("Mitochondria")}};
    for (const auto& [time, count, word] : times) {
        browser.run(QStringLiteral("var a = document.getElementById('veAudio'); window.__updated = false;"
                                   "a.addEventListener('timeupdate', function () { window.__updated = true; }, { once: true });"
                                   "a.currentTime = %1; return true;")
                        .arg(time));
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.__updated === true;"))) << browser.lastValue();
        EXPECT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('.word--active').length;")).toInt(), count) << time;
        if (count == 1) {
            EXPECT_EQ(browser.run(QStringLiteral("return document.querySelector('.word--active').textContent;")).toString(), word);
        }
    }

    // A passage chip seeks and plays.
    browser.run(QStringLiteral("document.getElementById('veAudio').pause(); return true;"));
    browser.click(QStringLiteral("p.passage:nth-of-type(1) .ts-chip--seek, .passage .ts-chip--seek"));
    EXPECT_TRUE(browser.waitFor(QStringLiteral("var a = document.getElementById('veAudio'); return !a.paused && a.currentTime >= 0.19;"))) << browser.lastValue();

    // A caption chip seeks and plays without opening the lightbox.
    browser.run(QStringLiteral("document.getElementById('veAudio').pause(); return true;"));
    browser.click(QStringLiteral("#view-transcript figcaption .ts-chip--seek"));
    EXPECT_TRUE(browser.waitFor(QStringLiteral("var a = document.getElementById('veAudio'); return !a.paused && a.currentTime >= 3.4;"))) << browser.lastValue();
    EXPECT_FALSE(browser.run(QStringLiteral("return document.getElementById('lightbox').classList.contains('open');")).toBool());

    // A start interrupted by a pause is no error.
    browser.run(QStringLiteral("document.querySelector('.passage .ts-chip--seek').click(); document.getElementById('veAudio').pause(); return true;"));
    EXPECT_TRUE(browser.waitFor(QStringLiteral("return document.getElementById('veAudio').paused;"))) << browser.lastValue();

    // A click on the bar past its end clamps to the end.
    browser.run(QStringLiteral("document.getElementById('veAudio').pause(); var bar = document.getElementById('apBar'); var r = bar.getBoundingClientRect();"
                               "bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.right + 300, clientY: r.top + 1 })); return true;"));
    EXPECT_TRUE(browser.waitFor(QStringLiteral("var a = document.getElementById('veAudio'); return Math.abs(a.currentTime - a.duration) < 0.05;"))) << browser.lastValue();
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

TEST_F(ExportPageBrowserTest, ThemeAndFontSizePersistBeforeFirstPaint)
{
    const QString page = exportFixture(QStringLiteral("Storage"), false, true);
    openPage(page);
    EXPECT_EQ(browser.run(QStringLiteral("return document.getElementById('fontSize').value;")).toString(), QStringLiteral("17"));
    browser.run(QStringLiteral("localStorage.setItem('vellumark-theme', 'dark'); localStorage.setItem('vellumark-fs', '20'); return true;"));
    openPage(page);
    EXPECT_EQ(browser.run(QStringLiteral("return window.__firstPaint.theme;")).toString(), QStringLiteral("dark"));
    EXPECT_EQ(browser.run(QStringLiteral("return window.__firstPaint.fs;")).toString(), QStringLiteral("20px"));
    EXPECT_EQ(browser.run(QStringLiteral("return document.getElementById('fontSize').value;")).toString(), QStringLiteral("20"));
    EXPECT_EQ(browser.run(QStringLiteral("return getComputedStyle(document.documentElement).fontSize;")).toString(), QStringLiteral("20px"));

    browser.click(QStringLiteral(".theme-btn"));
    EXPECT_EQ(browser.run(QStringLiteral("return localStorage.getItem('vellumark-theme');")).toString(), QStringLiteral("light"));
    browser.run(QStringLiteral("var s = document.getElementById('fontSize'); s.value = 23; s.dispatchEvent(new Event('input')); return true;"));
    EXPECT_EQ(browser.run(QStringLiteral("return localStorage.getItem('vellumark-fs');")).toString(), QStringLiteral("23"));
    openPage(page);
    EXPECT_EQ(browser.run(QStringLiteral("return window.__firstPaint.theme;")).toString(), QStringLiteral("light"));
    EXPECT_EQ(browser.run(QStringLiteral("return window.__firstPaint.fs;")).toString(), QStringLiteral("23px"));
}

TEST_F(ExportPageBrowserTest, ImagesLightboxAndConnectors)
{
    openPage(exportFixture(QStringLiteral("Images"), false, true));
    // Both kinds of screenshot in the transcript view.
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('#view-transcript .shot--text-slide').length;")).toInt(), 1);
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('#view-transcript .shot--presenter, #view-transcript .shot--presenter-solo').length;")).toInt(), 1);
    const QString allLoaded = QStringLiteral(
        "var images = document.querySelectorAll('%1 img[src^=\"images/\"]');"
        "for (var i = 0; i < images.length; i++) { images[i].scrollIntoView(); if (!(images[i].complete && images[i].naturalWidth > 0)) return false; }"
        "return images.length > 0;");
    EXPECT_TRUE(browser.waitFor(allLoaded.arg(QStringLiteral("#view-transcript")))) << browser.lastValue();
    browser.click(QStringLiteral(".view-toggle-btn[data-view=\"notes\"]"));
    EXPECT_EQ(browser.run(QStringLiteral("return document.documentElement.getAttribute('data-view');")).toString(), QStringLiteral("notes"));
    EXPECT_TRUE(browser.waitFor(allLoaded.arg(QStringLiteral("#view-notes")))) << browser.lastValue();
    browser.click(QStringLiteral(".view-toggle-btn[data-view=\"transcript\"]"));

    // The lightbox shows the 1920 x 1080 slide scaled to the window.
    browser.run(QStringLiteral("window.scrollTo(0, 0); return true;"));
    browser.click(QStringLiteral("#view-transcript .shot--text-slide img"));
    ASSERT_TRUE(browser.waitFor(QStringLiteral("var i = document.getElementById('lbImg'); return document.getElementById('lightbox').classList.contains('open') && i.complete && i.style.width !== '';"))) << browser.lastValue();
    const int expected = browser.run(QStringLiteral("return Math.round(1920 * Math.min(1, (window.innerWidth - 64) / 1920, 0.9 * window.innerHeight / 1080));")).toInt();
    EXPECT_EQ(browser.run(QStringLiteral("return document.getElementById('lbImg').style.width;")).toString(), QStringLiteral("%1px").arg(expected));
    browser.run(QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;"));
    EXPECT_FALSE(browser.run(QStringLiteral("return document.getElementById('lightbox').classList.contains('open');")).toBool());

    // Connector lines in the gutters at 1400 px, none at 1200 px.
    browser.setWindowWidth(1400);
    EXPECT_TRUE(browser.waitFor(QStringLiteral("return document.querySelectorAll('#view-transcript .margin-connector').length > 0;"))) << browser.lastValue();
    browser.setWindowWidth(1200);
    EXPECT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth < 1280 && document.querySelectorAll('#view-transcript .margin-connector').length === 0;"))) << browser.lastValue();
}

TEST_F(ExportPageBrowserTest, HostileValuesStayText)
{
    openPage(exportFixture(hostileTitle, true, true));
    EXPECT_TRUE(browser.run(QStringLiteral("return typeof window.__pwned === 'undefined';")).toBool());
    EXPECT_EQ(browser.run(QStringLiteral("return document.title;")).toString(), hostileTitle);
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelector('h1.lecture-title').textContent;")).toString(), hostileTitle);
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('.page-wrap img:not([src^=\"images/\"]), .page-wrap script, .page-wrap b, .page-wrap i').length;")).toInt(), 0);
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('a.source-link').length;")).toInt(), 0);
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelector('.margin-note').textContent;")).toString(), QStringLiteral("Lipid <bilayer>"));
    EXPECT_TRUE(browser.run(QStringLiteral("return document.querySelector('.notes-provenance').textContent.indexOf('<img') >= 0;")).toBool());
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

TEST_F(ExportPageBrowserTest, TheNotesViewKeepsTheSizesOfItsSmallTexts)
{
    openPage(exportFixture(QStringLiteral("Sizes"), false, true));
    // Sizes in rem of the reader's font size.
    const QString fontSize = QStringLiteral("var e = document.querySelector('%1'); return e ? parseFloat(getComputedStyle(e).fontSize)"
                                            " / parseFloat(getComputedStyle(document.documentElement).fontSize) : -1;");
    // The same callout in both views.
    EXPECT_NEAR(browser.run(fontSize.arg(QStringLiteral("#view-transcript .user-note-label"))).toDouble(), 0.60, 0.001);
    browser.click(QStringLiteral(".view-toggle-btn[data-view=\"notes\"]"));
    const std::pair<const char*, double> cases[] = {
        {"#view-notes .user-note-label", 0.60},
        {"#view-notes .user-note-text", 0.94},
        {"#view-notes .notes-disclaimer p", 0.82},
        {"#view-notes .notes-provenance", 0.75},
        {"#view-notes .notes-content li", 1.0},
    };
    for (const auto& [selector, rem] : cases)
        EXPECT_NEAR(browser.run(fontSize.arg(QLatin1String(selector))).toDouble(), rem, 0.001) << selector;
}

// Every margin note of both views lies wholly inside the window, either in a
// gutter beside the text column or stacked below its passage.
TEST_F(ExportPageBrowserTest, MarginNotesStayInsideTheWindowAtEveryFontSizeAndWidth)
{
    openPage(exportFixture(QStringLiteral("Margins"), false, true));
    const QString placements = QStringLiteral(R"(
        var width = document.documentElement.clientWidth;
        var places = [];
        document.querySelectorAll('%1 .margin-note').forEach(function (note) {
          var box = note.getBoundingClientRect();
          var wrap = note.closest('.passage-wrap').getBoundingClientRect();
          var textBottom = 0;
          Array.prototype.forEach.call(note.closest('.passage-wrap').children, function (child) {
            if (!child.classList.contains('margin-notes') && !child.classList.contains('margin-connector'))
              textBottom = Math.max(textBottom, child.getBoundingClientRect().bottom);
          });
          var inside = box.width > 0 && box.left >= -0.5 && box.right <= width + 0.5;
          var gutter = box.right <= wrap.left + 0.5 || box.left >= wrap.right - 0.5;
          var below = box.top >= textBottom - 0.5 && box.left >= wrap.left - 0.5 && box.right <= wrap.right + 0.5;
          places.push(!inside ? 'outside ' + Math.round(box.left) + '..' + Math.round(box.right) + ' of ' + width
                              : gutter ? 'gutter' : below ? 'below' : 'overlapping');
        });
        return places.join(',');)");
    inEveryLayout({420, 1024, 1280, 1400, 1920}, [&](int width, int fontSize, const char* view) {
        const QString places = browser.run(placements.arg(QStringLiteral("#view-") + QLatin1String(view))).toString();
        SCOPED_TRACE(QStringLiteral("%1 px wide, %2 px type, %3 view: %4").arg(width).arg(fontSize).arg(QLatin1String(view), places).toStdString());
        ASSERT_FALSE(places.isEmpty());
        for (const QString& place : places.split(u','))
            EXPECT_TRUE(place == QLatin1String("gutter") || place == QLatin1String("below"));
        // A wide window keeps the notes in the gutters, a narrow one stacks them.
        if (width == 1920 && fontSize <= 22) {
            EXPECT_FALSE(places.contains(QLatin1String("below")));
        }
        if (width == 420) {
            EXPECT_FALSE(places.contains(QLatin1String("gutter")));
        }
    });
}

// A phone-width window: every text of both views, at every font size of
// the slider, wraps inside the window; nothing is cut off by the page's
// clipping and nothing scrolls sideways.
TEST_F(ExportPageBrowserTest, EveryTextWrapsInsideAPhoneWidthWindowAtEveryFontSize)
{
    openPage(exportLongAddressFixture());
    // The address is in every kind of text the page has.
    for (const char* place : {".source-attribution", "#view-transcript .passage", "#view-transcript .user-note-text", "#view-transcript .margin-note",
                              "#view-notes .user-note-text", "#view-notes .margin-note", ".notes-content h1", ".notes-content .passage-wrap > p",
                              ".notes-content td", ".notes-content li", ".notes-content code"}) {
        EXPECT_TRUE(browser.run(QStringLiteral("return Array.prototype.some.call(document.querySelectorAll('%1'),"
                                               " function (e) { return e.textContent.indexOf('%2') >= 0; });")
                                    .arg(QLatin1String(place), longAddress))
                        .toBool())
            << place;
    }
    const QString overflows = QStringLiteral(R"(
        var width = document.documentElement.clientWidth;
        var found = [];
        var name = function (e) { return e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\s+/).join('.') : ''); };
        var outside = function (box) { return box.width > 0 && (box.left < -0.5 || box.right > width + 0.5); };
        var view = document.getElementById('view-%1');
        if (!view || view.getClientRects().length === 0) return 'the view is not shown';
        document.querySelectorAll('body *').forEach(function (e) {
          var box = e.getBoundingClientRect();
          if (outside(box)) found.push(name(e) + ' at ' + Math.round(box.left) + '..' + Math.round(box.right));
          var style = getComputedStyle(e);
          if (style.overflowX !== 'visible' && e.scrollWidth > e.clientWidth + 1)
            found.push(name(e) + ' cuts ' + (e.scrollWidth - e.clientWidth) + ' px');
        });
        var texts = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        var range = document.createRange();
        while (texts.nextNode()) {
          range.selectNodeContents(texts.currentNode);
          Array.prototype.forEach.call(range.getClientRects(), function (box) {
            if (outside(box)) found.push('"' + texts.currentNode.textContent.trim().slice(0, 24) + '" at ' + Math.round(box.left) + '..' + Math.round(box.right));
          });
        }
        if (document.documentElement.scrollWidth > width) found.push('the page scrolls ' + (document.documentElement.scrollWidth - width) + ' px sideways');
        return found.join('; ');)");
    // Text columns are never squeezed below about a dozen characters a line.
    const QString narrowestColumn = QStringLiteral(
        "var rem = parseFloat(getComputedStyle(document.documentElement).fontSize);"
        "var e = document.querySelector('#view-%1 .notes-content') || document.querySelector('#view-%1 .passage');"
        "return e.getBoundingClientRect().width / rem;");
    // Phone widths, and windows just wide enough for the notes' screenshot
    // column at the default size.
    inEveryLayout({360, 390, 420, 660, 800}, [&](int width, int fontSize, const char* view) {
        SCOPED_TRACE(testing::Message() << width << " px wide, " << fontSize << " px type, " << view << " view");
        EXPECT_EQ(browser.run(overflows.arg(QLatin1String(view))).toString().toStdString(), "");
        EXPECT_GE(browser.run(narrowestColumn.arg(QLatin1String(view))).toDouble(), 9.0);
    });
}

TEST_F(ExportPageBrowserTest, ALongTitleWithoutSpacesWraps)
{
    const QString title = QStringLiteral("Pneumonoultramicroscopicsilicovolcanoconiosis").repeated(4);
    openPage(exportFixture(title, false, false));
    for (const int width : {420, 1400}) {
        browser.setWindowWidth(width);
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === %1;").arg(width))) << browser.lastValue();
        EXPECT_TRUE(browser.run(QStringLiteral("var h = document.querySelector('h1.lecture-title'); var r = h.getBoundingClientRect();"
                                               "return h.scrollWidth <= h.clientWidth && r.right <= document.documentElement.clientWidth"
                                               " && h.getClientRects().length > 0 && r.height > 2 * parseFloat(getComputedStyle(h).lineHeight);"))
                        .toBool())
            << width;
    }
}

namespace {

// The web-font hosts, mapped onto a loopback listener that accepts every
// connection and never answers.
class ExportPageHangingFontHostTest : public ExportPageBrowserTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this] {
            while (QTcpSocket* socket = listener.nextPendingConnection()) {
                ++accepted;
                QObject::connect(socket, &QTcpSocket::disconnected, &listener, [this] { ++closedByBrowser; });
            }
        });
        QStringList rules;
        for (const char* host : {ExportPageTexts::fontStylesheetHost, ExportPageTexts::fontFileHost})
            rules.append(QStringLiteral("MAP %1 127.0.0.1:%2").arg(QUrl(QLatin1String(host)).host()).arg(listener.serverPort()));
        // Navigation returns at once: the load event waits for the stylesheet.
        startBrowser({QStringLiteral("--host-resolver-rules=") + rules.join(QStringLiteral(", "))}, QStringLiteral("none"));
    }

    QTcpServer listener;
    int accepted = 0;
    int closedByBrowser = 0;
};

} // namespace

TEST_F(ExportPageHangingFontHostTest, ThePagePaintsWhileTheFontHostHoldsTheConnection)
{
    browser.open(exportFixture(QStringLiteral("Fonts"), false, true));
    // No time limit on the paint itself: it counts only while the font
    // host still holds the connection the browser opened to it.
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return performance.getEntriesByType('paint').some(function (e) { return e.name === 'first-contentful-paint'; });"),
                                300000));
    const int closedAtPaint = closedByBrowser;
    // The browser did reach the host (its preconnect, or the stylesheet).
    EXPECT_TRUE(QTest::qWaitFor([this] { return accepted > 0; }, 20000));
    EXPECT_EQ(closedAtPaint, 0);
    EXPECT_EQ(browser.run(QStringLiteral("return document.querySelector('h1.lecture-title').textContent;")).toString(), QStringLiteral("Fonts"));
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

// The margin notes' connector lines do not wait for the web fonts. The
// window is 1400 px wide from the start: no resize draws them.
TEST_F(ExportPageHangingFontHostTest, ConnectorLinesShowWhileTheFontHostHoldsTheConnection)
{
    browser.open(exportFixture(QStringLiteral("Connectors"), false, true));
    // Either the lines come, or the load ends (the browser gave up on the font host).
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return document.querySelectorAll('#view-transcript .margin-connector').length > 0"
                                               " || document.readyState === 'complete';"),
                                300000));
    const int closedAtLines = closedByBrowser;
    EXPECT_EQ(browser.run(QStringLiteral("return window.innerWidth;")).toInt(), 1400);
    EXPECT_GT(browser.run(QStringLiteral("return document.querySelectorAll('#view-transcript .margin-connector').length;")).toInt(), 0);
    EXPECT_NE(browser.run(QStringLiteral("return document.readyState;")).toString().toStdString(), "complete");
    EXPECT_TRUE(QTest::qWaitFor([this] { return accepted > 0; }, 20000));
    EXPECT_EQ(closedAtLines, 0);
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

namespace {

// A lecture with notes and many presenter shots, each a picture of its own.
QString exportManyScreenshotsFixture(int count)
{
    auto lecture = std::make_unique<Lecture>(QStringLiteral("Screenshots"), std::nullopt, std::nullopt);
    lecture->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    QList<CapturedScreenshot> shots;
    for (int index = 0; index < count; ++index)
        shots.append(shot(test::DrawnPictures::photograph(QSize(320, 180), index + 1), 8.0 + 2.0 * index));
    const QString notes = QStringLiteral("# Summary\n\nEvery cell has a membrane.\n\n- Mitochondria make energy\n- Ribosomes make proteins");
    return test::runOrThrow(ExportManager::exportLecture(*lecture, transcript(), shots, notes, std::nullopt, std::nullopt, {}));
}

// Where each figure of the notes' sidebar is cut: "" when every figure shows
// whole at the full width of the sidebar.
const char* const sidebarFigures = R"(
    var bar = document.querySelector('.notes-sidebar');
    var faults = [];
    var barBox = bar.getBoundingClientRect();
    var clips = getComputedStyle(bar).overflowY !== 'visible';
    bar.querySelectorAll('.notes-shot').forEach(function (figure, index) {
      var img = figure.querySelector('img');
      var box = figure.getBoundingClientRect();
      var expected = img.getBoundingClientRect().width * img.naturalHeight / img.naturalWidth;
      if (!img.naturalWidth) faults.push(index + ' not loaded');
      else if (Math.abs(img.getBoundingClientRect().height - expected) > 1.5 || box.height < expected) faults.push(index + ' is ' + Math.round(box.height) + ' of ' + Math.round(expected) + ' px high');
      if (Math.abs(box.width - bar.clientWidth) > 1.5) faults.push(index + ' is ' + Math.round(box.width) + ' of ' + bar.clientWidth + ' px wide');
      if (!clips) return;
      // Inside a scrolling sidebar the figure shows whole once scrolled to.
      bar.scrollTop = figure.offsetTop - bar.offsetTop - 2;
      var shown = figure.getBoundingClientRect();
      if (shown.top < barBox.top - 0.5 || shown.bottom > barBox.top + bar.clientHeight + 0.5) faults.push(index + ' cannot be scrolled into view');
    });
    bar.scrollTop = 0;
    return faults.join('; ');)";

} // namespace

// The notes' screenshot sidebar keeps every figure whole at its full width
// and scrolls through them; in print it is no sidebar that scrolls, and
// every screenshot is on paper.
TEST_F(ExportPageBrowserTest, TheNotesSidebarScrollsThroughWholeFiguresAndPrintsThemAll)
{
    const int count = 30;
    openPage(exportManyScreenshotsFixture(count));
    browser.click(QStringLiteral(".view-toggle-btn[data-view=\"notes\"]"));
    ASSERT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('.notes-sidebar .notes-shot').length;")).toInt(), count);

    // Printed as the reader would, without having looked at the sidebar.
    const QByteArray pdf = browser.printToPDF();
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    // Each screenshot is an image of its own in the file (the browser may
    // add pictures of its own, such as shadows).
    EXPECT_EQ(pdf.count("/Subtype /Image\n/Width 320\n/Height 180\n"), count);

    ASSERT_TRUE(browser.waitFor(QStringLiteral("var images = document.querySelectorAll('.notes-sidebar img');"
                                               "for (var i = 0; i < images.length; i++) { images[i].scrollIntoView({ block: 'nearest' });"
                                               " if (!(images[i].complete && images[i].naturalWidth > 0)) return false; }"
                                               "return true;")))
        << browser.lastValue();
    for (const int width : {800, 1400, 1920}) {
        SCOPED_TRACE(width);
        browser.setWindowWidth(width);
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === %1;").arg(width))) << browser.lastValue();
        EXPECT_EQ(browser.run(QLatin1String(sidebarFigures)).toString().toStdString(), "");
        EXPECT_TRUE(browser.run(QStringLiteral("var bar = document.querySelector('.notes-sidebar');"
                                               "return bar.scrollHeight > bar.clientHeight + 100 && bar.clientHeight <= window.innerHeight - 90 + 1;"))
                        .toBool());
    }

    browser.emulatePrint(true);
    EXPECT_EQ(browser.run(QLatin1String(sidebarFigures)).toString().toStdString(), "");
    EXPECT_TRUE(browser.run(QStringLiteral("var bar = document.querySelector('.notes-sidebar'); return bar.scrollHeight <= bar.clientHeight + 1;")).toBool());
    browser.emulatePrint(false);
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

// A print made in the dark theme is the light print: no text of either view
// prints lighter than it does from the light theme.
TEST_F(ExportPageBrowserTest, PrintingInTheDarkThemeGivesTheLightPrint)
{
    openPage(exportFixture(QStringLiteral("Print"), true, true));
    // Each text's ink on paper: its colour and the opacity of its elements,
    // laid over white, as a luminance from 0 (black) to 1 (white).
    const QString inks = QStringLiteral(R"(
        switchView('%1');
        var inks = [];
        var parse = function (text) { var v = text.match(/[\d.]+/g).map(Number); return { r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1 }; };
        document.querySelectorAll('#view-%1 *, .page-header *, .page-footer *').forEach(function (e) {
          var own = Array.prototype.some.call(e.childNodes, function (n) { return n.nodeType === 3 && n.textContent.trim() !== ''; });
          if (!own || e.getClientRects().length === 0) return;
          var c = parse(getComputedStyle(e).color);
          var alpha = c.a;
          for (var p = e; p; p = p.parentElement) alpha *= parseFloat(getComputedStyle(p).opacity);
          var mix = function (v) { return (v * alpha + 255 * (1 - alpha)) / 255; };
          inks.push({ text: e.textContent.trim().slice(0, 30), ink: 0.2126 * mix(c.r) + 0.7152 * mix(c.g) + 0.0722 * mix(c.b) });
        });
        return JSON.stringify(inks);)");
    for (const char* view : {"transcript", "notes"}) {
        SCOPED_TRACE(view);
        auto printedInks = [&](const char* theme) {
            browser.emulatePrint(false);
            browser.run(QStringLiteral("document.documentElement.setAttribute('data-theme', '%1'); return true;").arg(QLatin1String(theme)));
            browser.emulatePrint(true);
            // The colours settle (no transition is left running).
            QString last;
            QString now = browser.run(inks.arg(QLatin1String(view))).toString();
            for (int attempt = 0; attempt < 100 && now != last; ++attempt) {
                QTest::qWait(50);
                last = now;
                now = browser.run(inks.arg(QLatin1String(view))).toString();
            }
            return QJsonDocument::fromJson(now.toUtf8()).array();
        };
        const QJsonArray light = printedInks("light");
        const QJsonArray dark = printedInks("dark");
        ASSERT_EQ(dark.size(), light.size());
        ASSERT_GT(light.size(), 10);
        for (qsizetype index = 0; index < light.size(); ++index) {
            const QJsonObject lightInk = light.at(index).toObject();
            const QJsonObject darkInk = dark.at(index).toObject();
            EXPECT_LE(darkInk.value(QStringLiteral("ink")).toDouble(), lightInk.value(QStringLiteral("ink")).toDouble() + 0.01)
                << darkInk.value(QStringLiteral("text")).toString().toStdString();
        }
    }
    browser.emulatePrint(false);
}

// Tab goes through the visible controls only, and each shows a focus mark
// that is seen on the screen. The closed lightbox's controls are not
// reached, and its link leads nowhere; opened, they are reached.
TEST_F(ExportPageBrowserTest, TheKeyboardReachesOnlyVisibleControlsEachWithAFocusMark)
{
    const QString page = exportFixture(QStringLiteral("Keyboard"), true, true);
    openPage(page);
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return getComputedStyle(document.getElementById('ap')).display === 'flex';"))) << browser.lastValue();
    EXPECT_FALSE(browser.run(QStringLiteral("return document.getElementById('lbFullsize').hasAttribute('href');")).toBool());
    const QChar tab(0xE004);
    const QString describe = QStringLiteral(
        "var e = document.activeElement; if (!e || e === document.body) return '';"
        "return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className ? '.' + String(e.className).split(' ')[0] : '')"
        " + (e.getAttribute('data-view') ? '[' + e.getAttribute('data-view') + ']' : '');");
    const QString shown = QStringLiteral(
        "var e = document.activeElement; var r = e.getBoundingClientRect();"
        "return e.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && r.width > 0 && r.height > 0;");
    // Two frames drawn since the change (the driver waits for a promise the
    // script returns).
    auto settled = [&] {
        return browser.waitFor(QStringLiteral("return new Promise(function (done) {"
                                              " requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); }); });"));
    };
    // Each control is reached with Tab as a reader would; its mark is seen:
    // the pixels around it differ with and without the focus. Focused
    // again, the next Tab goes on from it.
    QStringList order;
    for (int press = 0; press < 30; ++press) {
        browser.pressKey(tab);
        const QString focused = browser.run(describe).toString();
        if (focused.isEmpty() || order.contains(focused))
            break;
        order.append(focused);
        SCOPED_TRACE(focused.toStdString());
        EXPECT_TRUE(browser.run(shown).toBool());
        EXPECT_FALSE(browser.run(QStringLiteral("return !!document.activeElement.closest('.lightbox');")).toBool());
        EXPECT_TRUE(browser.run(QStringLiteral("return document.activeElement.matches(':focus-visible');")).toBool());
        const QJsonObject box = browser.run(QStringLiteral("window.__control = document.activeElement; var r = window.__control.getBoundingClientRect();"
                                                           "return { x: r.left, y: r.top, w: r.width, h: r.height };")).toObject();
        ASSERT_TRUE(settled());
        const QImage withFocus = browser.screenshot();
        browser.run(QStringLiteral("window.__control.blur(); return true;"));
        ASSERT_TRUE(settled());
        const QImage without = browser.screenshot();
        browser.run(QStringLiteral("window.__control.focus(); return true;"));
        ASSERT_EQ(withFocus.size(), without.size());
        const QRect area = QRect(int(box.value(QStringLiteral("x")).toDouble()) - 8, int(box.value(QStringLiteral("y")).toDouble()) - 8,
                                 int(box.value(QStringLiteral("w")).toDouble()) + 16, int(box.value(QStringLiteral("h")).toDouble()) + 16)
                               .intersected(withFocus.rect());
        int differing = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                differing += withFocus.pixel(x, y) != without.pixel(x, y) ? 1 : 0;
        EXPECT_GE(differing, 20);
    }
    for (const char* control : {"input#fontSize.fs-slider", "button.theme-btn", "button.view-toggle-btn[transcript]", "button.view-toggle-btn[notes]",
                                "button#apPlay.ap-play", "select#apRate.ap-rate"})
        EXPECT_TRUE(order.contains(QLatin1String(control))) << control << " not in " << order.join(QStringLiteral(", ")).toStdString();

    // Opened, the lightbox's controls are reached; closed again, its link has
    // no address.
    browser.run(QStringLiteral("switchView('transcript'); window.scrollTo(0, 0); return true;"));
    browser.click(QStringLiteral("#view-transcript .shot--text-slide img"));
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return getComputedStyle(document.getElementById('lightbox')).visibility === 'visible';"))) << browser.lastValue();
    EXPECT_TRUE(browser.run(QStringLiteral("return document.getElementById('lbFullsize').getAttribute('href').indexOf('images/') === 0;")).toBool());
    QStringList inside;
    for (int press = 0; press < 30 && inside.size() < 2; ++press) {
        browser.pressKey(tab);
        const QString focused = browser.run(describe).toString();
        if (browser.run(QStringLiteral("return !!document.activeElement.closest('.lightbox');")).toBool() && !inside.contains(focused))
            inside.append(focused);
    }
    EXPECT_EQ(inside.size(), 2) << inside.join(QStringLiteral(", ")).toStdString();
    browser.run(QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;"));
    EXPECT_FALSE(browser.run(QStringLiteral("return document.getElementById('lbFullsize').hasAttribute('href');")).toBool());
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

namespace {

QList<WordTimestamp> timedWords(const QStringList& texts, double start)
{
    QList<WordTimestamp> list;
    for (const QString& text : texts) {
        list.append({text, start, start + 0.4});
        start += 0.5;
    }
    return list;
}

// Arabic title, transcript, notes and annotations; an English run inside
// the Arabic passage, and an English passage one of whose words holds a
// right-to-left override.
QString exportRightToLeftFixture()
{
    auto lecture = std::make_unique<Lecture>(QStringLiteral("محاضرة عن الخلية"), std::nullopt, std::nullopt);
    lecture->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    lecture->setNotesData(encode(QList<UserNote>{UserNote::make(0.2, QStringLiteral("ملاحظة على المقطع"))}));
    lecture->setMarginNotesData(encode(QList<MarginNote>{MarginNote::make(0.2, QStringLiteral("خلية"), QStringLiteral("ملاحظة جانبية"), MarginNote::Side::right)}));
    lecture->setNotesInlineNotesData(encode(QList<UserNote>{UserNote::make(1, QStringLiteral("ملاحظة في الملخص"))}));
    lecture->setNotesMarginNotesData(encode(QList<MarginNote>{MarginNote::make(1, QStringLiteral("غشاء"), QStringLiteral("حاشية"), MarginNote::Side::left)}));
    const QStringList arabic{"كل", "خلية", "لها", "غشاء", "New", "York", "هنا."};
    const QStringList english{QStringLiteral("\u202Eover"), "and", "more", "words."};
    const QList<TranscriptSegment> segments{{QUuid::createUuid(), arabic.join(u' '), 0.2, 3.8, timedWords(arabic, 0.2)},
                                            {QUuid::createUuid(), english.join(u' '), 5.2, 7.2, timedWords(english, 5.2)}};
    const QString notes = QStringLiteral("# الخلية\n\nكل خلية لها غشاء.\n\n- الميتوكوندريا تصنع الطاقة\n- الريبوسومات تصنع البروتين\n\n"
                                         "| الجزء | الدور |\n|---|---|\n| غشاء | حدود |");
    return test::runOrThrow(ExportManager::exportLecture(*lecture, segments, {}, notes, std::nullopt, std::nullopt, {}));
}

} // namespace

// Arabic text of both views reads right to left, each block taking its
// direction from its own text; an English run inside it keeps its order,
// and an override inside one word stays in that word.
TEST_F(ExportPageBrowserTest, RightToLeftTextIsLaidOutRightToLeft)
{
    openPage(exportRightToLeftFixture());
    const QString direction = QStringLiteral("var e = document.querySelector('%1'); return e ? getComputedStyle(e).direction : 'missing';");
    // Left edges of characters start..end of a text node.
    const QString edges = QStringLiteral(R"(
        var node = %1; var range = document.createRange(); var result = [];
        for (var i = 0; i < node.textContent.length; i++) { range.setStart(node, i); range.setEnd(node, i + 1); var r = range.getBoundingClientRect(); result.push([r.left, r.right]); }
        return result;)");
    for (const int width : {390, 1400}) {
        SCOPED_TRACE(width);
        browser.setWindowWidth(width);
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === %1;").arg(width))) << browser.lastValue();

        browser.run(QStringLiteral("switchView('transcript'); return true;"));
        for (const char* block : {"h1.lecture-title", "#view-transcript .passage", "#view-transcript .user-note-text", "#view-transcript .margin-note"})
            EXPECT_EQ(browser.run(direction.arg(QLatin1String(block))).toString().toStdString(), "rtl") << block;
        // Words run from right to left; the English run inside reads left to right.
        const QJsonArray words = browser.run(QStringLiteral("return Array.prototype.map.call(document.querySelectorAll('#view-transcript .passage')[0]"
                                                            ".querySelectorAll('.word'), function (w) { var r = w.getBoundingClientRect(); return [r.left, r.right]; });"))
                                     .toArray();
        ASSERT_EQ(words.size(), 7);
        auto left = [&](int index) { return words.at(index).toArray().at(0).toDouble(); };
        auto right = [&](int index) { return words.at(index).toArray().at(1).toDouble(); };
        if (width == 1400) {
            EXPECT_GT(left(0), right(1) - 1);
            EXPECT_LT(right(4), left(5) + 1) << "New York";
            // The full stop ends the line at its left.
            const QJsonArray last = browser.run(edges.arg(QStringLiteral("document.querySelectorAll('#view-transcript .passage')[0].querySelectorAll('.word')[6].firstChild"))).toArray();
            ASSERT_EQ(last.size(), 4);
            EXPECT_LE(last.at(3).toArray().at(1).toDouble(), last.at(2).toArray().at(0).toDouble() + 1);
        }
        // The English passage: left to right, its override only in its own word.
        EXPECT_EQ(browser.run(QStringLiteral("return getComputedStyle(document.querySelectorAll('#view-transcript .passage')[1]).direction;")).toString().toStdString(),
                  "ltr");
        const QJsonArray and_ = browser.run(edges.arg(QStringLiteral("document.querySelectorAll('#view-transcript .passage')[1].querySelectorAll('.word')[1].firstChild"))).toArray();
        ASSERT_EQ(and_.size(), 3);
        EXPECT_LT(and_.at(0).toArray().at(0).toDouble(), and_.at(2).toArray().at(0).toDouble()) << "\"and\" is mirrored";
        EXPECT_TRUE(browser.run(QStringLiteral("var w = document.querySelectorAll('#view-transcript .passage')[1].querySelectorAll('.word');"
                                               "for (var i = 1; i < w.length; i++) if (w[i].getBoundingClientRect().left <= w[i - 1].getBoundingClientRect().left) return false;"
                                               "return true;"))
                        .toBool());

        browser.run(QStringLiteral("switchView('notes'); return true;"));
        for (const char* block : {"#view-notes h1", "#view-notes .notes-content > p, #view-notes .notes-content > .passage-wrap > p", "#view-notes li",
                                  "#view-notes td", "#view-notes .user-note-text", "#view-notes .margin-note"})
            EXPECT_EQ(browser.run(direction.arg(QLatin1String(block))).toString().toStdString(), "rtl") << block;
        // The list's bullets stand on the right, in its indent.
        EXPECT_TRUE(browser.run(QStringLiteral("var u = getComputedStyle(document.querySelector('#view-notes ul'));"
                                               "return parseFloat(u.paddingRight) > 10 && parseFloat(u.paddingLeft) === 0;"))
                        .toBool());
        // The disclaimer stays English, left to right.
        EXPECT_EQ(browser.run(direction.arg(QStringLiteral(".notes-disclaimer p"))).toString().toStdString(), "ltr");
    }
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

// The player of a one-hour lecture in a phone-width window with the largest
// type: a seek bar a reader can use, and every control inside the window,
// none over another.
TEST_F(ExportPageBrowserTest, ThePlayerKeepsAUsableSeekBarInsideTheWindow)
{
    const QString page = exportFixture(QStringLiteral("Player"), true, false);
    openPage(page);
    playableAudio(page);
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return getComputedStyle(document.getElementById('ap')).display === 'flex'"
                                               " && document.getElementById('veAudio').readyState >= 1;")))
        << browser.lastValue();
    const QString faults = QStringLiteral(R"(
        document.getElementById('apCur').textContent = '1:00:00';
        document.getElementById('apDur').textContent = '1:00:00';
        var rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
        var width = document.documentElement.clientWidth, height = window.innerHeight;
        var found = [];
        var player = document.getElementById('ap').getBoundingClientRect();
        if (player.left < -0.5 || player.right > width + 0.5 || player.top < -0.5 || Math.abs(player.bottom - height) > 0.5) found.push('the player lies outside');
        var boxes = [];
        Array.prototype.forEach.call(document.getElementById('ap').children, function (e) {
          var r = e.getBoundingClientRect();
          if (r.width === 0 && r.height === 0) return;
          if (r.left < -0.5 || r.right > width + 0.5 || r.top < player.top - 0.5 || r.bottom > height + 0.5) found.push(e.id + ' at ' + Math.round(r.left) + '..' + Math.round(r.right));
          boxes.forEach(function (b) { if (r.left < b.r.right - 0.5 && b.r.left < r.right - 0.5 && r.top < b.r.bottom - 0.5 && b.r.top < r.bottom - 0.5) found.push(e.id + ' over ' + b.id); });
          boxes.push({ id: e.id, r: r });
        });
        var bar = document.getElementById('apBar').getBoundingClientRect().width;
        if (bar < 5 * rem) found.push('the seek bar is ' + Math.round(bar) + ' px');
        return found.join('; ');)");
    for (const int width : {320, 390, 600, 1400}) {
        browser.setWindowWidth(width);
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === %1;").arg(width))) << browser.lastValue();
        for (const int fontSize : {14, 17, 22, 28}) {
            SCOPED_TRACE(testing::Message() << width << " px wide, " << fontSize << " px type");
            browser.run(QStringLiteral("var s = document.getElementById('fontSize'); s.value = %1; s.dispatchEvent(new Event('input')); return true;").arg(fontSize));
            EXPECT_EQ(browser.run(faults).toString().toStdString(), "");
        }
    }
    // The seek bar still seeks.
    browser.setWindowWidth(320);
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === 320;"))) << browser.lastValue();
    browser.run(QStringLiteral("var bar = document.getElementById('apBar'); var r = bar.getBoundingClientRect();"
                               "bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.left + r.width / 2, clientY: r.top + 1 })); return true;"));
    EXPECT_TRUE(browser.waitFor(QStringLiteral("var a = document.getElementById('veAudio'); return a.duration > 0 && Math.abs(a.currentTime - a.duration / 2) < 0.5;")))
        << browser.lastValue();
}

namespace {

// The page of a lecture written by the page assembly alone, with its
// stylesheet and, for each named screenshot, a picture of its own.
QString writePage(const QString& name, const Lecture& lecture, const QList<ExportManager::ExportEntry>& entries,
                  const std::optional<QString>& notesHTML)
{
    const QString folder = QDir::homePath() + QStringLiteral("/pages/") + name;
    QDir().mkpath(folder + QStringLiteral("/images"));
    int seed = 1;
    for (const ExportManager::ExportEntry& entry : entries) {
        if (entry.kind.kind == ExportManager::ExportEntryKind::Kind::screenshot)
            test::DrawnPictures::photograph(QSize(320, 180), seed++).save(folder + QStringLiteral("/images/") + entry.kind.text);
    }
    QFile page(folder + QStringLiteral("/index.html"));
    EXPECT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(ExportManager::buildPage(lecture, entries, std::nullopt, {}, notesHTML).toUtf8());
    QFile styles(folder + QStringLiteral("/styles.css"));
    EXPECT_TRUE(styles.open(QIODevice::WriteOnly));
    styles.write(ExportManager::stylesheetText().toUtf8());
    return page.fileName();
}

// Every field of outside text holds the same text: the title, the channel,
// the source address and the model name, or (without channel and address)
// the file name; a passage without words, one word of a passage among
// English words, callouts and margin notes of both views, and the notes'
// heading, paragraph, list item and table cells.
QString writeOutsideTextPage(const QString& name, const QString& text, bool fileNameOnly)
{
    const std::optional<QString> file = fileNameOnly ? std::optional<QString>(QStringLiteral("/videos/") + text) : std::nullopt;
    const std::optional<QString> address = fileNameOnly ? std::nullopt : std::optional<QString>(QStringLiteral("https://example.org/watch?v=") + text);
    Lecture lecture(text, file, address);
    lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    if (fileNameOnly)
        return writePage(name, lecture, {}, std::nullopt);
    lecture.setChannelName(text);
    lecture.setConsolidatedWithModelID(QStringLiteral("ollama/") + text);
    const QStringList words{QStringLiteral("Lead"), text, QStringLiteral("and"), QStringLiteral("more"), QStringLiteral("words.")};
    lecture.setMarginNotesData(encode(QList<MarginNote>{MarginNote::make(2.0, QStringLiteral("Lead"), text, MarginNote::Side::right),
                                                        MarginNote::make(2.0, QStringLiteral("more"), text, MarginNote::Side::left)}));
    const QList<ExportManager::ExportEntry> entries{
        {0.0, ExportManager::ExportEntryKind::passage(text, {})},
        {1.0, ExportManager::ExportEntryKind::note(text)},
        {2.0, ExportManager::ExportEntryKind::passage(words.join(u' '), timedWords(words, 2.0))},
    };
    const QString notes = QStringLiteral("# %1\n\n%1\n\n- %1\n\n| %1 | %1 |\n|---|---|\n| %1 | %1 |").arg(text);
    const QString notesHTML = ExportManager::notesBodyHTML(notes, {UserNote::make(0, text)}, {MarginNote::make(1, text, text, MarginNote::Side::left)}, {});
    return writePage(name, lecture, entries, notesHTML);
}

// Where each character of the page that is not the outside text lies, as
// [character, left, top]: the outside text is written in Greek or Hebrew
// letters, which the page itself never uses.
const char* const pageCharacters = R"(
    var outside = /[\u0370-\u03FF\u0590-\u05FF\u202A-\u202E\u2066-\u2069]/;
    var found = [];
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    var range = document.createRange();
    while (walker.nextNode()) {
      var node = walker.currentNode;
      if (node.parentElement.closest('script')) continue;
      for (var i = 0; i < node.data.length; i++) {
        if (outside.test(node.data[i])) continue;
        range.setStart(node, i); range.setEnd(node, i + 1);
        var box = range.getBoundingClientRect();
        if (box.width === 0 && box.height === 0) continue;
        found.push([node.data[i], box.left + window.scrollX, box.top + window.scrollY]);
      }
    }
    return JSON.stringify(found);)";

} // namespace

// No outside text turns the page's own words around or moves them: with any
// embedding, override or isolate mark in it, opened and never closed, or a
// closing mark followed by an override, every character of the page and of
// the English words beside it lies where it lies when the text holds no mark.
TEST_F(ExportPageBrowserTest, OutsideTextKeepsItsDirectionMarksToItself)
{
    const QString greek[] = {QStringLiteral("\u03B1\u03B2\u03B3"), QStringLiteral("\u03B4\u03B5\u03B6")};
    const QString hebrew[] = {QStringLiteral("\u05D0\u05D1\u05D2"), QStringLiteral("\u05D3\u05D4\u05D5")};
    struct Variant
    {
        QString text;
        QString plain;
    };
    QList<Variant> variants;
    for (const QString* letters : {greek, hebrew}) {
        for (const char16_t mark : {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'})
            variants.append({letters[0] + QChar(mark) + letters[1], letters[0] + letters[1]});
        // A closing mark would end an isolation around the text, and the override after it reach the page.
        const QChar override_ = letters == greek ? QChar(0x202E) : QChar(0x202D);
        for (const char16_t mark : {u'\u202C', u'\u2069'})
            variants.append({letters[0] + QChar(mark) + override_ + letters[1], letters[0] + letters[1]});
    }
    // The page's characters in both views, and the file name's line.
    auto characters = [&](const QString& name, const QString& text) {
        QJsonArray all;
        openPage(writeOutsideTextPage(name, text, false));
        EXPECT_EQ(browser.run(QStringLiteral("return document.querySelectorAll('a.source-link').length;")).toInt(), 1);
        for (const char* view : {"transcript", "notes"}) {
            browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
            for (const QJsonValue& value : QJsonDocument::fromJson(browser.run(QLatin1String(pageCharacters)).toString().toUtf8()).array())
                all.append(value);
        }
        openPage(writeOutsideTextPage(name + QStringLiteral("-file"), text, true));
        EXPECT_TRUE(browser.run(QStringLiteral("return document.querySelector('.source-attribution').textContent.length > 0;")).toBool());
        for (const QJsonValue& value : QJsonDocument::fromJson(browser.run(QLatin1String(pageCharacters)).toString().toUtf8()).array())
            all.append(value);
        return all;
    };
    std::map<QString, QJsonArray> plainPages;
    for (qsizetype index = 0; index < variants.size(); ++index) {
        const Variant& variant = variants.at(index);
        QString described;
        for (const QChar character : variant.text)
            described += character.unicode() >= 0x2000 ? QStringLiteral(" U+%1 ").arg(character.unicode(), 4, 16, QChar(u'0')).toUpper() : QString(character);
        SCOPED_TRACE(described.toStdString());
        if (!plainPages.contains(variant.plain))
            plainPages[variant.plain] = characters(QStringLiteral("plain-%1").arg(plainPages.size()), variant.plain);
        const QJsonArray& expected = plainPages[variant.plain];
        const QJsonArray marked = characters(QStringLiteral("marked-%1").arg(index), variant.text);
        ASSERT_EQ(marked.size(), expected.size());
        int moved = 0;
        for (qsizetype at = 0; at < marked.size(); ++at) {
            const QJsonArray a = marked.at(at).toArray();
            const QJsonArray b = expected.at(at).toArray();
            // A glyph's advance may differ by a fraction where the text's own runs split.
            if (a.at(0) != b.at(0) || std::abs(a.at(1).toDouble() - b.at(1).toDouble()) > 2 || std::abs(a.at(2).toDouble() - b.at(2).toDouble()) > 2) {
                if (++moved <= 3) {
                    ADD_FAILURE() << "\"" << a.at(0).toString().toStdString() << "\" at " << a.at(1).toDouble() << "," << a.at(2).toDouble() << ", without the mark \""
                                  << b.at(0).toString().toStdString() << "\" at " << b.at(1).toDouble() << "," << b.at(2).toDouble();
                }
            }
        }
        EXPECT_EQ(moved, 0);
    }
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

namespace {

// Each line as "passage number:top:left:width", in order: the lines drawn,
// and the lines the boxes of the anchors and their notes call for now.
const char* const connectorLinesDrawn = R"(
        var wraps = Array.prototype.slice.call(document.querySelectorAll('.passage-wrap'));
        return Array.prototype.map.call(document.querySelectorAll('.margin-connector'), function (line) {
          return wraps.indexOf(line.parentNode) + ':' + line.style.top + ':' + line.style.left + ':' + line.style.width;
        }).sort().join(' ');)";
const char* const connectorLinesExpected = R"(
        var wraps = Array.prototype.slice.call(document.querySelectorAll('.passage-wrap'));
        var lines = [];
        document.querySelectorAll('.margin-anchor[data-note]').forEach(function (anchor) {
          var wrap = anchor.closest('.passage-wrap');
          var note = wrap.querySelector('aside.margin-note[data-note="' + anchor.getAttribute('data-note') + '"]');
          var column = note.parentNode;
          if (getComputedStyle(column).position !== 'absolute' || wrap.offsetParent === null) return;
          var base = wrap.getBoundingClientRect(), a = anchor.getBoundingClientRect(), n = note.getBoundingClientRect();
          var y = a.bottom - base.top;
          if (a.bottom < n.top || a.bottom > n.bottom) y = (n.top + n.bottom) / 2 - base.top;
          var start, end;
          if (column.classList.contains('margin-notes--right') && !wrap.closest('#view-notes')) { start = a.right - base.left; end = n.left - base.left; }
          else { start = n.right - base.left; end = a.left - base.left; }
          if (end <= start + 4) return;
          lines.push(wraps.indexOf(wrap) + ':' + Math.round(y) + 'px:' + Math.round(start) + 'px:' + Math.round(end - start) + 'px');
        });
        return lines.sort().join(' ');)";

// Twelve passages and six notes paragraphs, each with a margin note, on
// alternate sides.
QString writeConnectorsPage()
{
    Lecture lecture(QStringLiteral("Connectors"), std::nullopt, std::nullopt);
    lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    QList<ExportManager::ExportEntry> entries;
    QList<MarginNote> margins;
    QString notes;
    QList<MarginNote> notesMargins;
    for (int index = 0; index < 12; ++index) {
        const QStringList words{"Every", "cell", "has", "a", "membrane", "that", "keeps", "its", "gradient", "steady."};
        entries.append({index * 10.0, ExportManager::ExportEntryKind::passage(words.join(u' '), timedWords(words, index * 10.0))});
        margins.append(MarginNote::make(index * 10.0, words.at(index % 8 + 1), QStringLiteral("Note %1 on the membrane").arg(index),
                                        index % 2 == 0 ? MarginNote::Side::right : MarginNote::Side::left));
        if (index < 6) {
            notes += QStringLiteral("The membrane keeps a gradient, paragraph %1.\n\n").arg(index);
            notesMargins.append(MarginNote::make(index, QStringLiteral("gradient"), QStringLiteral("Notes margin %1").arg(index),
                                                 index % 2 == 0 ? MarginNote::Side::right : MarginNote::Side::left));
        }
    }
    lecture.setMarginNotesData(encode(margins));
    return writePage(QStringLiteral("connectors"), lecture, entries, ExportManager::notesBodyHTML(notes, {}, notesMargins, {}));
}

} // namespace

// The connector lines are drawn after one layout of the page, however many
// there are, and each lies where the anchor and its note are: from the
// boxes read one line at a time, as the lines were drawn before.
TEST_F(ExportPageBrowserTest, ConnectorLinesAreDrawnAfterOneLayoutWhereTheirBoxesAre)
{
    openPage(writeConnectorsPage());
    ASSERT_EQ(browser.run(QStringLiteral("return window.innerWidth;")).toInt(), 1400);
    const QString drawn = QLatin1String(connectorLinesDrawn);
    const QString expected = QLatin1String(connectorLinesExpected);
    auto layoutCount = [&] {
        const QJsonArray metrics = browser.devTools(QStringLiteral("Performance.getMetrics")).value(QStringLiteral("value")).toObject().value(QStringLiteral("metrics")).toArray();
        for (const QJsonValue& metric : metrics) {
            if (metric.toObject().value(QStringLiteral("name")).toString() == QLatin1String("LayoutCount"))
                return metric.toObject().value(QStringLiteral("value")).toDouble();
        }
        ADD_FAILURE() << "no layout count";
        return 0.0;
    };
    browser.devTools(QStringLiteral("Performance.enable"));
    for (const auto& [view, count] : {std::pair{"transcript", 12}, std::pair{"notes", 6}}) {
        SCOPED_TRACE(view);
        browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return document.querySelectorAll('.margin-connector').length === %1;").arg(count))) << browser.lastValue();
        // A type size step moves every box; the lines are drawn again. The
        // layouts the step takes with the drawing, against those it takes
        // alone.
        const QString step = QStringLiteral("document.documentElement.style.setProperty('--fs-base', '%1'); %2 document.body.offsetHeight; return true;");
        for (const char* size : {"18px", "15px"}) {
            SCOPED_TRACE(size);
            browser.run(step.arg(QLatin1String(size), QString()));
            browser.run(step.arg(QStringLiteral("17px"), QStringLiteral("drawConnectors();")));
            double before = layoutCount();
            browser.run(step.arg(QLatin1String(size), QString()));
            const double stepAlone = layoutCount() - before;
            browser.run(step.arg(QStringLiteral("17px"), QStringLiteral("drawConnectors();")));
            before = layoutCount();
            browser.run(step.arg(QLatin1String(size), QStringLiteral("drawConnectors();")));
            // One more for the lines, and leeway for frames of the browser's
            // own between the counts; a layout per line is a dozen.
            EXPECT_LE(layoutCount() - before, stepAlone + 3) << stepAlone << " layouts alone";
            const QString lines = browser.run(drawn).toString();
            EXPECT_EQ(lines.split(u' ').size(), count) << lines.toStdString();
            EXPECT_EQ(lines.toStdString(), browser.run(expected).toString().toStdString());
        }
    }
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

namespace {

// A transcript with a chip and a callout, three screenshots, and notes that
// run on long after them.
QString writeLongNotesPage()
{
    Lecture lecture(QStringLiteral("Long notes"), std::nullopt, std::nullopt);
    lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    const QList<ExportManager::ExportEntry> entries{
        {0.0, ExportManager::ExportEntryKind::passage(QStringLiteral("Every cell has a membrane."), {})},
        {1.0, ExportManager::ExportEntryKind::screenshot(QStringLiteral("0001_001.00.jpg"))},
        {2.0, ExportManager::ExportEntryKind::note(QStringLiteral("Ask about the pump"))},
        {3.0, ExportManager::ExportEntryKind::screenshot(QStringLiteral("0002_003.00.jpg"))},
        {4.0, ExportManager::ExportEntryKind::screenshot(QStringLiteral("0003_004.00.jpg"))},
    };
    QString notes;
    for (int index = 0; index < 30; ++index)
        notes += QStringLiteral("Paragraph %1: the membrane keeps a gradient of ions across it, and the pump spends energy to hold that gradient "
                                "steady while the cell goes on with its work.\n\n")
                     .arg(index);
    return writePage(QStringLiteral("long-notes"), lecture, entries,
                     ExportManager::notesBodyHTML(notes, {UserNote::make(0, QStringLiteral("A callout between paragraphs"))}, {}, {}));
}

} // namespace

// On paper: none of the reader's controls; chips and callouts in their
// print colours; the notes beside the screenshots while they last, and the
// page's whole width after them.
TEST_F(ExportPageBrowserTest, PrintLeavesOutTheControlsAndTheNotesTakeTheWidthAfterTheScreenshots)
{
    openPage(writeLongNotesPage());
    // About the width of a Letter or A4 page between its margins.
    browser.setWindowWidth(800);
    ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === 800;"))) << browser.lastValue();
    for (const char* view : {"transcript", "notes"}) {
        browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
        ASSERT_TRUE(browser.waitFor(QStringLiteral("var images = document.querySelectorAll('#view-%1 img[src^=\"images/\"]');"
                                                   "return Array.prototype.every.call(images, function (i) { i.scrollIntoView(); return i.complete && i.naturalWidth > 0; });")
                                        .arg(QLatin1String(view))))
            << browser.lastValue();
    }
    browser.emulatePrint(true);
    const QString printed = QStringLiteral("var e = document.querySelector('%1'); return !e ? 'missing' : e.getClientRects().length > 0 ? 'printed' : 'not printed';");
    const QString background = QStringLiteral("return getComputedStyle(document.querySelector('%1')).backgroundColor;");
    for (const char* view : {"transcript", "notes"}) {
        SCOPED_TRACE(view);
        browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
        for (const char* control : {".controls-dock", ".theme-btn", "#fontSize", ".view-toggle-bar", ".view-toggle-btn"})
            EXPECT_EQ(browser.run(printed.arg(QLatin1String(control))).toString().toStdString(), "not printed") << control;
        const QString callout = QStringLiteral("#view-%1 .user-note").arg(QLatin1String(view));
        EXPECT_EQ(browser.run(printed.arg(callout)).toString().toStdString(), "printed");
        EXPECT_EQ(browser.run(background.arg(callout)).toString().toStdString(), "rgb(247, 246, 243)");
    }
    browser.run(QStringLiteral("switchView('transcript'); return true;"));
    EXPECT_EQ(browser.run(printed.arg(QStringLiteral(".passage .ts-chip"))).toString().toStdString(), "printed");
    EXPECT_EQ(browser.run(background.arg(QStringLiteral(".passage .ts-chip"))).toString().toStdString(), "rgb(240, 239, 236)");

    browser.run(QStringLiteral("switchView('notes'); return true;"));
    const QJsonObject boxes = browser.run(QStringLiteral(R"(
        var textRight = function (e) { var r = document.createRange(); r.selectNodeContents(e); var right = 0;
          Array.prototype.forEach.call(r.getClientRects(), function (b) { right = Math.max(right, b.right); }); return right; };
        var bar = document.querySelector('.notes-sidebar').getBoundingClientRect();
        var paragraphs = document.querySelectorAll('#view-notes .notes-content > p');
        var last = paragraphs[paragraphs.length - 1];
        var callout = document.querySelector('#view-notes .user-note').getBoundingClientRect();
        return { barLeft: bar.left, barBottom: bar.bottom, firstTop: paragraphs[0].getBoundingClientRect().top, firstRight: textRight(paragraphs[0]),
                 lastTop: last.getBoundingClientRect().top, lastRight: textRight(last), calloutRight: callout.right, calloutTop: callout.top,
                 contentRight: document.querySelector('#view-notes .notes-content').getBoundingClientRect().right };)")).toObject();
    const std::string described = QJsonDocument(boxes).toJson(QJsonDocument::Compact).toStdString();
    auto at = [&](const char* name) { return boxes.value(QLatin1String(name)).toDouble(); };
    // Beside the screenshots the notes keep clear of them.
    EXPECT_LT(at("firstTop"), at("barBottom")) << described;
    EXPECT_LE(at("firstRight"), at("barLeft") + 0.5) << described;
    EXPECT_LE(at("calloutRight"), at("barLeft") + 0.5) << described;
    EXPECT_LT(at("calloutTop"), at("barBottom")) << described << " (the callout waits below the screenshots)";
    // After them the notes run across the page.
    EXPECT_GT(at("lastTop"), at("barBottom")) << described;
    EXPECT_GT(at("lastRight"), at("barLeft") + 100) << described;
    browser.emulatePrint(false);

    const QByteArray pdf = browser.printToPDF();
    EXPECT_TRUE(pdf.startsWith("%PDF"));
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

// On paper margin notes stand below their passage, each aligned to the
// start of its own direction: right-to-left notes to the right.
TEST_F(ExportPageBrowserTest, RightToLeftMarginNotesPrintAlignedToTheRight)
{
    openPage(exportRightToLeftFixture());
    browser.emulatePrint(true);
    const QString alignment = QStringLiteral(R"(
        var found = [];
        document.querySelectorAll('#view-%1 .margin-note').forEach(function (note) {
          var style = getComputedStyle(note); var box = note.getBoundingClientRect();
          var r = document.createRange(); r.selectNodeContents(note); var text = r.getBoundingClientRect();
          var contentLeft = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
          var contentRight = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
          found.push(style.direction + (Math.abs(text.right - contentRight) <= 1.5 ? ' right' : Math.abs(text.left - contentLeft) <= 1.5 ? ' left' : ' neither'));
        });
        return found.join(',');)");
    for (const char* view : {"transcript", "notes"}) {
        browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
        EXPECT_EQ(browser.run(alignment.arg(QLatin1String(view))).toString().toStdString(), "rtl right") << view;
    }
    browser.emulatePrint(false);
}

namespace {

// Whether the page gives each picture its pixel size, as an export does, or
// leaves it to the picture, as the pages of earlier exports did.
enum class PictureSizes { written, unknown };

// The page of a one-hour lecture: 1,000 passages with 80 presenter shots
// among them, margin notes on the passages beside each shot, and long notes
// that open with a margin note on their first paragraph and hold a table of
// seven columns among the first paragraphs, beside the screenshots.
QString writeOneHourPage(const QString& name, PictureSizes sizes)
{
    Lecture lecture(QStringLiteral("One hour"), std::nullopt, std::nullopt);
    lecture.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    const QStringList vocabulary{"the", "cell", "membrane", "divides", "energy", "protein", "and", "of", "mitochondria", "transport",
                                 "gradient", "which", "we", "observe", "in", "this", "experiment", "results", "show", "that"};
    QList<ExportManager::ExportEntry> entries;
    QList<MarginNote> transcriptMargins;
    int shots = 0;
    for (int passage = 0; passage < 1000; ++passage) {
        // Passages of three or four lines; those beside a shot shorter than
        // it on paper, their fourth word "pump" and their twenty-eighth
        // "ions" (late on their third line, which a grown shot narrows).
        const bool besideShot = passage % 12 == 5 && shots < 80;
        QStringList texts;
        for (int index = 0; index < (besideShot ? 29 : 36); ++index)
            texts.append(index == 3 ? QStringLiteral("pump") : index == 27 ? QStringLiteral("ions") : vocabulary.at((passage * 7 + index * 3) % vocabulary.size()));
        const double start = passage * 3.6;
        if (besideShot) {
            entries.append({start - 0.5, ExportManager::ExportEntryKind::screenshot(QStringLiteral("%1.jpg").arg(++shots, 4, 10, QChar(u'0')),
                                                                                    sizes == PictureSizes::written ? QSize(320, 180) : QSize())});
            transcriptMargins.append(MarginNote::make(start, QStringLiteral("pump"), QStringLiteral("Beside shot %1").arg(shots), MarginNote::Side::left));
            transcriptMargins.append(MarginNote::make(start, QStringLiteral("ions"), QStringLiteral("Ions %1").arg(shots), MarginNote::Side::right));
        }
        entries.append({start, ExportManager::ExportEntryKind::passage(texts.join(u' ') + u'.', {})});
    }
    lecture.setMarginNotesData(encode(transcriptMargins));
    QString notes = QStringLiteral("# Cells over one hour\n\n");
    QList<MarginNote> margins;
    for (int paragraph = 1; paragraph < 160; ++paragraph) {
        if (paragraph == 3) {
            notes += QStringLiteral("| Organelle | Membrane | Role | Energy | Size | Count | Found in |\n|---|---|---|---|---|---|---|\n");
            for (int row = 0; row < 6; ++row)
                notes += QStringLiteral("| Mitochondrion %1 | Double | Respiration | ATP | 1 µm | 1,000 | Every eukaryote |\n").arg(row);
            notes += u'\n';
            margins.append(MarginNote::make(paragraph, QStringLiteral("Respiration"), QStringLiteral("The table's own note"), MarginNote::Side::left));
            continue;
        }
        notes += QStringLiteral("Paragraph %1: the membrane keeps a gradient of ions across it, and the pump spends energy to hold that gradient "
                                "steady while the cell goes on with its work of building proteins.\n\n")
                     .arg(paragraph);
        if (paragraph % 3 == 1)
            margins.append(MarginNote::make(paragraph, QStringLiteral("gradient"),
                                            QStringLiteral("Margin note %1: the gradient is what the pump keeps, and it costs the cell energy").arg(paragraph),
                                            paragraph % 2 == 0 ? MarginNote::Side::right : MarginNote::Side::left));
    }
    return writePage(name, lecture, entries, ExportManager::notesBodyHTML(notes, {}, margins, {}));
}

// One printed page of a PDF as the browser writes it: whether it shows any
// text, and how many of the fixture's 320 x 180 screenshots it draws.
struct PrintedPage
{
    bool text = false;
    int screenshots = 0;
};

// The pages of the browser's PDF in order, read from its page tree and each
// page's compressed drawing.
QList<PrintedPage> printedPages(const QByteArray& pdf)
{
    std::map<int, QByteArray> objects;
    static const QRegularExpression objectStart(QStringLiteral("(?:^|\\n)(\\d+) 0 obj\\n"));
    for (QRegularExpressionMatchIterator found = objectStart.globalMatch(QString::fromLatin1(pdf)); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        const qsizetype begin = match.capturedEnd();
        objects[match.captured(1).toInt()] = pdf.mid(begin, pdf.indexOf("endobj", begin) - begin);
    }
    auto references = [](const QByteArray& text) {
        QList<int> numbers;
        static const QRegularExpression reference(QStringLiteral("(\\d+) 0 R"));
        for (QRegularExpressionMatchIterator found = reference.globalMatch(QString::fromLatin1(text)); found.hasNext();)
            numbers.append(found.next().captured(1).toInt());
        return numbers;
    };
    std::function<QList<int>(int)> pagesUnder = [&](int number) {
        const QByteArray& object = objects[number];
        if (!object.contains("/Type /Pages"))
            return QList<int>{number};
        const qsizetype kids = object.indexOf("/Kids [");
        QList<int> pages;
        for (const int kid : references(object.mid(kids, object.indexOf(']', kids) - kids)))
            pages.append(pagesUnder(kid));
        return pages;
    };
    int root = -1;
    for (const auto& [number, object] : objects) {
        if (object.contains("/Type /Pages") && !object.contains("/Parent"))
            root = number;
    }
    if (root < 0)
        return {};
    QList<PrintedPage> pages;
    static const QRegularExpression contentsReference(QStringLiteral("/Contents (\\d+) 0 R"));
    static const QRegularExpression xObject(QStringLiteral("/(X\\d+) (\\d+) 0 R"));
    static const QRegularExpression drawn(QStringLiteral("/(X\\d+) Do\\b"));
    static const QRegularExpression textShown(QStringLiteral("T[jJ]\\b"));
    for (const int number : pagesUnder(root)) {
        const QString page = QString::fromLatin1(objects[number]);
        const QByteArray& contents = objects[contentsReference.match(page).captured(1).toInt()];
        const qsizetype begin = contents.indexOf("stream\n") + 7;
        QByteArray compressed = contents.mid(begin, contents.lastIndexOf("endstream") - begin);
        // A length to start from, as the decompression expects before the data.
        const quint32 guess = quint32(compressed.size()) * 8;
        compressed.prepend(QByteArray(1, char(guess >> 24)) + char(guess >> 16) + char(guess >> 8) + char(guess));
        const QString drawing = QString::fromLatin1(qUncompress(compressed));
        std::map<QString, int> names;
        for (QRegularExpressionMatchIterator found = xObject.globalMatch(page); found.hasNext();) {
            const QRegularExpressionMatch match = found.next();
            names[match.captured(1)] = match.captured(2).toInt();
        }
        PrintedPage printed;
        printed.text = textShown.match(drawing).hasMatch();
        for (QRegularExpressionMatchIterator found = drawn.globalMatch(drawing); found.hasNext();) {
            const QByteArray& object = objects[names[found.next().captured(1)]];
            if (object.contains("/Subtype /Image\n/Width 320\n/Height 180\n"))
                ++printed.screenshots;
        }
        pages.append(printed);
    }
    return pages;
}

// How far each margin note column and table of a view stands below what
// comes before it, against the room it may take, on the page laid out for
// print: "" when nothing waits.
const char* const waitingNotes = R"(
    var view = document.getElementById('view-%1');
    var bar = view.querySelector('.notes-sidebar');
    var barBox = bar ? bar.getBoundingClientRect() : null;
    var barMargin = bar ? parseFloat(getComputedStyle(bar).marginLeft) : 0;
    var faults = [];
    var checked = 0;
    view.querySelectorAll('.margin-notes, .notes-content table').forEach(function (box) {
      var before = box.previousElementSibling || box.parentElement.previousElementSibling;
      if (!before || before.getClientRects().length === 0) return;
      var r = box.getBoundingClientRect();
      var gap = r.top - before.getBoundingClientRect().bottom;
      var room = Math.max(parseFloat(getComputedStyle(before).marginBottom), parseFloat(getComputedStyle(box).marginTop), 10) + 2;
      var name = (box.tagName === 'TABLE' ? 'table' : 'margin notes') + ' ' + checked;
      checked++;
      if (gap > room) faults.push(name + ' is ' + Math.round(gap) + ' px below what comes before it');
      if (barBox && r.top < barBox.bottom) {
        var free = barBox.left - barMargin;
        if (r.right > free + 0.5) faults.push(name + ' reaches ' + Math.round(r.right - free) + ' px under the screenshots');
        // A note column takes the whole width beside the screenshots.
        if (box.tagName !== 'TABLE' && r.right < free - 1) faults.push(name + ' leaves ' + Math.round(free - r.right) + ' px beside the screenshots');
      }
    });
    return checked === 0 ? 'nothing checked' : faults.slice(0, 5).join('; ') + (faults.length > 5 ? ' (' + faults.length + ' in all)' : '');)";

} // namespace

// The one-hour page's notes printed beside their screenshots: at the
// page's smallest and largest common type sizes, on Letter and A4, from
// either theme, no page holds only screenshots while notes wait for them
// to end; margin notes take the width beside the screenshots and the wide
// table narrows beside them. In the transcript a passage's margin notes
// follow it beside a presenter shot.
TEST_F(ExportPageBrowserTest, PrintedNotesNeverWaitForTheScreenshots)
{
    openPage(writeOneHourPage(QStringLiteral("one-hour-print"), PictureSizes::written));
    browser.run(QStringLiteral("switchView('notes'); return true;"));
    for (const int fontSize : {17, 28}) {
        browser.run(QStringLiteral("var s = document.getElementById('fontSize'); s.value = %1; s.dispatchEvent(new Event('input')); return true;").arg(fontSize));
        // Laid out as on a Letter page between WebDriver's 1 cm margins.
        browser.setWindowWidth(740);
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === 740;"))) << browser.lastValue();
        browser.emulatePrint(true);
        for (const char* view : {"notes", "transcript"}) {
            browser.run(QStringLiteral("switchView('%1'); return true;").arg(QLatin1String(view)));
            EXPECT_EQ(browser.run(QString::fromLatin1(waitingNotes).arg(QLatin1String(view))).toString().toStdString(), "")
                << fontSize << " px type, " << view << " view";
        }
        browser.emulatePrint(false);
        browser.run(QStringLiteral("switchView('notes'); return true;"));

        const std::pair<const char*, QJsonObject> papers[] = {
            {"Letter", {}}, {"A4", QJsonObject{{QStringLiteral("page"), QJsonObject{{QStringLiteral("width"), 21.0}, {QStringLiteral("height"), 29.7}}}}}};
        for (const auto& [paper, options] : papers) {
            for (const char* theme : {"light", "dark"}) {
                SCOPED_TRACE(testing::Message() << fontSize << " px type, " << paper << ", " << theme << " theme");
                browser.run(QStringLiteral("document.documentElement.setAttribute('data-theme', '%1'); return true;").arg(QLatin1String(theme)));
                const QList<PrintedPage> pages = printedPages(browser.printToPDF(options));
                QString described;
                int screenshots = 0;
                for (const PrintedPage& page : pages) {
                    described += QStringLiteral(" %1%2").arg(page.text ? "text" : "-").arg(page.screenshots ? QStringLiteral("+%1").arg(page.screenshots) : QString());
                    screenshots += page.screenshots;
                }
                ASSERT_GT(pages.size(), 10) << described.toStdString();
                EXPECT_EQ(screenshots, 80) << described.toStdString();
                // Pages of screenshots alone come only after the notes have
                // ended: none stands before the last page with text.
                qsizetype lastWithText = pages.size() - 1;
                while (lastWithText >= 0 && !pages.at(lastWithText).text)
                    --lastWithText;
                QStringList waiting;
                for (qsizetype index = 0; index < lastWithText; ++index) {
                    if (!pages.at(index).text)
                        waiting.append(QString::number(index + 1));
                }
                EXPECT_EQ(waiting.join(u' ').toStdString(), "") << "pages of screenshots alone before the notes go on, in:" << described.toStdString();
            }
        }
    }
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

namespace {

// True once the lines drawn are those the boxes call for, and there are some.
QString connectorLinesMatch()
{
    return QStringLiteral("var drawn = (function () { %1 })(); var expected = (function () { %2 })();"
                          "return drawn !== '' && drawn === expected ? true : 'drawn: ' + drawn.slice(0, 300) + ' expected: ' + expected.slice(0, 300);")
        .arg(QLatin1String(connectorLinesDrawn), QLatin1String(connectorLinesExpected));
}

// The last presenter shot of the transcript, far below the window's first
// screen: its height and whether its picture has loaded.
const char* const lastShot = R"(
    var figures = document.querySelectorAll('#view-transcript .shot--presenter');
    var figure = figures[figures.length - 1];
    var img = figure.querySelector('img');
    return { height: figure.getBoundingClientRect().height, loaded: img.complete && img.naturalWidth > 0 };)";

} // namespace

// A picture that loads only when it is scrolled to: with its size in the
// page it takes its room from the start, and where a page gives no size
// (pages of earlier exports) the connector lines follow the words that its
// growing moves.
TEST_F(ExportPageBrowserTest, ConnectorLinesFollowAPictureThatLoadsLate)
{
    for (const PictureSizes sizes : {PictureSizes::unknown, PictureSizes::written}) {
        const bool written = sizes == PictureSizes::written;
        SCOPED_TRACE(written ? "sizes written" : "sizes unknown");
        openPage(writeOneHourPage(written ? QStringLiteral("late-written") : QStringLiteral("late-unknown"), sizes));
        ASSERT_EQ(browser.run(QStringLiteral("return window.innerWidth;")).toInt(), 1400);
        ASSERT_TRUE(browser.waitFor(connectorLinesMatch())) << browser.lastValue();
        // The reader scrolls on long after the page has settled: its fonts
        // are in and the lines of its start are drawn.
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return document.fonts.status === 'loaded' && performance.now() > 1500;"))) << browser.lastValue();
        const QJsonObject before = browser.run(QLatin1String(lastShot)).toObject();
        ASSERT_FALSE(before.value(QStringLiteral("loaded")).toBool()) << "the picture loaded before it was scrolled to";
        const QString linesBefore = browser.run(QLatin1String(connectorLinesExpected)).toString();

        browser.run(QStringLiteral("var f = document.querySelectorAll('#view-transcript .shot--presenter'); f[f.length - 1].scrollIntoView({ block: 'center' }); return true;"));
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return (function () { %1 })().loaded;").arg(QLatin1String(lastShot)))) << browser.lastValue();
        const double grown = browser.run(QLatin1String(lastShot)).toObject().value(QStringLiteral("height")).toDouble() - before.value(QStringLiteral("height")).toDouble();
        if (written) {
            EXPECT_NEAR(grown, 0.0, 0.5) << "the figure changed its height as its picture loaded";
        } else {
            // The picture moved the words beside it, and with them the anchors.
            ASSERT_GT(grown, 50.0);
            ASSERT_NE(browser.run(QLatin1String(connectorLinesExpected)).toString().toStdString(), linesBefore.toStdString());
        }
        EXPECT_TRUE(browser.waitFor(connectorLinesMatch())) << browser.lastValue();
    }
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}

// The lines lie where their boxes are after every change of layout the
// reader makes: a type size step, a window resized, the other view shown,
// the other theme.
TEST_F(ExportPageBrowserTest, ConnectorLinesFollowEveryChangeOfLayout)
{
    openPage(writeOneHourPage(QStringLiteral("changes"), PictureSizes::unknown));
    ASSERT_TRUE(browser.waitFor(connectorLinesMatch())) << browser.lastValue();
    const std::pair<const char*, QString> changes[] = {
        {"type size step", QStringLiteral("var s = document.getElementById('fontSize'); s.value = 18; s.dispatchEvent(new Event('input')); return true;")},
        {"notes view", QStringLiteral("switchView('notes'); return true;")},
        {"type size step in the notes", QStringLiteral("var s = document.getElementById('fontSize'); s.value = 15; s.dispatchEvent(new Event('input')); return true;")},
        {"theme", QStringLiteral("toggleTheme(); return true;")},
        {"transcript view", QStringLiteral("switchView('transcript'); return true;")},
        {"theme again", QStringLiteral("toggleTheme(); return true;")},
    };
    for (const auto& [change, script] : changes) {
        SCOPED_TRACE(change);
        browser.run(script);
        EXPECT_TRUE(browser.waitFor(connectorLinesMatch())) << browser.lastValue();
    }
    for (const int width : {1700, 1330}) {
        SCOPED_TRACE(width);
        browser.setWindowWidth(width);
        ASSERT_TRUE(browser.waitFor(QStringLiteral("return window.innerWidth === %1;").arg(width))) << browser.lastValue();
        EXPECT_TRUE(browser.waitFor(connectorLinesMatch())) << browser.lastValue();
    }
    EXPECT_EQ(browser.run(QStringLiteral("return window.__errors.join('|');")).toString(), QString());
}
