/*
 * Works out the limit in force at any local time and the next moment it may change, from an
 * operator override, the schedule's rows and the operator's limit. finishTimes walks the queue's
 * amounts in order, one segment between such changes at a time, at the line rate or at the scaled
 * limit when that is lower. It stops once the horizon is passed. readyText turns one finish into
 * the text shown to the operator.
 */
#include "download/ReadyEstimate.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace {

// One Mbit/s is 1,000,000 bits, or 125,000 bytes, per second; a row of 8 Mbit/s gives 1,000,000
// bytes per second.
constexpr quint64 bytesPerMbit = 125000;

}

ReadyEstimate::ReadyEstimate(const SpeedSchedule &schedule, quint64 operatorLimit, const QDateTime &overrideUntil)
    : m_schedule(schedule)
    , m_operatorLimit(operatorLimit)
    , m_overrideUntil(overrideUntil)
{
}

quint64 ReadyEstimate::limitAt(const QDateTime &local) const
{
    // An override still running wins over any row: before overrideUntil the slider's limit holds
    // even inside a row.
    if (m_overrideUntil.isValid() && local < m_overrideUntil)
        return m_operatorLimit;
    const int row = m_schedule.rowAt(local);
    // Outside every row the operator's limit holds; a negative mbps counts as 0, which is no
    // limit. A row of 4 Mbit/s gives 500000 bytes per second.
    return row >= 0 ? quint64(std::max(0, m_schedule.rows().at(row).mbps)) * bytesPerMbit : m_operatorLimit;
}

QDateTime ReadyEstimate::nextChange(const QDateTime &local) const
{
    // The earlier of the schedule's next boundary and the override's end, when that end is still
    // ahead; with neither the result is invalid.
    QDateTime next = m_schedule.isEmpty() ? QDateTime() : m_schedule.nextBoundary(local);
    if (m_overrideUntil.isValid() && m_overrideUntil > local && (!next.isValid() || m_overrideUntil < next))
        next = m_overrideUntil;
    return next;
}

QList<QDateTime> ReadyEstimate::finishTimes(const QDateTime &start, double lineRate, const QList<quint64> &amounts,
                                            double limitShare, quint64 finalBurst) const
{
    QList<QDateTime> finishes;
    const QDateTime horizon = start.addSecs(horizonSecs);
    QDateTime at = start;
    // A line rate of 0 or less can never finish anything, so every amount gets an invalid time.
    bool beyond = lineRate <= 0;
    for (const quint64 amount : amounts) {
        double left = double(amount);
        while (!beyond && left > 0) {
            const quint64 limit = limitAt(at);
            // The limit only paces the fetch when its share is below the line rate: 500000 B/s at
            // a share of 0.9 is 450000, so on a 1000000 B/s line the rate is 450000.
            const bool heldBack = limit > 0 && double(limit) * limitShare < lineRate;
            const double rate = heldBack ? double(limit) * limitShare : lineRate;
            // Under a limit that holds the line back the last bytes come at once.
            const double paced = heldBack ? left - double(finalBurst) : left;
            // When the final burst covers all that is left, the amount finishes at the current
            // moment with no time added.
            if (paced <= 0)
                break;
            QDateTime segmentEnd = nextChange(at);
            // A segment that does not end after `at` or ends past the horizon is cut at the
            // horizon, so each pass moves forward.
            if (!segmentEnd.isValid() || segmentEnd <= at || segmentEnd > horizon)
                segmentEnd = horizon;
            const double seconds = at.msecsTo(segmentEnd) / 1000.0;
            if (rate * seconds >= paced) {
                // Finishes inside this segment, rounded to the millisecond: 900000 bytes at 450000
                // B/s add 2000 ms.
                at = at.addMSecs(qint64(paced / rate * 1000.0 + 0.5));
                left = 0;
            } else {
                left -= rate * seconds;
                at = segmentEnd;
                // Once set, beyond stays set, so this amount and every later one get an invalid
                // time.
                beyond = at >= horizon;
            }
        }
        finishes.append(beyond ? QDateTime() : at);
    }
    return finishes;
}

QString ReadyEstimate::readyText(const QDateTime &finish, const QDateTime &now)
{
    // To the nearest minute.
    const QDateTime shown = finish.addSecs(30);
    // Day and month names in the locale's language ("Thu 14:20" in English, "jeu. 14:20" in French).
    const QLocale locale;
    // Finishes under six days ahead show only the weekday; later ones also show day and month.
    const bool withinAWeek = now.secsTo(finish) < 6 * 24 * 3600;
    return QCoreApplication::translate("ReadyEstimate", "Ready around %1")
        .arg(locale.toString(shown, withinAWeek ? QStringLiteral("ddd HH:mm") : QStringLiteral("ddd d MMM HH:mm")));
}
