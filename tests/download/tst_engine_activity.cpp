// The status bar's words for the engine's state: which state wins when several hold, the
// words of each, and a retry that ends when data flows again.

#include "download/EngineActivity.h"

#include "support/TestMain.h"

#include <QDateTime>
#include <QtTest>

using Facts = EngineActivity::Facts;

// Registers Facts with Qt's meta-type system, which QTest::addColumn<Facts> and QFETCH need to
// carry it through the data table.
Q_DECLARE_METATYPE(EngineActivity::Facts)

namespace {

// Builds the Facts of a download in progress: a current asset whose DCP is present, under the
// given title. The rows that change a field start from this and set only that field.
Facts downloading(const QString &title)
{
    Facts facts;
    facts.hasCurrentAsset = true;
    facts.currentHasDcp = true;
    facts.currentTitle = title;
    return facts;
}

}

class TestEngineActivity : public QObject
{
    Q_OBJECT

private slots:
    void stateAndWords_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<QString>("retryReason");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        // The expected retry words show the moment as clock time in the machine's local zone. The
        // text is formatted from the same retryAt, so the row holds in any time zone.
        const QString at = QDateTime::fromMSecsSinceEpoch(retryAt).toString("HH:mm:ss");

        QTest::newRow("nothing to do") << Facts() << QString() << "ready" << "Ready.";
        QTest::newRow("downloading") << downloading("Feature") << QString() << "downloading" << "Downloading Feature...";
        Facts paused = downloading("Feature");
        paused.paused = true;
        paused.verifying = 2;
        // A retry reason is set and verifying is nonzero, yet the state is paused and no retry or
        // set-aside words are added.
        QTest::newRow("paused beats everything") << paused << "the server answered 503" << "paused" << "Paused.";
        QTest::newRow("waiting to retry")
            << downloading("Feature") << "the server answered 503" << "retrying"
            << QString("Waiting to retry: the server answered 503. Next try at %1.").arg(at);
        Facts running = downloading("Feature");
        running.transferRunning = true;
        // With transferRunning true, a pending retry reason still reads as a plain download: the
        // retry is already on its way.
        QTest::newRow("a retry already on its way is a download")
            << running << "the server answered 503" << "downloading" << "Downloading Feature...";
        QTest::newRow("a reason without a current asset is not a retry")
            << Facts() << "the server answered 503" << "ready" << "Ready.";
        Facts verifying;
        verifying.verifying = 1;
        verifying.eventsWaiting = 3;
        verifying.setAside = 1;
        // Verifying outranks waiting for Tarn even with three events waiting. The set-aside count
        // is still added to the words.
        QTest::newRow("verifying beats waiting for Tarn") << verifying << QString() << "verifying"
                                                         << "Verifying the downloaded files... 1 DCP needs you.";
        Facts confirming;
        confirming.eventsWaiting = 2;
        confirming.setAside = 1;
        QTest::newRow("waiting for Tarn") << confirming << QString() << "confirming"
                                         << "Waiting for Tarn to confirm the downloaded reels... 1 DCP needs you.";
        // The portal error changes only the words: the state stays confirming and the set-aside
        // suffix remains.
        confirming.portalError = "Connection refused";
        QTest::newRow("Tarn refuses") << confirming << QString() << "confirming"
                                     << "Waiting for Tarn to confirm; trying again (Connection refused). 1 DCP needs you.";
        Facts aside;
        aside.setAside = 1;
        QTest::newRow("one DCP aside") << aside << QString() << "set_aside" << "1 DCP needs you.";
        aside.setAside = 3;
        QTest::newRow("three DCPs aside") << aside << QString() << "set_aside" << "3 DCPs need you.";
        Facts asking = downloading("Feature");
        asking.questionWaiting = true;
        asking.setAside = 2;
        // A waiting question does not change the state. Its sentence comes after the set-aside
        // count.
        QTest::newRow("a question waits while others download")
            << asking << QString() << "downloading"
            << "Downloading Feature... 2 DCPs need you. A question waits for your answer.";
        Facts askingOnly;
        askingOnly.questionWaiting = true;
        QTest::newRow("a question waits with nothing else to do")
            << askingOnly << QString() << "ready" << "Ready. A question waits for your answer.";
        Facts noDcp;
        noDcp.hasCurrentAsset = true;
        // A current asset without currentHasDcp counts as nothing to do, so it gives neither
        // downloading nor retrying.
        QTest::newRow("an asset without its DCP") << noDcp << QString() << "ready" << "Ready.";
    }

    void stateAndWords()
    {
        QFETCH(Facts, facts);
        QFETCH(QString, retryReason);
        QFETCH(QString, state);
        QFETCH(QString, text);
        EngineActivity activity;
        // The retry is set only for rows that name a reason, so the other rows start with no
        // retry.
        if (!retryReason.isEmpty())
            activity.setRetry(retryReason, retryAt);
        const bool changed = activity.update(facts);
        QCOMPARE(activity.state(), state);
        QCOMPARE(activity.text(), text);
        // A fresh EngineActivity counts as ready with "Ready.", so update reports a change only
        // when a row moves it away from that.
        QCOMPARE(changed, state != "ready" || text != "Ready.");
        // A second update with identical Facts must report no change.
        QVERIFY(!activity.update(facts));
    }

    // Data flows again: the retry is over and the bar says what is downloaded.
    void retryEndsWhenDataFlows()
    {
        EngineActivity activity;
        activity.setRetry("the server ended the transfer early", retryAt);
        // With a retry pending and a DCP asset present, the first update moves the state from
        // ready to retrying and reports it.
        QVERIFY(activity.update(downloading("Short")));
        QCOMPARE(activity.state(), QString("retrying"));
        QVERIFY(activity.waitsToRetry());
        activity.clearRetry();
        QVERIFY(!activity.waitsToRetry());
        // The same Facts now report a change, because clearRetry moved the state from retrying to
        // downloading.
        QVERIFY(activity.update(downloading("Short")));
        QCOMPARE(activity.state(), QString("downloading"));
        QCOMPARE(activity.text(), QString("Downloading Short..."));
    }

private:
    // The expected text in stateAndWords_data is formatted from this same value, so the rows match
    // whatever clock time it reads as.
    static constexpr qint64 retryAt = 1765456200000; // a fixed moment; its clock time is read back
};

TOLVANE_TEST_MAIN(TestEngineActivity)
#include "tst_engine_activity.moc"
