#pragma once

#include "download/BackgroundSync.h"
#include "download/ReadBudget.h"

#include <QElapsedTimer>
#include <QString>

class Asset;
class HttpGet;
class QFile;
class QObject;
class QUrl;
class TransferJournal;

// One asset's transfer: the request for what its file still lacks, the body's bytes stored
// in the file as they come, at the pace of the speed limit and never past the asset's
// listed size, the points at which the file is made durable (each recorded in the journal
// once it is) and the write errors on the way. The download manager chooses what is
// transferred and when, and tells the window, the user and the portal; it owns the request.
class AssetTransfer
{
public:
    explicit AssetTransfer(TransferJournal *journal);

    // A new transfer of asset; the file is made durable each time it passes a multiple of
    // syncInterval bytes, in the background while the transfer goes on (see BackgroundSync).
    void begin(Asset *asset, quint64 syncInterval, quint32 readInterval);
    Asset *asset() const { return m_asset; }

    // The transfer appends from the file's current length: the file up to there must be on
    // the disk first. False (with the system error number) when the system cannot write it out.
    bool makeStartDurable(int *error);
    // The GET for the rest of the file, its body stored as it comes within the limit of
    // chunk bytes per read tick (see setLimit).
    HttpGet *send(QObject *parent, qint64 chunk);
    quint64 requestOffset() const { return m_requestOffset; }
    // The socket is read in pieces of one tick's worth of the limit, within these bounds
    // (the largest without a limit): what the request holds for the file while the limit
    // pauses it, and the step by which the limit may be overrun, made up at the next ticks.
    // Each piece costs a turn through libcurl, so they are no smaller than they need be.
    static const long minReceivePiece = 16384;
    static const long maxReceivePiece = 524288;
    static long receivePieceFor(qint64 chunk);
    // The running request's pieces are too coarse for a limit of chunk bytes per tick: one
    // would overrun it by more than a few ticks.
    bool piecesTooCoarseFor(qint64 chunk) const { return m_receivePiece > 4 * receivePieceFor(chunk); }

    // Whether a redirect from the link `from` to `to` may be followed: to https, or to http
    // when the link itself was http. Any other scheme (file:, ftp:, data:...) is refused.
    static bool mayFollowRedirect(const QUrl &from, const QUrl &to);

    // A new limit, chunk bytes per read tick (ReadBudget::isUnlimited for none): a transfer
    // without a limit takes its bytes whenever they come.
    void setLimit(HttpGet *get, qint64 chunk);
    // A read tick: what the limit allows since the last one is added to what the transfer
    // may take, and a transfer the limit paused goes on.
    void tick(HttpGet *get);

    enum class Outcome {
        Nothing,    // nothing moved (nothing to take, or the listed size is reached)
        Stored,     // bytes were stored
        CannotOpen, // the file cannot be opened for writing
        WriteFailed // a write or a sync failed; error holds the system's error number
    };
    struct Tick {
        Outcome outcome = Outcome::Nothing;
        qint64 bytes = 0;
        int error = 0;
    };
    // What the body's bytes did since the last call: the bytes stored, or why storing stopped.
    Tick takeStored();

    bool reachedListedSize() const { return m_sizeReached; }

    // A write of this transfer failed; nothing more is stored from its request.
    void markWriteFailed() { m_writeFailed = true; }
    bool writeFailed() const { return m_writeFailed; }

    // Body bytes of the answer stored in the file.
    quint64 replyBytes() const { return m_replyBytes; }

    // How the finished request ended the transfer of asset (the current asset; null when it
    // was removed meanwhile).
    enum class End {
        Failed,     // an error or a failed write: the stall timer tries again (not after a failed write)
        Redirected, // the asset's link is now the redirect's target: the asset starts again
        RedirectRefused, // the redirect goes where a download may not: the stall timer tries the link again
        EndedEarly, // the body ended before its announced length: the stall timer resumes it
        Complete    // the asset is downloaded, or the server has nothing past what is on disk
    };
    End end(const HttpGet *get, Asset *asset) const;
    // Why a request failed, in the status bar's words.
    static QString failureReason(const HttpGet *get);
    // A zero-byte asset receives no data that would create its file: it is created at the
    // end of its transfer, hidden like the others, so that verification finds it.
    static void createFileIfMissing(Asset *asset);

    // The end of every transfer: the file is made durable (also when this transfer wrote
    // nothing) and its journal entry goes; false with the system error when that failed.
    bool makeDurableAtEnd(int *error);
    // Makes the file durable at its current length and records that in the journal (after
    // the durable point running in the background, if one is).
    bool makeDurable(int *error);
    // The program quits: the file of the current asset, when this transfer is its, is closed
    // and made durable unless a write failed.
    void endForQuit(Asset *current);

private:
    // The body's next bytes, from inside libcurl: how many were taken (see HttpGet::Sink).
    size_t receive(const HttpGet *get, const char *data, size_t length);
    // At the first bytes stored from an answer: a server that ignored the range starts the
    // file over.
    void startOverIfRangeIgnored(const HttpGet *get, QFile *file);
    // Appends the bytes in pieces; false after a failed write (the file keeps its length
    // before the failed piece).
    bool appendToFile(QFile *file, const char *data, qint64 length, int *error);
    // Starts a durable point in the background when the file has passed the next multiple
    // of the sync interval; false with the error when it cannot start.
    bool startDurablePointIfDue(QFile *file, int *error);
    // Records the durable point that ended in the background, if one did; false with its
    // error when the system could not write the file out.
    bool collectDurablePoint(const BackgroundSync::Result &point, int *error);
    // Storing stopped for good for this request.
    size_t stopStoring(Outcome outcome, int error);

    TransferJournal *m_journal;
    Asset *m_asset = nullptr;
    quint64 m_listedSize = 0;
    quint64 m_syncInterval = 0;
    // The length at which the next durable point starts, and the one that may be running.
    quint64 m_nextDurableAt = 0;
    BackgroundSync m_durablePoint;
    QElapsedTimer m_durableClock; // since the last durable point started
    static constexpr qint64 minDurableGapMs = 2000;
    qint64 m_tickLengthNs = 20000000;
    // The offset the request asked for; whether its answer was checked, carries the file,
    // and was checked for an ignored range.
    quint64 m_requestOffset = 0;
    bool m_replyChecked = false;
    bool m_rangeChecked = false;
    bool m_answerCarriesFile = false;
    bool m_writeFailed = false;
    bool m_storingStopped = false; // a write failed, or the file could not be opened
    bool m_sizeReached = false;
    quint64 m_replyBytes = 0;
    // The file's length, read once when the first bytes arrive and then kept up to date by
    // what each piece appends; -1 until then.
    qint64 m_fileLength = -1;
    // What was stored, or why storing stopped, since takeStored().
    Tick m_stored;
    // The limit, the pieces the request reads, and what may still be stored under the limit.
    qint64 m_chunk = ReadBudget::unlimitedChunk;
    long m_receivePiece = maxReceivePiece;
    ReadBudget m_budget;
    QElapsedTimer m_tickClock;
    // Written in pieces of writePieceSize: small writes from a buffer still in the
    // processor's cache. The system copied 1 MiB writes into the file's pages several times
    // slower, and that copy took half the transfer's CPU.
    static constexpr qint64 writePieceSize = 16384;
};
