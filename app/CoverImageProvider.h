#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>

class CoverStore;

// Covers of the window's cards and pages, fetched at most once per run: a card that a
// search hides and shows again, or a page showing the same cover at another size, is
// served from the bytes already received. The window asks for "image://cover/<url>", the
// url percent-encoded as one component, and "image://cover/again-<n>/<url>" to ask again
// for a cover whose server did not answer before.
class CoverImageProvider : public QQuickAsyncImageProvider
{
public:
    CoverImageProvider();
    ~CoverImageProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // What the window reads to ask again for covers that could not be fetched.
    CoverStore *store() const { return m_store; }

private:
    CoverStore *m_store; // lives on the main thread, where the network is used
};

class CoverResponse;

// Downloads and keeps the covers; only ever used on the main thread. A cover that could
// not be fetched because its server did not answer (offline, refused, a server fault) is
// tried again now and then; once its server answers, every such cover may be asked for
// again, and `generation` tells the window so.
class CoverStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)
public:
    explicit CoverStore(QObject *parent = nullptr);

    int generation() const { return m_generation; }

    // How long after a failed fetch a server that did not answer is tried again (for
    // stores made from then on).
    static void setRetryInterval(int milliseconds);

signals:
    void generationChanged();

public slots:
    // `response` is the CoverResponse to answer (a plain QObject pointer crosses threads
    // as a queued argument without registration).
    void request(const QUrl &url, QObject *response);

private:
    void finished(const QUrl &url, QNetworkReply *reply);
    void fetch(const QUrl &url);
    void retryOne();

    QNetworkAccessManager m_network;
    QSet<QUrl> m_unanswered;                     // failed only because no server answered
    QTimer m_retry;
    int m_generation = 0;
    QHash<QUrl, QByteArray> m_bytes;             // received covers
    QHash<QUrl, QString> m_errors;               // covers that could not be fetched
    QHash<QUrl, QList<QPointer<CoverResponse>>> m_waiting;
};
