/*
 * Runs one sync at a time on a worker thread, over a duplicate of the file's descriptor. start()
 * first waits out any earlier sync. takeFinished() checks an atomic flag and never blocks, while
 * wait() and the destructor block until the thread ends. Both go through join(), which closes the
 * duplicate and returns the length and error once.
 */
#include "download/BackgroundSync.h"

#include "download/FileManager.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

BackgroundSync::~BackgroundSync()
{
    wait();
}

bool BackgroundSync::start(int descriptor, quint64 length, int *error)
{
    // An earlier sync still running is joined here, and its result is dropped rather than
    // reported.
    wait();
    // A descriptor of its own: the transfer may close its file while the sync runs.
    m_descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (m_descriptor < 0) {
        *error = errno;
        return false;
    }
    m_length = length;
    m_error = 0;
    m_finished.store(false, std::memory_order_relaxed);
    m_thread = std::thread([this] {
        int error = 0;
        m_error = FileManager::syncDescriptor(m_descriptor, &error) ? 0 : error;
        // This release store pairs with the acquire load in takeFinished(), so m_error is visible
        // once the flag reads true.
        m_finished.store(true, std::memory_order_release);
    });
    return true;
}

BackgroundSync::Result BackgroundSync::takeFinished()
{
    // With no thread, or one still syncing, the result is empty with done false.
    if (!running() || !m_finished.load(std::memory_order_acquire))
        return Result();
    return join();
}

BackgroundSync::Result BackgroundSync::wait()
{
    return running() ? join() : Result();
}

BackgroundSync::Result BackgroundSync::join()
{
    m_thread.join();
    ::close(m_descriptor);
    m_descriptor = -1;
    Result result;
    result.done = true;
    result.length = m_length;
    result.error = m_error;
    return result;
}
