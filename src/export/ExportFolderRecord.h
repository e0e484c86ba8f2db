#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// Says which lecture an export folder belongs to. Every export writes, beside
// its page, a small hidden file holding the identifier of the lecture it
// exports; the set-aside of a first export and every later export leave it
// where it is. Two libraries on one export root may hold lectures of one
// name, status and place, so only this file tells whose a folder is: nothing
// removes, moves, overwrites or claims a folder whose record names another
// lecture. A folder without one was written before records were kept and is
// judged by its name as before.
//
// The file is one line, "lecture " and the identifier; it is written whole
// (a reader sees no record, or the whole one). Any thread.
class ExportFolderRecord
{
public:
    static constexpr const char* fileName = ".vellumark-lecture";

    struct Reading
    {
        enum class State {
            // The folder holds no record (or is not there).
            absent,
            // The record names lectureID.
            lecture,
            // There is an entry of the record's name, but it cannot be read
            // or is not a record: it proves nothing, so the folder is treated
            // as another's.
            unreadable,
        };
        State state = State::absent;
        QUuid lectureID;

        // Whether the folder may be the lecture's: it has no record (the
        // rules by name decide), or its record names the lecture.
        bool admits(const QUuid& lecture) const { return state == State::absent || isOf(lecture); }
        // Whether the record names the lecture.
        bool isOf(const QUuid& lecture) const { return state == State::lecture && lectureID == lecture; }
        // Whether the folder is proven to be another's.
        bool excludes(const QUuid& lecture) const { return !admits(lecture); }
        bool operator==(const Reading&) const = default;
    };

    ExportFolderRecord() = delete;

    // The record of an export folder. A link in its place is not followed.
    static Reading read(const QString& folder);
    // Writes the record naming the lecture into the folder, whole or not at
    // all: nothing when it was written, else the system's reason.
    static std::optional<QString> write(const QString& folder, const QUuid& lectureID);
    // The record's bytes for a lecture.
    static QByteArray contents(const QUuid& lectureID);
};

} // namespace vellumark
