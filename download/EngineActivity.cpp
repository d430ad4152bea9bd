/*
 * Turns a snapshot of the engine into the status bar's state and words. factsOf gathers the facts
 * from the engine, the checksum worker, the set-aside list and the notification manager. describe
 * picks the first state that holds, and attentionOf adds what waits for the operator. update keeps
 * the last result together with the retry reason and time that setRetry and clearRetry hold
 * between looks. It reports a change only when the state or the words differ.
 */
#include "download/EngineActivity.h"

#include "catalogue/DCP.h"
#include "download/Asset.h"
#include "download/ChecksumWorker.h"
#include "download/DownloadManager.h"
#include "download/SetAsideDcps.h"
#include "portal/NotificationManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

// Each optional part may be missing: no checksum worker or set-aside list counts as 0, and no
// notification manager leaves eventsWaiting at 0 and portalError empty.
EngineActivity::Facts EngineActivity::factsOf(const DownloadManager &engine)
{
    Facts facts;
    facts.paused = engine.isPaused();
    const Asset *current = engine.downloadingAsset();
    facts.hasCurrentAsset = current != nullptr;
    // currentTitle is only filled when the current asset has a DCP, so describe reads it only
    // under currentHasDcp.
    facts.currentHasDcp = current && current->dcp();
    if (facts.currentHasDcp)
        facts.currentTitle = current->dcp()->friendlyTitle();
    facts.transferRunning = engine.isTransferRunning();
    facts.verifying = engine.checksumWorkerObject() ? engine.checksumWorkerObject()->jobCount() : 0;
    if (const NotificationManager *notifications = NotificationManager::existing()) {
        facts.eventsWaiting = notifications->waitingCount();
        facts.portalError = notifications->lastError();
    }
    facts.setAside = engine.setAsideDcps() ? engine.setAsideDcps()->count() : 0;
    facts.questionWaiting = engine.questionWaits();
    return facts;
}

// The last error is only passed on while events still wait, so a portal that has since confirmed
// everything shows no stale refusal.
QString EngineActivity::portalError()
{
    const NotificationManager *notifications = NotificationManager::existing();
    return notifications && notifications->waitingCount() > 0 ? notifications->lastError() : QString();
}

void EngineActivity::setRetry(const QString &reason, qint64 retryAtMs)
{
    m_retryReason = reason;
    m_retryAt = retryAtMs;
}

// Only the reason is cleared; m_retryAt stays but is never shown, because describe uses the time
// only while a reason is set, and the next setRetry replaces it.
void EngineActivity::clearRetry()
{
    m_retryReason.clear();
}

// The attention is part of the text, so comparing state and text also catches a change in
// attention alone. For example, a second DCP set aside while downloading turns "1 DCP needs you."
// into "2 DCPs need you." and update returns true.
bool EngineActivity::update(const Facts &facts)
{
    QString state;
    QString text;
    describe(facts, m_retryReason, m_retryAt, &state, &text);
    const QString attention = attentionOf(facts, state);
    if (!attention.isEmpty())
        text += " " + attention;
    if (state == m_state && text == m_text)
        return false;
    m_state = state;
    m_text = text;
    m_attention = attention;
    return true;
}

QString EngineActivity::needsYou(int setAside)
{
    return setAside == 1 ? QCoreApplication::translate("EngineActivity", "1 DCP needs you.")
                         : QCoreApplication::translate("EngineActivity", "%1 DCPs need you.").arg(setAside);
}

// The parts are joined with spaces, in a fixed order. With two DCPs set aside and a box open while
// downloading, this gives "2 DCPs need you. A question waits for your answer.".
QString EngineActivity::attentionOf(const Facts &facts, const QString &state)
{
    QStringList parts;
    // The set-aside state says it already.
    if (facts.setAside > 0 && state != "set_aside")
        parts.append(needsYou(facts.setAside));
    if (facts.questionWaiting)
        parts.append(QCoreApplication::translate("EngineActivity", "A question waits for your answer."));
    return parts.join(' ');
}

void EngineActivity::describe(const Facts &facts, const QString &retryReason, qint64 retryAtMs, QString *state,
                              QString *text)
{
    // The order is the priority. A paused engine reads "paused" even while a retry waits or reels
    // are verifying, and "ready" is left only when every other count is zero.
    if (facts.paused) {
        *state = "paused";
        *text = QCoreApplication::translate("EngineActivity", "Paused.");
    } else if (facts.hasCurrentAsset && !retryReason.isEmpty() && !facts.transferRunning) {
        *state = "retrying";
        *text = QCoreApplication::translate("EngineActivity", "Waiting to retry: %1. Next try at %2.")
                    .arg(retryReason, QDateTime::fromMSecsSinceEpoch(retryAtMs).toString("HH:mm:ss"));
    } else if (facts.hasCurrentAsset && facts.currentHasDcp) {
        *state = "downloading";
        *text = QCoreApplication::translate("EngineActivity", "Downloading %1...").arg(facts.currentTitle);
    } else if (facts.verifying > 0) {
        *state = "verifying";
        *text = QCoreApplication::translate("EngineActivity", "Verifying the downloaded files...");
    } else if (facts.eventsWaiting > 0) {
        *state = "confirming";
        *text = facts.portalError.isEmpty()
            ? QCoreApplication::translate("EngineActivity", "Waiting for Tarn to confirm the downloaded reels...")
            : QCoreApplication::translate("EngineActivity", "Waiting for Tarn to confirm; trying again (%1).").arg(facts.portalError);
    } else if (facts.setAside > 0) {
        *state = "set_aside";
        *text = needsYou(facts.setAside);
    } else {
        *state = "ready";
        *text = QCoreApplication::translate("EngineActivity", "Ready.");
    }
}
