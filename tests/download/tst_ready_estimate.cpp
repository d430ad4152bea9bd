// When the queue will be on the drive: each amount against the time a hand calculation
// gives, over a speed schedule that halves the rate in the evening and nearly stops the line
// overnight, under the operator's limit and its override of a row; and the line's rate
// learnt from speed samples under a limit.
#include "download/LineRate.h"
#include "download/ReadyEstimate.h"
#include "download/SpeedSchedule.h"
#include "support/TestMain.h"

#include <QPointF>
#include <QtTest>

#include <ctime>

namespace {

// Monday 14 December 2026, local time.
QDateTime monday(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute, second), Qt::LocalTime);
}

SpeedSchedule::Row everyDay(int fromHour, int toHour, int mbps)
{
    SpeedSchedule::Row row;
    row.days = 0x7f;
    row.from = fromHour * 60;
    row.to = toHour * 60;
    row.mbps = mbps;
    return row;
}

constexpr double tenMbit = 1250000; // bytes per second

}

Q_DECLARE_METATYPE(QList<SpeedSchedule::Row>)

class TestReadyEstimate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A zone without daylight saving time: the hand calculations count plain hours.
        qputenv("TZ", "UTC");
        tzset();
    }

    void finishTimes_data()
    {
        QTest::addColumn<QList<SpeedSchedule::Row>>("rows");
        QTest::addColumn<quint64>("operatorLimit");
        QTest::addColumn<QDateTime>("overrideUntil");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<double>("lineRate");
        QTest::addColumn<QList<quint64>>("amounts");
        QTest::addColumn<QList<QDateTime>>("expected");
        QTest::addColumn<quint64>("burst");
        const QList<SpeedSchedule::Row> none;
        const QList<SpeedSchedule::Row> evening = {everyDay(18, 23, 5)};
        const QList<SpeedSchedule::Row> night = {everyDay(23, 7, 1)};
        const QList<SpeedSchedule::Row> eveningAndNight = {everyDay(18, 23, 5), everyDay(23, 7, 1)};
        const QDateTime tuesday7 = monday(7).addDays(1);

        // 4.5 GB at 1.25 MB/s: an hour.
        QTest::newRow("one DCP, no schedule") << none << quint64(0) << QDateTime() << monday(10) << tenMbit
                                              << QList<quint64>{4500000000} << QList<QDateTime>{monday(11)} << quint64(0);
        QTest::newRow("one downloading, three queued")
            << none << quint64(0) << QDateTime() << monday(10) << tenMbit
            << QList<quint64>{1800000000, 2700000000, 900000000, 450000000}
            << QList<QDateTime>{monday(10, 24), monday(11), monday(11, 12), monday(11, 18)} << quint64(0);
        // 4.5 GB by 18:00, the other 4.5 GB at 625 kB/s: two hours.
        QTest::newRow("a row halves the rate at 18:00") << evening << quint64(0) << QDateTime() << monday(17) << tenMbit
                                                        << QList<quint64>{9000000000} << QList<QDateTime>{monday(20)} << quint64(0);
        // 4.5 GB by 23:00, 3.6 GB overnight at 125 kB/s, 0.9 GB from 07:00: 12 minutes.
        QTest::newRow("a night row at 1 Mbit/s") << night << quint64(0) << QDateTime() << monday(22) << tenMbit
                                                 << QList<quint64>{9000000000} << QList<QDateTime>{tuesday7.addSecs(12 * 60)} << quint64(0);
        // The first as above (20:00); the second: 6.75 GB until 23:00, 3.6 GB overnight, the
        // last 1.65 GB from 07:00 in 22 minutes.
        QTest::newRow("evening and night, a DCP after another")
            << eveningAndNight << quint64(0) << QDateTime() << monday(17) << tenMbit
            << QList<quint64>{9000000000, 12000000000} << QList<QDateTime>{monday(20), tuesday7.addSecs(22 * 60)} << quint64(0);
        QTest::newRow("the slider's limit below the line") << none << quint64(625000) << QDateTime() << monday(10)
                                                           << tenMbit << QList<quint64>{4500000000}
                                                           << QList<QDateTime>{monday(12)} << quint64(0);
        // Inside a 10:00-12:00 row at 1 Mbit/s: 0.9 GB by 12:00, 3.6 GB after it in 48 minutes.
        QTest::newRow("a row at 1 Mbit/s") << QList<SpeedSchedule::Row>{everyDay(10, 12, 1)} << quint64(25000000)
                                           << QDateTime() << monday(10) << tenMbit << QList<quint64>{4500000000}
                                           << QList<QDateTime>{monday(12, 48)} << quint64(0);
        QTest::newRow("the slider moved inside that row rules until it ends")
            << QList<SpeedSchedule::Row>{everyDay(10, 12, 1)} << quint64(25000000) << monday(12) << monday(10) << tenMbit
            << QList<quint64>{4500000000} << QList<QDateTime>{monday(11)} << quint64(0);
        QTest::newRow("a line slower than every limit") << evening << quint64(0) << QDateTime() << monday(17)
                                                        << 625000.0 << QList<quint64>{4500000000}
                                                        << QList<QDateTime>{monday(19)} << quint64(0);
        // Half an hour in, 1.8 GB arrived and the line now gives half: 2.7 GB in 72 minutes.
        QTest::newRow("the line's rate changed mid-way") << none << quint64(0) << QDateTime() << monday(10, 30)
                                                         << 625000.0 << QList<quint64>{2700000000}
                                                         << QList<QDateTime>{monday(11, 42)} << quint64(0);
        QTest::newRow("nothing left to fetch") << none << quint64(0) << QDateTime() << monday(10, 0, 5) << tenMbit
                                               << QList<quint64>{0} << QList<QDateTime>{monday(10, 0, 5)} << quint64(0);
        // 1 TB at 1 kB/s takes 31 years: beyond the two weeks, and so is what follows it.
        QTest::newRow("beyond reach") << none << quint64(0) << QDateTime() << monday(10) << 1000.0
                                      << QList<quint64>{1000000, 1000000000000, 1}
                                      << QList<QDateTime>{monday(10, 16, 40), QDateTime(), QDateTime()} << quint64(0);
        QTest::newRow("no rate known") << none << quint64(0) << QDateTime() << monday(10) << 0.0
                                       << QList<quint64>{1} << QList<QDateTime>{QDateTime()} << quint64(0);
        // Under a limit that holds the line back, the read buffer's last 1.25 MB come at
        // once: two seconds less at 625 kB/s; a line slower than the limit paces them too.
        QTest::newRow("the read buffer at the end under a limit")
            << none << quint64(625000) << QDateTime() << monday(10) << tenMbit << QList<quint64>{4500000000}
            << QList<QDateTime>{monday(11, 59, 58)} << quint64(1250000);
        QTest::newRow("the read buffer at the end behind a slower line")
            << none << quint64(1250000) << QDateTime() << monday(10) << 625000.0 << QList<quint64>{4500000000}
            << QList<QDateTime>{monday(12)} << quint64(1250000);
    }

    void finishTimes()
    {
        QFETCH(QList<SpeedSchedule::Row>, rows);
        QFETCH(quint64, operatorLimit);
        QFETCH(QDateTime, overrideUntil);
        QFETCH(QDateTime, start);
        QFETCH(double, lineRate);
        QFETCH(QList<quint64>, amounts);
        QFETCH(QList<QDateTime>, expected);
        QFETCH(quint64, burst);
        QVERIFY(SpeedSchedule::validate(rows).isEmpty());
        const ReadyEstimate estimate(SpeedSchedule(rows), operatorLimit, overrideUntil);
        const QList<QDateTime> finishes = estimate.finishTimes(start, lineRate, amounts, 1.0, burst);
        QCOMPARE(finishes.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            if (!expected.at(i).isValid()) {
                QVERIFY2(!finishes.at(i).isValid(), qPrintable(finishes.at(i).toString(Qt::ISODate)));
                continue;
            }
            // Within a second of the hand calculation.
            QVERIFY2(qAbs(finishes.at(i).msecsTo(expected.at(i))) <= 1000,
                     qPrintable(QString("amount %1: %2, expected %3").arg(i).arg(finishes.at(i).toString(Qt::ISODate),
                                                                              expected.at(i).toString(Qt::ISODate))));
        }
    }

    void readyText_data()
    {
        QTest::addColumn<QDateTime>("finish");
        QTest::addColumn<QString>("text");
        QTest::newRow("the same day") << monday(14, 20, 29) << "Ready around Mon 14:20";
        QTest::newRow("to the nearest minute") << monday(14, 20, 30) << "Ready around Mon 14:21";
        QTest::newRow("Thursday") << monday(14, 20).addDays(3) << "Ready around Thu 14:20";
        QTest::newRow("a week on gives the date") << monday(9, 5).addDays(8) << "Ready around Tue 22 Dec 09:05";
    }

    void readyText()
    {
        QFETCH(QDateTime, finish);
        QFETCH(QString, text);
        QCOMPARE(ReadyEstimate::readyText(finish, monday(10)), text);
    }

    // Samples as (bytes per second, the limit in force).
    void lineRate_data()
    {
        QTest::addColumn<QList<QPointF>>("samples");
        QTest::addColumn<double>("expected");
        auto repeat = [](double rate, double limit, int times) {
            QList<QPointF> samples;
            for (int i = 0; i < times; ++i)
                samples.append(QPointF(rate, limit));
            return samples;
        };
        QTest::newRow("no limit: what the samples show") << repeat(1e6, 0, 10) << 1e6;
        QTest::newRow("held back by its limit: at least the limit") << repeat(620000, 625000, 5) << 625000.0;
        QTest::newRow("held back after running faster without one")
            << repeat(2e6, 0, 5) + repeat(625000, 625000, 5) << 2e6;
        QTest::newRow("slower than its limit: the line itself") << repeat(1e6, 2.5e6, 5) << 1e6;
        // The mean of the last ten seconds: half-way through them, half of each rate.
        QTest::newRow("the line slows down mid-way") << repeat(2e6, 0, 50) + repeat(1e6, 0, 25) << 1.5e6;
        QTest::newRow("ten seconds after it slowed down") << repeat(2e6, 0, 50) + repeat(1e6, 0, 50) << 1e6;
        // One sample at the new limit shows the line held back by it at once.
        QTest::newRow("a new limit starts afresh") << repeat(1e6, 0, 10) + repeat(2.4e6, 2.5e6, 1) << 2.5e6;
    }

    void lineRate()
    {
        QFETCH(QList<QPointF>, samples);
        QFETCH(double, expected);
        LineRate line;
        QCOMPARE(line.bytesPerSecond(), 0.0);
        for (const QPointF &sample : samples)
            line.sample(sample.x(), quint64(sample.y()));
        QVERIFY2(qAbs(line.bytesPerSecond() - expected) <= expected / 100,
                 qPrintable(QString::number(line.bytesPerSecond())));
    }
};


TOLVANE_TEST_MAIN(TestReadyEstimate)
#include "tst_ready_estimate.moc"
