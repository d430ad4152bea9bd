#pragma once

#include <QtGlobal>

#include <deque>

// What the line reaches without a limit, learnt from the running transfer's speed samples.
// A transfer going as fast as its limit lets it shows only that the line reaches at least
// that much: the line is then taken at the limit or at what it reached before when nothing
// held it back, whichever is more. A transfer slower than its limit shows the line itself.
class LineRate
{
public:
    // A speed sample (bytes per second) of a transfer under this limit (bytes per second, 0
    // for none). The figures are the mean of the last samples under the limit in force: a
    // new limit starts afresh.
    void sample(double bytesPerSecond, quint64 limit);
    // A new transfer: its own samples tell the line from now on (what the line reached
    // without a limit is kept).
    void newTransfer() { m_recent.clear(); }
    // Bytes per second; 0 while no sample was taken.
    double bytesPerSecond() const { return m_line; }
    // The share of its limit a transfer held back by one reaches (the pacing's own cost),
    // from the last transfer held back; 1 until one was.
    double limitShare() const { return m_share; }

    // A transfer at 90 % of its limit or more is held back by it.
    static constexpr double heldBackShare = 0.9;
    // Samples come every 200 ms: the mean of the last ten seconds.
    static constexpr std::size_t window = 50;

private:
    bool m_sampled = false;
    quint64 m_limit = 0;
    std::deque<double> m_recent;
    double m_free = 0; // the last figure when nothing held the transfer back
    double m_line = 0;
    double m_share = 1;
};
