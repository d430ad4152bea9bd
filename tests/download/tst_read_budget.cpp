#include "download/ReadBudget.h"
#include "support/TestMain.h"

#include <QtTest>

namespace {
const qint64 tick = 20000000; // 20 ms in nanoseconds
const qint64 chunk = 500000;  // 200 Mbit/s per 20 ms tick
}

// What the transfer may store under the speed limit: one tick's worth on time, what the
// delay owed when late, what was not stored kept and a piece past the budget made up by
// the next ticks, never more than five ticks' worth.
class TestReadBudget : public QObject
{
    Q_OBJECT

private slots:
    void ticks_data()
    {
        QTest::addColumn<QList<qint64>>("delays");   // nanoseconds since the tick before
        QTest::addColumn<QList<qint64>>("stored");   // what was stored after each tick
        QTest::addColumn<QList<qint64>>("expected"); // what each tick allowed

        QTest::newRow("on time") << QList<qint64>{tick, tick, tick} << QList<qint64>{chunk, chunk, chunk}
                                 << QList<qint64>{chunk, chunk, chunk};
        QTest::newRow("a tick 40 ms late allows three ticks' worth")
            << QList<qint64>{tick, 3 * tick, tick} << QList<qint64>{chunk, 3 * chunk, chunk}
            << QList<qint64>{chunk, 3 * chunk, chunk};
        QTest::newRow("what was not stored is kept")
            << QList<qint64>{tick, tick, tick} << QList<qint64>{chunk, 100000, chunk}
            << QList<qint64>{chunk, chunk, chunk + 400000};
        QTest::newRow("a piece past the budget is made up by the next ticks")
            << QList<qint64>{tick, tick, tick, tick} << QList<qint64>{chunk + 700000, 0, 0, 0}
            << QList<qint64>{chunk, chunk - 700000, 2 * chunk - 700000, 3 * chunk - 700000};
        QTest::newRow("a long stall owes at most five ticks")
            << QList<qint64>{tick, 3600 * qint64(1000000000), tick} << QList<qint64>{chunk, 5 * chunk, chunk}
            << QList<qint64>{chunk, 5 * chunk, chunk};
        QTest::newRow("what is kept and a delay together stay within five ticks")
            << QList<qint64>{tick, tick, 4 * tick} << QList<qint64>{0, 0, 0}
            << QList<qint64>{chunk, 2 * chunk, 5 * chunk};
        QTest::newRow("half a tick owes half a chunk")
            << QList<qint64>{tick, tick / 2} << QList<qint64>{chunk, chunk / 2} << QList<qint64>{chunk, chunk / 2};
    }

    void ticks()
    {
        QFETCH(QList<qint64>, delays);
        QFETCH(QList<qint64>, stored);
        QFETCH(QList<qint64>, expected);
        ReadBudget budget;
        qint64 now = 1000 * tick;
        budget.restart(now, tick);
        // The first tick of a transfer comes at restart and allows one tick's worth.
        for (int i = 0; i < delays.size(); ++i) {
            if (i > 0)
                now += delays[i];
            QCOMPARE(budget.grow(now, chunk), expected[i]);
            budget.spend(stored[i]);
            QCOMPARE(budget.left(), expected[i] - stored[i]);
        }
    }

    // A new transfer starts from one tick's worth, whatever the one before left or owed.
    void restartForgetsWhatWasLeftOrOwed()
    {
        ReadBudget budget;
        budget.restart(0, tick);
        QCOMPARE(budget.grow(0, chunk), chunk);
        QCOMPARE(budget.grow(tick, chunk), 2 * chunk);
        budget.restart(10 * tick, tick);
        QCOMPARE(budget.grow(10 * tick, chunk), chunk);
        budget.spend(4 * chunk);
        budget.restart(20 * tick, tick);
        QCOMPARE(budget.grow(20 * tick, chunk), chunk);
    }
};

TOLVANE_TEST_MAIN(TestReadBudget)
#include "tst_read_budget.moc"
