/*
 * Places the operator's weekly rows on one weekly clock, counted in milliseconds since Monday
 * 00:00. It answers three questions against that clock: which row covers a moment, when the next
 * row start or end comes, and whether any two rows meet. Validation runs the same checks twice,
 * once for the log in English and once translated for the dialog, and names only the first problem
 * it finds. Reading JSON checks each field and then runs validate, so a stored schedule with
 * overlapping rows is refused whole. nextBoundary also weighs the system zone's next offset
 * change.
 */
#include "download/SpeedSchedule.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLocale>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace {

// One day is 86,400,000 ms and one week is 604,800,000 ms; every week-time sum is taken modulo
// weekMs.
const qint64 dayMs = qint64(24) * 3600 * 1000;
const qint64 weekMs = 7 * dayMs;
// English day names, indexed 0 Monday to 6 Sunday like the bits of Row::days; used for the log
// text.
const char *const dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

struct Span {
    qint64 start; // milliseconds since Monday 00:00
    qint64 length;
};

qint64 lengthMs(const SpeedSchedule::Row &row)
{
    // When to is after from, the span stays within the day; otherwise it crosses midnight, and
    // equal times give 1440 minutes. Example: 22:00 to 02:00 gives 120 + 1440 - 1320 = 240
    // minutes, and 10:00 to 10:00 gives 1440.
    const int minutes = row.to > row.from ? row.to - row.from : row.to + 24 * 60 - row.from;
    return qint64(minutes) * 60000;
}

// One span per listed day; a span may run past the end of the week (Sunday into Monday).
QList<Span> spans(const SpeedSchedule::Row &row)
{
    QList<Span> out;
    for (int day = 0; day < 7; ++day) {
        // Bit d is day index d, so the span starts at d * dayMs + from. Example: Sunday (6) at
        // 23:00 starts at 518,400,000 + 82,800,000 = 601,200,000.
        if (row.days & (1 << day))
            out.append({day * dayMs + qint64(row.from) * 60000, lengthMs(row)});
    }
    return out;
}

// The same spans cut at the end of the week, so that none wraps.
QList<Span> unwrapped(const SpeedSchedule::Row &row)
{
    QList<Span> out;
    for (const Span &span : spans(row)) {
        // A span that ends by weekMs is kept whole. One running past Sunday midnight is split into
        // a Sunday tail and a Monday head at 0, so the overlap test only compares plain intervals.
        // Example: Sunday 23:00 for 2 h becomes [Sunday 23:00, 1 h] and [0, 1 h].
        if (span.start + span.length <= weekMs) {
            out.append(span);
        } else {
            out.append({span.start, weekMs - span.start});
            out.append({0, span.start + span.length - weekMs});
        }
    }
    return out;
}

qint64 weekTime(const QDateTime &local)
{
    // dayOfWeek runs 1 Monday to 7 Sunday, so subtracting one matches the day indices of the
    // spans.
    return (local.date().dayOfWeek() - 1) * dayMs + local.time().msecsSinceStartOfDay();
}

qint64 positiveModulo(qint64 value, qint64 modulus)
{
    // C++ % keeps the sign of the dividend, so a negative remainder is lifted into 0 to modulus -
    // 1; for example -1 becomes weekMs - 1.
    const qint64 r = value % modulus;
    return r < 0 ? r + modulus : r;
}

QString clockText(qint64 weekMsValue)
{
    // The whole days are dropped so a week time prints as its hour of the day; an end exactly at
    // midnight prints 00:00.
    return SpeedSchedule::timeText(int(positiveModulo(weekMsValue, dayMs) / 60000));
}

}

QString SpeedSchedule::timeText(int minutes)
{
    // Two zero-padded digits each, so 605 minutes gives "10:05".
    return QString("%1:%2").arg(minutes / 60, 2, 10, QChar('0')).arg(minutes % 60, 2, 10, QChar('0'));
}

QList<int> SpeedSchedule::dayNumbers(quint8 days)
{
    QList<int> numbers;
    // Bit d gives ISO day d + 1, listed in ascending order.
    for (int day = 0; day < 7; ++day) {
        if (days & (1 << day))
            numbers.append(day + 1);
    }
    return numbers;
}

int SpeedSchedule::parseTime(const QString &text)
{
    // One or two hour digits and exactly two minute digits, after trimming. "7:05" gives 425;
    // "24:00" and "7:5" give -1.
    static const QRegularExpression pattern("^([0-9]{1,2}):([0-9]{2})$");
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return -1;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (hours > 23 || minutes > 59)
        return -1;
    return hours * 60 + minutes;
}

namespace {

// The first problem of the rows, in English (the log's language) or translated for the
// operator.
QString problemOf(const QList<SpeedSchedule::Row> &rows, bool translated)
{
    // QT_TRANSLATE_NOOP only marks the strings for extraction; the translation itself happens here
    // when translated is true.
    auto text = [translated](const char *english) {
        return translated ? QCoreApplication::translate("SpeedSchedule", english) : QString::fromLatin1(english);
    };
    auto dayName = [translated](qint64 day) {
        // QLocale::dayName takes 1 for Monday to 7 for Sunday, hence the + 1 on the 0-based index.
        return translated ? QLocale().dayName(int(day) + 1) : QString::fromLatin1(dayNames[day]);
    };
    const int minimumMbps = SpeedSchedule::minimumMbps;
    const int maximumMbps = SpeedSchedule::maximumMbps;
    for (int i = 0; i < rows.size(); ++i) {
        const SpeedSchedule::Row &row = rows[i];
        // 0x7f is the seven day bits: a row must name at least one day and set nothing above bit
        // 6.
        if ((row.days & 0x7f) == 0 || (row.days & ~0x7f) != 0)
            return text(QT_TRANSLATE_NOOP("SpeedSchedule", "Row %1 has no day of the week")).arg(i + 1);
        if (row.from < 0 || row.from >= 24 * 60 || row.to < 0 || row.to >= 24 * 60)
            return text(QT_TRANSLATE_NOOP("SpeedSchedule", "Row %1 has a time that is not between 00:00 and 23:59")).arg(i + 1);
        // 0 means no limit and skips the range check.
        if (row.mbps != 0 && (row.mbps < minimumMbps || row.mbps > maximumMbps))
            return text(QT_TRANSLATE_NOOP("SpeedSchedule", "Row %1 has a limit outside %2 to %3 Mbps"))
                .arg(i + 1).arg(minimumMbps).arg(maximumMbps);
    }
    // The earliest moment of the week where two rows meet is the one named.
    for (int i = 0; i < rows.size(); ++i) {
        for (int j = i + 1; j < rows.size(); ++j) {
            // first keeps the earliest start of any meeting between this pair; max means none was
            // found yet.
            qint64 first = std::numeric_limits<qint64>::max();
            qint64 firstEnd = 0;
            for (const Span &a : unwrapped(rows[i])) {
                for (const Span &b : unwrapped(rows[j])) {
                    const qint64 start = std::max(a.start, b.start);
                    // Two intervals intersect over [larger start, smaller end), which is non-empty
                    // only when start < end. Rows that merely touch, one ending at 10:00 and the
                    // next starting at 10:00, do not overlap.
                    const qint64 end = std::min(a.start + a.length, b.start + b.length);
                    if (start < end && start < first) {
                        first = start;
                        firstEnd = end;
                    }
                }
            }
            // Pairs are tried in index order, so the lowest-numbered pair that meets is reported.
            // Example: row 1 Monday 20:00–23:00 and row 3 Monday 22:00–02:00 first meet at Monday
            // 22:00 and part at 23:00.
            if (first != std::numeric_limits<qint64>::max()) {
                return text(QT_TRANSLATE_NOOP("SpeedSchedule", "Rows %1 and %2 overlap on %3 %4%5%6"))
                    .arg(i + 1)
                    .arg(j + 1)
                    .arg(dayName(first / dayMs))
                    .arg(clockText(first))
                    .arg(QChar(0x2013))
                    .arg(clockText(firstEnd));
            }
        }
    }
    // An empty text means the rows can be used.
    return QString();
}

}

QString SpeedSchedule::validate(const QList<Row> &rows)
{
    return problemOf(rows, false);
}

QString SpeedSchedule::validateForOperator(const QList<Row> &rows)
{
    return problemOf(rows, true);
}

QByteArray SpeedSchedule::toJson() const
{
    QJsonArray rows;
    for (const Row &row : m_rows) {
        QJsonArray days;
        for (int day : dayNumbers(row.days))
            days.append(day);
        QJsonObject object;
        object["days"] = days;
        object["from"] = timeText(row.from);
        object["to"] = timeText(row.to);
        // No limit is stored as JSON null rather than 0; fromJson reads null back as 0.
        object["mbps"] = row.mbps == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(row.mbps);
        rows.append(object);
    }
    QJsonObject root;
    root["version"] = 1;
    root["rows"] = rows;
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool SpeedSchedule::fromJson(const QByteArray &json, SpeedSchedule *schedule, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The reasons are in English; error must point to a string.
    if (parseError.error != QJsonParseError::NoError) {
        *error = "not JSON (" + parseError.errorString() + ")";
        return false;
    }
    const QJsonObject root = document.object();
    // object() of a non-object document is empty, so the version and rows checks fail for it as
    // well; the version must be exactly 1.
    if (!document.isObject() || root.value("version").toInt() != 1 || !root.value("rows").isArray()) {
        *error = "not a version 1 schedule with rows";
        return false;
    }
    QList<Row> rows;
    const QJsonArray array = root.value("rows").toArray();
    for (int i = 0; i < array.size(); ++i) {
        const QJsonObject object = array[i].toObject();
        Row row;
        const QJsonArray days = object.value("days").toArray();
        for (const QJsonValue &day : days) {
            const int number = day.isDouble() ? day.toInt() : 0;
            if (number < 1 || number > 7 || day.toDouble() != number) {
                *error = QString("row %1 has a day that is not 1 to 7").arg(i + 1);
                return false;
            }
            row.days |= quint8(1 << (number - 1));
        }
        // A missing or non-string value reads as empty text, which parseTime refuses.
        row.from = parseTime(object.value("from").toString());
        row.to = parseTime(object.value("to").toString());
        if (row.from < 0 || row.to < 0) {
            *error = QString("row %1 has a time that is not HH:MM").arg(i + 1);
            return false;
        }
        const QJsonValue mbps = object.value("mbps");
        // Only an explicit null means no limit; a missing key is Undefined rather than Null and
        // falls to the error branch.
        if (mbps.isNull()) {
            row.mbps = 0;
        } else if (mbps.isDouble() && mbps.toDouble() == mbps.toInt() && mbps.toInt() >= minimumMbps
                   && mbps.toInt() <= maximumMbps) {
            row.mbps = mbps.toInt();
        } else {
            *error = QString("row %1 has a limit that is neither 1 to 200 nor null").arg(i + 1);
            return false;
        }
        rows.append(row);
    }
    // The per-field checks above allow an empty days array and overlapping rows; validate refuses
    // both.
    const QString invalid = validate(rows);
    if (!invalid.isEmpty()) {
        *error = invalid;
        return false;
    }
    *schedule = SpeedSchedule(rows);
    return true;
}

int SpeedSchedule::rowAt(const QDateTime &moment) const
{
    // The moment is turned into local wall-clock time before it is placed in the week.
    const qint64 now = weekTime(moment.toLocalTime());
    for (int i = 0; i < m_rows.size(); ++i) {
        for (const Span &span : spans(m_rows[i])) {
            // This is the wrapped distance from the span start forward to now, so a span past
            // Sunday midnight still covers Monday morning. Example: a span starting Sunday 23:00
            // for 2 h, with now at Monday 00:30, gives 5,400,000, which is below 7,200,000. The
            // first matching row in index order wins.
            if (positiveModulo(now - span.start, weekMs) < span.length)
                return i;
        }
    }
    return -1;
}

QDateTime SpeedSchedule::nextBoundary(const QDateTime &now) const
{
    if (m_rows.isEmpty())
        return QDateTime();
    const QDateTime local = now.toLocalTime();
    const qint64 wallNow = weekTime(local);
    // How far ahead in wall-clock time each start and end lies.
    QList<qint64> ahead;
    // Every start and end of every span counts, as a distance ahead of now on the wrapped week.
    for (const Row &row : m_rows) {
        for (const Span &span : spans(row)) {
            for (const qint64 edge : {span.start, span.start + span.length}) {
                qint64 delta = positiveModulo(edge - wallNow, weekMs);
                // An edge exactly at now counts a full week ahead, so the result is always after
                // now.
                if (delta == 0)
                    delta = weekMs;
                ahead.append(delta);
            }
        }
    }
    // This is empty only when no row has a day.
    if (ahead.isEmpty())
        return QDateTime();
    // Read with the offset from UTC in force now: that holds until the zone's next change
    // of offset, which is looked at below, so a wall-clock time a DST day skips or repeats
    // never maps to the wrong moment.
    const qint64 delta = *std::min_element(ahead.begin(), ahead.end());
    // wall may pass a day: addDays carries the whole days and the remainder becomes the time.
    // Example: Friday 22:00 plus 4 h gives wall 26 h, which is Saturday 02:00.
    const qint64 wall = local.time().msecsSinceStartOfDay() + delta;
    QDateTime next(local.date().addDays(wall / dayMs), QTime::fromMSecsSinceStartOfDay(int(wall % dayMs)),
                   Qt::OffsetFromUTC, local.offsetFromUtc());
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (zone.isValid() && zone.hasTransitions()) {
        const QTimeZone::OffsetData transition = zone.nextTransition(now);
        // If the zone changes offset before the computed edge, that change is returned instead, so
        // the caller looks again under the new offset.
        if (transition.atUtc.isValid() && transition.atUtc > now && transition.atUtc < next)
            next = transition.atUtc;
    }
    return next.toLocalTime();
}
