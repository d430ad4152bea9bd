#pragma once

#include <QtGlobal>

// What the transfer may still store under the speed limit.
//
// Each read tick adds what the time since the last one allows, not one chunk per tick: a
// tick that comes late (a busy machine, the checksum worker hashing) adds what the delay
// owed. What was not stored is kept, because the bytes come in bursts; a piece larger than
// what was left takes the budget below zero, and the next ticks make up for it. The budget
// is capped at a few ticks' worth, so a long stall is not made up in one burst.
class ReadBudget
{
public:
    static const qint64 maxTicks = 5;
    // A per-tick budget of this much or more is no limit at all: such a transfer stores its
    // bytes whenever they come.
    static const qint64 unlimitedChunk = 20971520;
    static bool isUnlimited(qint64 chunk) { return chunk >= unlimitedChunk; }

    // A new transfer, or a limit after none: nothing is left or owed, and the tick at
    // nowNs adds one tick's worth.
    void restart(qint64 nowNs, qint64 tickLengthNs);
    // The tick at nowNs, under a limit of chunk bytes per tick: what may be stored now.
    qint64 grow(qint64 nowNs, qint64 chunk);
    // Bytes were stored.
    void spend(qint64 bytes) { m_left -= bytes; }
    qint64 left() const { return m_left; }

private:
    qint64 m_tickLengthNs = 20000000;
    qint64 m_lastNs = 0;
    qint64 m_left = 0;
};
