/*
 * Keeps the DCPs set aside from the download queue, each with its cause and drive, plus the free
 * bytes at that moment when the cause is lack of space. setAside and setAsideDrive add entries and
 * mark the DCP; bringBack, release and forget remove them. A timer runs recheckSpace while any
 * entry waits for space. It brings a DCP back once its drive has more free bytes than when it was
 * set aside and enough for what the DCP still lacks. Keys in m_boxesShown keep each message box to
 * one showing until room returns or the DCP comes back. roomForTransfer and driveIsFull tell
 * callers whether a file can still be written.
 */
#include "download/SetAsideDcps.h"


#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "download/Asset.h"
#include "download/DestinationMessages.h"
#include "download/FileManager.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>

// m_ask receives each message meant for the operator; the timer is a child of this object.
SetAsideDcps::SetAsideDcps(Ask ask, QObject *parent)
    : QObject(parent)
    , m_ask(std::move(ask))
    , m_recheckTimer(new QTimer(this))
{
    connect(m_recheckTimer, &QTimer::timeout, this, &SetAsideDcps::recheckSpace);
}

void SetAsideDcps::setAside(DCP *dcp, Cause cause, const QString &drive)
{
    // The log says why in English; the card in the operator's language.
    const char *const linksRefused = QT_TR_NOOP("Links expired: open a fresh package from Tarn");
    const char *const noSpace = QT_TR_NOOP("Not enough space on %1");
    // With an empty drive, the text names the DCP's download path instead.
    const QString where = drive.isEmpty() ? dcp->downloadPath() : drive;
    const QString logged = cause == Cause::LinksRefused ? QString::fromLatin1(linksRefused)
                                                        : QString::fromLatin1(noSpace).arg(where);
    const QString text = cause == Cause::LinksRefused ? tr(linksRefused) : tr(noSpace).arg(where);
    qDebug() << "[DownloadManager] Setting DCP aside:" << dcp->uuid() << logged;
    Entry entry;
    entry.cause = cause;
    entry.drive = drive;
    if (cause == Cause::NoSpace)
        entry.availableWhenSetAside = FileManager::diskSpace(dcp->downloadPath()).bytesAvailable;
    m_entries.insert(dcp->uuid(), entry);
    emit dcpSetAside(dcp);
    dcp->setSetAside(text);
    // One timer serves every DCP waiting for space; it is started only when not already running,
    // so its interval is not reset.
    if (cause == Cause::NoSpace && !m_recheckTimer->isActive())
        m_recheckTimer->start(spaceRecheckInterval);
    emit changed();
}

void SetAsideDcps::setAsideDrive(const QString &drive, DCP *current)
{
    for (DCP *dcp : DCPManager::instance()->allDCPs()) {
        // DCPs already aside or finished are skipped, so a DCP keeps the cause it was first set
        // aside for.
        if (contains(dcp->uuid()) || dcp->isFinished())
            continue;
        // The current DCP is always set aside; others only when their download path lies on the
        // same volume root as a non-empty drive.
        if (dcp == current || (!drive.isEmpty() && FileManager::volumeRoot(dcp->downloadPath()) == drive))
            setAside(dcp, Cause::NoSpace, drive);
    }
    const QString shownKey = "space " + drive;
    // One box per drive until room returns; it lists every DCP waiting for space on that drive,
    // including those set aside earlier.
    if (!m_boxesShown.contains(shownKey)) {
        m_boxesShown.insert(shownKey);
        QStringList waiting;
        for (DCP *dcp : DCPManager::instance()->allDCPs())
            if (contains(dcp->uuid()) && m_entries.value(dcp->uuid()).cause == Cause::NoSpace
                && m_entries.value(dcp->uuid()).drive == drive)
                waiting.append(dcp->friendlyTitle());
        // An empty drive with a current DCP names that DCP's download path in the box.
        m_ask(DestinationMessages::diskSpace(drive.isEmpty() && current ? current->downloadPath() : drive, waiting));
    }
}

bool SetAsideDcps::firstLinksBox(const QString &dcpUuid)
{
    // True only the first time for a DCP, until bringBack clears its key.
    const QString shownKey = "links " + dcpUuid;
    if (m_boxesShown.contains(shownKey))
        return false;
    m_boxesShown.insert(shownKey);
    return true;
}

void SetAsideDcps::bringBack(DCP *dcp)
{
    // A null DCP, or one not set aside, changes nothing and emits nothing.
    if (!dcp || m_entries.remove(dcp->uuid()) == 0)
        return;
    qDebug() << "[DownloadManager] DCP back in the queue:" << dcp->uuid();
    // Its links box may show again if it is set aside once more.
    m_boxesShown.remove("links " + dcp->uuid());
    dcp->setSetAside(QString());
    emit dcpBack(dcp);
    emit changed();
}

bool SetAsideDcps::release(DCP *dcp)
{
    // Unlike bringBack, this neither logs nor emits dcpBack; the result tells whether the DCP was
    // aside.
    if (m_entries.remove(dcp->uuid()) == 0)
        return false;
    dcp->setSetAside(QString());
    emit changed();
    return true;
}

void SetAsideDcps::forget(DCP *dcp)
{
    // The mark is cleared even when no entry existed; changed is emitted only when one was
    // removed.
    const bool wasAside = m_entries.remove(dcp->uuid()) > 0;
    dcp->setSetAside(QString());
    if (wasAside)
        emit changed();
}

quint64 SetAsideDcps::bytesStillToFetch(const DCP *dcp)
{
    quint64 needed = 0;
    // Only eligible assets count: two eligible files of 10 GB, one already holding 4 GB, need 16
    // GB.
    for (Asset *asset : dcp->getAssets())
        if (asset->isDownloadEligible())
            needed += bytesStillToFetch(asset);
    return needed;
}

bool SetAsideDcps::explainStillWithoutRoom(DCP *dcp)
{
    const auto entry = m_entries.constFind(dcp->uuid());
    if (entry == m_entries.constEnd() || entry->cause != Cause::NoSpace)
        return false;
    const quint64 needed = bytesStillToFetch(dcp);
    const FileManager::DiskSpace space = FileManager::diskSpace(dcp->downloadPath() + "/" + dcp->title());
    // An unreadable drive, or one with room again, gives false and no message.
    if (!space.readable || roomFor(space, needed))
        return false;
    qDebug() << "[DownloadManager] Still no room for DCP:" << dcp->uuid() << needed << "needed," << space.bytesAvailable
             << "available";
    const QString drive = entry->drive.isEmpty() ? dcp->downloadPath() : entry->drive;
    m_ask(DestinationMessages::stillWithoutRoom(dcp->friendlyTitle(), QDir::toNativeSeparators(drive), needed,
                                                space.bytesAvailable));
    return true;
}

void SetAsideDcps::recheckSpace()
{
    QList<DCP *> back;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (it.value().cause != Cause::NoSpace)
            continue;
        DCP *dcp = DCPManager::instance()->getDCP(it.key());
        if (!dcp)
            continue;
        // Room for all the DCP still lacks; what its files hold is on the drive already.
        const quint64 needed = bytesStillToFetch(dcp);
        const FileManager::DiskSpace space = FileManager::diskSpace(dcp->downloadPath() + "/" + dcp->title());
        // Needs both room for the rest and more free bytes than at set-aside: 5 GB free then, 6 GB
        // now and 3 GB lacking brings the DCP back.
        if (space.readable && roomFor(space, needed) && space.bytesAvailable > it.value().availableWhenSetAside)
            back.append(dcp);
    }
    // Collected first, because bringBack removes entries from the map walked above.
    for (DCP *dcp : qAsConst(back)) {
        // The drive's space box may show again the next time it fills.
        m_boxesShown.remove("space " + m_entries.value(dcp->uuid()).drive);
        qDebug() << "[DownloadManager] Space freed for DCP:" << dcp->uuid();
        bringBack(dcp);
    }
    bool waitingForSpace = false;
    // Entries set aside for refused links do not keep the timer running.
    for (const Entry &entry : qAsConst(m_entries))
        waitingForSpace = waitingForSpace || entry.cause == Cause::NoSpace;
    if (!waitingForSpace)
        m_recheckTimer->stop();
}

SetAsideDcps::Room SetAsideDcps::roomForTransfer(const Asset *asset, QString *drive)
{
    const DCP *dcp = asset->dcp();
    const QString directory = dcp->downloadPath() + "/" + dcp->title();
    const FileManager::DiskSpace space = FileManager::diskSpace(directory);
    // What the file already holds is on the drive: only the rest needs room.
    const quint64 needed = bytesStillToFetch(asset);
    // hasEnoughDiskSpace runs only when the first check fails; it reads the space again and tells
    // the operator when it cannot.
    if (!(space.readable && roomFor(space, needed)) && !hasEnoughDiskSpace(directory, needed)) {
        // A drive that does not answer stops everything; a full one only its own DCPs.
        if (!space.readable)
            return Room::Unreadable;
        *drive = FileManager::volumeRoot(directory);
        return Room::Full;
    }
    // Room on the drive again: the next time it fills up, the operator is told again.
    if (!m_boxesShown.isEmpty())
        m_boxesShown.remove("space " + FileManager::volumeRoot(directory));
    return Room::Enough;
}

bool SetAsideDcps::hasEnoughDiskSpace(const QString &directory, quint64 size)
{
    qDebug() << "[DownloadManager] Asset size: " << size;
    const FileManager::DiskSpace space = FileManager::diskSpace(directory);
    if (!space.readable) {
        // Not a full disk: the drive does not answer, and the user is told so.
        qDebug() << "[DownloadManager] Unable to read the free space of" << directory << ":" << space.error;
        m_ask(DestinationMessages::writeProblem(
            tr("The free space of the drive that holds %1 could not be read (%2), so we paused your download.")
                .arg(directory, space.error)));
        return false;
    }
    // What the user may write: blocks the file system reserves for the administrator are
    // no room for an ordinary user's download.
    qDebug() << "[DownloadManager] Available Disk space " << directory << ": " << space.bytesAvailable;
    return roomFor(space, size);
}

bool SetAsideDcps::driveIsFull(const QString &path, int error, const Asset *asset)
{
    // No space or quota exceeded counts as full, whatever the free space says.
    if (error == ENOSPC || error == EDQUOT)
        return true;
    if (!asset)
        return false;
    // Otherwise full only when the file's directory has fewer free bytes than the asset still
    // lacks; unreadable space counts as not full.
    const FileManager::DiskSpace space = FileManager::diskSpace(QFileInfo(path).absolutePath());
    const quint64 stored = FileManager::fileSize(path);
    const quint64 left = asset->size() > stored ? asset->size() - stored : 0;
    return space.readable && space.bytesAvailable < left;
}

quint64 SetAsideDcps::bytesStillToFetch(const Asset *asset)
{
    const quint64 onDisk = asset->sizeOnDisk();
    // A file on the drive holding more than size gives 0, not a wrapped value.
    return asset->size() > onDisk ? asset->size() - onDisk : 0;
}

bool SetAsideDcps::roomFor(const FileManager::DiskSpace &space, quint64 needed)
{
    // Free bytes must exceed what is needed; needing nothing is always room, whatever
    // bytesAvailable holds.
    return needed == 0 || space.bytesAvailable > needed;
}
