#pragma once

#include "library/Lecture.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vellumark {

class Lecture;
class LibraryStore;

// Deletes lectures from the library at once, without a question: one
// lecture (its downloaded media file too), the unprocessed ones, or all.
// A lecture with a live run has the run aborted and awaited first, so no
// run writes files or the record of a lecture that is going. Before
// anything is removed the lectures are marked as going, and the marks are
// saved; a deletion that a quit or a crash cut short is finished from them
// at the next start (finishInterruptedDeletions). GUI thread.
class LibraryDeletion : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // The downloads folder of the application: media inside it were
        // downloaded by it and go with their lecture.
        QString downloadsFolder;
        // Stops the lecture's run when it has one and ends when it has ended.
        std::function<QCoro::Task<void>(Lecture&)> abortRunAndWait;
        // Removes the lecture's export folder in one place (only inside the
        // export root): in the named library folder's directory, or at the
        // top of the root. Called for the lecture's library folder and, for a
        // lecture in one, for the top too; not for a lecture that never
        // exported, nor for a place whose folder's record names another
        // lecture or where another lecture holds the folder the lecture
        // resolves to.
        std::function<void(const Lecture&, const std::optional<QString>& folderName)> deleteExport;
    };

    LibraryDeletion(LibraryStore& store, Hooks hooks, QObject* parent = nullptr);

    QCoro::Task<void> deleteLecture(Lecture* lecture);
    // Every lecture of the list whose status text is not exactly "complete".
    QCoro::Task<void> deleteUnprocessedLectures(QList<Lecture*> lectures);
    QCoro::Task<void> deleteAllLectures(QList<Lecture*> lectures);
    // At start, before anything shows the library: removes what is left of
    // the lectures whose deletion was begun (their downloaded media when the
    // deletion took it, their export folders, their files and their records)
    // and saves. The number of lectures it removed.
    int finishInterruptedDeletions();

Q_SIGNALS:
    // Before anything of the lectures is removed: a selection of one of them ends.
    void lecturesDeleting(const QList<vellumark::Lecture*>& lectures);

private:
    enum class MediaFile { remove, keep };
    QCoro::Task<void> deleteLectures(QList<Lecture*> lectures, MediaFile mediaFile);
    // Removes the lecture's media (as asked), export folders, files and record.
    void removeLecture(Lecture& target, MediaFile mediaFile);
    std::optional<QString> folderName(const Lecture& lecture) const;

    LibraryStore& m_store;
    Hooks m_hooks;
};

} // namespace vellumark
