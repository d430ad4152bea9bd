/*
 * Counts the bytes each read tick stores. Once at least 200 ms have passed on the clock shared by
 * every transfer, it turns them into a speed and sends reel and DCP progress signals and portal
 * events. tickStarts must run before stored in each tick, so that the elapsed time is current.
 */
#include "download/TransferProgress.h"

#include "catalogue/DCP.h"
#include "catalogue/Reel.h"
#include "download/Asset.h"
#include "portal/NotificationManager.h"

#include <QDateTime>

#include <cstdlib>

namespace {

// One sample clock for every transfer of the process; set at the first tick.
qint64 lastSampleTime = -1;

}

void TransferProgress::tickStarts()
{
    m_tickStart = QDateTime::currentMSecsSinceEpoch();
    if (lastSampleTime < 0)
        lastSampleTime = m_tickStart;
    // llabs keeps the gap positive when the wall clock steps back.
    m_elapsed = std::llabs(m_tickStart - lastSampleTime);
}

bool TransferProgress::stored(Asset *asset, quint64 bytes, bool firstOfTransfer, double *speed)
{
    m_bytesSinceSample += bytes;
    NotificationManager *notifications = NotificationManager::instance();
    if (firstOfTransfer) {
        for (Reel *reel : asset->reels())
            notifications->notify(reel, 1);
    }
    // Below 200 ms the bytes keep adding up for the next sample.
    if (m_elapsed < 200)
        return false;
    const QList<Reel *> reels = asset->reels();
    // Only a sample that is taken moves the shared clock.
    lastSampleTime = m_tickStart;
    *speed = double(m_bytesSinceSample) * 1000.0 / double(m_elapsed);
    m_bytesSinceSample = 0;
    for (Reel *reel : reels) {
        emit reel->downloadProgress(quint64(*speed));
        if (reel->getDCP())
            emit reel->getDCP()->downloadProgress();
        const int event = progressEvent(reel->getDownloadedSize(), reel->getTotalSize());
        if (event != 0)
            notifications->notify(reel, event);
    }
    return true;
}

int TransferProgress::progressEvent(quint64 downloaded, quint64 total)
{
    // A reel without bytes has no percentage to report.
    if (total == 0)
        return 0;
    // The percentage is rounded down: 749 of 1000 gives 74, which is event 4.
    const quint64 percentage = downloaded * 100 / total;
    if (percentage >= 75)
        return 5;
    if (percentage >= 50)
        return 4;
    if (percentage >= 25)
        return 3;
    return 0;
}
