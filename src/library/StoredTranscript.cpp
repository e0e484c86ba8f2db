/*
 * Takes a lecture's transcript locations up front and reads them later in a fixed order: the
 * record's own bytes, then the external library file, then the per-lecture JSON cache file.
 */
#include "library/StoredTranscript.h"

#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"

#include <QDir>

namespace vellumark {

StoredTranscript StoredTranscript::of(const Lecture& lecture)
{
    StoredTranscript result;
    result.m_record = lecture.transcriptDataReference();
    result.m_cacheFile = QDir(AppPaths::transcriptsDirectory()).filePath(LectureFileCache::fileName(lecture.id(), QStringLiteral(".json")));
    return result;
}

std::optional<QByteArray> StoredTranscript::read() const
{
    if (m_record.bytes)
        return m_record.bytes;
    if (m_record.filePath) {
        // A named external file that cannot be read falls through to the cache file rather than
        // ending the read with nothing.
        if (std::optional<QByteArray> bytes = LibraryStore::readExternalFile(*m_record.filePath))
            return bytes;
    }
    return LectureFileCache::read(m_cacheFile);
}

bool StoredTranscript::canRead() const
{
    return m_record.bytes.has_value() || (m_record.filePath && LibraryStore::canReadExternalFile(*m_record.filePath))
        || LectureFileCache::canRead(m_cacheFile);
}

} // namespace vellumark
