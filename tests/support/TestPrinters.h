/*
 * PrintTo overloads make gtest show QString and QByteArray values as quoted text and a QStringList
 * as a bracketed, comma-separated list in failure messages.
 */
#pragma once

// Readable gtest output for Qt values.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& value, std::ostream* stream)
{
    *stream << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray& value, std::ostream* stream)
{
    *stream << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList& value, std::ostream* stream)
{
    *stream << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}
