#pragma once

#include <QString>
#include <QVariant>

namespace vellumark {

// One stored property of a record type, as the library schema lists it.
struct SchemaProperty
{
    enum class Storage { inRow, external };
    enum class Kind { uuid, text, date, number, integer, data, boolean };

    QString name;
    Kind kind;
    bool optional;
    QVariant declaredDefault; // invalid for "a new random UUID" and "the current time"
    Storage storage = Storage::inRow;
};

} // namespace vellumark
