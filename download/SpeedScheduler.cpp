/*
 * Ties the settings, the schedule and the download engine together. The constructor reads the
 * slider limit, the schedule and any override from the settings. evaluate then picks the limit in
 * force, passes it to the engine through apply, and arms a single-shot timer for the next boundary
 * or maxWaitMs, whichever is sooner. Slider moves and new rows go through the same apply path and
 * are written to the settings. The state kept across calls is the operator limit, the override's
 * end and whether the limit in force comes from a row.
 */
#include "download/SpeedScheduler.h"

#include "catalogue/Setting.h"
#include "download/DownloadManager.h"

#include <QDebug>
#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>

namespace {

// Created once by instance() and reused for the process.
SpeedScheduler *g_instance = nullptr;

const char *const scheduleKey = "speed_schedule";
const char *const limitKey = "download_limit";
const char *const overrideKey = "download_limit_override_until";

// The slider's own limit as the window reads it: a missing, 0 or non-numeric value is the
// maximum, anything else is kept within 1 to 200.
int storedOperatorLimit()
{
    bool ok = false;
    // ok is false for empty or non-numeric text. Other values are clamped: "500" gives 200 and
    // "-3" gives 1.
    const int limit = Setting::instance()->get(limitKey).trimmed().toInt(&ok);
    if (!ok || limit == 0)
        return SpeedSchedule::maximumMbps;
    return std::max(SpeedSchedule::minimumMbps, std::min(SpeedSchedule::maximumMbps, limit));
}

}

SpeedScheduler *SpeedScheduler::instance()
{
    if (!g_instance) {
        g_instance = new SpeedScheduler(DownloadManager::instance());
        // CppOwnership stops the QML engine from deleting the object when script references go
        // away.
        QQmlEngine::setObjectOwnership(g_instance, QQmlEngine::CppOwnership);
    }
    return g_instance;
}

SpeedScheduler::SpeedScheduler(DownloadManager *engine, Clock clock, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_clock(std::move(clock))
{
    m_timer.setSingleShot(true);
    // PreciseTimer makes the limit change at the boundary itself rather than within the coarse
    // timer's slack.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SpeedScheduler::evaluate);

    m_operatorMbps = storedOperatorLimit();
    m_limit = m_operatorMbps;
    const QString stored = Setting::instance()->get(scheduleKey);
    if (!stored.isEmpty()) {
        QString reason;
        // An unreadable schedule is replaced by an empty one and raises the notice for
        // takeResetNotice.
        if (!SpeedSchedule::fromJson(stored.toUtf8(), &m_schedule, &reason)) {
            qDebug() << "[SpeedScheduler] Ignoring an unreadable speed schedule:" << reason;
            m_schedule = SpeedSchedule();
            m_resetNotice = true;
        }
    }
    // An override the operator made before a restart rules until its boundary.
    const QDateTime until = QDateTime::fromString(Setting::instance()->get(overrideKey), Qt::ISODateWithMs);
    // An override is kept only with a schedule; without rows the slider alone rules.
    if (until.isValid() && !m_schedule.isEmpty())
        m_overrideUntil = until;
    // m_limit already equals the slider limit and m_scheduled is false, so apply writes to the
    // engine only if an override or a row now sets something else.
    evaluate();
}

void SpeedScheduler::storeOverride()
{
    Setting *settings = Setting::instance();
    const QString limit = QString::number(m_operatorMbps);
    // The override end is stored in UTC, so a change of zone between runs does not shift it.
    const QString until = m_overrideUntil.isValid() ? m_overrideUntil.toUTC().toString(Qt::ISODateWithMs) : QString();
    // Nothing is written or saved when both stored values already match.
    if (settings->get(limitKey) == limit && settings->get(overrideKey) == until)
        return;
    settings->set(limitKey, limit);
    // An empty value is no override (the store keeps every key it was given).
    if (!until.isEmpty() || !settings->get(overrideKey).isEmpty())
        settings->set(overrideKey, until);
    settings->save();
}

void SpeedScheduler::setClock(Clock clock)
{
    m_clock = std::move(clock);
    evaluate();
}

QDateTime SpeedScheduler::now() const
{
    // An empty Clock means the system clock.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QVariantList SpeedScheduler::rows() const
{
    QVariantList out;
    for (const SpeedSchedule::Row &row : m_schedule.rows()) {
        QVariantList days;
        for (int day : SpeedSchedule::dayNumbers(row.days))
            days.append(day);
        QVariantMap map;
        map["days"] = days;
        map["from"] = SpeedSchedule::timeText(row.from);
        map["to"] = SpeedSchedule::timeText(row.to);
        // No limit appears as 0 here, where the JSON form uses null.
        map["mbps"] = row.mbps;
        out.append(map);
    }
    return out;
}

void SpeedScheduler::apply(int mbps, bool scheduled, bool writeAlways)
{
    // writeAlways forces the write to the engine even when neither the limit nor its origin
    // changed.
    const bool changed = mbps != m_limit || scheduled != m_scheduled;
    if (changed || writeAlways) {
        if (mbps == 0)
            m_engine->setReadUnlimited();
        else
            m_engine->setReadChunkSize(uint(mbps) * 125000u);
    }
    m_limit = mbps;
    m_scheduled = scheduled;
    if (changed)
        emit limitChanged();
}

void SpeedScheduler::arm(const QDateTime &now)
{
    if (m_schedule.isEmpty()) {
        m_timer.stop();
        return;
    }
    const QDateTime next = m_schedule.nextBoundary(now);
    // The wait is clamped to 0 to maxWaitMs, so a boundary 2 h away still gets a look after 30,000
    // ms, which catches changes of the clock or zone. An invalid boundary also waits maxWaitMs.
    qint64 wait = next.isValid() ? now.msecsTo(next) : maxWaitMs;
    wait = std::max<qint64>(0, std::min<qint64>(wait, maxWaitMs));
    m_timer.start(int(wait));
}

void SpeedScheduler::evaluate()
{
    const QDateTime current = now();
    // An expired override is dropped and its stored end cleared; the stored slider limit stays.
    if (m_overrideUntil.isValid() && current >= m_overrideUntil) {
        m_overrideUntil = QDateTime();
        if (!Setting::instance()->get(overrideKey).isEmpty()) {
            Setting::instance()->set(overrideKey, QString());
            Setting::instance()->save();
        }
    }
    if (m_overrideUntil.isValid()) {
        apply(m_operatorMbps, false, false);
    } else {
        const int row = m_schedule.rowAt(current);
        // A row's mbps may be 0, which makes the engine read without a limit.
        if (row >= 0)
            apply(m_schedule.rows().at(row).mbps, true, false);
        else
            apply(m_operatorMbps, false, false);
    }
    // The timer is armed from the same moment that was just evaluated.
    arm(current);
}

void SpeedScheduler::setOperatorLimit(int mbps)
{
    // The slider limit is clamped to 1 to 200, so it is never 0.
    m_operatorMbps = std::max(SpeedSchedule::minimumMbps, std::min(SpeedSchedule::maximumMbps, mbps));
    // Outside the rows the slider's limit is written as the slider always wrote it.
    if (!m_scheduled)
        apply(m_operatorMbps, false, true);
}

void SpeedScheduler::setManualLimit(int mbps)
{
    m_operatorMbps = std::max(SpeedSchedule::minimumMbps, std::min(SpeedSchedule::maximumMbps, mbps));
    const QDateTime current = now();
    // The override lasts until the next row start, row end or offset change.
    m_overrideUntil = m_schedule.isEmpty() ? QDateTime() : m_schedule.nextBoundary(current);
    apply(m_operatorMbps, false, true);
    arm(current);
    storeOverride();
}

QString SpeedScheduler::setRows(const QVariantList &rows)
{
    QList<SpeedSchedule::Row> parsed;
    for (int i = 0; i < rows.size(); ++i) {
        const QVariantMap map = rows[i].toMap();
        SpeedSchedule::Row row;
        // A day that is not a number reads as 0 and is refused; a repeated day merges into the
        // same bit.
        for (const QVariant &day : map.value("days").toList()) {
            const int number = day.toInt();
            if (number < 1 || number > 7)
                return tr("Row %1 has a day that is not Monday to Sunday").arg(i + 1);
            row.days |= quint8(1 << (number - 1));
        }
        for (const char *field : {"from", "to"}) {
            const QString text = map.value(field).toString();
            const int minutes = SpeedSchedule::parseTime(text);
            if (minutes < 0)
                return tr("Row %1: \"%2\" is not a time of day (HH:MM)").arg(i + 1).arg(text);
            (QByteArray(field) == "from" ? row.from : row.to) = minutes;
        }
        // A missing or non-numeric mbps reads as 0, meaning no limit; validateForOperator checks
        // the range.
        row.mbps = map.value("mbps").toInt();
        parsed.append(row);
    }
    const QString error = SpeedSchedule::validateForOperator(parsed);
    if (!error.isEmpty())
        return error;
    m_schedule = SpeedSchedule(parsed);
    // The rows are stored only after validation passed.
    Setting::instance()->set(scheduleKey, QString::fromUtf8(m_schedule.toJson()));
    // A new schedule rules from now on.
    if (!Setting::instance()->get(overrideKey).isEmpty())
        Setting::instance()->set(overrideKey, QString());
    Setting::instance()->save();
    // Any earlier override is dropped, so the new rows rule at once.
    m_overrideUntil = QDateTime();
    m_resetNotice = false;
    emit rowsChanged();
    evaluate();
    return QString();
}

QString SpeedScheduler::takeResetNotice()
{
    if (!m_resetNotice)
        return QString();
    m_resetNotice = false;
    // The notice is given once: the flag was cleared just above.
    return tr("The stored schedule could not be read and was reset.");
}
