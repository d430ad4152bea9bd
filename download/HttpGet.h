#pragma once

#include <QByteArray>
#include <QHash>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

class QSocketNotifier;

// One HTTP GET from a given byte on, on libcurl, driven by the event loop of the thread that
// made it: no thread of its own. The body goes straight from libcurl's receive buffer to a
// sink, which may pause the transfer (the speed limit) until resume(); while it is paused
// nothing more is read from the socket. What it tells of the answer is what the download
// engine reads of a reply: the status, the announced length, a redirect's target and the
// error in QNetworkReply's terms, so the engine's logs and words stay as they were.
class HttpGet : public QObject
{
    Q_OBJECT
public:
    // Takes the body's next bytes and returns how many it took: all of them; pauseBody to
    // be handed the same bytes again after resume(); anything else ends the transfer with a
    // write error. It is called from inside libcurl: it must not call back into this object.
    using Sink = std::function<size_t(const HttpGet *get, const char *data, size_t length)>;
    static const size_t pauseBody;

    // Asks for url from byte fromByte on ("Range: bytes=N-"), reading the socket in pieces
    // of at most receivePiece bytes. Nothing is sent before the event loop runs.
    HttpGet(const QUrl &url, quint64 fromByte, long receivePiece, Sink sink, QObject *parent = nullptr);
    ~HttpGet() override;

    QUrl url() const { return m_url; }
    // The sink paused: hands it what libcurl holds for it, then goes on reading.
    void resume();
    // Ends the transfer now: errorOccurred(OperationCanceledError) and finished() are
    // emitted before it returns, as QNetworkReply's abort() does. Nothing after a finish.
    void abort();
    bool isRunning() const { return !m_finished; }
    bool isFinished() const { return m_finished; }

    // The answer's HTTP status; 0 until its headers came.
    int status() const;
    // The body's announced length; -1 when it was not announced.
    qint64 contentLength() const;
    // A redirect's target, as the answer's Location gives it resolved against the url;
    // invalid when the answer is no redirect.
    QUrl redirectTarget() const { return m_redirectTarget; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // The bytes the sink paused on, which libcurl holds until resume().
    qint64 heldBytes() const { return m_held; }

signals:
    // The sink was handed bytes (and took them, or ended the transfer). Emitted once
    // libcurl has returned, never from inside it.
    void bodyReceived();
    // The transfer failed (an HTTP error status counts, as for QNetworkReply); finished() follows.
    void errorOccurred(QNetworkReply::NetworkError code);
    void finished();

private:
    static size_t receive(char *data, size_t size, size_t count, void *self);
    static int watchSocket(void *easy, int socket, int what, void *self, void *socketData);
    static int setTimer(void *multi, long milliseconds, void *self);
    void watch(int socket, int what);
    void act(int socket, int events);
    // What libcurl did in the last call: the sink's bytes are told, and an ended transfer
    // is finished.
    void afterLibcurl();
    void finish(int result);
    void stopWatching();

    QUrl m_url;
    Sink m_sink;
    qint64 m_receivePiece = 0;
    // libcurl's multi and easy handles (CURLM and CURL, kept untyped here).
    void *m_multi = nullptr;
    void *m_easy = nullptr;
    QByteArray m_range;
    QByteArray m_certificates;
    QByteArray m_errorBuffer;
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    QHash<int, Watch> m_watches;
    QTimer m_timer;
    bool m_tookBytes = false;
    bool m_pieceFilled = false;
    static const int maxReadsPerEvent = 32;
    bool m_finished = false;
    qint64 m_held = 0;
    int m_status = 0;
    qint64 m_contentLength = -1;
    QUrl m_redirectTarget;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;
};
