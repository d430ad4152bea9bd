// The channel a second start hands an order package over to the running instance: only
// local file paths arrive, each once, whatever their names hold; nobody listening, a stale
// socket or a line that is no file URL are handled.
#include "app/PackageHandover.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

namespace {

// send() blocks until the instance answers: it runs on a thread of its own while this one
// serves the socket.
bool sendFromAnotherThread(const QString &folder, const QString &path)
{
    // Written only by the worker thread and read only after wait() has returned, so the two
    // threads never touch it at the same time.
    bool delivered = false;
    // The lambda captures folder, path and delivered by reference; that is sound because the
    // thread is waited for before this function returns, and unique_ptr then deletes the QThread.
    std::unique_ptr<QThread> thread(QThread::create([&] { delivered = PackageHandover::send(folder, path); }));
    thread->start();
    QElapsedTimer waited;
    waited.start();
    // Events are served here because the listener lives on this thread and can only accept and
    // answer the connection while its event loop runs; after 10 seconds the loop stops serving.
    while (!thread->isFinished() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // If the 10 seconds ran out, this blocks until send() itself gives up, and with no events
    // served the listener cannot answer.
    thread->wait();
    return delivered;
}

}

// Each test listens in its own QTemporaryDir, so socket files of different tests never meet.
class TestPackageHandover : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs what a second start passes with the path the running instance must report: a
    // relative name is resolved against the sender's current directory, and spaces, accents, a
    // percent sign and a line break must survive the line-based transfer unchanged.
    void pathsArriveWholeAndAbsolute_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        const QString here = QDir::currentPath();
        QTest::newRow("absolute") << "/srv/orders/film.orvdcp" << "/srv/orders/film.orvdcp";
        QTest::newRow("relative to where the second start ran") << "film.orvdcp" << here + "/film.orvdcp";
        QTest::newRow("spaces, accents and a percent") << "/srv/Le Film é 100%.orvdcp" << "/srv/Le Film é 100%.orvdcp";
        QTest::newRow("a line break in the name") << "/srv/two\nlines.orvdcp" << "/srv/two\nlines.orvdcp";
    }

    void pathsArriveWholeAndAbsolute()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        PackageHandover handover;
        QVERIFY(handover.listen(folder.path()));
        QSignalSpy arrived(&handover, &PackageHandover::packageArrived);
        QVERIFY(sendFromAnotherThread(folder.path(), given));
        // QTRY_COMPARE serves events while it polls, which lets the listener read the line and
        // emit packageArrived.
        QTRY_COMPARE(arrived.count(), 1);
        QCOMPARE(arrived.first().first().toString(), expected);
        // The extra 100 ms give a duplicate emission time to show up; the count must still be one.
        QTest::qWait(100);
        QCOMPARE(arrived.count(), 1);
    }

    void onlyTheUserReachesTheSocket()
    {
        QTemporaryDir folder;
        PackageHandover handover;
        QVERIFY(handover.listen(folder.path()));
        struct stat status {};
        // lstat inspects the socket file itself rather than anything it might point to.
        QCOMPARE(::lstat(QFile::encodeName(PackageHandover::socketPath(folder.path())).constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        // No group or other permission bits may be set, so only the owning user can connect.
        QCOMPARE(int(status.st_mode & 077), 0);
    }

    void nobodyListening()
    {
        QTemporaryDir folder;
        QElapsedTimer timer;
        timer.start();
        // A folder with no socket in it and an empty folder name both fail.
        QVERIFY(!PackageHandover::send(folder.path(), "/srv/film.orvdcp"));
        QVERIFY(!PackageHandover::send(QString(), "/srv/film.orvdcp"));
        // The failures must come fast: a send that waits for a listener that is not there would
        // break the bound.
        QVERIFY(timer.elapsed() < 5000);
    }

    void aSocketLeftByADeadInstanceIsReplaced()
    {
        QTemporaryDir folder;
        // A socket whose process is gone: bound, then closed without removing its file.
        const QByteArray path = QFile::encodeName(PackageHandover::socketPath(folder.path()));
        // A real Unix socket is bound and closed so its file stays behind with no process
        // accepting on it.
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(descriptor >= 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // qstrncpy stops at the size of sun_path and always terminates the copy.
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(descriptor);
        QVERIFY(QFileInfo::exists(QFile::decodeName(path)));
        // Connecting to the stale file is refused, so send() reports failure instead of hanging.
        QVERIFY(!PackageHandover::send(folder.path(), "/srv/film.orvdcp"));

        PackageHandover handover;
        // listen() must take over the path although a socket file already exists there.
        QVERIFY(handover.listen(folder.path()));
        QSignalSpy arrived(&handover, &PackageHandover::packageArrived);
        QVERIFY(sendFromAnotherThread(folder.path(), "/srv/film.orvdcp"));
        QTRY_COMPARE(arrived.count(), 1);
    }

    // Every row must be dropped without a signal: a scheme other than file, a plain path, an empty
    // line, a file URL without a path, and 70 KiB that never end a line.
    void linesThatAreNoPackageFileAreRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("a web address") << QByteArray("https://example.com/film.orvdcp\n");
        QTest::newRow("a bare path, not a URL") << QByteArray("/srv/film.orvdcp\n");
        QTest::newRow("an empty line") << QByteArray("\n");
        QTest::newRow("a file URL with no path") << QByteArray("file://\n");
        QTest::newRow("70 KiB without a line end") << QByteArray(70 * 1024, 'a');
    }

    void linesThatAreNoPackageFileAreRefused()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir folder;
        PackageHandover handover;
        QVERIFY(handover.listen(folder.path()));
        QSignalSpy arrived(&handover, &PackageHandover::packageArrived);
        QLocalSocket client;
        // A raw QLocalSocket is used so the test can write bytes that send() would never produce.
        client.connectToServer(PackageHandover::socketPath(folder.path()));
        QVERIFY(client.waitForConnected(5000));
        client.write(line);
        client.flush();
        // The instance ends the connection on a bad line, including one that never ends, rather
        // than waiting for more.
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        // Nothing is written back before the connection closes.
        QCOMPARE(client.readAll(), QByteArray());
        QTest::qWait(100);
        QCOMPARE(arrived.count(), 0);
    }
};

TOLVANE_TEST_MAIN(TestPackageHandover)
#include "test_package_handover.moc"
