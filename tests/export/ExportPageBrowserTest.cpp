// The exported page in a real browser: Debian's Chromium, headless, driven
// over WebDriver (chromedriver on loopback). The page comes from an export
// run over a small fixture with real audio, both kinds of screenshot, notes
// with a table and every kind of annotation.

#include "DrawnPictures.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"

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
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace vellumark;
using test::MediaFixtures;

namespace {

const QString hostileTitle = QStringLiteral("Cells <img src=x onerror=\"window.__pwned=1\"> & \"quotes\"");

// A WebDriver session with chromedriver on a free loopback port.
class Browser
{
public:
    ~Browser()
    {
        if (!m_session.isEmpty())
            call(QByteArrayLiteral("DELETE"), QStringLiteral("/session/") + m_session);
        if (m_driver.state() != QProcess::NotRunning) {
            m_driver.terminate();
            if (!m_driver.waitForFinished(5000))
                m_driver.kill();
            m_driver.waitForFinished(5000);
        }
    }

    // Extra arguments go to Chromium; a page-load strategy other than
    // "normal" lets a navigation return before the page's load event.
    bool start(const QString& profile, QString* failure, const QStringList& extraArguments = {},
               const QString& pageLoadStrategy = QStringLiteral("normal"))
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        m_driver.start(QStringLiteral("chromedriver"), {QStringLiteral("--port=%1").arg(m_port)});
        if (!m_driver.waitForStarted(10000)) {
            *failure = QStringLiteral("chromedriver did not start");
            return false;
        }
        // Wait for the driver to answer.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (call(QByteArrayLiteral("GET"), QStringLiteral("/status")).value(QStringLiteral("value")).toObject().value(QStringLiteral("ready")).toBool())
                break;
            QTest::qWait(50);
        }
        QJsonArray arguments{QStringLiteral("--headless=new"), QStringLiteral("--disable-gpu"), QStringLiteral("--window-size=1400,900"),
                             QStringLiteral("--autoplay-policy=no-user-gesture-required"), QStringLiteral("--mute-audio"),
                             QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--allow-file-access-from-files"),
                             // The browser stays on this machine: no services of its own, no proxy, and
                             // every name but loopback unknown, so the page's web fonts fail at once.
                             QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                             QStringLiteral("--disable-sync"), QStringLiteral("--no-first-run"), QStringLiteral("--disable-default-apps"),
                             QStringLiteral("--no-proxy-server"),
                             QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1")};
        if (geteuid() == 0)
            arguments.append(QStringLiteral("--no-sandbox"));
        for (const QString& argument : extraArguments)
            arguments.append(argument);
        const QJsonObject options{{QStringLiteral("binary"), QStringLiteral("/usr/bin/chromium")}, {QStringLiteral("args"), arguments}};
        const QJsonObject capabilities{{QStringLiteral("alwaysMatch"), QJsonObject{{QStringLiteral("goog:chromeOptions"), options},
                                                                                    {QStringLiteral("pageLoadStrategy"), pageLoadStrategy}}}};
        const QJsonObject answer = call(QByteArrayLiteral("POST"), QStringLiteral("/session"), QJsonObject{{QStringLiteral("capabilities"), capabilities}});
        m_session = answer.value(QStringLiteral("value")).toObject().value(QStringLiteral("sessionId")).toString();
        if (m_session.isEmpty())
            *failure = QString::fromUtf8(QJsonDocument(answer).toJson());
        return !m_session.isEmpty();
    }

    // Runs before any script of every page loaded afterwards.
    void addStartScript(const QString& source)
    {
        call(QByteArrayLiteral("POST"), path(QStringLiteral("/goog/cdp/execute")),
             QJsonObject{{QStringLiteral("cmd"), QStringLiteral("Page.addScriptToEvaluateOnNewDocument")},
                         {QStringLiteral("params"), QJsonObject{{QStringLiteral("source"), source}}}});
    }

    void open(const QString& file) { call(QByteArrayLiteral("POST"), path(QStringLiteral("/url")), QJsonObject{{QStringLiteral("url"), QUrl::fromLocalFile(file).toString()}}); }

    void setWindowWidth(int width)
    {
        call(QByteArrayLiteral("POST"), path(QStringLiteral("/window/rect")), QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), 900}});
    }

    QJsonValue run(const QString& script)
    {
        return call(QByteArrayLiteral("POST"), path(QStringLiteral("/execute/sync")), QJsonObject{{QStringLiteral("script"), script}, {QStringLiteral("args"), QJsonArray()}})
            .value(QStringLiteral("value"));
    }

    // Polls a script until it returns true; generous, the machine is shared.
    bool waitFor(const QString& script, int milliseconds = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            const QJsonValue value = run(script);
            if (value.toBool())
                return true;
            m_lastValue = value;
            QTest::qWait(50);
        }
        return false;
    }

    // What the last script that did not hold returned (the driver's error
    // when the page did not answer).
    std::string lastValue() const
    {
        return QJsonDocument(QJsonArray{m_lastValue}).toJson(QJsonDocument::Compact).toStdString();
    }

    // A real click through the browser's input pipeline on the element the
    // selector finds first.
    void click(const QString& selector)
    {
        // As a reader would: the element in the middle of the window, clear of the dock and the player.
        run(QStringLiteral("document.querySelector(%1).scrollIntoView({ block: 'center' }); return true;")
                .arg(QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
        const QJsonObject answer = call(QByteArrayLiteral("POST"), path(QStringLiteral("/element")),
                                        QJsonObject{{QStringLiteral("using"), QStringLiteral("css selector")}, {QStringLiteral("value"), selector}});
        const QString element = answer.value(QStringLiteral("value")).toObject().value(QStringLiteral("element-6066-11e4-a52e-4f735466cecf")).toString();
        ASSERT_FALSE(element.isEmpty()) << selector.toStdString() << " " << QJsonDocument(answer).toJson().toStdString();
        const QJsonObject clicked = call(QByteArrayLiteral("POST"), path(QStringLiteral("/element/%1/click").arg(element)), QJsonObject());
        EXPECT_TRUE(clicked.value(QStringLiteral("value")).isNull()) << selector.toStdString() << " " << QJsonDocument(clicked).toJson().toStdString();
    }

    // A command of the browser's own protocol.
    QJsonObject devTools(const QString& command, const QJsonObject& parameters = {})
    {
        return call(QByteArrayLiteral("POST"), path(QStringLiteral("/goog/cdp/execute")),
                    QJsonObject{{QStringLiteral("cmd"), command}, {QStringLiteral("params"), parameters}});
    }

    // The page laid out for print or for the screen.
    void emulatePrint(bool print)
    {
        devTools(QStringLiteral("Emulation.setEmulatedMedia"), QJsonObject{{QStringLiteral("media"), print ? QStringLiteral("print") : QString()}});
    }

    // A key pressed and released as a reader would, through the browser's
    // input pipeline (a WebDriver key code such as U+E004 for Tab).
    void pressKey(QChar key)
    {
        const QJsonArray steps{QJsonObject{{QStringLiteral("type"), QStringLiteral("keyDown")}, {QStringLiteral("value"), QString(key)}},
                               QJsonObject{{QStringLiteral("type"), QStringLiteral("keyUp")}, {QStringLiteral("value"), QString(key)}}};
        const QJsonArray actions{QJsonObject{{QStringLiteral("type"), QStringLiteral("key")}, {QStringLiteral("id"), QStringLiteral("keyboard")},
                                             {QStringLiteral("actions"), steps}}};
        call(QByteArrayLiteral("POST"), path(QStringLiteral("/actions")), QJsonObject{{QStringLiteral("actions"), actions}});
    }

    // What the window shows now.
    QImage screenshot()
    {
        const QString data = call(QByteArrayLiteral("GET"), path(QStringLiteral("/screenshot"))).value(QStringLiteral("value")).toString();
        return QImage::fromData(QByteArray::fromBase64(data.toLatin1()), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    // The page printed to PDF as the browser's print does it.
    QByteArray printToPDF()
    {
        const QString data = call(QByteArrayLiteral("POST"), path(QStringLiteral("/print")), QJsonObject{}).value(QStringLiteral("value")).toString();
        return QByteArray::fromBase64(data.toLatin1());
    }

private:
    QString path(const QString& tail) const { return QStringLiteral("/session/") + m_session + tail; }

    QJsonObject call(const QByteArray& verb, const QString& route, const QJsonObject& body = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(route)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(60000);
        QNetworkReply* reply = m_network.sendCustomRequest(request, verb, verb == "GET" || verb == "DELETE" ? QByteArray() : QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    QProcess m_driver;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
    QString m_session;
    QJsonValue m_lastValue;
};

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
