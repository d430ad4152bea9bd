/*
 * Queues reel events for the portal and reports them one at a time. notify builds a Notification
 * from a reel, keyed by campaign id, reel number, event, and a hash made of the reel's db id and
 * its assets' download attempts. It skips the event when it is already pending, acknowledged or
 * stored, and otherwise stores and queues it. A repeating timer sends the first pending event as a
 * GET, and the reply marks the row synced only on an exact "ok" body, then restarts the timer.
 * After each acknowledgement, and once for the whole catalogue at the first tick, reels whose
 * events are all acknowledged and whose assets are all checksummed get their hidden files
 * revealed.
 */
#include "portal/NotificationManager.h"

#include "base/PortalHosts.h"
#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/Reel.h"
#include "download/Asset.h"
#include "download/FileManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// Created on the first instance() call and never deleted here. existing() and
// finishRequestInFlight only read it, so neither one creates the manager.
NotificationManager *singleton = nullptr;

}

NotificationManager *NotificationManager::instance()
{
    if (!singleton)
        singleton = new NotificationManager();
    return singleton;
}

NotificationManager *NotificationManager::existing()
{
    return singleton;
}

void NotificationManager::finishRequestInFlight()
{
    if (singleton)
        singleton->finishCurrentRequest();
}

void NotificationManager::finishCurrentRequest(int timeoutMs)
{
    // Returns at once when nothing is being sent or the reply has already finished.
    if (!m_sending || !m_reply || m_reply->isFinished())
        return;
    QEventLoop loop;
    // requestFinished() was connected first, so the answer is handled before the loop ends.
    connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer bounds the wait: after timeoutMs the loop ends with the reply still open, and its
    // answer is handled later by the usual slot.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // User input stays queued while waiting, so the user cannot start other work in the middle.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

NotificationManager::NotificationManager()
{
    // Unsynced rows left from earlier runs are queued before the timer starts.
    loadNotifications();
    m_consumerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_consumerTimer, &QTimer::timeout, this, &NotificationManager::consumerTimerTimeout);
    m_consumerTimer.setInterval(5000);
    m_consumerTimer.start();
}

void NotificationManager::setConsumerInterval(int milliseconds)
{
    m_consumerTimer.setInterval(milliseconds);
}

QString NotificationManager::notificationKey(const Notification &notification)
{
    // Example: campaign 12, reel 3, event 2 and hash "40-u10" give "12-3-2-40-u10". The user and
    // reel uuid are not part of the key.
    return QString("%1-%2-%3-%4")
        .arg(notification.campaign_dcp_id)
        .arg(notification.reel_number)
        .arg(notification.event)
        .arg(notification.reel_assets_hash);
}

QString NotificationManager::assetSignature(const Reel *reel)
{
    // The QMap orders entries by uuid, so the order of getAssets does not matter. For example,
    // asset "b" with 2 attempts and asset "a" with 0 give "a0b2". Any new download attempt changes
    // the signature, so the same event is then recorded again as a new one.
    QMap<QString, quint32> attempts;
    for (const Asset *asset : reel->getAssets())
        attempts.insert(asset->uuid(), asset->downloadAttempts());
    QString signature;
    for (auto it = attempts.constBegin(); it != attempts.constEnd(); ++it)
        signature += it.key() + QString::number(it.value());
    return signature;
}

bool NotificationManager::isRecorded(const Notification &notification, const QString &key)
{
    if (pendingNotifications.contains(key) || m_acknowledgedKeys.contains(key))
        return true;
    // Acknowledged events stay in the table only: a finished catalogue holds tens of thousands
    // of them, and a reel asks about the same few events every time its progress is shown.
    if (!DatabaseManager::instance()->isNotificationStored(notification))
        return false;
    // A database hit is cached, so the next question about this key is answered from memory.
    m_acknowledgedKeys.insert(key);
    return true;
}

Notification NotificationManager::eventOf(const Reel *reel, int event)
{
    const DCP *dcp = reel->getDCP();
    Notification notification;
    // A reel without a DCP still gets an event, with an empty user and campaign id 0.
    notification.user_uuid = dcp ? dcp->userUuid() : QString();
    notification.campaign_dcp_id = dcp ? dcp->campaignDcpId() : 0;
    notification.reel_uuid = reel->uuid();
    notification.reel_number = reel->reelNumber();
    notification.reel_assets_hash = QString("%1-%2").arg(reel->dbId()).arg(assetSignature(reel));
    notification.event = quint32(event);
    notification.synced = false;
    return notification;
}

void NotificationManager::notify(Reel *reel, int event)
{
    Notification notification = eventOf(reel, event);
    const QString key = notificationKey(notification);
    // Repeated calls for the same event, as progress is shown again and again, write nothing.
    if (isRecorded(notification, key))
        return;
    // Stored before it is queued, so an event that has not been sent survives a restart through
    // loadNotifications.
    DatabaseManager::instance()->insertNotification(&notification);
    pendingNotifications.insert(key, notification);
}

void NotificationManager::loadNotifications()
{
    qDebug() << "[NotificationManager] Loading Notifications...";
    QSqlQuery query = DatabaseManager::instance()->getUnsyncedNotificationsQuery();
    while (query.next()) {
        Notification notification;
        notification.id = query.value(0).toULongLong();
        notification.user_uuid = query.value(1).toString();
        notification.campaign_dcp_id = query.value(2).toULongLong();
        notification.reel_uuid = query.value(3).toString();
        notification.reel_assets_hash = query.value(4).toString();
        notification.reel_number = query.value(5).toUInt();
        notification.event = query.value(6).toUInt();
        notification.synced = false;
        pendingNotifications.insert(notificationKey(notification), notification);
    }
}

void NotificationManager::consumerTimerTimeout()
{
    // Not in the constructor: start-up loads the catalogue after creating this manager.
    if (!m_leftHiddenChecked) {
        m_leftHiddenChecked = true;
        revealReelsLeftHidden();
    }
    // A tick does nothing while a request is out or when nothing is pending, so at most one
    // request runs at a time.
    if (pendingNotifications.isEmpty() || m_sending)
        return;
    // The timer stays stopped until requestFinished restarts it, so the interval counts from the
    // end of one request to the next send.
    m_consumerTimer.stop();
    sendNextNotification();
}

void NotificationManager::sendNextNotification()
{
    if (pendingNotifications.isEmpty())
        return;
    // The event is only copied, not removed: it stays pending until acknowledged, so a failed send
    // is tried again at a later tick.
    m_currentNotification = pendingNotifications.first();
    m_sending = true;

    QUrl url = PortalHosts::notificationUrl("/notification/dcp");
    QUrlQuery query;
    query.addQueryItem("user_uuid", m_currentNotification.user_uuid);
    query.addQueryItem("campaign_dcp_id", QString::number(m_currentNotification.campaign_dcp_id));
    query.addQueryItem("reel_number", QString::number(m_currentNotification.reel_number));
    query.addQueryItem("event", QString::number(m_currentNotification.event));
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setTransferTimeout(m_requestTimeout);
    QNetworkReply *reply = m_network.get(request);
    // Kept so finishCurrentRequest can wait on this reply.
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &NotificationManager::requestFinished);
    qDebug() << "[NotificationManager] Notify for: " << m_currentNotification.campaign_dcp_id << " - "
             << m_currentNotification.reel_number << "Event: " << m_currentNotification.event;
}

void NotificationManager::requestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // Only a body of exactly the two bytes "ok" counts as accepted; "ok\n" or an HTML page does
    // not.
    const bool accepted =
        reply->error() == QNetworkReply::NoError && reply->bytesAvailable() == 2 && reply->readAll() == "ok";
    Notification notification = m_currentNotification;

    if (accepted) {
        qDebug() << "[NotificationManager] Sync Reel num: " << notification.reel_number << "Ev: " << notification.event
                 << "Sc: " << "true";
        notification.synced = true;
        DatabaseManager::instance()->updateNotificationSynced(&notification);
        const QString key = notificationKey(notification);
        m_acknowledgedKeys.insert(key);
        // The key is rebuilt from the sent copy, which gives the same key under which notify or
        // loadNotifications queued the event.
        pendingNotifications.remove(key);
        revealIfAcknowledged(notification);
        m_lastError.clear();
    } else {
        qDebug() << "[NotificationManager] Failed Reel num: " << notification.reel_number << "Ev: " << notification.event
                 << "Sc: " << "true";
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The event stays pending; only m_lastError records why. For example, a timeout gives "no
        // answer", a 404 gives "the portal answered 404", and a refused connection with no status
        // gives Qt's error string.
        if (reply->error() == QNetworkReply::OperationCanceledError)
            m_lastError = "no answer";
        else if (status >= 300 || (status > 0 && reply->error() != QNetworkReply::NoError))
            m_lastError = QString("the portal answered %1").arg(status);
        else if (reply->error() != QNetworkReply::NoError)
            m_lastError = reply->errorString();
        else
            m_lastError = "the portal did not answer ok";
    }

    m_sending = false;
    m_currentNotification = Notification();
    m_consumerTimer.start();
    // The pending event stays in place, and m_reply keeps pointing at this reply until the next
    // send replaces it.
    reply->deleteLater();
}

void NotificationManager::revealReelsLeftHidden()
{
    // One pass over the events for the whole catalogue, then the disk only for the reels the
    // portal has acknowledged in full.
    const auto acknowledgements = DatabaseManager::instance()->reelAcknowledgements();
    for (Reel *reel : DCPManager::instance()->allReels()) {
        const auto found = acknowledgements.constFind(DatabaseManager::reelKey(reel->uuid(), reel->dbId()));
        // A reel is considered only when it has a record, all its events are synced and the record
        // is verified. The disk is checked for hidden files only for those reels.
        if (found == acknowledgements.constEnd() || !found->allSynced || !found->verified)
            continue;
        const QList<Asset *> assets = reel->getAssets();
        const bool anyHidden = std::any_of(assets.begin(), assets.end(),
                                           [](Asset *asset) { return FileManager::isHidden(asset->filePath()); });
        if (anyHidden)
            revealVerifiedReel(reel);
    }
}

void NotificationManager::revealIfAlreadyAcknowledged(Reel *reel)
{
    const QList<Asset *> assets = reel->getAssets();
    // If no file is hidden there is nothing to reveal, so the event table is not read.
    if (std::none_of(assets.begin(), assets.end(), [](Asset *asset) { return FileManager::isHidden(asset->filePath()); }))
        return;
    Notification notification;
    // Only reel_uuid is filled in, because revealIfAcknowledged reads no other field.
    notification.reel_uuid = reel->uuid();
    revealIfAcknowledged(notification);
}

void NotificationManager::revealIfAcknowledged(const Notification &accepted)
{
    Reel *reel = DCPManager::instance()->getReel(accepted.reel_uuid);
    // When the reel is no longer known, the prefix is empty and every row counts.
    const QString currentPrefix = reel ? QString::number(reel->dbId()) + "-" : QString();
    bool verified = false;
    QSqlQuery rows = DatabaseManager::instance()->getReelNotificationsQuery(accepted.reel_uuid);
    while (rows.next()) {
        // Rows left by an earlier reel with the same uuid do not count.
        if (reel && !rows.value(4).toString().startsWith(currentPrefix))
            continue;
        // A false in column 7 of any counted row stops the reveal. One of the counted rows must
        // also carry event 8 in column 6.
        if (!rows.value(7).toBool())
            return;
        if (rows.value(6).toInt() == 8)
            verified = true;
    }
    if (!verified)
        return;
    // The reel may have left DCPManager since the event was sent; then there are no assets to
    // reveal.
    if (!reel) {
        qDebug() << "[NotificationManager] Revealing ...";
        qDebug() << "[NotificationManager] Reveal files failed! Reel with uuid not found: " << accepted.reel_uuid;
        return;
    }
    revealVerifiedReel(reel);
}

void NotificationManager::revealVerifiedReel(Reel *reel)
{
    // Acknowledged is not enough: a file taken back for downloading again stays hidden until
    // it is verified again.
    const QList<Asset *> assets = reel->getAssets();
    // A single asset without a checksummed download keeps the whole reel hidden.
    if (!std::all_of(assets.begin(), assets.end(), [](Asset *asset) { return asset->isDownloadChecksummed(); }))
        return;
    qDebug() << "[NotificationManager] Revealing ...";
    qDebug() << "[NotificationManager] Reveal files for reel: " << reel->uuid();
    for (Asset *asset : reel->getAssets())
        asset->reveal();
    // Emitted only after every asset is revealed, so listeners see the final state. The DCP's
    // signal is sent only when the reel belongs to a DCP.
    emit reel->downloadSynced();
    if (reel->getDCP())
        emit reel->getDCP()->statusChanged();
}
