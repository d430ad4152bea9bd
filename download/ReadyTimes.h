#pragma once

#include "download/LineRate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QVariantMap>

#include <functional>

class Asset;
class DownloadManager;
class SpeedScheduler;

// When each DCP and reel the downloads are working through will be on the drive, for the
// window's cards and pages: the queue in its order, the rate the line reaches (learnt from
// the running transfer) and the limits the speed schedule puts in force over the coming
// days. Worked out again when the queue, the rate, the limit or the schedule change, at
// most every couple of seconds from the speed samples. Nothing is estimated while the
// downloads are paused or before the line's rate is known.
//
// Lives on the main thread; exposed to the window as `ready_times`.
class ReadyTimes : public QObject
{
    Q_OBJECT
    // DCP uuid → "Ready around Thu 14:20" for each DCP with files still to fetch.
    Q_PROPERTY(QVariantMap dcps READ dcps NOTIFY changed)
    // Reel uuid → the same for each reel with files still to fetch.
    Q_PROPERTY(QVariantMap reels READ reels NOTIFY changed)
public:
    using Clock = std::function<QDateTime()>;

    static ReadyTimes *instance();
    // clock gives the current local time (QDateTime::currentDateTime when empty).
    ReadyTimes(DownloadManager *engine, SpeedScheduler *scheduler, Clock clock = Clock(), QObject *parent = nullptr);

    QVariantMap dcps() const { return m_dcps; }
    QVariantMap reels() const { return m_reels; }
    double lineRate() const { return m_line.bytesPerSecond(); }
    // When the DCP's last file is expected on the drive, to the millisecond; invalid when
    // there is no estimate for it.
    QDateTime dcpFinish(const QString &uuid) const { return m_dcpFinishes.value(uuid); }

    // A speed sample of the running transfer (bytes per second).
    void sampleSpeed(double bytesPerSecond);
    // The estimate again, now.
    void refresh();

    // The shortest time between two estimates made because of speed samples.
    int sampleRefreshMs = 2000;

    // Shown for a DCP or reel not ready within the estimate's reach.
    static const char *const notWithinReach;

signals:
    void changed();

private:
    // The bytes of a transfer under a limit that reach the drive at once at its end: the
    // reply's read buffer, filled while the limit holds the line back.
    quint64 finalBurst();

    DownloadManager *m_engine;
    SpeedScheduler *m_scheduler;
    Clock m_clock;
    LineRate m_line;
    quint64 m_burst = 0;
    // The asset of the last speed sample; only compared, never followed.
    const Asset *m_sampledAsset = nullptr;
    QElapsedTimer m_sinceRefresh;
    QHash<QString, QDateTime> m_dcpFinishes;
    QVariantMap m_dcps;
    QVariantMap m_reels;
};
