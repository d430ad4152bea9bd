/*
 * Each invokable wraps its work in WindowCall::guard, passing a log prefix and a message marked
 * for translation under the "WindowCall" context. The work goes either to the engine's own
 * throwing methods (downloadFirst, pause, resume) or to DownloadRemoval.
 */
#include "download/DownloadManager.h"

#include "base/WindowCall.h"
#include "catalogue/DCP.h"
#include "catalogue/Reel.h"

// The calls the window makes on the engine. Each is guarded: a failure is logged and told
// in a box instead of ending the program; they get what the window's delegates hold, null
// while those are torn down.

void DownloadManager::startDownloading(DCP *dcp)
{
    // A null DCP returns at once: nothing is logged and no box is shown.
    if (dcp)
        WindowCall::guard("[DownloadManager] startDownloading failed:", QT_TRANSLATE_NOOP("WindowCall", "The download could not be started."),
                          [&] { downloadFirst(dcp); });
}

void DownloadManager::pauseDownloading(bool force)
{
    WindowCall::guard("[DownloadManager] pauseDownloading failed:", QT_TRANSLATE_NOOP("WindowCall", "The downloads could not be paused."),
                      [&] { pause(force); });
}

void DownloadManager::resumeDownloading()
{
    WindowCall::guard("[DownloadManager] resumeDownloading failed:", QT_TRANSLATE_NOOP("WindowCall", "The downloads could not be resumed."),
                      [this] { resume(); });
}

bool DownloadManager::removeDownload(DCP *dcp)
{
    // A null DCP gives false without calling guard; otherwise the result is what guard returns.
    return dcp && WindowCall::guard("[DownloadManager] removeDownload failed:", QT_TRANSLATE_NOOP("WindowCall", "The DCP could not be removed."),
                                    [&] { m_removal.removeDcp(dcp); });
}

void DownloadManager::askToRemoveDownload(DCP *dcp)
{
    // This call shares removeDownload's log prefix and message, so a failure reads the same
    // whichever path reached it.
    if (dcp)
        WindowCall::guard("[DownloadManager] removeDownload failed:", QT_TRANSLATE_NOOP("WindowCall", "The DCP could not be removed."),
                          [&] { m_removal.askToRemove(dcp); });
}

void DownloadManager::removeDownloadReel(Reel *reel)
{
    if (reel)
        WindowCall::guard("[DownloadManager] removeDownloadReel failed:", QT_TRANSLATE_NOOP("WindowCall", "The reel could not be removed."),
                          [&] { m_removal.removeReel(reel); });
}

void DownloadManager::downloadReelAgain(Reel *reel)
{
    // DownloadRemoval::downloadAgain itself returns quietly unless the reel is corrupted and not
    // being checksummed.
    if (reel)
        WindowCall::guard("[DownloadManager] downloadReelAgain failed:", QT_TRANSLATE_NOOP("WindowCall", "The reel could not be downloaded again."),
                          [&] { m_removal.downloadAgain(reel); });
}
