/*
 * Averages the latest speed samples under one limit and, from that mean, updates either the free
 * line rate or the limit share.
 */
#include "download/LineRate.h"

#include <algorithm>
#include <numeric>

void LineRate::sample(double bytesPerSecond, quint64 limit)
{
    if (bytesPerSecond < 0)
        return;
    // Under a new limit only its own samples count.
    if (!m_sampled || limit != m_limit)
        m_recent.clear();
    m_recent.push_back(bytesPerSecond);
    if (m_recent.size() > window)
        m_recent.pop_front();
    m_sampled = true;
    m_limit = limit;
    const double mean = std::accumulate(m_recent.begin(), m_recent.end(), 0.0) / double(m_recent.size());
    // With a limit of 1000 and a mean of 950, 950 ≥ 900, so the transfer is held back: the share
    // becomes 0.95 and the line the larger of 1000 and the last free figure.
    const bool heldBack = limit > 0 && mean >= heldBackShare * double(limit);
    if (heldBack) {
        m_share = std::min(1.0, mean / double(limit));
        m_line = std::max(m_free, std::max(mean, double(limit)));
    } else {
        m_free = mean;
        m_line = mean;
    }
}
