// A desktop notification service of the tests' own: owns org.freedesktop.Notifications on
// the session bus it is given (DBUS_SESSION_BUS_ADDRESS), writes every Notify and
// CloseNotification call as one JSON line to the file named by --record ("method" tells
// which), and on request emits ActionInvoked as a click on a notification would (method
// Invoke(id, action) of org.tolvane.TestNotifications at /control), or NotificationClosed as
// the user's dismissal would (Dismiss(id)). As a real service does, it returns increasing
// ids, keeps the id of a notification it replaces, and tells NotificationClosed when one is
// closed. Prints "ready" once the name is its own.
//
//     test-notification-service --record FILE

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {
const char *kService = "org.freedesktop.Notifications";
const char *kPath = "/org/freedesktop/Notifications";
}

class Notifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(const QString &recordPath)
        : m_record(recordPath)
    {
    }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        // An id that is no longer shown is not replaced: the notification is a new one.
        const uint id = replacesId != 0 && m_open.contains(replacesId) ? replacesId : m_next++;
        m_open.insert(id);
        QJsonObject line;
        line["method"] = "Notify";
        line["id"] = qint64(id);
        line["app_name"] = appName;
        line["replaces_id"] = qint64(replacesId);
        line["app_icon"] = appIcon;
        line["summary"] = summary;
        line["body"] = body;
        line["actions"] = QJsonArray::fromStringList(actions);
        QJsonObject hintValues;
        for (auto it = hints.constBegin(); it != hints.constEnd(); ++it)
            hintValues[it.key()] = QJsonValue::fromVariant(it.value());
        line["hints"] = hintValues;
        line["expire_timeout"] = expireTimeout;
        record(line);
        return id;
    }
    QStringList GetCapabilities() { return {"actions", "body"}; }
    void CloseNotification(uint id)
    {
        QJsonObject line;
        line["method"] = "CloseNotification";
        line["id"] = qint64(id);
        line["was_open"] = m_open.contains(id);
        record(line);
        close(id, 3);
    }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = "Tolvane tests";
        version = "1";
        specVersion = "1.2";
        return "test-notification-service";
    }

public:
    // Reason 2: dismissed by the user; 3: closed by CloseNotification.
    void close(uint id, uint reason)
    {
        if (!m_open.remove(id))
            return;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, "NotificationClosed");
        signal << id << reason;
        QDBusConnection::sessionBus().send(signal);
    }

private:
    void record(const QJsonObject &line)
    {
        QFile file(m_record);
        if (file.open(QIODevice::Append)) {
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
            file.close();
        }
    }

    QString m_record;
    uint m_next = 1;
    QSet<uint> m_open;
};

class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.tolvane.TestNotifications")
public:
    explicit Control(Notifications *notifications)
        : m_notifications(notifications)
    {
    }

public slots:
    // As if the user dismissed the notification.
    void Dismiss(uint id) { m_notifications->close(id, 2); }

    // As if the user clicked the notification (action "default") or one of its buttons.
    void Invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, "ActionInvoked");
        signal << id << action;
        QDBusConnection::sessionBus().send(signal);
    }

private:
    Notifications *m_notifications;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf("--record");
    if (at < 0 || at + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: test-notification-service --record FILE\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Notifications notifications(arguments.at(at + 1));
    Control control(&notifications);
    if (!bus.registerObject(kPath, &notifications, QDBusConnection::ExportAllSlots)
        || !bus.registerObject("/control", &control, QDBusConnection::ExportAllSlots)
        || !bus.registerService(kService)) {
        std::fprintf(stderr, "cannot own %s: %s\n", kService, qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_service.moc"
