/*
 * Keeps one folder's values and emits changed() with the field's name after each assignment, even
 * when the value is unchanged. The public constructor fills all four fields through those setters,
 * while the store's constructor copies them as they are.
 */
#include "library/LectureFolder.h"

namespace vellumark {

LectureFolder::LectureFolder(const QString& name, int sortOrder, QObject* parent)
    : QObject(parent)
{
    setId(QUuid::createUuid());
    setName(name);
    setDateCreated(QDateTime::currentDateTimeUtc());
    setSortOrder(sortOrder);
}

// Takes the stored values without the setters, so loading a record emits nothing.
LectureFolder::LectureFolder(const LectureFolderData& data, QObject* parent)
    : QObject(parent)
    , m_data(data)
{
}

QList<SchemaProperty> LectureFolder::schemaMetadata()
{
    using Kind = SchemaProperty::Kind;
    // The entries follow LectureFolderField's order; name defaults to empty text and sortOrder to
    // 0, while id and dateCreated get an empty QVariant.
    return {
        {QStringLiteral("id"), Kind::uuid, false, QVariant()},
        {QStringLiteral("name"), Kind::text, false, QString()},
        {QStringLiteral("dateCreated"), Kind::date, false, QVariant()},
        {QStringLiteral("sortOrder"), Kind::integer, false, 0},
    };
}

void LectureFolder::setId(const QUuid& value)
{
    m_data.id = value;
    Q_EMIT changed(LectureFolderField::id);
}

void LectureFolder::setName(const QString& value)
{
    m_data.name = value;
    Q_EMIT changed(LectureFolderField::name);
}

void LectureFolder::setDateCreated(const QDateTime& value)
{
    m_data.dateCreated = value;
    Q_EMIT changed(LectureFolderField::dateCreated);
}

void LectureFolder::setSortOrder(int value)
{
    m_data.sortOrder = value;
    Q_EMIT changed(LectureFolderField::sortOrder);
}

} // namespace vellumark
