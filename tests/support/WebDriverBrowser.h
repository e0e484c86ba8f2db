#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace vellumark::test {

// A WebDriver session with chromedriver on a free loopback port, driving
// Debian's Chromium headless. Shared by the page's browser tests and its
// benchmark.
class WebDriverBrowser
{
public:
    ~WebDriverBrowser()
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
        // The driver ends with this program, also when it crashes: a driver
        // left running would keep the test runner's output open.
        m_driver.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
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

    // The page printed to PDF as the browser's print does it; the options
    // of WebDriver's print (such as the page's size in centimetres).
    QByteArray printToPDF(const QJsonObject& options = {})
    {
        const QString data = call(QByteArrayLiteral("POST"), path(QStringLiteral("/print")), options).value(QStringLiteral("value")).toString();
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

} // namespace vellumark::test
