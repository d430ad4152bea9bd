#include "download/BackgroundSync.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

// A durable point written out beside the transfer: it reports the length it covered once,
// whether it is waited for or found finished, and keeps working when the transfer closes
// its file meanwhile.
class TestBackgroundSync : public QObject
{
    Q_OBJECT

private slots:
    void reportsTheLengthItCoveredOnce_data()
    {
        QTest::addColumn<bool>("waits");
        QTest::newRow("waited for") << true;
        QTest::newRow("found finished") << false;
    }

    void reportsTheLengthItCoveredOnce()
    {
        QFETCH(bool, waits);
        QTemporaryDir dir;
        QFile file(dir.filePath("asset.mxf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(3 * 1024 * 1024, 'x')), qint64(3 * 1024 * 1024));
        QVERIFY(file.flush());

        BackgroundSync sync;
        int error = 0;
        QVERIFY(sync.start(int(file.handle()), 3 * 1024 * 1024, &error));
        QVERIFY(sync.running());
        // The transfer goes on appending while the sync runs.
        QCOMPARE(file.write(QByteArray(4096, 'y')), qint64(4096));
        file.close();

        BackgroundSync::Result result;
        if (waits) {
            result = sync.wait();
        } else {
            QElapsedTimer clock;
            clock.start();
            while (!(result = sync.takeFinished()).done && clock.elapsed() < 10000)
                QTest::qWait(5);
        }
        QVERIFY(result.done);
        QCOMPARE(result.length, quint64(3 * 1024 * 1024));
        QCOMPARE(result.error, 0);
        QVERIFY(!sync.running());
        QVERIFY(!sync.takeFinished().done);
        QVERIFY(!sync.wait().done);
    }

    void aDescriptorThatIsNoFileIsRefused()
    {
        BackgroundSync sync;
        int error = 0;
        QVERIFY(!sync.start(-1, 10, &error));
        QCOMPARE(error, EBADF);
        QVERIFY(!sync.running());
        QVERIFY(!sync.wait().done);
    }

    // A second start ends the first one: its result is not reported.
    void aNewStartEndsTheLastOne()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("asset.mxf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(65536, 'x')), qint64(65536));
        QVERIFY(file.flush());
        BackgroundSync sync;
        int error = 0;
        QVERIFY(sync.start(int(file.handle()), 1000, &error));
        QVERIFY(sync.start(int(file.handle()), 65536, &error));
        const BackgroundSync::Result result = sync.wait();
        QVERIFY(result.done);
        QCOMPARE(result.length, quint64(65536));
    }
};

TOLVANE_TEST_MAIN(TestBackgroundSync)
#include "tst_background_sync.moc"
