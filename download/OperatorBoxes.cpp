/*
 * Queues boxes, shows them one at a time from the event loop and hands each answer to its
 * callback; quitting stops both opening and answering.
 */
#include "download/OperatorBoxes.h"

#include <QDebug>

void OperatorBoxes::ask(const UserInteraction::Message &message, Answered answered)
{
    if (m_quitting) {
        qDebug() << "[DownloadManager] Quitting: not showing" << message.text;
        return;
    }
    m_pending.append(Pending{message, std::move(answered)});
    // Only the first box queued while none is open schedules showNext; later ones are reached when
    // showNext schedules itself after an answer.
    if (m_pending.size() == 1 && !m_open)
        QMetaObject::invokeMethod(this, &OperatorBoxes::showNext, Qt::QueuedConnection);
    emit waitingChanged();
}

void OperatorBoxes::quitting()
{
    m_quitting = true;
    m_pending.clear();
}

void OperatorBoxes::showNext()
{
    if (m_open || m_pending.isEmpty() || m_quitting)
        return;
    const Pending box = m_pending.takeFirst();
    m_open = true;
    // Modal for the operator; the event loop, and with it every download, goes on.
    const UserInteraction::Button answer = UserInteraction::current()->showMessage(box.message);
    m_open = false;
    // An answer that returns after quitting() is dropped.
    if (!m_quitting && box.answered)
        box.answered(answer);
    if (!m_pending.isEmpty())
        QMetaObject::invokeMethod(this, &OperatorBoxes::showNext, Qt::QueuedConnection);
    emit waitingChanged();
}
