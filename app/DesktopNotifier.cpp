/*
 * Watches the catalogue's DCPs and posts desktop notifications through the session D-Bus
 * notification service when one becomes ready, is set aside, or has a reel newly corrupted.
 * start() takes each DCP's current Known state as a baseline and hooks its signals. Every signal
 * goes through requestCheck, which folds them into one queued check(). check() compares fresh
 * states with m_known and shows, replaces or withdraws the single notification m_shown keeps per
 * DCP. m_sent maps the service's ids back to DCP uuids for closes and clicks, and because Notify
 * replies arrive later, the inFlight, resend and withdraw flags hold back changes until the id is
 * known.
 */
#include "app/DesktopNotifier.h"

#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Reel.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QStringList>
#include <QVariantMap>
#include <QWindow>

namespace {
// Bus name, object path and interface fixed by the desktop notification specification.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAppName = QStringLiteral("Tolvane Downloader");

QString titleOf(const DCP *dcp)
{
    // The friendly title when there is one, else the plain title.
    return dcp->friendlyTitle().isEmpty() ? dcp->title() : dcp->friendlyTitle();
}
}

DesktopNotifier::DesktopNotifier(DCPManager *catalogue, const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_catalogue(catalogue)
    , m_bus(bus)
{
}

QString DesktopNotifier::readySummary(const DCP *dcp, bool translated)
{
    // QT_TR_NOOP only marks the text for translation; the untranslated form, with translated
    // false, feeds the log.
    const char *const text = QT_TR_NOOP("%1 is ready");
    return (translated ? tr(text) : QString::fromLatin1(text)).arg(titleOf(dcp));
}

QString DesktopNotifier::needsYouSummary(const DCP *dcp, bool translated)
{
    const char *const text = QT_TR_NOOP("%1 needs you");
    return (translated ? tr(text) : QString::fromLatin1(text)).arg(titleOf(dcp));
}

void DesktopNotifier::start()
{
    // A second call does nothing, so signals are never connected twice.
    if (m_started)
        return;
    m_started = true;
    // A catalogue change triggers a check, which also starts following newly added DCPs.
    connect(m_catalogue, &DCPManager::catalogueChanged, this, &DesktopNotifier::requestCheck);
    // What holds now was there before this run: it is known, not news.
    for (DCP *dcp : m_catalogue->allDCPs()) {
        // Baseline: states present at start are never announced.
        m_known.insert(dcp->uuid(), stateOf(dcp));
        follow(dcp);
    }
    lookForService();
}

void DesktopNotifier::lookForService()
{
    if (!m_bus.isConnected()) {
        const QString error = m_bus.lastError().message();
        unavailable(error.isEmpty() ? QString("no session bus") : QString("no session bus (%1)").arg(error));
        return;
    }
    // Subscribed before knowing whether the service exists; the lookups below only log, they do
    // not stop sending.
    m_bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(notificationClosed(uint, uint)));
    const QDBusMessage hasOwner = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                 "org.freedesktop.DBus", "NameHasOwner")
        << kService;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(hasOwner), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<bool> owned = *call;
        if (owned.isError()) {
            unavailable(owned.error().message());
            return;
        }
        // The service is running, so there is nothing to report.
        if (owned.value())
            return;
        // Not running yet, but the bus may start it on the first call.
        const QDBusMessage activatable = QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames");
        auto *names = new QDBusPendingCallWatcher(m_bus.asyncCall(activatable), this);
        connect(names, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *namesCall) {
            namesCall->deleteLater();
            const QDBusPendingReply<QStringList> list = *namesCall;
            // An error, or a service that cannot be started on demand, is logged once through
            // unavailable().
            if (list.isError())
                unavailable(list.error().message());
            else if (!list.value().contains(kService))
                unavailable(kService + " is not on the session bus");
        });
    });
}

void DesktopNotifier::unavailable(const QString &reason)
{
    // Logged once per object, however many calls fail.
    if (m_unavailableLogged)
        return;
    m_unavailableLogged = true;
    qDebug().noquote() << "[DesktopNotifier] No desktop notification service:" << reason;
}

DesktopNotifier::Known DesktopNotifier::stateOf(const DCP *dcp)
{
    Known known;
    known.setAside = dcp->setAsideText();
    const QList<Reel *> reels = dcp->getReels();
    // As the card has it: completed once every reel passed verification and Tarn confirmed
    // it, with no reel given up, none removed and nothing in the way.
    bool ready = !reels.isEmpty() && !dcp->isSetAside() && dcp->missingReels() == 0;
    for (const Reel *reel : reels) {
        // Every corrupted reel is collected even once ready is false, so all of them reach
        // corruptedReels.
        if (reel->isCorrupted()) {
            known.corruptedReels.insert(reel->uuid());
            ready = false;
        } else if (ready && !(reel->isChecksummed() && reel->isSyncedKnown())) {
            ready = false;
        }
    }
    known.ready = ready;
    return known;
}

void DesktopNotifier::follow(DCP *dcp)
{
    // check() calls follow() on every pass; UniqueConnection keeps the member-slot connections
    // single.
    const auto unique = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    // m_followed guards the lambda connections, and the destroyed handler removes the pointer so a
    // new object at the same address is connected again.
    if (!m_followed.contains(dcp)) {
        m_followed.insert(dcp);
        // The checksum worker raises some of these from its own thread (they arrive queued):
        // every check runs here, on the main thread, once the signals of the moment are in.
        connect(dcp, &DCP::statusChanged, this, &DesktopNotifier::requestCheck, unique);
        connect(dcp, &DCP::finishedChanged, this, &DesktopNotifier::requestCheck, unique);
        connect(dcp, &DCP::reelsChanged, this, &DesktopNotifier::requestCheck, unique);
        connect(dcp, &DCP::downloadFinished, this, &DesktopNotifier::requestCheck, unique);
        connect(dcp, &QObject::destroyed, this, [this, dcp] { m_followed.remove(dcp); });
    }
    for (Reel *reel : dcp->getReels()) {
        if (m_followed.contains(reel))
            continue;
        m_followed.insert(reel);
        connect(reel, &Reel::downloadSynced, this, &DesktopNotifier::requestCheck, unique);
        connect(reel, &Reel::downloadChecksummed, this, &DesktopNotifier::requestCheck, unique);
        connect(reel, &Reel::downloadCorrupted, this, &DesktopNotifier::requestCheck, unique);
        connect(reel, &Reel::downloadQueuedForRedownload, this, &DesktopNotifier::requestCheck, unique);
        connect(reel, &QObject::destroyed, this, [this, reel] { m_followed.remove(reel); });
    }
}

void DesktopNotifier::requestCheck()
{
    // Collapses a burst of signals into one check.
    if (m_checkQueued)
        return;
    m_checkQueued = true;
    // Queued, so check runs once the signals of the moment have been delivered.
    QMetaObject::invokeMethod(this, &DesktopNotifier::check, Qt::QueuedConnection);
}

bool DesktopNotifier::holds(const Claim &claim, const Known &state)
{
    switch (claim.kind) {
    case Claim::Ready:
        return state.ready;
    case Claim::SetAside:
        // Only the same set-aside text counts as still holding.
        return state.setAside == claim.detail;
    case Claim::Corrupted:
        return state.corruptedReels.contains(claim.detail);
    }
    return false;
}

bool DesktopNotifier::standingProblem(const DCP *dcp, const Known &state, Claim *claim)
{
    // A set-aside outranks corruption; otherwise the first corrupted reel in reel order is named.
    if (!state.setAside.isEmpty()) {
        *claim = Claim{Claim::SetAside, state.setAside, needsYouSummary(dcp), state.setAside, needsYouSummary(dcp, false)};
        return true;
    }
    for (const Reel *reel : dcp->getReels()) {
        if (state.corruptedReels.contains(reel->uuid())) {
            *claim = Claim{Claim::Corrupted, reel->uuid(), needsYouSummary(dcp),
                           tr("Reel %1 failed verification three times").arg(reel->reelNumber()), needsYouSummary(dcp, false)};
            return true;
        }
    }
    return false;
}

void DesktopNotifier::check()
{
    // Cleared first, so a signal raised during this pass queues another.
    m_checkQueued = false;
    QHash<QString, Known> now;
    for (DCP *dcp : m_catalogue->allDCPs()) {
        follow(dcp);
        const Known state = stateOf(dcp);
        now.insert(dcp->uuid(), state);
        const auto before = m_known.constFind(dcp->uuid());
        // A DCP that just joined the catalogue starts from what it is.
        if (before == m_known.constEnd())
            continue;
        // The latest news of the DCP is what its notification tells.
        bool news = false;
        // Later news overwrites earlier: a newly corrupted reel beats a new set-aside, which beats
        // ready, and among several new corrupted reels the last in reel order wins.
        Claim claim;
        if (state.ready && !before->ready) {
            claim = Claim{Claim::Ready, QString(), readySummary(dcp),
                          tr("Every reel is downloaded, verified and confirmed by Tarn."), readySummary(dcp, false)};
            news = true;
        }
        if (!state.setAside.isEmpty() && state.setAside != before->setAside) {
            claim = Claim{Claim::SetAside, state.setAside, needsYouSummary(dcp), state.setAside, needsYouSummary(dcp, false)};
            news = true;
        }
        for (const Reel *reel : dcp->getReels()) {
            if (state.corruptedReels.contains(reel->uuid()) && !before->corruptedReels.contains(reel->uuid())) {
                claim = Claim{Claim::Corrupted, reel->uuid(), needsYouSummary(dcp),
                              tr("Reel %1 failed verification three times").arg(reel->reelNumber()), needsYouSummary(dcp, false)};
                news = true;
            }
        }
        if (news) {
            // Replaces the DCP's existing notification, if any, instead of adding a second one.
            show(dcp->uuid(), claim);
            continue;
        }
        const auto shown = m_shown.constFind(dcp->uuid());
        // Nothing is shown, or what is shown is still true: leave it.
        if (shown == m_shown.constEnd() || holds(shown->claim, state))
            continue;
        // The shown claim no longer holds, for example a cleared set-aside: show another standing
        // problem if there is one, else take the notification down.
        if (standingProblem(dcp, state, &claim))
            show(dcp->uuid(), claim);
        else
            withdraw(dcp->uuid());
    }
    // A DCP that left the catalogue takes its notification with it.
    const QStringList shownDcps = m_shown.keys();
    for (const QString &uuid : shownDcps) {
        if (!now.contains(uuid))
            withdraw(uuid);
    }
    // DCPs that left the catalogue fall out of the baseline here.
    m_known = now;
}

void DesktopNotifier::show(const QString &dcpUuid, const Claim &claim)
{
    // A new entry has id 0, which asks the service for a fresh notification rather than replacing
    // one.
    Shown &shown = m_shown[dcpUuid];
    shown.claim = claim;
    shown.withdraw = false;
    // The id is still unknown; the latest claim goes out when the reply comes.
    if (shown.inFlight) {
        // Sent as a replacement once the service has said which notification it is.
        shown.resend = true;
        return;
    }
    send(dcpUuid);
}

void DesktopNotifier::send(const QString &dcpUuid)
{
    // Without a bus the entry is dropped, so later news starts over.
    if (!m_bus.isConnected()) {
        m_shown.remove(dcpUuid);
        return;
    }
    Shown &shown = m_shown[dcpUuid];
    QVariantMap hints;
    hints.insert("desktop-entry", iconName());
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // Notify's arguments: application name, id to replace, icon, summary, body, actions (the
    // default key labelled Open), hints, and -1 for the service's own timeout.
    call << kAppName << shown.id << iconName() << shown.claim.summary << shown.claim.body
         << QStringList{"default", tr("Open")} << hints << int(-1);
    shown.inFlight = true;
    shown.resend = false;
    ++m_inFlight;
    ++m_sentCalls;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // The log gets the untranslated summary when there is one.
    const QString summary = shown.claim.logged.isEmpty() ? shown.claim.summary : shown.claim.logged;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, dcpUuid, summary](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                --m_inFlight;
                const QDBusPendingReply<uint> reply = *finished;
                // Looked up again because the entry may have been erased while the call was
                // pending.
                const auto shown = m_shown.find(dcpUuid);
                if (reply.isError()) {
                    unavailable(reply.error().message());
                    // A failed call forgets the notification, so the next news starts afresh.
                    if (shown != m_shown.end())
                        m_shown.erase(shown);
                    return;
                }
                qDebug().noquote() << "[DesktopNotifier] Notified:" << summary;
                const uint id = reply.value();
                // Recorded even when the entry is gone, so a click on it still finds its DCP.
                m_sent.insert(id, dcpUuid);
                if (shown == m_shown.end())
                    return;
                shown->id = id;
                shown->inFlight = false;
                // A withdraw requested during the call wins, since withdraw() clears resend.
                if (shown->withdraw)
                    withdraw(dcpUuid);
                else if (shown->resend)
                    send(dcpUuid);
            });
}

void DesktopNotifier::withdraw(const QString &dcpUuid)
{
    const auto shown = m_shown.find(dcpUuid);
    if (shown == m_shown.end())
        return;
    if (shown->inFlight) {
        shown->withdraw = true;
        shown->resend = false;
        return;
    }
    const uint id = shown->id;
    m_shown.erase(shown);
    // Unmapped before closing, so the service's NotificationClosed for this id is ignored.
    m_sent.remove(id);
    closeNotification(id);
}

void DesktopNotifier::closeNotification(uint id)
{
    // Id 0 means the service never assigned one.
    if (id == 0 || !m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
    call << id;
    ++m_inFlight;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        --m_inFlight;
        if (finished->isError())
            qDebug().noquote() << "[DesktopNotifier] Could not withdraw notification" << id << ":"
                               << finished->error().message();
    });
}

// The close reason, the second argument, is not used.
void DesktopNotifier::notificationClosed(uint id, uint)
{
    // Dismissed on the desktop (or withdrawn here): the next news of its DCP is a new
    // notification.
    const auto dcp = m_sent.constFind(id);
    if (dcp == m_sent.constEnd())
        return;
    const auto shown = m_shown.find(dcp.value());
    // Erased only if the entry still holds this id and has no call pending; a newer notification
    // of the DCP survives.
    if (shown != m_shown.end() && shown->id == id && !shown->inFlight)
        m_shown.erase(shown);
    m_sent.remove(id);
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    // Only the default action, a click on the notification itself, opens anything.
    if (action != "default" || !m_sent.contains(id))
        return;
    DCP *dcp = m_catalogue->getDCP(m_sent.value(id));
    if (!m_window)
        return;
    // Minimized, or hidden while the program goes on in the system tray.
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    else if (!m_window->isVisible())
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
    // A DCP no longer in the catalogue still brings the window forward, but opens no page.
    if (dcp)
        QMetaObject::invokeMethod(m_window, "openDcpPage", Q_ARG(QVariant, QVariant::fromValue<QObject *>(dcp)));
}
