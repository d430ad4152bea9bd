// The window while a package is opened through its file dialog, downloaded from the portal
// stand-in, verified and acknowledged: what the card and the reel lines read on the way.

#include "WindowFixture.h"

#include "DownloadFixture.h"

#include "catalogue/Setting.h"
#include "download/DownloadManager.h"
#include "download/ReadyTimes.h"
#include "support/ScriptedUserInteraction.h"
#include "support/TestMain.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtTest>

using namespace DownloadFixture;

namespace {
// The same key is given to the order writer and to the manager, so a package written with it can
// be read back.
const QString kDecodingKey = QStringLiteral("tolvane-decoding-key-0123456789abcdef-session");

// The same text the window's getUnit(bytes, 2) joined by a space gives.
QString sizeText(quint64 bytes)
{
    // The units stop at GB, as in the script, so larger sizes show more than 1024 GB.
    const char *units[] = {"bytes", "kB", "MB", "GB"};
    double value = double(bytes);
    int unit = 0;
    // The value is divided while it is at least 1024: 1500000 gives 1464.84 kB, then 1.43 MB.
    while (unit < 3 && value >= 1024) {
        value /= 1024;
        ++unit;
    }
    // Two decimals, matching getUnit(bytes, 2) joined by a space.
    return QString::number(value, 'f', 2) + " " + units[unit];
}
}

class TestWindowLive : public QObject
{
    Q_OBJECT

    PortalStandin standin;
    // Gives scripted answers when the program asks for a download directory, and records the
    // captions of those questions; each test fills directoryAnswers before a package is loaded.
    ScriptedUserInteraction *ui = nullptr;

private slots:
    void initTestCase()
    {
        ui = new ScriptedUserInteraction();
        QVERIFY(WindowFixture::startTestCase(standin, sourceRoot()));
        qputenv("TOLVANE_NOTIFICATION_URL", QByteArray::fromStdString(standin.baseUrl()));
        // A short consumer interval lets a failed notification be retried within the tests' waits.
        NotificationManager::instance()->setConsumerInterval(50);
        // Must be the key that writeOrder uses below, or the packages cannot be decoded.
        DCPManager::instance()->setDecodingKey(kDecodingKey);
    }

    void cleanup()
    {
        WindowFixture::failOnQmlWarnings();
    }

    void packageDownloadedWhileTheWindowIsUp()
    {
        const GeneratedDcp generated = generate("Live_Feature", 1, 1500000, 41);
        AssetFault slow;
        slow.throttleBytesPerSecond = 1000000; // more than a second: progress is sampled
        // With the throttle, the transfer lasts long enough for the sampler to catch the
        // downloading text.
        setFault(standin, generated, slow);
        const QString packagePath = TestSupport::dataDir() + "/live.orvdcp";
        QString error;
        QVERIFY2(writeOrder(standin, generated, 9101, "Live Feature", packagePath, kDecodingKey, &error),
                 qPrintable(error));

        // A DCP already in the catalogue, whose page is open when the package is chosen.
        WindowFixture::SampleReel done;
        done.finished = done.checksummed = true;
        WindowFixture::addDcp("Earlier Feature", {done});
        WindowFixture::Window window;
        QVERIFY(window.load());
        // Waits until the earlier DCP has its card before its page is opened.
        QTRY_COMPARE(window.gridCells().size(), 1);
        window.click(WindowFixture::findIn(window.gridCells().first(), "card"));
        QCOMPARE(window.item("body")->state(), QString("details"));
        // Finds the cell by title on every call, since the grid gains a cell during the test;
        // returns null until the new card exists.
        auto liveCard = [&window]() -> QQuickItem * {
            for (QQuickItem *cell : window.gridCells()) {
                if (WindowFixture::findIn(cell, "cardTitle")->property("text").toString() == "Live Feature")
                    return cell;
            }
            return nullptr;
        };

        // What the card and the status bar read, each change once, sampled all along.
        QStringList cardTexts;
        QStringList statusTexts;
        QTimer watch;
        watch.setInterval(5);
        // Records a text only when it differs from the last recorded one, so each list holds the
        // successive states in order.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (QQuickItem *cell = liveCard()) {
                const QString text = WindowFixture::findIn(cell, "cardProgress")->property("label").toString();
                if (cardTexts.isEmpty() || cardTexts.last() != text)
                    cardTexts.append(text);
            }
            const QString status = window.text("statusLabel");
            if (statusTexts.isEmpty() || statusTexts.last() != status)
                statusTexts.append(status);
        });
        watch.start();

        // The user opens the package through LOAD FILE and its file dialog.
        ui->directoryAnswers = QStringList{downloadRoot()};
        window.click(window.item("loadFileButton"));
        QFileDialog *dialog = nullptr;
        // The dialog is the visible top-level QFileDialog opened by the click.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QFileDialog *>(widget); d && d->isVisible())
                dialog = d;
        }
        QVERIFY(dialog);
        // Typing the path into the dialog's file name field and pressing Return accepts the
        // package as a user would.
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(name);
        name->setText(packagePath);
        QTest::keyClick(name, Qt::Key_Return);
        // The DCP is in the manager once the package has been read.
        QTRY_VERIFY(DCPManager::instance()->getDCP(generated.cplUuid));
        DCP *dcp = DCPManager::instance()->getDCP(generated.cplUuid);
        // The download location was asked for exactly once, with this caption.
        QCOMPARE(ui->directoryCaptions, QStringList{"Select download location for your DCP"});
        // Choosing a package leaves the open page for the grid.
        QCOMPARE(window.item("body")->state(), QString("all"));
        QTRY_COMPARE(window.gridCells().size(), 2);

        // The page is open while the reel downloads.
        QQuickItem *cell = liveCard();
        QVERIFY(cell);
        window.click(WindowFixture::findIn(cell, "card"));
        QCOMPARE(window.item("body")->state(), QString("details"));
        // The page shown is the one at the list's current index.
        QQuickItem *page = window.detailsPage(window.item("detailsList")->property("currentIndex").toInt());
        QVERIFY(page);
        QCOMPARE(WindowFixture::findIn(page, "pageFriendlyTitle")->property("text").toString(), QString("Live Feature"));
        QVERIFY(waitVerifiedAndSynced(dcp, 30000));
        // value() gives an empty string while the list is still empty, so the wait keeps going
        // instead of failing on an index.
        QTRY_COMPARE(cardTexts.value(cardTexts.size() - 1), "Completed " + sizeText(dcp->getTotalSize()));
        // Sampling stops before the recorded sequences are checked.
        watch.stop();

        const QList<QQuickItem *> lines = WindowFixture::viewItems(WindowFixture::findIn(page, "reelList"));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(WindowFixture::findIn(lines.first(), "reelStatus")->property("text").toString(), QString("Completed"));
        QCOMPARE(WindowFixture::findIn(lines.first(), "reelBar")->property("label").toString(),
                 sizeText(dcp->getTotalSize()));

        // In this order: downloading, then validating or notifying, then completed.
        const int downloading = cardTexts.indexOf("Downloading reel 1");
        // A validating text or a waiting text counts as the checking step, since either can pass
        // between two samples.
        int checking = cardTexts.indexOf("Validating reel 1");
        if (checking < 0)
            checking = cardTexts.indexOf("Waiting for Tarn, reel 1");
        // The download comes before the check, and at least one text, the completed one, follows
        // the check.
        QVERIFY2(downloading >= 0 && checking > downloading && cardTexts.size() - 1 > checking,
                 qPrintable(cardTexts.join(" | ")));
        for (const QString &text : cardTexts)
            QVERIFY2(!text.contains("NaN") && !text.contains("Infinity"), qPrintable(text));

        // The status bar told the time left while downloading, and stands by at the end.
        bool remaining = false;
        for (const QString &text : statusTexts) {
            remaining = remaining || text.startsWith("Remaining time: ");
            // The regex rejects any minus sign followed by a digit, meaning a negative number in
            // the status text.
            QVERIFY2(!text.contains("NaN") && !text.contains("Infinity") && !text.contains(QRegularExpression("-\\d")), qPrintable(text));
        }
        QVERIFY2(remaining, qPrintable(statusTexts.join(" | ")));
        // Once Tarn has confirmed every event, it stands by.
        QTRY_COMPARE_WITH_TIMEOUT(window.text("statusLabel"), QString("Ready."), 15000);

        window.click(WindowFixture::findIn(page, "closeButton"));
        QCOMPARE(window.item("body")->state(), QString("all"));
        QQuickItem *card = liveCard();
        QVERIFY(card);
        QCOMPARE(WindowFixture::findIn(card, "cardProgress")->property("label").toString(),
                 "Completed " + sizeText(dcp->getTotalSize()));
        // The cover, or while it cannot be shown, the placeholder with the title.
        QQuickItem *cover = WindowFixture::findIn(card, "coverImage");
        // An Image status of 2 is Loading; 1 is Ready.
        QTRY_VERIFY(cover->property("status").toInt() != 2); // not loading any more
        const bool coverShown = cover->property("status").toInt() == 1;
        // The placeholder shows exactly when the cover is not ready.
        QCOMPARE(WindowFixture::findIn(card, "coverPlaceholder")->isVisible(), !coverShown);
    }

    // Tarn does not confirm: the reel line, the card and the status bar say so, with the
    // portal's answer, and that it keeps trying; once it confirms, the DCP is completed.
    void tarnNotConfirmingIsShown()
    {
        NotificationBehaviour refusing;
        // Every notification is refused with status 500, which the texts below must repeat.
        refusing.status = 500;
        refusing.body = "Internal Server Error.";
        standin.setNotificationBehaviour(refusing);
        WindowFixture::SampleReel verified;
        verified.finished = verified.checksummed = true;
        DCP *dcp = WindowFixture::addDcp("Unconfirmed Feature", {verified});
        Reel *reel = dcp->getReels().first();
        NotificationManager::instance()->notify(reel, 8);
        WindowFixture::Window window;
        QVERIFY(window.load());
        QQuickItem *cell = nullptr;
        for (QQuickItem *candidate : window.gridCells())
            if (WindowFixture::findIn(candidate, "cardTitle")->property("text").toString() == "Unconfirmed Feature")
                cell = candidate;
        QVERIFY(cell);
        QQuickItem *bar = WindowFixture::findIn(cell, "cardProgress");
        // Waits up to 10 seconds for the refused notification to reach the card.
        QTRY_COMPARE_WITH_TIMEOUT(bar->property("label").toString(), QString("Waiting for Tarn, reel 1"), 10000);
        QTRY_COMPARE(window.text("statusLabel"),
                     QString("Waiting for Tarn to confirm; trying again (the portal answered 500)."));
        window.click(WindowFixture::findIn(cell, "card"));
        QQuickItem *page = window.detailsPage(window.item("detailsList")->property("currentIndex").toInt());
        QVERIFY(page);
        const QList<QQuickItem *> lines = WindowFixture::viewItems(WindowFixture::findIn(page, "reelList"));
        QCOMPARE(lines.size(), 1);
        // The reel line carries the same text as the status bar, without the final period.
        QTRY_COMPARE(WindowFixture::findIn(lines.first(), "reelStatus")->property("text").toString(),
                     QString("Waiting for Tarn to confirm; trying again (the portal answered 500)"));

        // The default behaviour accepts notifications, so the next retry succeeds and the DCP
        // completes.
        standin.setNotificationBehaviour(NotificationBehaviour());
        QTRY_COMPARE_WITH_TIMEOUT(WindowFixture::findIn(lines.first(), "reelStatus")->property("text").toString(),
                                  QString("Completed"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window.text("statusLabel"), QString("Ready."), 10000);
        window.click(WindowFixture::findIn(page, "closeButton"));
        QTRY_VERIFY(bar->property("label").toString().startsWith("Completed "));
        // The download is removed so that later tests do not see this DCP.
        QVERIFY(DownloadManager::instance()->removeDownload(dcp));
    }

    // While the first of two DCPs downloads, both cards, the page and its reel tell when they
    // will be on the drive: the queue's bytes at the rate the line gives, the second after
    // the first. Completed, the DCP tells no time any more.
    void readyTimesWhileDownloading()
    {
        const GeneratedDcp first = generate("Ready_First", 1, 1000000, 43);
        const GeneratedDcp second = generate("Ready_Second", 1, 1000000, 44);
        AssetFault slow;
        // The same throttle applies to both DCPs, so the second can only finish after the first.
        slow.throttleBytesPerSecond = 200000; // five seconds a DCP
        setFault(standin, first, slow);
        setFault(standin, second, slow);
        QString error;
        const QString firstPackage = TestSupport::dataDir() + "/ready-first.orvdcp";
        const QString secondPackage = TestSupport::dataDir() + "/ready-second.orvdcp";
        QVERIFY2(writeOrder(standin, first, 9201, "Ready First", firstPackage, kDecodingKey, &error), qPrintable(error));
        QVERIFY2(writeOrder(standin, second, 9202, "Ready Second", secondPackage, kDecodingKey, &error),
                 qPrintable(error));
        WindowFixture::Window window;
        QVERIFY(window.load());
        // One directory answer for each of the two packages, in loading order.
        ui->directoryAnswers = QStringList{downloadRoot(), downloadRoot()};
        DCPManager::instance()->loadDCPFromFile(firstPackage);
        DCPManager::instance()->loadDCPFromFile(secondPackage);
        DCP *firstDcp = DCPManager::instance()->getDCP(first.cplUuid);
        DCP *secondDcp = DCPManager::instance()->getDCP(second.cplUuid);
        QVERIFY(firstDcp && secondDcp);
        // Returns an empty string while the card's ready label is hidden, and "<no card>" when no
        // card has the title, so a missing card is not mistaken for a hidden label.
        auto readyOf = [&window](const QString &title) {
            for (QQuickItem *cell : window.gridCells()) {
                if (WindowFixture::findIn(cell, "cardTitle")->property("text").toString() == title) {
                    QQuickItem *ready = WindowFixture::findIn(cell, "cardReady");
                    return ready->isVisible() ? ready->property("text").toString() : QString();
                }
            }
            return QString("<no card>");
        };
        // "Ready around Mon 14:20" for a moment a hand calculation puts within a minute.
        const QRegularExpression shape("^Ready around (Mon|Tue|Wed|Thu|Fri|Sat|Sun) (\\d\\d):(\\d\\d)$");
        // Formats with the C locale so day names are English as in the pattern, and accepts the
        // expected minute or the minute on either side.
        auto near = [&shape](const QString &text, const QDateTime &expected) {
            const QRegularExpressionMatch match = shape.match(text);
            if (!match.hasMatch())
                return false;
            for (int minutes = -1; minutes <= 1; ++minutes) {
                const QDateTime candidate = expected.addSecs(60 * minutes);
                if (QLocale::c().toString(candidate, "ddd HH:mm") == text.mid(int(qstrlen("Ready around "))))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(!readyOf("Ready Second").isEmpty() && !readyOf("Ready First").isEmpty());
        // The reference time is taken once both cards show a time.
        const QDateTime now = QDateTime::currentDateTime();
        // At most 2 MB left at about 200 kB/s.
        const QString firstReady = readyOf("Ready First");
        const QString secondReady = readyOf("Ready Second");
        // About 1 MB at 200000 bytes per second is about 5 seconds; the second DCP waits for the
        // first, so about 10 seconds.
        QVERIFY2(near(firstReady, now.addSecs(5)), qPrintable(firstReady));
        QVERIFY2(near(secondReady, now.addSecs(10)), qPrintable(secondReady));
        // The measured line rate must lie near the 200000 bytes per second throttle.
        QVERIFY(ReadyTimes::instance()->lineRate() > 100000 && ReadyTimes::instance()->lineRate() < 400000);

        // The first DCP's page, and its reel.
        for (QQuickItem *cell : window.gridCells()) {
            if (WindowFixture::findIn(cell, "cardTitle")->property("text").toString() == "Ready First")
                window.click(WindowFixture::findIn(cell, "card"));
        }
        QCOMPARE(window.item("body")->state(), QString("details"));
        QQuickItem *page = window.detailsPage(window.item("detailsList")->property("currentIndex").toInt());
        QVERIFY(page);
        QQuickItem *pageReady = WindowFixture::findIn(page, "pageReady");
        // If the first DCP finished before its page opened, the page shows no time, so these
        // checks are skipped.
        if (!firstDcp->isFinished()) {
            QVERIFY2(shape.match(pageReady->property("text").toString()).hasMatch(),
                     qPrintable(pageReady->property("text").toString()));
            const QList<QQuickItem *> lines = WindowFixture::viewItems(WindowFixture::findIn(page, "reelList"));
            QCOMPARE(lines.size(), 1);
            QQuickItem *reelReady = WindowFixture::findIn(lines.first(), "reelReady");
            QVERIFY2(shape.match(reelReady->property("text").toString()).hasMatch(),
                     qPrintable(reelReady->property("text").toString()));
        }
        window.click(WindowFixture::findIn(page, "closeButton"));

        QVERIFY(waitVerifiedAndSynced(firstDcp, 30000));
        QVERIFY(waitVerifiedAndSynced(secondDcp, 30000));
        // An empty string means the ready label is hidden once each DCP is complete.
        QTRY_COMPARE(readyOf("Ready First"), QString());
        QTRY_COMPARE(readyOf("Ready Second"), QString());
        // No DCP is left with a ready time once both are done.
        QVERIFY(ReadyTimes::instance()->dcps().isEmpty());
    }
};

TOLVANE_TEST_MAIN(TestWindowLive)
#include "tst_window_live.moc"
