#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/StoredTranscript.h"

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;

// The three places a transcript is kept, in their order: the record's bytes,
// the library file that keeps a large transcript (read without loading it
// into the record), the transcripts/<ID>.json cache file; a library file that
// is gone falls through to the cache file.
TEST(StoredTranscript, RecordThenLibraryFileThenCacheFile)
{
    const QByteArray large(1 << 20, 'x');  // kept outside the database row
    const QByteArray cached("[\"cache\"]");
    struct Case {
        const char* name;
        bool storedLarge;         // a large transcript saved, and the library opened again
        bool inMemory;            // a small transcript set on the record
        bool libraryFileRemoved;
        bool cacheFile;
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {"record bytes", false, true, false, true, QByteArray("[]")},
        {"library file", true, false, false, true, large},
        {"library file gone, cache file", true, false, true, true, cached},
        {"library file gone, no cache file", true, false, true, false, std::nullopt},
        {"no transcript, cache file", false, false, false, true, cached},
        {"nothing", false, false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("Library.sqlite");
        QUuid id;
        {
            auto store = LibraryStore::open(path, nullptr, LibraryStore::Autosave::disabled);
            ASSERT_TRUE(store);
            auto* lecture = new Lecture("L", std::nullopt, std::nullopt);
            if (c.storedLarge)
                lecture->setTranscriptData(large);
            store->insert(lecture);
            ASSERT_TRUE(store->save());
            id = lecture->id();
        }
        auto store = LibraryStore::open(path, nullptr, LibraryStore::Autosave::disabled);
        ASSERT_TRUE(store);
        Lecture* lecture = store->lectures(id).value(0);
        ASSERT_NE(lecture, nullptr);
        if (c.inMemory)
            lecture->setTranscriptData(QByteArray("[]"));
        if (c.libraryFileRemoved) {
            for (const QString& name : QDir(store->externalDataFolder()).entryList(QDir::Files))
                ASSERT_TRUE(QFile::remove(QDir(store->externalDataFolder()).filePath(name)));
        }
        const QString cacheFile = QDir(AppPaths::transcriptsDirectory()).filePath(LectureFileCache::fileName(id, ".json"));
        if (c.cacheFile) {
            QDir().mkpath(AppPaths::transcriptsDirectory());
            QFile file(cacheFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(cached);
        }

        const StoredTranscript transcript = StoredTranscript::of(*lecture);
        EXPECT_EQ(transcript.read(), c.expected);
        EXPECT_EQ(transcript.canRead(), c.expected.has_value());
        if (c.storedLarge)
            EXPECT_TRUE(lecture->transcriptDataReference().filePath) << "the record did not load the bytes";
        QFile::remove(cacheFile);
    }
}
