// Speaks the browsers' native-messaging framing to the built host: a 32-bit
// length in the machine's byte order, then the JSON text, in both directions.

#include "TestPrinters.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// The one bound for every blocking step: start, each wait for reply bytes, and exit.
constexpr int waitMilliseconds = 60000;
// With logging sent to standard error, the host writes each message between this prefix and the
// suffix below, one line per message, whether it was echoed or rejected.
const QByteArray logPrefix = "Received message from browser.runtime.sendNativeMessage: ";
const QByteArray logSuffix = " (profile: none)";
// The reply the host sends instead of an echo when it rejects a message, such as invalid JSON or a
// body too large to echo.
const QByteArray nullReply = R"({"echo":null})";

// The header is declaredBytes copied raw, so it is in the machine's byte order. It may differ from
// the body to build broken frames: frame(R"({"pi)", 10) declares 10 bytes but carries 4.
QByteArray frame(QByteArrayView body, std::uint32_t declaredBytes)
{
    QByteArray bytes(sizeof declaredBytes, Qt::Uninitialized);
    std::memcpy(bytes.data(), &declaredBytes, sizeof declaredBytes);
    return bytes + body.toByteArray();
}

QByteArray frame(QByteArrayView body)
{
    return frame(body, std::uint32_t(body.size()));
}

// The message goes into the reply verbatim, so the host must copy its bytes unchanged, blanks and
// all, and not re-encode the JSON.
QByteArray echoOf(QByteArrayView message)
{
    return R"({"echo":)" + message.toByteArray() + "}";
}

// A JSON text of exactly size bytes.
QByteArray jsonStringOfSize(qsizetype size)
{
    // Two quotes around size − 2 letters, so the text is exactly size bytes: size 5 gives "aaa" in
    // quotes. The size must be at least 2.
    return '"' + QByteArray(size - 2, 'a') + '"';
}

// Keeps failure output short for the megabyte cases: a body over 120 bytes shows its first 60
// bytes and its byte count.
QString abbreviated(const QByteArray& bytes)
{
    return bytes.size() <= 120 ? QString::fromUtf8(bytes)
                               : QString::fromUtf8(bytes.left(60)) + QStringLiteral("… (%1 bytes)").arg(bytes.size());
}

// One run of the host as a browser starts it: the extension's origin as the
// argument, the log line sent to standard error.
class HostSession
{
public:
    // Starts the host the way a browser does, with the extension origin as the only argument and
    // logging set to standard error, so finish() can check the log lines. Whether it started is
    // stored, and tests assert started() before sending.
    HostSession()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELLUMARK_NATIVE_HOST_LOG"), QStringLiteral("stderr"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELLUMARK_NATIVE_HOST_PATH),
                        {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/")});
        m_started = m_process.waitForStarted(waitMilliseconds);
    }

    // A host still running when the session ends, as after a failed assertion, is killed and
    // reaped so no process outlives the test.
    ~HostSession()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(waitMilliseconds);
        }
    }

    bool started() const { return m_started; }

    // QProcess buffers the write; the data reaches the host during the later waits in fill() and
    // finish(), which is why a test can send every frame before reading.
    void send(const QByteArray& bytes) { m_process.write(bytes); }

    // The body of the next reply frame, or nothing when the host sent none.
    std::optional<QByteArray> readReply()
    {
        // Waits for the 4-byte header, then for the whole body. A header of 12 needs 16 bytes
        // buffered, and bytes of a later frame stay in m_output for the next call. Gives nullopt
        // if the host goes silent for a full wait.
        std::uint32_t size = 0;
        if (!fill(sizeof size))
            return std::nullopt;
        std::memcpy(&size, m_output.constData(), sizeof size);
        if (!fill(sizeof size + qsizetype(size)))
            return std::nullopt;
        QByteArray body = m_output.mid(sizeof size, size);
        m_output.remove(0, sizeof size + qsizetype(size));
        return body;
    }

    // The host's peak resident memory so far, in KiB.
    qint64 peakResidentKibibytes() const
    {
        // Reads the VmHWM line of the Linux /proc status file of the host process; the multiline
        // option lets ^ and $ match at each line. Returns -1 when the file cannot be opened or has
        // no such line.
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        static const QRegularExpression line(QStringLiteral("^VmHWM:\\s+(\\d+) kB$"),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }

    // exitedNormally stays false and exitCode −1 when the host does not exit within the wait.
    struct Ending
    {
        bool exitedNormally = false;
        int exitCode = -1;
        QByteArray unreadOutput;
        QList<QByteArray> logLines;
    };

    // Ends the input and waits for the host to exit.
    Ending finish()
    {
        // Closing standard input is the end of input the host sees, which is when it should exit.
        m_process.closeWriteChannel();
        Ending ending;
        if (!m_process.waitForFinished(waitMilliseconds))
            return ending;
        ending.exitedNormally = m_process.exitStatus() == QProcess::NormalExit;
        ending.exitCode = m_process.exitCode();
        // Joins bytes already buffered but not consumed by readReply with anything still in the
        // pipe, so an empty result means the host sent no reply beyond those the test read.
        ending.unreadOutput = m_output + m_process.readAllStandardOutput();
        const QByteArray log = m_process.readAllStandardError();
        // Splitting text that ends in a newline leaves a trailing empty element, which is dropped.
        // An empty log splits into a single empty element, which is dropped too, giving the empty
        // list the end-of-input test expects.
        ending.logLines = log.split('\n');
        if (ending.logLines.last().isEmpty())
            ending.logLines.removeLast();
        return ending;
    }

private:
    // Reads until at least size bytes are buffered and returns false once the host stays silent
    // for a full wait.
    bool fill(qsizetype size)
    {
        while (m_output.size() < size) {
            if (!m_process.waitForReadyRead(waitMilliseconds))
                return false;
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }

    QProcess m_process;
    QByteArray m_output;
    bool m_started = false;
};

TEST(NativeHostSession, AnswersEveryMessageInOrderWithItsEcho)
{
    // The wrapper {"echo":} is 9 bytes, so this is 1048576 − 9 = 1048567. A message of that size
    // gives an echo of exactly 1 MiB, and one byte more gets nullReply.
    const qsizetype largestEchoedBytes = 1024 * 1024 - echoOf("").size();
    // Valid JSON comes back byte for byte, rejected input gets nullReply, and the last case shows
    // the session still works after all the rejections.
    const struct {
        const char* name;
        QByteArray message;
        QByteArray reply;
    } cases[] = {
        {"object", R"({"ping":1})", echoOf(R"({"ping":1})")},
        {"text", R"("lecture 3")", echoOf(R"("lecture 3")")},
        {"number", "-12.5e3", echoOf("-12.5e3")},
        {"null", "null", echoOf("null")},
        {"nested", R"({"a":[1,{"b":[true,false,null]}],"c":{}})", echoOf(R"({"a":[1,{"b":[true,false,null]}],"c":{}})")},
        {"non-ASCII text", R"({"title":"Grüße, 講義 🎓"})", echoOf(R"({"title":"Grüße, 講義 🎓"})")},
        {"blanks around the value are kept", " [1, 2]\n", echoOf(" [1, 2]\n")},
        {"invalid JSON", R"({"ping":)", nullReply},
        {"two values", "1,2", nullReply},
        {"empty", "", nullReply},
        {"blanks alone", " \t ", nullReply},
        {"not UTF-8", "\"\xff\xfe\"", nullReply},
        {"line break inside a string", "\"a\nb\"", nullReply},
        {"unknown escape", R"("\x41")", nullReply},
        {"number ending in a point", "1.", nullReply},
        {"reply of exactly 1 MiB", jsonStringOfSize(largestEchoedBytes), echoOf(jsonStringOfSize(largestEchoedBytes))},
        {"reply one byte over 1 MiB", jsonStringOfSize(largestEchoedBytes + 1), nullReply},
        {"after all that, a plain message", R"({"ping":2})", echoOf(R"({"ping":2})")},
    };

    HostSession host;
    ASSERT_TRUE(host.started());
    // Every frame is written before the first reply is read, so the replies must arrive in the
    // order the messages were sent.
    for (const auto& entry : cases)
        host.send(frame(entry.message));
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::optional<QByteArray> reply = host.readReply();
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(*reply == entry.reply) << "reply: " << abbreviated(*reply).toStdString();
    }

    const HostSession::Ending ending = host.finish();
    EXPECT_TRUE(ending.exitedNormally);
    EXPECT_EQ(ending.exitCode, 0);
    EXPECT_EQ(ending.unreadOutput, QByteArray());
    // One log line per message, including every rejected one.
    ASSERT_EQ(ending.logLines.size(), qsizetype(std::size(cases)));
    for (const QByteArray& line : ending.logLines) {
        EXPECT_TRUE(line.startsWith(logPrefix)) << line.toStdString();
        EXPECT_TRUE(line.endsWith(logSuffix)) << line.toStdString();
    }
}

TEST(NativeHostSession, LogsEachMessageOnOneShortLine)
{
    // 302 characters, each of them two or four bytes long after the quote.
    const QByteArray longText = '"' + QString(QStringLiteral("é🎓")).repeated(150).toUtf8() + '"';
    // This is the first 200 characters of longText: the quote, 99 pairs and one é. The log cuts a
    // message after 200 characters, counted as characters and not bytes, and here the cut falls
    // between é and 🎓.
    const QByteArray firstCharacters = '"' + QString(QStringLiteral("é🎓")).repeated(99).toUtf8() + "é";

    HostSession host;
    ASSERT_TRUE(host.started());
    // All three frames go in one write. The second shows each line break, tab or carriage return
    // logged as one space: {, \n, "a":, \t, 1, \r, \n, } becomes { "a": 1  }. The third, invalid
    // JSON, is logged as "(no message)".
    host.send(frame(longText) + frame("{\n\"a\":\t1\r\n}") + frame("{"));
    // Waiting for all three replies makes sure each message was handled before input ends.
    for (int reply = 0; reply < 3; ++reply)
        ASSERT_TRUE(host.readReply().has_value());

    const HostSession::Ending ending = host.finish();
    EXPECT_EQ(ending.logLines, (QList<QByteArray> {
                                   logPrefix + firstCharacters + logSuffix,
                                   logPrefix + "{ \"a\": 1  }" + logSuffix,
                                   logPrefix + "(no message)" + logSuffix,
                               }));
}

// A run that ends between frames exits 0. One that ends partway through, with 2 of 4 header bytes,
// a body shorter than declared, or a declared 0xffffffff bytes with only 2 sent, exits 1 without
// crashing. A broken frame is neither answered nor logged.
TEST(NativeHostSession, EndOfInputExitsCleanlyOnlyBetweenMessages)
{
    const struct {
        const char* name;
        QByteArray input;
        int exitCode;
    } cases[] = {
        {"immediate end", "", 0},
        {"end inside a header", QByteArray("\x05\x00", 2), 1},
        {"end inside a body", frame(R"({"pi)", 10), 1},
        {"end long before a huge declared length", frame("{}", 0xffffffffu), 1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        HostSession host;
        ASSERT_TRUE(host.started());
        host.send(entry.input);
        const HostSession::Ending ending = host.finish();
        EXPECT_TRUE(ending.exitedNormally);
        EXPECT_EQ(ending.exitCode, entry.exitCode);
        EXPECT_EQ(ending.unreadOutput, QByteArray());
        EXPECT_TRUE(ending.logLines.isEmpty());
    }
}

// A 2 MiB message must be answered with nullReply while the host's peak memory grows by less than
// 1 MiB, so the host cannot have held the whole body; a tiny message afterwards must still be
// echoed.
TEST(NativeHostSession, OversizedMessageIsDroppedWithoutBeingHeld)
{
    const QByteArray tiny = R"({"ping":1})";
    HostSession host;
    ASSERT_TRUE(host.started());

    // The peak after a tiny message is the baseline: it already holds every
    // page the handling of a message needs.
    host.send(frame(tiny));
    ASSERT_EQ(host.readReply(), echoOf(tiny));
    // The baseline is read after a full round trip, so pages touched by handling any message are
    // already counted.
    const qint64 baselinePeak = host.peakResidentKibibytes();
    ASSERT_GT(baselinePeak, 0);

    host.send(frame(jsonStringOfSize(2 * 1024 * 1024)));
    EXPECT_EQ(host.readReply(), nullReply);
    // Both peaks are in KiB, so this allows less than 1024 KiB of growth for a 2048 KiB message.
    EXPECT_LT(host.peakResidentKibibytes() - baselinePeak, 1024);

    host.send(frame(tiny));
    EXPECT_EQ(host.readReply(), echoOf(tiny));
    const HostSession::Ending ending = host.finish();
    EXPECT_EQ(ending.exitCode, 0);
    // Three log lines: the oversized message is logged as well as the two tiny ones.
    EXPECT_EQ(ending.logLines.size(), 3);
}

} // namespace
