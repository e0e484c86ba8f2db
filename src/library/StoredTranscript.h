#pragma once

#include "library/Lecture.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vellumark {

// Where a lecture's transcript is kept, taken from the record on the GUI
// thread without reading it: the record's bytes, or the library file that
// keeps them, else the transcripts/<ID>.json cache file. read() and
// canRead() may run on any thread and never touch the record.
class StoredTranscript
{
public:
    static StoredTranscript of(const Lecture& lecture);

    // The first of the three that can be read; nothing when none can.
    std::optional<QByteArray> read() const;
    // Whether one of them can be read, without reading it.
    bool canRead() const;

private:
    Lecture::DataReference m_record;
    QString m_cacheFile;
};

} // namespace vellumark
