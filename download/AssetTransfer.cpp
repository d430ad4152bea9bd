#include "download/AssetTransfer.h"

#include "download/Asset.h"
#include "download/FileManager.h"
#include "download/HttpGet.h"
#include "download/TransferJournal.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <exception>

AssetTransfer::AssetTransfer(TransferJournal *journal)
    : m_journal(journal)
{
}

void AssetTransfer::begin(Asset *asset, quint64 syncInterval, quint32 readInterval)
{
    // A durable point of the last transfer still running belongs to a file that transfer
    // left without waiting (removed, or its write failed): it ends here, unrecorded.
    m_durablePoint.wait();
    m_asset = asset;
    m_listedSize = asset->size();
    m_syncInterval = syncInterval;
    m_tickLengthNs = qint64(readInterval) * 1000000;
    m_requestOffset = FileManager::fileSize(asset->filePath());
    m_replyChecked = false;
    m_rangeChecked = false;
    m_answerCarriesFile = false;
    m_stored = Tick();
    m_storingStopped = false;
    m_writeFailed = false;
    m_sizeReached = false;
    m_replyBytes = 0;
    m_fileLength = -1;
    m_nextDurableAt = syncInterval > 0 ? (m_requestOffset / syncInterval + 1) * syncInterval : 0;
    m_durableClock.invalidate();
}

bool AssetTransfer::makeStartDurable(int *error)
{
    if (m_requestOffset > 0)
        return makeDurable(error);
    m_journal->recordDurable(m_asset->filePath(), 0);
    return true;
}

HttpGet *AssetTransfer::send(QObject *parent, qint64 chunk)
{
    m_chunk = chunk;
    // The first piece may come before the first tick: it may take one tick's worth.
    m_tickClock.start();
    const qint64 now = m_tickClock.nsecsElapsed();
    m_budget.restart(now, m_tickLengthNs);
    m_budget.grow(now, m_chunk);
    m_receivePiece = receivePieceFor(chunk);
    return new HttpGet(QUrl(m_asset->downloadUrl()), m_requestOffset, m_receivePiece,
                       [this](const HttpGet *get, const char *data, size_t length) { return receive(get, data, length); },
                       parent);
}

bool AssetTransfer::mayFollowRedirect(const QUrl &from, const QUrl &to)
{
    const QString target = to.scheme().toLower();
    if (!to.isValid() || to.host().isEmpty())
        return false;
    return target == QLatin1String("https") || (target == QLatin1String("http") && from.scheme().toLower() == QLatin1String("http"));
}

long AssetTransfer::receivePieceFor(qint64 chunk)
{
    return long(std::clamp<qint64>(chunk, minReceivePiece, maxReceivePiece));
}

void AssetTransfer::setLimit(HttpGet *get, qint64 chunk)
{
    const bool wasUnlimited = ReadBudget::isUnlimited(m_chunk);
    m_chunk = chunk;
    if (ReadBudget::isUnlimited(chunk)) {
        if (get)
            get->resume();
        return;
    }
    // What was stored without a limit is no debt under the new one.
    if (wasUnlimited && m_tickClock.isValid())
        m_budget.restart(m_tickClock.nsecsElapsed(), m_tickLengthNs);
}

void AssetTransfer::tick(HttpGet *get)
{
    if (!get || ReadBudget::isUnlimited(m_chunk)) {
        if (get)
            get->resume();
        return;
    }
    if (!m_tickClock.isValid())
        return;
    if (m_budget.grow(m_tickClock.nsecsElapsed(), m_chunk) > 0)
        get->resume();
}

AssetTransfer::Tick AssetTransfer::takeStored()
{
    const Tick stored = m_stored;
    m_stored = Tick();
    return stored;
}

size_t AssetTransfer::stopStoring(Outcome outcome, int error)
{
    m_storingStopped = true;
    m_stored.outcome = outcome;
    m_stored.error = error;
    m_stored.bytes = 0;
    return 0;
}

void AssetTransfer::startOverIfRangeIgnored(const HttpGet *get, QFile *file)
{
    // A server that ignores the range sends the whole file: start the file over instead of
    // appending the file to its own beginning.
    if (get->status() != 200 || m_requestOffset == 0)
        return;
    qDebug() << "[DownloadManager] Range ignored by the server, starting the file over:" << m_asset->uuid();
    file->resize(0);
    m_fileLength = 0;
    m_nextDurableAt = m_syncInterval;
    m_requestOffset = 0;
    m_journal->recordDurable(m_asset->filePath(), 0);
}

size_t AssetTransfer::receive(const HttpGet *get, const char *data, size_t length)
{
    // A failed write or the listed size ended storing.
    if (m_writeFailed || m_sizeReached || m_storingStopped)
        return 0;
    // An error page or a redirect's body is not the file's.
    if (!m_replyChecked) {
        m_replyChecked = true;
        const int status = get->status();
        m_answerCarriesFile = status == 200 || status == 206;
    }
    if (!m_answerCarriesFile)
        return length;
    const bool limited = !ReadBudget::isUnlimited(m_chunk);
    if (limited && m_budget.left() <= 0)
        return HttpGet::pauseBody;
    QFile *file = nullptr;
    try {
        file = m_asset->file();
    } catch (const std::exception &) {
        // The destination is gone or read-only: nothing can be stored until the user acts.
        return stopStoring(Outcome::CannotOpen, 0);
    }
    if (!m_rangeChecked) {
        m_rangeChecked = true;
        startOverIfRangeIgnored(get, file);
    }

    int error = 0;
    if (!collectDurablePoint(m_durablePoint.takeFinished(), &error))
        return stopStoring(Outcome::WriteFailed, error);
    // The packing list's size bounds the file: bytes past it are not the asset's.
    if (m_fileLength < 0)
        m_fileLength = file->size();
    const quint64 listedSize = m_asset->size();
    const qint64 room = quint64(m_fileLength) >= listedSize ? 0 : qint64(listedSize - quint64(m_fileLength));
    const qint64 wanted = std::min(room, qint64(length));
    if (wanted > 0) {
        if (!appendToFile(file, data, wanted, &error))
            return stopStoring(Outcome::WriteFailed, error);
        if (limited)
            m_budget.spend(wanted);
        m_stored.outcome = Outcome::Stored;
        m_stored.bytes += wanted;
        if (!startDurablePointIfDue(file, &error))
            return stopStoring(Outcome::WriteFailed, error);
    }
    if (wanted < qint64(length)) {
        // Refusing the rest ends the request; the asset then counts as downloaded.
        m_sizeReached = true;
        qDebug() << "[DownloadManager] The server sends more than the listed" << listedSize
                 << "bytes; ending the transfer for asset:" << m_asset->uuid();
        return size_t(wanted);
    }
    return length;
}

bool AssetTransfer::appendToFile(QFile *file, const char *data, qint64 length, int *error)
{
    for (qint64 done = 0; done < length;) {
        const qint64 piece = std::min(length - done, writePieceSize);
        const qint64 written = FileManager::appendToFile(file, data + done, piece, error);
        if (written != piece) {
            if (written <= 0)
                qDebug() << "[DownloadManager] Warning: dropped bytes " << written;
            else
                qDebug() << "[DownloadManager] Warning: partial write " << written << "of" << piece << "bytes";
            // Nothing half written stays behind: the file keeps its last good length,
            // which is where the next transfer resumes.
            file->resize(m_fileLength);
            return false;
        }
        done += written;
        m_fileLength += written;
        m_replyBytes += quint64(written);
    }
    return true;
}

bool AssetTransfer::startDurablePointIfDue(QFile *file, int *error)
{
    const quint64 length = quint64(m_fileLength);
    // The transfer does not wait for the disk: on a fast line a wait at each durable point
    // cost most of the rate. A point that comes while the last one still runs starts once
    // it has ended, and points come at most every minDurableGapMs: on a gigabit line 64 MiB
    // is half a second, and a sync of its own for each cost a third of the rate. A power cut
    // then costs at most the last two seconds of the transfer.
    if (m_syncInterval == 0 || length < m_nextDurableAt || m_durablePoint.running()
        || (m_durableClock.isValid() && m_durableClock.elapsed() < minDurableGapMs))
        return true;
    if (!m_durablePoint.start(file->handle(), length, error))
        return false;
    m_durableClock.start();
    m_nextDurableAt = (length / m_syncInterval + 1) * m_syncInterval;
    return true;
}

AssetTransfer::End AssetTransfer::end(const HttpGet *get, Asset *asset) const
{
    const int status = get->status();
    // A file already whole on disk (the process stopped between its last write and storing
    // the finished flag) gets 416 for a range after its end, and so does a zero-byte asset
    // for "bytes=0-". Retrying would never end: the transfer is over, and verification
    // judges the file (a wrong one is downloaded again).
    const bool nothingLeft = asset && status == 416 && (m_requestOffset > 0 || asset->size() == 0);
    if (nothingLeft)
        qDebug() << "[DownloadManager] Nothing left to download past byte" << m_requestOffset
                 << "for asset:" << asset->uuid();
    if ((get->error() != QNetworkReply::NoError && !nothingLeft && !m_sizeReached) || m_writeFailed || !asset)
        return End::Failed;

    const QUrl redirect = get->redirectTarget();
    if (redirect.isValid()) {
        const QUrl link(asset->downloadUrl());
        const QUrl redirectTarget = link.resolved(redirect);
        if (!mayFollowRedirect(link, redirectTarget)) {
            qDebug() << "[DownloadManager] Refusing the redirect to" << redirectTarget.toString() << "for asset:"
                     << asset->uuid();
            return End::RedirectRefused;
        }
        if (asset->redirectsLeft > 0) {
            --asset->redirectsLeft;
            const QUrl target = QUrl(asset->downloadUrl()).resolved(redirect);
            qDebug() << "[DownloadManager] Redirect URL (" << target.toString() << ") for asset: " << asset->uuid();
            asset->setDownloadUrl(target.toString());
            return End::Redirected;
        }
        qDebug() << "[DownloadManager] Reached max redirects for asset: " << asset->uuid();
    }

    // A body that ended before its announced length is an interrupted transfer, whatever
    // the network layer says (it may re-send a request on a closed connection and then
    // report a cut-off answer as complete).
    const qint64 announced = get->contentLength();
    if ((status == 200 || status == 206) && announced >= 0 && m_replyBytes < quint64(announced) && !m_sizeReached) {
        qDebug() << "[DownloadManager] Transfer ended early:" << m_replyBytes << "of" << quint64(announced)
                 << "bytes for asset:" << asset->uuid();
        return End::EndedEarly;
    }
    return End::Complete;
}

QString AssetTransfer::failureReason(const HttpGet *get)
{
    const int status = get->status();
    if (status > 0 && status != 200 && status != 206)
        return QString("the server answered %1").arg(status);
    if (get->error() == QNetworkReply::RemoteHostClosedError)
        return "the server closed the connection";
    return get->errorString();
}

void AssetTransfer::createFileIfMissing(Asset *asset)
{
    if (QFileInfo::exists(asset->filePath()))
        return;
    try {
        asset->file();
    } catch (const std::exception &) {
        qDebug() << "[DownloadManager] Unable to create the file of asset:" << asset->uuid();
    }
    asset->closeFile();
}

bool AssetTransfer::makeDurableAtEnd(int *error)
{
    m_asset->closeFile();
    const QString path = m_asset->filePath();
    // Also when this transfer wrote nothing: the file may hold what an earlier run wrote
    // and never made durable (a 416 for a file that was already whole).
    if (!FileManager::isRegularFile(path))
        return true;
    if (!makeDurable(error))
        return false;
    m_journal->forget(path);
    return true;
}

void AssetTransfer::endForQuit(Asset *current)
{
    if (!current || current != m_asset)
        return;
    int error = 0;
    if (current->closeFile() && !m_writeFailed)
        makeDurable(&error);
}

bool AssetTransfer::collectDurablePoint(const BackgroundSync::Result &point, int *error)
{
    if (!point.done)
        return true;
    const QString path = m_asset->filePath();
    if (point.error != 0) {
        *error = point.error;
        qDebug() << "[DownloadManager] Unable to make" << path << "durable:" << FileManager::systemErrorText(*error);
        return false;
    }
    m_journal->recordDurable(path, point.length);
    return true;
}

bool AssetTransfer::makeDurable(int *error)
{
    // The system reports a failed write-out once: an error the background sync met would
    // not show again here.
    if (!collectDurablePoint(m_durablePoint.wait(), error))
        return false;
    const QString path = m_asset->filePath();
    if (!FileManager::syncFile(path, error)) {
        qDebug() << "[DownloadManager] Unable to make" << path << "durable:" << FileManager::systemErrorText(*error);
        return false;
    }
    m_journal->recordDurable(path, FileManager::fileSize(path));
    return true;
}
