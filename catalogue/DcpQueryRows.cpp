/*
 * Wraps one prepared SQLite statement: the constructor prepares it, next() steps it row by row,
 * and the accessors read the current row by column index, which column() looks up by name.
 * Failures in preparing or stepping are kept as text in m_error rather than thrown, so the caller
 * checks isValid() and errorText(). Integer columns are read directly; any other storage class
 * goes through the QVariant that driverValue builds.
 */
#include "catalogue/DcpQueryRows.h"

#include <QVariant>

#include <algorithm>

#include <sqlite3.h>

namespace {

// What QSqlQuery::value() holds for a column that is not an integer.
QVariant driverValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_NULL:
        // A NULL becomes a null string variant, so toULongLong, toUInt and toBool give 0 or false
        // for it.
        return QVariant(QVariant::String);
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                   sqlite3_column_bytes(statement, column)));
    default:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                          sqlite3_column_bytes(statement, column)));
    }
}

}

DcpQueryRows::DcpQueryRows(sqlite3 *connection, const char *statement)
    : m_connection(connection)
{
    if (!connection) {
        m_error = "No SQLite connection";
        return;
    }
    if (sqlite3_prepare_v2(connection, statement, -1, &m_statement, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(connection));
        // Clearing the handle makes isValid() report the failure.
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

DcpQueryRows::~DcpQueryRows()
{
    sqlite3_finalize(m_statement);
}

bool DcpQueryRows::next()
{
    if (!m_statement)
        return false;
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    // SQLITE_DONE ends the rows without an error; any other code leaves its message, so a caller
    // tells the end from a failure by errorText().
    if (result != SQLITE_DONE)
        m_error = QString::fromUtf8(sqlite3_errmsg(m_connection));
    return false;
}

int DcpQueryRows::column(const char *name) const
{
    const int count = m_statement ? sqlite3_column_count(m_statement) : 0;
    // A linear search on every call, so callers should look a column up once, not per row; with
    // duplicate names the first one wins.
    for (int i = 0; i < count; ++i) {
        if (qstrcmp(sqlite3_column_name(m_statement, i), name) == 0)
            return i;
    }
    return -1;
}

bool DcpQueryRows::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString DcpQueryRows::text(int column) const
{
    // The text first, then its length: in this order SQLite converts the value at most once.
    const char *value = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    // A null pointer for a NULL value gives a null QString; for any other value it gives an empty
    // but non-null one, so callers can still tell the two apart.
    if (!value)
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL ? QString() : QString("");
    return QString::fromUtf8(value, sqlite3_column_bytes(m_statement, column));
}

bool DcpQueryRows::textEquals(int column, const QString &value) const
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(sqlite3_column_text(m_statement, column));
    if (!bytes)
        return text(column) == value;
    const int length = sqlite3_column_bytes(m_statement, column);
    // ASCII reads the same in UTF-8 and UTF-16; anything else is compared as a string.
    if (std::any_of(bytes, bytes + length, [](unsigned char byte) { return byte >= 0x80; }))
        return text(column) == value;
    // The lengths are compared first, so std::equal never reads past value. For example, the bytes
    // "ab" (length 2) match the QString "ab" (size 2) unit by unit.
    return length == value.size()
        && std::equal(bytes, bytes + length, value.constData(),
                      [](unsigned char byte, QChar character) { return character.unicode() == byte; });
}

quint64 DcpQueryRows::toULongLong(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_INTEGER)
        return quint64(sqlite3_column_int64(m_statement, column));
    return driverValue(m_statement, column).toULongLong();
}

quint32 DcpQueryRows::toUInt(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_INTEGER)
        return quint32(sqlite3_column_int64(m_statement, column));
    return driverValue(m_statement, column).toUInt();
}

bool DcpQueryRows::toBool(int column) const
{
    if (sqlite3_column_type(m_statement, column) == SQLITE_INTEGER)
        return sqlite3_column_int64(m_statement, column) != 0;
    return driverValue(m_statement, column).toBool();
}
