// Every name the application makes fits in a folder entry together with
// the temporary its writer puts beside it: a file named with 248 to 255
// bytes, in any script, is written whole, and what a write cut short may
// leave is known as the temporary of that name.

#include "library/AtomicFileWriter.h"
#include "library/PlayerCopy.h"

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

constexpr int maximumNameBytes = 255;

// A name of exactly the bytes given: the character repeated, ASCII letters
// for what is left, the ending last.
QString nameOfBytes(int bytes, const QString& character, const QString& ending = {})
{
    QString name;
    const int unit = int(character.toUtf8().size());
    const int room = bytes - int(ending.toUtf8().size());
    while (int(name.toUtf8().size()) + unit <= room)
        name += character;
    while (int(name.toUtf8().size()) < room)
        name += u'a';
    return name + ending;
}

const QStringList characters{QStringLiteral("a"), QStringLiteral("\u00E9"), QStringLiteral("\u4E2D"), QStringLiteral("\U0001F600")};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(LongNames, AFileOfAnyNameThatFitsIsWrittenWholeBesideItsTemporary)
{
    QTemporaryDir folder;
    for (const QString& character : characters) {
        for (int bytes = 248; bytes <= maximumNameBytes; ++bytes) {
            const QString name = nameOfBytes(bytes, character, QStringLiteral(".md"));
            ASSERT_EQ(name.toUtf8().size(), bytes);
            const QString path = folder.filePath(name);
            const std::optional<QString> failure = AtomicFileWriter::write(path, "first");
            EXPECT_FALSE(failure) << bytes << " bytes of " << character.toStdString() << ": " << failure.value_or(QString()).toStdString();
            EXPECT_FALSE(AtomicFileWriter::write(path, "second")) << "replaced";
            EXPECT_EQ(readAll(path), "second") << bytes << " bytes of " << character.toStdString();

            // The temporary's name: within the limit, starting at a
            // character, and known as this file's.
            const QByteArray start = AtomicFileWriter::temporaryNameStart(QFile::encodeName(name));
            const QByteArray temporary = start + "x7Y8z9";
            EXPECT_LE(temporary.size(), maximumNameBytes);
            EXPECT_EQ(QFile::decodeName(temporary).toUtf8(), temporary) << "cut within a character";
            EXPECT_TRUE(AtomicFileWriter::isTemporaryOf(temporary, QFile::encodeName(name)));
            QFile made(folder.filePath(QFile::decodeName(temporary)));
            EXPECT_TRUE(made.open(QIODevice::WriteOnly)) << "the temporary's name can be made";
            made.remove();
        }
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Hidden | QDir::Files).size(), characters.size() * 8) << "no temporary is left";
}

TEST(LongNames, OnlyATemporaryOfTheNameIsKnownAsOne)
{
    const QByteArray name = "index.html";
    struct Case
    {
        QByteArray entry;
        bool temporary;
    } cases[] = {
        {".index.html.a1B2c3", true},  {".index.html.a1B2c", false},   {".index.html.a1B2c3d", false},
        {".index.html.a1-2c3", false}, {"index.html.a1B2c3", false},   {".index.htm.a1B2c3", false},
        {"index.html", false},         {".index.html.partial", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtomicFileWriter::isTemporaryOf(c.entry, name), c.temporary) << c.entry.toStdString();
    // A long name's temporary holds its cut-short start; the whole name
    // before the random part does not.
    const QByteArray longName = QFile::encodeName(nameOfBytes(255, QStringLiteral("\u4E2D"), QStringLiteral(".md")));
    EXPECT_TRUE(AtomicFileWriter::isTemporaryOf(AtomicFileWriter::temporaryNameStart(longName) + "AAAAAA", longName));
    EXPECT_FALSE(AtomicFileWriter::isTemporaryOf('.' + longName + ".AAAAAA", longName));
}

// The player's copy and its partial file beside a video of a long name:
// both fit, differ, and the copy keeps its ending.
TEST(LongNames, ThePlayerCopyOfALongNamedVideoFitsBesideIt)
{
    QTemporaryDir folder;
    for (const QString& character : characters) {
        for (int bytes = 248; bytes <= maximumNameBytes; ++bytes) {
            const QString video = folder.filePath(nameOfBytes(bytes, character, QStringLiteral(".webm")));
            const QString copy = PlayerCopy::pathFor(video);
            const QString partial = PlayerCopy::partialPathFor(video);
            EXPECT_NE(copy, partial);
            EXPECT_TRUE(copy.endsWith(QStringLiteral("_h264.mp4")));
            EXPECT_TRUE(partial.endsWith(QStringLiteral("_h264.partial.mp4")));
            for (const QString& path : {copy, partial}) {
                EXPECT_LE(QFile::encodeName(QFileInfo(path).fileName()).size(), maximumNameBytes);
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << bytes << " bytes of " << character.toStdString();
                file.remove();
            }
        }
    }
    // A name with room to spare is kept whole.
    EXPECT_EQ(PlayerCopy::pathFor(QStringLiteral("/a/Talk.webm")), QStringLiteral("/a/Talk_h264.mp4"));
    EXPECT_EQ(PlayerCopy::partialPathFor(QStringLiteral("/a/Talk.webm")), QStringLiteral("/a/Talk_h264.partial.mp4"));
}
