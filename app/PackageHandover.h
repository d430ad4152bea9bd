#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Hands an order package from a second start to the running instance: the file manager
// starts the program with the package a browser saved, usually while the program already
// downloads. The channel is a local socket in the user's private lock folder, so only this
// user's own programs reach it.
class PackageHandover : public QObject
{
    Q_OBJECT
public:
    explicit PackageHandover(QObject *parent = nullptr);
    ~PackageHandover() override;

    // The running instance: listens in folder; false when it cannot.
    bool listen(const QString &folder);

    // A second start: hands packagePath (made absolute) to the instance listening in folder.
    // True once that instance has taken it.
    static bool send(const QString &folder, const QString &packagePath, int timeoutMs = 5000);

    static QString socketPath(const QString &folder);

signals:
    // A local file path, announced from the event loop.
    void packageArrived(const QString &path);

private:
    void readFrom(class QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
};
