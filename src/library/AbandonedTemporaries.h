#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vellumark {

// What a process killed in the middle of a write leaves beside the file it
// wrote: the writer's temporary, ".<name>.<six letters or digits>" (the
// name cut short where it is long, AtomicFileWriter). Before a folder is
// written, the temporaries of the names the application writes there are
// removed; nothing else is touched, and neither a link nor a folder of such
// a name. Only temporaries older than this process are taken: those of its
// own writes, which may be under way, stay.
class AbandonedTemporaries
{
public:
    AbandonedTemporaries() = delete;

    // Whether a name is one the application writes in the folder.
    using NameRule = std::function<bool(const QByteArray& name)>;

    // Whether temporaries of the form earlier versions wrote are taken too:
    // only where the names the rule accepts are ones no user gives a file by
    // chance (a lecture's identifier), never beside a user's files.
    enum class EarlierForm { kept, removedToo };

    // Removes from the folder the abandoned temporaries of the names given
    // and of the names the rule accepts. The names removed.
    static QStringList remove(const QString& folder, const QStringList& names, const NameRule& rule = {},
                              EarlierForm earlierForm = EarlierForm::kept);

    // Whether a folder entry has the form of a temporary of a name the rule
    // accepts (whatever its age): such an entry is never copied.
    static bool isTemporary(const QByteArray& entryName, const NameRule& rule);
};

} // namespace vellumark
