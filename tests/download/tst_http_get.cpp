// One GET on libcurl in the event loop, against a real HTTP server on 127.0.0.1: the body
// from the asked byte on, a sink that pauses and is handed the same bytes again, an abort
// that ends the transfer before it returns, and the failures in QNetworkReply's terms.

#include "download/HttpGet.h"
#include "support/TestMain.h"

#include <httplib.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// The piece size passed to every HttpGet here. The pause test divides the bytes taken by it to
// decide when to pause, and expects no more than this many bytes held.
const long kPiece = 16384;

// A body with a pattern that does not repeat every 256 bytes, so a piece from the wrong offset
// fails the compare. Shifted by 256, i*7 gains 1792 (a multiple of 256), while (i+256)/251 exceeds
// i/251 by at least 1. For example, byte 0 is 0 and byte 251 is (1757+1)&0xff = 222.
std::string bodyOfSize(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 251) & 0xff);
    return body;
}

} // namespace

class TestHttpGet : public QObject
{
    Q_OBJECT

    httplib::Server server;
    // Runs listen_after_bind, which blocks until cleanupTestCase stops the server and joins the
    // thread.
    std::thread serverThread;
    int port = 0;
    // The one million bytes served by /bytes. /cut also sends its first 50000 bytes from it.
    const std::string body = bodyOfSize(1000000);
    // Atomic because the handler increments it on the server thread while the tests read it. The
    // redirect test compares it before and after to show /bytes was never asked for.
    std::atomic<int> bodyRequests {0};

    QUrl url(const QString &path) const { return QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path)); }

    // Runs the request to its end, handing everything to the sink; the bytes it took.
    struct Run {
        QByteArray taken;
        int sinkCalls = 0;
        int finished = 0;
        int errors = 0;
    };

private slots:
    void initTestCase()
    {
        // Counts each request for /bytes, so the redirect test can prove none was made.
        server.Get("/bytes", [this](const httplib::Request &, httplib::Response &response) {
            ++bodyRequests;
            response.set_content(body, "application/octet-stream"); // ranges served by the library
        });
        server.Get("/missing", [](const httplib::Request &, httplib::Response &response) {
            response.status = 404;
            response.set_content("no such file", "text/plain");
        });
        server.Get("/elsewhere", [](const httplib::Request &, httplib::Response &response) {
            response.status = 302;
            response.set_header("Location", "/bytes");
            response.set_content("moved", "text/plain");
        });
        // Redirects to a file URL. The redirect test expects it reported as the target and not
        // followed.
        server.Get("/to-a-file", [](const httplib::Request &, httplib::Response &response) {
            response.status = 302;
            response.set_header("Location", "file:///etc/passwd");
        });
        // Announces 100000 bytes, sends half and closes the connection.
        server.Get("/cut", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(100000, "application/octet-stream",
                                          [this](size_t offset, size_t, httplib::DataSink &sink) {
                                              // The provider is first called at offset 0 and
                                              // writes 50000 bytes. The next call comes at offset
                                              // 50000 and returns false, ending the body 50000
                                              // short of the announced 100000.
                                              if (offset >= 50000)
                                                  return false;
                                              sink.write(body.data(), 50000);
                                              return true;
                                          });
        });
        // Binding first yields the port before any test runs. Listening then happens on its own
        // thread, so the event loop stays free for HttpGet.
        port = server.bind_to_any_port("127.0.0.1");
        QVERIFY(port > 0);
        serverThread = std::thread([this] { server.listen_after_bind(); });
    }

    void bodyFromTheAskedByteOn()
    {
        QByteArray taken;
        // The second argument is the first byte asked for. The sink takes each piece whole by
        // returning its full length, so taken must equal the body from byte 1000 on.
        HttpGet get(url("/bytes"), 1000, kPiece, [&](const HttpGet *, const char *data, size_t length) {
            taken.append(data, int(length));
            return length;
        });
        QSignalSpy finished(&get, &HttpGet::finished);
        QSignalSpy received(&get, &HttpGet::bodyReceived);
        QSignalSpy failed(&get, &HttpGet::errorOccurred);
        QVERIFY(finished.wait(10000));
        QCOMPARE(taken, QByteArray::fromStdString(body.substr(1000)));
        // A ranged request gets 206. The length counts only the bytes from the asked one: 1000000
        // - 1000 = 999000.
        QCOMPARE(get.status(), 206);
        QCOMPARE(get.contentLength(), qint64(body.size() - 1000));
        QCOMPARE(get.error(), QNetworkReply::NoError);
        QVERIFY(!received.isEmpty());
        QCOMPARE(failed.count(), 0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(get.isFinished());
        QVERIFY(!get.redirectTarget().isValid());
    }

    // The sink pauses: nothing more is handed over until resume(), and then the same bytes
    // first, so the body arrives whole and in order.
    void pausedSinkIsHandedTheSameBytesAfterResume()
    {
        QByteArray taken;
        bool pausing = false;
        int callsWhilePaused = 0;
        QByteArray pausedOn;
        HttpGet get(url("/bytes"), 0, kPiece, [&](const HttpGet *, const char *data, size_t length) -> size_t {
            if (pausing) {
                ++callsWhilePaused;
                pausedOn = QByteArray(data, int(length));
                return HttpGet::pauseBody;
            }
            // The first piece after resume must equal the one refused, or a marker spoils the
            // final compare.
            if (!pausedOn.isEmpty() && QByteArray(data, int(length)) != pausedOn)
                taken.append("<not the bytes paused on>");
            pausedOn.clear();
            taken.append(data, int(length));
            // Pause after every fourth piece.
            pausing = (taken.size() / kPiece) % 4 == 3;
            return length;
        });
        QSignalSpy finished(&get, &HttpGet::finished);
        int pauses = 0;
        while (finished.isEmpty()) {
            // Waits until the sink has armed a pause or the transfer has ended.
            QTRY_VERIFY_WITH_TIMEOUT(pausing || !finished.isEmpty(), 10000);
            if (!finished.isEmpty())
                break;
            QTRY_VERIFY_WITH_TIMEOUT(callsWhilePaused > 0, 10000);
            // The refused piece is held by HttpGet, so heldBytes is more than zero and at most one
            // piece.
            QVERIFY(get.heldBytes() > 0 && get.heldBytes() <= kPiece);
            // Paused: the event loop runs, and nothing more comes.
            const int before = taken.size();
            QTest::qWait(30);
            QCOMPARE(taken.size(), before);
            // Only the one refused call happened during the wait: a paused HttpGet does not call
            // the sink again by itself.
            QCOMPARE(callsWhilePaused, 1);
            pausing = false;
            callsWhilePaused = 0;
            ++pauses;
            get.resume();
        }
        // The million-byte body spans about 61 pieces of kPiece, so several pauses must have
        // happened.
        QVERIFY(pauses > 3);
        QCOMPARE(get.heldBytes(), qint64(0));
        QCOMPARE(taken, QByteArray::fromStdString(body));
        QCOMPARE(get.error(), QNetworkReply::NoError);
    }

    // As QNetworkReply::abort(): errorOccurred(OperationCanceledError) and finished() before it
    // returns, and nothing handed over after it.
    void abortEndsTheTransferBeforeItReturns()
    {
        int calls = 0;
        bool aborted = false;
        HttpGet get(url("/bytes"), 0, kPiece, [&](const HttpGet *, const char *, size_t length) {
            if (aborted)
                ++calls;
            return length;
        });
        QSignalSpy finished(&get, &HttpGet::finished);
        QSignalSpy failed(&get, &HttpGet::errorOccurred);
        // Aborts from inside the bodyReceived handler. By the time abort returns, finished and
        // errorOccurred must each have fired once.
        connect(&get, &HttpGet::bodyReceived, this, [&] {
            if (aborted)
                return;
            aborted = true;
            get.abort();
            QCOMPARE(finished.count(), 1);
            QCOMPARE(failed.count(), 1);
        });
        QTRY_VERIFY_WITH_TIMEOUT(aborted, 10000);
        // Gives any late data time to reach the sink; calls must stay zero.
        QTest::qWait(100);
        QCOMPARE(calls, 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(get.error(), QNetworkReply::OperationCanceledError);
        QVERIFY(get.isFinished());
        get.abort(); // a second abort does nothing
        QCOMPARE(finished.count(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sinkRefuses");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("words");
        QTest::newRow("not found") << "/missing" << false << int(QNetworkReply::ContentNotFoundError) << 404
                                   << "the server answered 404";
        // "refused" is not a path: failures swaps it for the address of a port with no listener.
        QTest::newRow("connection refused") << "refused" << false << int(QNetworkReply::ConnectionRefusedError) << 0
                                            << "Connection refused";
        QTest::newRow("body cut short") << "/cut" << false << int(QNetworkReply::RemoteHostClosedError) << 206
                                        << "The remote host closed the connection";
        QTest::newRow("sink refuses") << "/bytes" << true << int(QNetworkReply::OperationCanceledError) << 206
                                      << "Operation canceled";
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(bool, sinkRefuses);
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QString, words);
        QUrl address = url(path);
        if (path == "refused") {
            // A port nothing listens on any more.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = QUrl(QString("http://127.0.0.1:%1/").arg(closed.serverPort()));
            // The port was just bound and then closed, so a connection to it is refused.
            closed.close();
        }
        int calls = 0;
        HttpGet get(address, 0, kPiece, [&](const HttpGet *, const char *, size_t length) -> size_t {
            ++calls;
            // Returning 0 refuses the piece, which ends the transfer as canceled. calls == 1 shows
            // the sink is not called again after refusing.
            return sinkRefuses ? 0 : length;
        });
        QSignalSpy finished(&get, &HttpGet::finished);
        QSignalSpy failed(&get, &HttpGet::errorOccurred);
        QVERIFY(finished.wait(10000));
        QCOMPARE(failed.count(), 1);
        // The error carried by the signal must match the one error() reports afterwards.
        QCOMPARE(int(failed.first().first().value<QNetworkReply::NetworkError>()), error);
        QCOMPARE(int(get.error()), error);
        QCOMPARE(get.status(), status);
        QCOMPARE(get.errorString(), words);
        if (sinkRefuses)
            QCOMPARE(calls, 1);
    }

    // A redirect is told, resolved against the link, and not followed, wherever it points.
    void redirectIsToldNotFollowed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        // The relative Location /bytes is expected resolved against the request's URL into a full
        // loopback URL.
        QTest::newRow("relative") << "/elsewhere" << url("/bytes").toString();
        QTest::newRow("to a file") << "/to-a-file" << "file:///etc/passwd";
    }

    void redirectIsToldNotFollowed()
    {
        QFETCH(QString, path);
        QFETCH(QString, target);
        // Taken before the request; an unchanged count afterwards shows the redirect was not
        // followed to /bytes.
        const int requestsBefore = bodyRequests;
        HttpGet get(url(path), 0, kPiece, [](const HttpGet *, const char *, size_t length) { return length; });
        QSignalSpy finished(&get, &HttpGet::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(get.status(), 302);
        QCOMPARE(get.redirectTarget(), QUrl(target));
        QCOMPARE(get.error(), QNetworkReply::NoError);
        QCOMPARE(int(bodyRequests), requestsBefore);
    }

    void cleanupTestCase()
    {
        // Stopping makes listen_after_bind return, so the join below does not block forever.
        server.stop();
        if (serverThread.joinable())
            serverThread.join();
    }
};

TOLVANE_TEST_MAIN(TestHttpGet)
#include "tst_http_get.moc"
