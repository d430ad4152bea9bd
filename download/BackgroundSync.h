#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

// A durable point that does not stop the transfer: what the file holds so far is written out
// on a thread of its own (fdatasync through a second descriptor of the file) while the
// transfer goes on appending. Its length counts as durable only once the sync has finished,
// which the transfer looks for at its next read. One sync at a time.
//
// The thread does nothing but the sync: the journal, the database and every signal stay on
// the main thread.
class BackgroundSync
{
public:
    BackgroundSync() = default;
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    // Starts making the first length bytes of the file open as descriptor durable. False,
    // with the system error, when no second descriptor of the file can be had.
    bool start(int descriptor, quint64 length, int *error);
    bool running() const { return m_thread.joinable(); }

    struct Result {
        bool done = false;   // a sync ended (reported once)
        quint64 length = 0;  // the length it covered
        int error = 0;       // 0: durable; else the system's error number
    };
    // The sync that has ended since the last call, if any; never waits.
    Result takeFinished();
    // Waits for the running sync, if there is one, and reports it as takeFinished() does.
    Result wait();

private:
    Result join();

    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    int m_descriptor = -1;
    quint64 m_length = 0;
    // Written by the thread before it ends; read after the join.
    int m_error = 0;
};
