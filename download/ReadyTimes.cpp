/*
 * Keeps the ready-time texts for DCPs and reels current. The engine's speed samples feed the
 * line's rate. Engine and scheduler changes run refresh, and so does a sample arriving
 * sampleRefreshMs or more after the last estimate. refresh takes the queued assets whose DCP is
 * not set aside and the bytes each still lacks, builds the limits in force, and asks ReadyEstimate
 * when each asset finishes. It keeps the latest finish per DCP and per reel, and emits changed
 * only when the texts differ.
 */
#include "download/ReadyTimes.h"

#include "catalogue/DCP.h"
#include "catalogue/Reel.h"
#include "download/Asset.h"
#include "download/DownloadManager.h"
#include "download/ReadyEstimate.h"
#include "download/SpeedScheduler.h"


// Only marked for translation here; refresh translates it with tr when it is shown.
const char *const ReadyTimes::notWithinReach = QT_TRANSLATE_NOOP("ReadyTimes", "Ready in more than two weeks");

ReadyTimes *ReadyTimes::instance()
{
    // Built on the first call, with no parent, from the engine and scheduler singletons.
    static ReadyTimes *times = new ReadyTimes(DownloadManager::instance(), SpeedScheduler::instance());
    return times;
}

ReadyTimes::ReadyTimes(DownloadManager *engine, SpeedScheduler *scheduler, Clock clock, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_scheduler(scheduler)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    connect(engine, &DownloadManager::downloadProgress, this, &ReadyTimes::sampleSpeed);
    connect(engine, &DownloadManager::pausedChanged, this, &ReadyTimes::refresh);
    connect(engine, &DownloadManager::currentDcpChanged, this, &ReadyTimes::refresh);
    connect(engine, &DownloadManager::activityChanged, this, &ReadyTimes::refresh);
    connect(scheduler, &SpeedScheduler::limitChanged, this, &ReadyTimes::refresh);
    connect(scheduler, &SpeedScheduler::rowsChanged, this, &ReadyTimes::refresh);
}

void ReadyTimes::sampleSpeed(double bytesPerSecond)
{
    const Asset *asset = m_engine->downloadingAsset();
    // A different asset starts a new transfer for the rate, so samples of the previous file do not
    // blend into this one.
    if (asset != m_sampledAsset) {
        m_line.newTransfer();
        m_sampledAsset = asset;
    }
    const quint64 limit = m_engine->readChunkSizeValue();
    // A chunk size at or above the engine's unlimited value is passed as 0, meaning no limit.
    m_line.sample(bytesPerSecond, limit >= DownloadManager::unlimitedReadChunkSize ? 0 : limit);
    // An invalid timer, before the first refresh, refreshes at once; afterwards samples refresh at
    // most every sampleRefreshMs.
    if (!m_sinceRefresh.isValid() || m_sinceRefresh.elapsed() >= sampleRefreshMs)
        refresh();
}

quint64 ReadyTimes::finalBurst()
{
    // What the running reply holds now is what it will hold when the server has sent its
    // last byte; the last reply's end tells it between two transfers.
    const qint64 held = m_engine->unreadReplyBytes();
    // Zero or less, between transfers, keeps the last known value rather than dropping to nothing.
    if (held > 0)
        m_burst = quint64(held);
    return m_burst;
}

void ReadyTimes::refresh()
{
    m_sinceRefresh.start();
    QVariantMap dcps;
    QVariantMap reels;
    QHash<QString, QDateTime> dcpFinishes;
    QList<Asset *> queued;
    // While paused, queued stays empty, so every text and finish is cleared below.
    if (!m_engine->isPaused()) {
        // A DCP set aside waits for the operator, whatever the queue still holds of it.
        for (Asset *asset : m_engine->queuedAssets())
            if (!asset->dcp() || asset->dcp()->setAsideText().isEmpty())
                queued.append(asset);
    }
    // With no known rate the maps also stay empty and every text is cleared.
    if (!queued.isEmpty() && m_line.bytesPerSecond() > 0) {
        QList<quint64> amounts;
        for (const Asset *asset : queued) {
            // Only a file the engine has begun is looked at on the drive.
            const quint64 onDisk = asset->isDownloadStarted() ? asset->sizeOnDisk() : 0;
            // A file holding more than its size counts as 0 rather than a wrapped unsigned value.
            amounts.append(asset->size() > onDisk ? asset->size() - onDisk : 0);
        }
        // Without a schedule the engine's own limit is the one in force throughout.
        const SpeedSchedule &schedule = m_scheduler->schedule();
        const quint64 engineLimit = m_engine->readChunkSizeValue();
        const quint64 operatorLimit = schedule.isEmpty()
            ? (engineLimit >= DownloadManager::unlimitedReadChunkSize ? 0 : engineLimit)
            : quint64(m_scheduler->operatorMbps()) * 125000;
        const ReadyEstimate estimate(schedule, operatorLimit, m_scheduler->overrideUntil());
        const QDateTime now = m_clock();
        const QList<QDateTime> finishes = estimate.finishTimes(now, m_line.bytesPerSecond(), amounts, m_line.limitShare(),
                                                                 finalBurst());
        // A DCP or reel is ready with its last file; one file beyond reach puts it beyond.
        QHash<QString, QDateTime> dcpEnds;
        QHash<QString, QDateTime> reelEnds;
        // Keeps the latest finish per key; an invalid finish sticks once recorded, and no later
        // valid one replaces it.
        auto record = [](QHash<QString, QDateTime> &ends, const QString &key, const QDateTime &finish) {
            const auto known = ends.constFind(key);
            if (known == ends.constEnd())
                ends.insert(key, finish);
            else if (known->isValid() && (!finish.isValid() || *known < finish))
                ends.insert(key, finish);
        };
        for (int i = 0; i < queued.size(); ++i) {
            const Asset *asset = queued.at(i);
            if (asset->dcp())
                record(dcpEnds, asset->dcp()->uuid(), finishes.at(i));
            for (const Reel *reel : asset->reels())
                record(reelEnds, reel->uuid(), finishes.at(i));
        }
        auto texts = [&now](const QHash<QString, QDateTime> &ends, QVariantMap *shown) {
            for (auto it = ends.constBegin(); it != ends.constEnd(); ++it)
                shown->insert(it.key(), it->isValid() ? ReadyEstimate::readyText(*it, now)
                                                      : tr(notWithinReach));
        };
        texts(dcpEnds, &dcps);
        dcpFinishes = dcpEnds;
        texts(reelEnds, &reels);
    }
    // Finishes are replaced every time, but changed fires only when a text differs; two finishes
    // in the same minute give the same text.
    m_dcpFinishes = dcpFinishes;
    if (dcps != m_dcps || reels != m_reels) {
        m_dcps = dcps;
        m_reels = reels;
        emit changed();
    }
}
