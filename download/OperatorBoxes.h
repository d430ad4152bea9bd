#pragma once

#include "base/UserInteraction.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The boxes the engine shows the operator, one at a time, without ever waiting for them:
// a box is shown from the event loop once the engine's call has returned, the engine goes
// on with every download meanwhile, and the answer comes back to a callback. A box asked
// while another is open waits its turn. None opens once the program has begun to quit (a
// box queued just before the quit would hold up the quit's wait).
class OperatorBoxes : public QObject
{
    Q_OBJECT
public:
    using Answered = std::function<void(UserInteraction::Button)>;

    // Shows the box when its turn comes; answered, when given, gets the operator's answer.
    void ask(const UserInteraction::Message &message, Answered answered = Answered());
    // A box is open or waits to be shown.
    bool waiting() const { return m_open || !m_pending.isEmpty(); }
    // The program is quitting: no box opens from now on, and no answer is acted on.
    void quitting();

signals:
    // A box opened or was answered.
    void waitingChanged();

private:
    struct Pending {
        UserInteraction::Message message;
        Answered answered;
    };
    void showNext();

    QList<Pending> m_pending;
    bool m_open = false;
    bool m_quitting = false;
};
