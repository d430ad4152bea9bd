#include "download/HttpGet.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <curl/curl.h>

#include <exception>
#include <mutex>

const size_t HttpGet::pauseBody = CURL_WRITEFUNC_PAUSE;

namespace {

CURLM *multiOf(void *handle)
{
    return static_cast<CURLM *>(handle);
}

CURL *easyOf(void *handle)
{
    return static_cast<CURL *>(handle);
}

// The certificate authorities a TLS link must chain to: the system's (libcurl's own
// default) unless the application's TLS configuration adds some, and then those with the
// system's, as Qt's own requests trust them.
QByteArray addedCertificateAuthorities()
{
    const QList<QSslCertificate> added = QSslConfiguration::defaultConfiguration().caCertificates();
    if (added.isEmpty())
        return QByteArray();
    QByteArray pem;
    for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates() + added)
        pem += certificate.toPem();
    return pem;
}

// How QNetworkReply reports an answer with this status.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// How QNetworkReply reports libcurl's failure, in the words Qt's sockets use where they have some.
QNetworkReply::NetworkError transferError(CURLcode result, const QByteArray &detail, QString *text)
{
    const QString libcurlText = detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : QString::fromUtf8(detail);
    switch (result) {
    case CURLE_COULDNT_CONNECT:
        *text = QCoreApplication::translate("QAbstractSocket", "Connection refused");
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST:
        *text = QCoreApplication::translate("QAbstractSocket", "Host not found");
        return QNetworkReply::HostNotFoundError;
    case CURLE_OPERATION_TIMEDOUT:
        *text = QCoreApplication::translate("QAbstractSocket", "Socket operation timed out");
        return QNetworkReply::TimeoutError;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        *text = QCoreApplication::translate("QAbstractSocket", "The remote host closed the connection");
        return QNetworkReply::RemoteHostClosedError;
    case CURLE_WRITE_ERROR:
        *text = QCoreApplication::translate("QNetworkReply", "Operation canceled");
        return QNetworkReply::OperationCanceledError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        *text = libcurlText;
        return QNetworkReply::SslHandshakeFailedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        *text = libcurlText;
        return QNetworkReply::ProtocolUnknownError;
    default:
        *text = libcurlText;
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

HttpGet::HttpGet(const QUrl &url, quint64 fromByte, long receivePiece, Sink sink, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_sink(std::move(sink))
    , m_receivePiece(receivePiece)
    , m_range(QByteArray::number(fromByte) + "-")
    , m_certificates(addedCertificateAuthorities())
    , m_errorBuffer(CURL_ERROR_SIZE + 1, '\0')
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });

    m_multi = curl_multi_init();
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy) {
        // Told from the event loop, as a failure to connect would be.
        QMetaObject::invokeMethod(this, [this] { finish(CURLE_FAILED_INIT); }, Qt::QueuedConnection);
        return;
    }
    CURL *easy = easyOf(m_easy);
    const QByteArray address = url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData()); // libcurl keeps a copy
    curl_easy_setopt(easy, CURLOPT_RANGE, m_range.constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpGet::receive);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receivePiece);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // As the engine's requests always went: straight to the server (no proxy from the
    // environment), HTTP/1.1, no compression of a file read by ranges, redirects not followed
    // here (the engine decides where a download may go), and only http and https.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    if (!m_certificates.isEmpty()) {
        curl_blob blob {m_certificates.data(), size_t(m_certificates.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    CURLM *multi = multiOf(m_multi);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpGet::watchSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpGet::setTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Starts the request at the timer libcurl sets now, once the event loop runs.
    const CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK)
        QMetaObject::invokeMethod(this, [this] { finish(CURLE_FAILED_INIT); }, Qt::QueuedConnection);
}

HttpGet::~HttpGet()
{
    m_timer.stop();
    if (m_multi) {
        // Nothing is watched any more: the notifiers go with this object.
        curl_multi_setopt(multiOf(m_multi), CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multiOf(m_multi), CURLMOPT_TIMERFUNCTION, nullptr);
        if (m_easy)
            curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
    }
    if (m_easy)
        curl_easy_cleanup(easyOf(m_easy));
    if (m_multi)
        curl_multi_cleanup(multiOf(m_multi));
}

size_t HttpGet::receive(char *data, size_t size, size_t count, void *self)
{
    auto *get = static_cast<HttpGet *>(self);
    const size_t length = size * count;
    size_t taken = 0;
    try {
        taken = get->m_sink(get, data, length);
    } catch (const std::exception &error) {
        // Nothing may unwind through libcurl: the transfer ends as after a failed write.
        qWarning() << "[HttpGet] The body's bytes could not be stored:" << error.what();
        taken = 0;
    }
    if (taken == pauseBody) {
        get->m_held = qint64(length);
        return taken;
    }
    get->m_held = 0;
    get->m_tookBytes = true;
    get->m_pieceFilled = taken == length && qint64(length) >= get->m_receivePiece;
    return taken;
}

int HttpGet::status() const
{
    if (m_finished || !m_easy)
        return m_status;
    long status = 0;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_RESPONSE_CODE, &status);
    return int(status);
}

qint64 HttpGet::contentLength() const
{
    if (m_finished || !m_easy)
        return m_contentLength;
    curl_off_t length = -1;
    curl_easy_getinfo(easyOf(m_easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return qint64(length);
}

int HttpGet::watchSocket(void *, int socket, int what, void *self, void *)
{
    static_cast<HttpGet *>(self)->watch(socket, what);
    return 0;
}

int HttpGet::setTimer(void *, long milliseconds, void *self)
{
    auto *get = static_cast<HttpGet *>(self);
    if (milliseconds < 0)
        get->m_timer.stop();
    else
        get->m_timer.start(int(std::min<long>(milliseconds, 24L * 3600 * 1000)));
    return 0;
}

void HttpGet::watch(int socket, int what)
{
    Watch &watch = m_watches[socket];
    auto follow = [this, socket](QSocketNotifier *&notifier, QSocketNotifier::Type type, bool wanted) {
        if (wanted && !notifier) {
            notifier = new QSocketNotifier(socket, type, this);
            const int events = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            connect(notifier, &QSocketNotifier::activated, this, [this, socket, events] { act(socket, events); });
        }
        if (notifier)
            notifier->setEnabled(wanted);
    };
    // A paused transfer is removed and added again many times a second: its notifiers are
    // only disabled meanwhile. A socket closed for good leaves them disabled; a new socket
    // under the same number uses them again.
    const bool removed = what == CURL_POLL_REMOVE;
    follow(watch.read, QSocketNotifier::Read, !removed && (what & CURL_POLL_IN));
    follow(watch.write, QSocketNotifier::Write, !removed && (what & CURL_POLL_OUT));
}

void HttpGet::act(int socket, int events)
{
    if (m_finished)
        return;
    // libcurl reads one piece per call. A piece that filled the buffer says the socket
    // holds more: it is read at once, not after another turn of the event loop.
    int running = 0;
    for (int call = 0; call < maxReadsPerEvent; ++call) {
        m_pieceFilled = false;
        curl_multi_socket_action(multiOf(m_multi), curl_socket_t(socket), events, &running);
        if (!m_pieceFilled || m_held > 0 || running == 0)
            break;
    }
    afterLibcurl();
}

void HttpGet::resume()
{
    if (m_finished)
        return;
    // libcurl may hand over what it holds right here; it then sets its timer at once to
    // read on, and the bytes are told from there.
    curl_easy_pause(easyOf(m_easy), CURLPAUSE_CONT);
}

void HttpGet::afterLibcurl()
{
    QPointer<HttpGet> alive(this);
    if (m_tookBytes) {
        m_tookBytes = false;
        emit bodyReceived();
        // Whoever was told may have ended the transfer.
        if (!alive || m_finished)
            return;
    }
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(multiOf(m_multi), &queued)) {
        if (message->msg == CURLMSG_DONE) {
            finish(message->data.result);
            return;
        }
    }
}

void HttpGet::abort()
{
    if (m_finished)
        return;
    finish(CURLE_ABORTED_BY_CALLBACK);
}

void HttpGet::finish(int result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_held = 0;
    const CURLcode code = CURLcode(result);
    if (m_easy) {
        CURL *easy = easyOf(m_easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        m_status = int(status);
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        m_contentLength = qint64(length);
        char *location = nullptr;
        if (m_status >= 300 && m_status < 400 && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK
            && location)
            m_redirectTarget = m_url.resolved(QUrl::fromEncoded(QByteArray(location)));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        m_error = QNetworkReply::OperationCanceledError;
        m_errorString = QCoreApplication::translate("QNetworkReply", "Operation canceled");
    } else if (code != CURLE_OK) {
        m_error = transferError(code, QByteArray(m_errorBuffer.constData()), &m_errorString);
    } else if (m_status >= 400) {
        m_error = statusError(m_status);
        m_errorString = QString("the server answered %1").arg(m_status);
    }
    // The connection is closed at once: an aborted transfer reads nothing more.
    m_timer.stop();
    if (m_multi && m_easy)
        curl_multi_remove_handle(multiOf(m_multi), easyOf(m_easy));
    stopWatching();
    QPointer<HttpGet> alive(this);
    if (m_error != QNetworkReply::NoError)
        emit errorOccurred(m_error);
    if (alive)
        emit finished();
}

void HttpGet::stopWatching()
{
    for (const Watch &watch : qAsConst(m_watches)) {
        for (QSocketNotifier *notifier : {watch.read, watch.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
    }
    m_watches.clear();
}
