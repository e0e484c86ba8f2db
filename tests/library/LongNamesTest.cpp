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
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>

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
            EXPECT_EQ(AtomicFileWriter::nameInTemporary(temporary), start.mid(1, start.size() - 16));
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
        {".index.html.vellumark-tmp-a1B2c3", true},
        {".index.html.vellumark-tmp-a1B2c", false},
        {".index.html.vellumark-tmp-a1B2c3d", false},
        {".index.html.vellumark-tmp-a1-2c3", false},
        {"index.html.vellumark-tmp-a1B2c3", false},
        {".index.htm.vellumark-tmp-a1B2c3", false},
        {"index.html", false},
        {".index.html.partial", false},
        // A user's own hidden files, and the form of earlier versions.
        {".index.html.backup", false},
        {".index.html.mine01", false},
        {".index.html.a1B2c3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtomicFileWriter::isTemporaryOf(c.entry, name), c.temporary) << c.entry.toStdString();
    // A long name's temporary holds its cut-short start; the whole name
    // before the random part does not.
    const QByteArray longName = QFile::encodeName(nameOfBytes(255, QStringLiteral("\u4E2D"), QStringLiteral(".md")));
    EXPECT_TRUE(AtomicFileWriter::isTemporaryOf(AtomicFileWriter::temporaryNameStart(longName) + "AAAAAA", longName));
    EXPECT_FALSE(AtomicFileWriter::isTemporaryOf('.' + longName + ".vellumark-tmp-AAAAAA", longName));
    EXPECT_EQ(AtomicFileWriter::nameInTemporary(".index.html.backup"), QByteArray());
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
    // A name with room to spare is kept whole, and so is one that just fits.
    EXPECT_EQ(PlayerCopy::pathFor(QStringLiteral("/a/Talk.webm")), QStringLiteral("/a/Talk_h264.mp4"));
    EXPECT_EQ(PlayerCopy::partialPathFor(QStringLiteral("/a/Talk.webm")), QStringLiteral("/a/Talk_h264.partial.mp4"));
    const QString fits = nameOfBytes(maximumNameBytes - 9, QStringLiteral("a"));
    EXPECT_EQ(PlayerCopy::pathFor(QStringLiteral("/a/") + fits + QStringLiteral(".webm")), QStringLiteral("/a/") + fits + QStringLiteral("_h264.mp4"));
}

// Long names that differ only past the cut have copies of their own; a
// video whose name is a cut copy name of its own is never its copy; a cut
// never ends inside a character as a reader sees it.
TEST(LongNames, EachLongNamedVideoHasAPlayerCopyOfItsOwn)
{
    // 253-byte names differing only in the episode number.
    QStringList copies;
    QStringList partials;
    for (int episode = 1; episode <= 12; ++episode) {
        const QString video = QStringLiteral("/a/") + nameOfBytes(253, QStringLiteral("\u00E9"), QStringLiteral(" episode %1.webm").arg(episode, 2, 10, QLatin1Char('0')));
        copies.append(PlayerCopy::pathFor(video));
        partials.append(PlayerCopy::partialPathFor(video));
        EXPECT_EQ(PlayerCopy::pathFor(video), PlayerCopy::pathFor(video)) << "the same copy each time";
    }
    EXPECT_EQ(QSet<QString>(copies.cbegin(), copies.cend()).size(), copies.size());
    EXPECT_EQ(QSet<QString>(partials.cbegin(), partials.cend()).size(), partials.size());

    // A video named as its copy would be under the earlier rule.
    for (const QString& character : characters) {
        const QString video = QStringLiteral("/a/") + nameOfBytes(maximumNameBytes, character, QStringLiteral("_h264.mp4"));
        EXPECT_NE(PlayerCopy::pathFor(video), video) << character.toStdString();
        EXPECT_NE(PlayerCopy::partialPathFor(video), video) << character.toStdString();
    }

    // Flags, joined and toned emoji, combining accents: the kept start of
    // the name ends between two clusters.
    const QStringList clusters{QStringLiteral("\U0001F1EB\U0001F1F7"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
                               QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("e\u0301"), QStringLiteral("\u4E2D")};
    for (const QString& cluster : clusters) {
        for (int bytes = 240; bytes <= maximumNameBytes; ++bytes) {
            for (const QString& lead : {QString(), QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}) {
                const QString stem = lead + nameOfBytes(bytes - int(lead.toUtf8().size()) - 5, cluster).remove(QRegularExpression(QStringLiteral("a+$")));
                const QString video = QStringLiteral("/a/") + stem + QStringLiteral(".webm");
                for (const QString& path : {PlayerCopy::pathFor(video), PlayerCopy::partialPathFor(video)}) {
                    const QString name = QFileInfo(path).fileName();
                    EXPECT_LE(QFile::encodeName(name).size(), maximumNameBytes);
                    const qsizetype cut = name.lastIndexOf(u'~');
                    if (cut < 0) {
                        EXPECT_TRUE(name == stem + QStringLiteral("_h264.mp4") || name == stem + QStringLiteral("_h264.partial.mp4")) << "whole";
                        continue;
                    }
                    ASSERT_TRUE(stem.startsWith(name.left(cut)));
                    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, stem);
                    boundaries.setPosition(cut);
                    EXPECT_TRUE(boundaries.isAtBoundary()) << "cut inside a cluster: " << name.toStdString();
                }
            }
        }
    }
}
