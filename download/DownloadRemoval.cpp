#include "download/DownloadRemoval.h"

#include "base/ByteSize.h"
#include "base/UserInteraction.h"
#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/DatabaseTransaction.h"
#include "catalogue/Reel.h"
#include "download/Asset.h"
#include "download/ChecksumWorker.h"
#include "download/DownloadManager.h"
#include "download/FileManager.h"
#include "download/SetAsideDcps.h"
#include "download/UncleanEndRepair.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>

#include <stdexcept>

DownloadRemoval::DownloadRemoval(DownloadManager *engine)
    : m_engine(engine)
{
}

void DownloadRemoval::removeDcp(DCP *dcp)
{
    // No visible document of an incomplete DCP lists files that are not there; its files
    // that are not verified and acknowledged are hidden already and stay so.
    const QStringList hidden = hideDocumentsOfIncomplete(dcp);
    // The rows go all or none: a database that refuses leaves the DCP listed, queued and
    // downloading, as the database still has it, and its documents as they were.
    try {
        DatabaseManager *database = DatabaseManager::instance();
        DatabaseTransaction transaction(database);
        database->removeDCP(dcp);
        if (!transaction.commit())
            throw std::runtime_error("Unable to remove the DCP");
    } catch (...) {
        for (const QString &path : hidden)
            FileManager::unhideFile(path);
        throw;
    }
    for (Asset *asset : dcp->getAssets())
        m_engine->dropFromQueue(asset);
    // Its reels leave the verification queue too; the objects stay alive for the window.
    for (Reel *reel : dcp->getReels())
        m_engine->checksumWorkerObject()->forgetReel(reel);
    DCPManager::instance()->removeDCPFromIndex(dcp);
    dcp->forgetRemovedReels();
    m_engine->setAsideDcps()->forget(dcp);
    if (!m_removedDcps.contains(dcp))
        m_removedDcps.append(dcp);
    m_engine->continueAfterRemoval();
}

void DownloadRemoval::removeReel(Reel *reel)
{
    qDebug() << "[DownloadManager] Removing Reel: " << reel->uuid();
    if (m_engine->checksumWorkerObject()->hasJob(reel)) {
        UserInteraction::Message message;
        message.icon = UserInteraction::Icon::Warning;
        message.text = QCoreApplication::translate(
            "DownloadRemoval", "The current Reel is in validation(checksum) process, please wait until this is finished and try again.");
        message.buttons = UserInteraction::Ok;
        UserInteraction::current()->showMessage(message);
        return;
    }
    DCP *dcp = reel->getDCP();
    const QList<Asset *> leaving = dcp->assetsOnlyIn(reel);
    dcp->removeReel(reel);
    // The DCP was ordered with this reel: it is not complete without it.
    dcp->noteRemovedReel(reel->uuid());
    const QList<Asset *> assets = reel->getAssets();
    for (Asset *asset : assets) {
        if (!leaving.contains(asset)) {
            // Another reel still lists it: that reel keeps the asset, its file, its place in
            // the queue and its state. The file was visible on the removed reel's account
            // only: it is hidden again until a reel that still lists it is acknowledged.
            asset->removeReel(reel);
            UncleanEndRepair::hideUnlessAcknowledged(asset);
            continue;
        }
        m_engine->dropFromQueue(asset);
        asset->removeFromFileSystem();
        DCPManager::instance()->removeAssetFromIndex(asset);
        m_engine->checksumWorkerObject()->forgetAsset(asset);
        delete asset;
    }
    reel->clearAssets();
    DCPManager::instance()->removeReelFromIndex(reel);
    m_removedReels.append(reel);
    m_engine->continueAfterRemoval();
    qDebug() << "[DownloadManager] Emitting reelsChanged...";
    emit dcp->reelsChanged();
    emit dcp->finishedChanged();
    if (dcp->getReels().isEmpty())
        m_engine->removeDownload(dcp);
}

void DownloadRemoval::downloadAgain(Reel *reel)
{
    if (!reel->isCorrupted() || m_engine->checksumWorkerObject()->hasJob(reel))
        return;
    qDebug() << "[DownloadManager] Downloading Reel again: " << reel->uuid();
    // Only the files that failed for good start over. Another file of the reel may be on its
    // way (sent back by the same verification): its transfer and its attempts are left alone.
    QList<Asset *> again;
    for (Asset *asset : reel->getAssets())
        if (asset->isDownloadCorrupted())
            again.append(asset);
    {
        DatabaseManager *database = DatabaseManager::instance();
        DatabaseTransaction transaction(database);
        for (Asset *asset : qAsConst(again)) {
            asset->setDownloadCorrupted(false);
            asset->setDownloadChecksummed(false);
            asset->setDownloadFinished(false);
            asset->setDownloadStarted(false);
            asset->setDownloadAttempts(0);
            database->updateAssetDownloadFields(asset);
        }
        if (!transaction.commit())
            throw std::runtime_error("Unable to store the reel's new attempts");
    }
    for (Asset *asset : qAsConst(again)) {
        // The failed file is fetched anew from its first byte; it stays hidden.
        try {
            asset->file()->resize(0);
        } catch (const std::exception &error) {
            qDebug() << "[DownloadManager] Unable to empty the file of" << asset->uuid() << error.what();
        }
        asset->closeFile();
        m_engine->enqueueAsset(asset);
    }
    emit reel->downloadQueuedForRedownload();
    if (reel->getDCP()) {
        emit reel->getDCP()->statusChanged();
        emit reel->getDCP()->finishedChanged();
    }
    m_engine->startIfIdle();
    m_engine->refreshActivity();
}

QString DownloadRemoval::refusalMessage(int status, const QString &friendlyTitle)
{
    const QString reason = refusalReason(status, friendlyTitle);
    return reason.isEmpty() ? QString() : reason + " You won't be able to finish the given download.";
}

QString DownloadRemoval::refusalReason(int status, const QString &friendlyTitle, bool translated)
{
    const char *reason = nullptr;
    if (status == 403 || status == 404)
        reason = QT_TRANSLATE_NOOP("DownloadRemoval", "One of the files for DCP %1 is missing and can not be downloaded.");
    else if (status == 400)
        reason = QT_TRANSLATE_NOOP("DownloadRemoval", "Download links for DCP %1 expired.");
    if (!reason)
        return QString();
    return (translated ? QCoreApplication::translate("DownloadRemoval", reason) : QString::fromLatin1(reason)).arg(friendlyTitle);
}

void DownloadRemoval::retryWithCurrentLink(Asset *asset, const QUrl &refusedUrl)
{
    qDebug() << "[DownloadManager] Refusal of a replaced link" << refusedUrl.toString()
             << "; trying the current link of asset:" << asset->uuid();
    const AssetKey key = assetKey(asset);
    DownloadManager *engine = m_engine;
    QMetaObject::invokeMethod(
        engine,
        [engine, key] {
            // Once the refused reply has ended, unless something else started meanwhile.
            const Asset *current = engine->downloadingAsset();
            if (current && assetKey(current) == key && !engine->isTransferRunning() && !engine->isPaused())
                engine->startNextDownload();
        },
        Qt::QueuedConnection);
}

void DownloadRemoval::linksRefused(Asset *asset, const QUrl &refusedUrl, int status)
{
    if (refusedUrl != QUrl(asset->downloadUrl())) {
        retryWithCurrentLink(asset, refusedUrl);
        return;
    }
    // Inside its own error signal the reply must be neither aborted nor outlived by a box:
    // the DCP is set aside once the signal has returned, and found again by its uuid in case
    // it was removed meanwhile.
    const QString dcpUuid = asset->dcp()->uuid();
    const QString assetUuid = asset->uuid();
    QMetaObject::invokeMethod(
        m_engine,
        [this, dcpUuid, assetUuid, refusedUrl, status] {
            DCP *dcp = DCPManager::instance()->getDCP(dcpUuid);
            if (!dcp)
                return;
            // Fresh links may have come in the meantime, too.
            Asset *refused = dcp->getAsset(assetUuid);
            if (refused && QUrl(refused->downloadUrl()) != refusedUrl) {
                retryWithCurrentLink(refused, refusedUrl);
                return;
            }
            HandleExpiredLinks(dcp, status);
        },
        Qt::QueuedConnection);
}

void DownloadRemoval::HandleExpiredLinks(DCP *dcp, int status)
{
    qDebug() << "[DownloadManager] HandleExpiredLinks" << refusalMessage(status, dcp->friendlyTitle());
    // The DCP is set aside and the others go on; the box is shown once for it, and nothing
    // waits for its answer.
    SetAsideDcps *setAside = m_engine->setAsideDcps();
    setAside->setAside(dcp, SetAsideDcps::Cause::LinksRefused);
    if (setAside->firstLinksBox(dcp->uuid())) {
        UserInteraction::Message box;
        box.icon = UserInteraction::Icon::Critical;
        box.text = QCoreApplication::translate("DownloadRemoval", "Download links expired");
        box.informativeText = refusalReason(status, dcp->friendlyTitle(), true)
            + QCoreApplication::translate("DownloadRemoval",
                                          "\r\n\r\nThe DCP waits until you open a fresh package for it from Tarn; the other downloads go on."
                                          "\r\n\r\nDo you want to remove the DCP from the Tolvane Downloader instead?\r\n")
            + whatStays(dcp);
        box.buttons = UserInteraction::Yes | UserInteraction::No;
        box.defaultButton = UserInteraction::No;
        const QString uuid = dcp->uuid();
        m_engine->askUser(box, [this, uuid](UserInteraction::Button answer) {
            DCP *answered = DCPManager::instance()->getDCP(uuid);
            if (answer != UserInteraction::Yes || !answered)
                return;
            qDebug() << "[DownloadManager] HandleExpiredLinks user action, removing expired DCP" << uuid;
            m_engine->removeDownload(answered);
        });
    }
    m_engine->startNextSoon();
}

void DownloadRemoval::askToRemove(DCP *dcp)
{
    UserInteraction::Message box;
    box.icon = UserInteraction::Icon::Warning;
    box.title = QCoreApplication::translate("DownloadRemoval", "Remove DCP");
    box.text = QCoreApplication::translate("DownloadRemoval", "%1\r\n\r\nYou are about to delete a DCP.").arg(dcp->friendlyTitle());
    box.informativeText = QCoreApplication::translate("DownloadRemoval", "%1\r\n\r\nWould you like to continue ?").arg(whatStays(dcp));
    box.buttons = UserInteraction::Yes | UserInteraction::Cancel;
    box.defaultButton = UserInteraction::Cancel;
    // Shown from the event loop, not from the window's click (whose delegate may go while
    // the box is open); the DCP may leave the catalogue meanwhile, so it is looked up after.
    const QString uuid = dcp->uuid();
    m_engine->askUser(box, [this, uuid](UserInteraction::Button answer) {
        if (answer != UserInteraction::Yes)
            return;
        if (DCP *still = DCPManager::instance()->getDCP(uuid))
            removeDcp(still);
    });
}

bool DownloadRemoval::isComplete(const DCP *dcp)
{
    if (dcp->missingReels() > 0 || dcp->getReels().isEmpty())
        return false;
    for (Reel *reel : dcp->getReels())
        if (!reel->isChecksummed() || !reel->isSynced())
            return false;
    return true;
}

QString DownloadRemoval::whatStays(const DCP *dcp)
{
    if (isComplete(dcp))
        return QCoreApplication::translate(
            "DownloadRemoval", "This will NOT DELETE the files on your hard drive but simply remove the DCP from the Tolvane Downloader.");
    int complete = 0;
    for (Reel *reel : dcp->getReels())
        complete += reel->isChecksummed() && reel->isSynced() ? 1 : 0;
    const int reels = dcp->getReels().size() + dcp->missingReels();
    quint64 onDisk = 0;
    quint64 total = 0;
    for (Asset *asset : dcp->getAssets()) {
        onDisk += std::min(asset->sizeOnDisk(), asset->size());
        total += asset->size();
    }
    return QCoreApplication::translate("DownloadRemoval",
                                       "The DCP is incomplete: %1 of its %2 reels are complete, and %3 of %4 are on your hard drive. "
                                       "Its files stay there, but those of the incomplete reels stay hidden, and so do its CPL, PKL, "
                                       "ASSETMAP and VOLINDEX, so that no server ingests an incomplete DCP.")
        .arg(complete)
        .arg(reels)
        .arg(ByteSize::text(onDisk), ByteSize::text(total));
}

QStringList DownloadRemoval::hideDocumentsOfIncomplete(DCP *dcp)
{
    QStringList hidden;
    if (isComplete(dcp))
        return hidden;
    QSet<QString> assetFiles;
    for (Asset *asset : dcp->getAssets())
        assetFiles.insert(asset->filePath());
    const QDir folder(dcp->downloadPath() + "/" + dcp->title());
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName().toUpper();
        const bool document = name.endsWith(".XML") || name == "ASSETMAP" || name == "VOLINDEX";
        if (document && !entry.isSymLink() && !assetFiles.contains(entry.filePath())
            && !FileManager::isHidden(entry.filePath()) && FileManager::hideFile(entry.filePath()))
            hidden.append(entry.filePath());
    }
    return hidden;
}
