#pragma once

#include "download/SpeedSchedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// When the downloads the queue holds will be on the drive. The queue's amounts are fetched
// one after another at the rate the line reaches, capped at each moment by the limit in
// force then: a row of the speed schedule, the operator's slider outside the rows, or the
// slider moved inside a row until that row's next boundary. The estimate walks the coming
// days boundary by boundary, so an evening row at half the rate or a night at 1 Mbit/s
// moves the times it gives.
class ReadyEstimate
{
public:
    // The limits: the schedule's rows, the slider's limit outside them (bytes per second, 0
    // for none) and, when the slider was moved inside a row, the moment that override ends.
    ReadyEstimate(const SpeedSchedule &schedule, quint64 operatorLimit, const QDateTime &overrideUntil = QDateTime());

    // How far ahead an estimate reaches; an amount not fetched by then gets no time.
    static constexpr qint64 horizonSecs = 14 * 24 * 3600;

    // The limit in force at a local time, in bytes per second; 0 for none.
    quint64 limitAt(const QDateTime &local) const;
    // The first moment after `local` at which the limit in force may change; invalid when it
    // never does.
    QDateTime nextChange(const QDateTime &local) const;

    // When each amount (bytes) is complete, fetched one after another from `start` at
    // `lineRate` bytes per second at most, and under a limit at `limitShare` of it (what the
    // engine's pacing reaches); an invalid time for an amount not complete within the horizon
    // (and for those after it). The last `finalBurst` bytes of an amount fetched under a limit
    // that holds the line back are on the drive at once: the transfer's read buffer, full
    // when the server has sent its last byte, is written out when the reply ends.
    QList<QDateTime> finishTimes(const QDateTime &start, double lineRate, const QList<quint64> &amounts,
                                 double limitShare = 1.0, quint64 finalBurst = 0) const;

    // "Ready around Thu 14:20", to the nearest minute; a time a week or more after `now` also
    // gives its date ("Ready around Mon 21 Dec 09:05").
    static QString readyText(const QDateTime &finish, const QDateTime &now);

private:
    SpeedSchedule m_schedule;
    quint64 m_operatorLimit;
    QDateTime m_overrideUntil;
};
