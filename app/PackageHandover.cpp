/*
 * Passes a package path from a second start to the running instance over a local socket. The
 * running instance calls listen, which clears any stale socket and reads one file URL per line
 * from each connection; a valid local file URL is answered with "taken\n", the connection is
 * closed and packageArrived follows from the event loop. The second start calls send, which writes
 * the absolute path as an encoded file URL and waits for that exact answer.
 */
#include "app/PackageHandover.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

namespace {

// A file URL per line: no name can break the line, and nothing longer is read.
constexpr qint64 kMaxLine = 64 * 1024;
// The only reply that confirms a handover; send compares the whole answer to it.
const QByteArray kTaken = QByteArrayLiteral("taken\n");

}

PackageHandover::PackageHandover(QObject *parent)
    : QObject(parent)
{
}

PackageHandover::~PackageHandover() = default;

QString PackageHandover::socketPath(const QString &folder)
{
    return folder + "/tolvane-downloader.socket";
}

bool PackageHandover::listen(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // This instance holds the single-instance lock: a socket left there is a dead one's.
    QLocalServer::removeServer(socketPath(folder));
    if (!m_server->listen(socketPath(folder))) {
        qDebug() << "[main] Unable to listen for packages from a second start:" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One newConnection signal may stand for several clients, so every pending connection is
        // taken.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // The line may have arrived before readyRead was connected, so it is read at once.
            readFrom(socket);
        }
    });
    return true;
}

void PackageHandover::readFrom(QLocalSocket *socket)
{
    // Without a whole line, wait for more; past kMaxLine bytes with no newline the client is
    // dropped.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxLine).trimmed();
    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) {
        qDebug() << "[main] A second start handed over no package file; ignored";
        socket->abort();
        return;
    }
    socket->write(kTaken);
    socket->flush();
    socket->disconnectFromServer();
    const QString path = url.toLocalFile();
    qDebug() << "[main] A second start handed over the package" << path;
    // Opened from the event loop, as a click on LOAD FILE would be.
    QMetaObject::invokeMethod(this, [this, path] { emit packageArrived(path); }, Qt::QueuedConnection);
}

bool PackageHandover::send(const QString &folder, const QString &packagePath, int timeoutMs)
{
    if (folder.isEmpty() || packagePath.isEmpty())
        return false;
    // One deadline covers connect, write and read: of 5000 ms, a connect taking 1200 leaves 3800
    // for the rest.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    const QString absolute = QFileInfo(packagePath).absoluteFilePath();
    socket.write(QUrl::fromLocalFile(absolute).toEncoded() + '\n');
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    // Reads until the six bytes of kTaken are in or the deadline passes.
    while (answer.size() < kTaken.size() && socket.waitForReadyRead(int(deadline.remainingTime())))
        answer += socket.readAll();
    return answer == kTaken;
}
