/*
 * Declares the folder record in three parts: the plain values in LectureFolderData, the field
 * names that changed() reports in LectureFolderField, and a QObject wrapper whose setters write a
 * value and then signal. LibraryStore is a friend, so apart from the class itself it is the only
 * code that can build a record from stored data through the private constructor or change the
 * store pointer and deletion flag that the public getters report.
 */
#pragma once

#include "library/SchemaProperty.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

namespace vellumark {

class LibraryStore;

enum class LectureFolderField { id, name, dateCreated, sortOrder };

struct LectureFolderData
{
    // A new folder value gets a fresh random id and the current UTC time unless these are
    // overwritten.
    QUuid id = QUuid::createUuid();
    QString name;
    QDateTime dateCreated = QDateTime::currentDateTimeUtc();
    int sortOrder = 0;
};

// The persistent record of one library folder. Lectures refer to it through
// Lecture::folderID; equality is identity; every assignment notifies.
class LectureFolder : public QObject
{
    Q_OBJECT

public:
    LectureFolder(const QString& name, int sortOrder, QObject* parent = nullptr);

    static QList<SchemaProperty> schemaMetadata();

    QUuid id() const { return m_data.id; }
    QString name() const { return m_data.name; }
    QDateTime dateCreated() const { return m_data.dateCreated; }
    int sortOrder() const { return m_data.sortOrder; }

    void setId(const QUuid& value);
    void setName(const QString& value);
    void setDateCreated(const QDateTime& value);
    void setSortOrder(int value);

    LibraryStore* store() const { return m_store; }
    bool isDeleted() const { return m_deleted; }

Q_SIGNALS:
    void changed(vellumark::LectureFolderField field);

private:
    friend class LibraryStore;
    LectureFolder(const LectureFolderData& data, QObject* parent);

    LectureFolderData m_data;
    LibraryStore* m_store = nullptr;
    bool m_deleted = false;
};

} // namespace vellumark
