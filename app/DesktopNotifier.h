#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWindow>

class DCP;
class DCPManager;

// Tells the operator through the desktop's notification service when a DCP is ready (every
// reel downloaded, verified and confirmed by Tarn) and when one needs them (set aside, a
// reel that failed verification three times), so that nobody has to watch the window.
// Each change of state is told once; what already holds when the program starts is not.
// A DCP has one notification at a time: a new state replaces it, and it is withdrawn once
// what it tells no longer holds (while another problem of the DCP remains, that one takes
// its place) or the DCP leaves the catalogue.
// Clicking a notification raises the window on that DCP's page. Without a notification
// service nothing fails: one log line says so and the window alone shows the state.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    DesktopNotifier(DCPManager *catalogue, const QDBusConnection &bus, QObject *parent = nullptr);

    // Takes the catalogue's states as known and looks for the notification service.
    void start();
    // The main window, raised and shown on a DCP's page when its notification is clicked.
    void setWindow(QWindow *window) { m_window = window; }

    // Notify calls sent and not answered yet.
    int callsInFlight() const { return m_inFlight; }
    // Notify calls sent since the start.
    int callsSent() const { return m_sentCalls; }
    // The id of the notification the DCP has on the desktop; 0 when it has none (or the
    // service has not answered yet).
    uint notificationId(const QString &dcpUuid) const { return m_shown.value(dcpUuid).id; }

    // In the operator's language; translated false: in English, as the log has them.
    static QString readySummary(const DCP *dcp, bool translated = true);
    static QString needsYouSummary(const DCP *dcp, bool translated = true);

    // The icon and the desktop entry the notifications name.
    static QString iconName() { return QStringLiteral("tolvane-downloader"); }

private slots:
    void requestCheck();
    void check();
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    struct Known {
        bool ready = false;
        QString setAside;
        QSet<QString> corruptedReels;
    };
    // What a notification tells of its DCP, and so how long it holds.
    struct Claim {
        enum Kind { Ready, SetAside, Corrupted } kind = Ready;
        QString detail; // the set-aside text, or the uuid of the failed reel
        QString summary;
        QString body;
        QString logged; // the summary in English, for the log
    };
    // The notification a DCP has on the desktop.
    struct Shown {
        uint id = 0;          // 0 until the service answered the first call
        Claim claim;
        bool inFlight = false;
        bool resend = false;  // the claim changed while a call was on its way
        bool withdraw = false; // to be closed once the service has answered
    };
    static Known stateOf(const DCP *dcp);
    static bool holds(const Claim &claim, const Known &state);
    // A problem of the DCP that holds now, to be shown in place of one that no longer does.
    static bool standingProblem(const DCP *dcp, const Known &state, Claim *claim);
    void follow(DCP *dcp);
    void show(const QString &dcpUuid, const Claim &claim);
    void send(const QString &dcpUuid);
    void withdraw(const QString &dcpUuid);
    void closeNotification(uint id);
    void unavailable(const QString &reason);
    void lookForService();

    DCPManager *m_catalogue;
    QDBusConnection m_bus;
    QPointer<QWindow> m_window;
    QHash<QString, Known> m_known;      // by DCP uuid
    QSet<QObject *> m_followed;         // DCPs and reels whose signals are connected
    QHash<QString, Shown> m_shown;      // by DCP uuid
    QHash<uint, QString> m_sent;        // notification id -> DCP uuid
    bool m_checkQueued = false;
    bool m_started = false;
    bool m_unavailableLogged = false;
    int m_inFlight = 0;
    int m_sentCalls = 0;
};
