// The DCP card, the DCP page and the reel lines on real DCP and Reel objects of the
// catalogue, driven by the download engine and by the objects' own signals.

#include "WindowFixture.h"

#include "PortalStandin.h"

#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Reel.h"
#include "catalogue/Setting.h"
#include "download/Asset.h"
#include "download/DownloadManager.h"
#include "download/FileManager.h"
#include "support/ScriptedUserInteraction.h"
#include "support/TestMain.h"

#include <QAccessible>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace WindowFixture;

// Checks the window's DCP card, DCP page and reel lines against real DCP and Reel objects, moved
// either by the download engine or by emitting the objects' signals by hand. Every DCP is made
// through make(), which records it in `made` so that cleanup removes it after each test and each
// data row. openPage() clicks a card and hands back the details page, and the receiver-count
// helpers snapshot who listens to a DCP or reel so tests can prove the window lets go of removed
// objects. The metatype declaration lets SampleReel serve as a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(WindowFixture::SampleReel)

namespace {

// Compared in full with the reel removal dialog's text, so every character counts, the "\r\n\r\n"
// breaks included.
const QString kReelRemovalText = "You are about to delete a Reel.\r\n\r\nThis will DELETE the files on your hard "
                                 "drive. The Reel and all of it's assets will be removed.";
// The last line of both removal questions: dcpRemoval checks it as the end of a longer text,
// reelRemoval as the whole informative text.
const QString kContinue = "Would you like to continue ?";
const quint64 kMiB = 1024 * 1024;

// SIGNAL() yields the normalized, prefixed signature that QObject::receivers() expects. The order
// here is the order of the counts that the tests compare.
const char *const kDcpSignals[] = {SIGNAL(finishedChanged()), SIGNAL(reelsChanged()), SIGNAL(statusChanged()),
                                   SIGNAL(downloadFinished()), SIGNAL(downloadProgress())};
// The signature must match the declared signal exactly, downloadProgress's quint64 argument
// included, or receivers() counts nothing.
const char *const kReelSignals[] = {SIGNAL(downloadSynced()),           SIGNAL(downloadPaused()),
                                    SIGNAL(downloadChecksummed()),      SIGNAL(downloadCorrupted()),
                                    SIGNAL(downloadQueuedForRedownload()), SIGNAL(downloadCheckingChecksum()),
                                    SIGNAL(downloadProgress(quint64))};

// Returns one count per name, in the order of the names. Lists compare element by element, so a
// connection added to or dropped from any single signal changes the result.
QList<int> receiverCounts(const QObject *object, const char *const *names, int count)
{
    QList<int> counts;
    for (int i = 0; i < count; ++i)
        counts.append(receivers(object, names[i]));
    return counts;
}

// std::size takes the array's length at compile time, so adding a signal to kDcpSignals needs no
// other change.
QList<int> dcpReceivers(const DCP *dcp)
{
    return receiverCounts(dcp, kDcpSignals, int(std::size(kDcpSignals)));
}

QList<int> reelReceivers(const Reel *reel)
{
    return receiverCounts(reel, kReelSignals, int(std::size(kReelSignals)));
}

// Creates missing parent folders before opening the file, and truncates so it ends up exactly
// `bytes` long. For example, 1536 bytes give the "1.50 kB" that several bars read.
void writeFile(const QString &path, int bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(bytes, 'x'));
}

// QColor::name() gives lowercase "#rrggbb", the form the expected colours use. A missing item
// gives "<missing>", so the comparison fails with a readable value.
QString colourOf(QQuickItem *item)
{
    return item ? item->property("color").value<QColor>().name() : QString("<missing>");
}

// The colour a reel line's status is shown in: its own text colour, or the red of the mark
// it is shown on.
QString toneOf(QQuickItem *line)
{
    // A visible alert mark takes precedence: the status text's own colour is read only when no
    // mark is shown.
    QQuickItem *alert = findIn(line, "reelStatusAlert");
    if (alert && alert->isVisible())
        return colourOf(alert);
    return colourOf(findIn(line, "reelStatus"));
}

}

// The download engine and the catalogue are shared singletons, so each test builds its own Window
// and leaves the engine as it found it.
class TestWindowDelegates : public QObject
{
    Q_OBJECT

    ScriptedUserInteraction *ui = nullptr;
    // Serves the files of the reels made with slowReel(), so a transfer can be watched while it
    // runs.
    PortalStandin standin;
    // Holds every DCP made in the current test or data row. cleanup removes them all, so titles
    // and cards from one row never show up in the next.
    QList<DCP *> made;

    SampleReel slowReel()
    {
        return WindowFixture::slowReel(standin);
    }

    DCP *make(const QString &title, const QList<SampleReel> &reels)
    {
        DCP *dcp = addDcp(title, reels);
        made.append(dcp);
        return dcp;
    }

    // Reads the label of the card's progress bar, which carries its status line. For a missing
    // card it returns "<no card …>" naming the title, so the failing comparison shows which card
    // was absent.
    QString cardText(const Window &window, const QString &title)
    {
        QQuickItem *cell = cardCell(window, title);
        return cell ? findIn(cell, "cardProgress")->property("label").toString() : QString("<no card %1>").arg(title);
    }

    // Opens the DCP's page with a click on its card; returns the page.
    QQuickItem *openPage(const Window &window, const QString &title)
    {
        // Returns null when there is no card for the title, when the click did not switch the body
        // to "details", or when the page at detailsList's current index is not visible.
        QQuickItem *cell = cardCell(window, title);
        if (!cell)
            return nullptr;
        window.click(findIn(cell, "card"));
        if (window.item("body")->state() != "details")
            return nullptr;
        const int current = window.item("detailsList")->property("currentIndex").toInt();
        QQuickItem *page = window.detailsPage(current);
        return page && page->isVisible() ? page : nullptr;
    }

    // The delegates of the page's reel list, in reel order.
    QList<QQuickItem *> reelLines(QQuickItem *page)
    {
        return viewItems(findIn(page, "reelList"));
    }

private slots:
    void initTestCase()
    {
        ui = new ScriptedUserInteraction();
        QVERIFY(startTestCase(standin, TestSupport::dataDir() + "/assets"));
    }

    // Runs after every test and every data row. Resuming matters because a row that paused the
    // engine would otherwise leave the next tests paused.
    void cleanup()
    {
        removeDcps(made);
        if (DownloadManager::instance()->isPaused())
            DownloadManager::instance()->resumeDownloading();
        failOnQmlWarnings();
    }

    // The rows build DCPs from the four reel kinds below and fix the card's precedence: Failed
    // ahead of everything else, then Downloading, then Validating, then Waiting, then Pending. An
    // unsynced reel number is 1-based and names which reel waits.
    void cardStatus_data()
    {
        QTest::addColumn<QList<SampleReel>>("reels");
        QTest::addColumn<QList<int>>("unsyncedReels"); // 1-based reel numbers with events not acknowledged
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");

        // Each of the four kinds is one MiB: not yet downloaded, downloaded but not verified,
        // verified, and verified as corrupted.
        const SampleReel pending = reelOf(kMiB, false, false);
        const SampleReel downloaded = reelOf(kMiB, true, false);
        const SampleReel verified = reelOf(kMiB, true, true);
        const SampleReel corrupted = reelOf(kMiB, true, true, true);
        // 512 MiB + 1024 MiB = 1536 MiB, and 1536 / 1024 gives "1.50 GB".
        QTest::newRow("completed with its size")
            << QList<SampleReel>{reelOf(512 * kMiB, true, true), reelOf(1024 * kMiB, true, true)} << QList<int>{}
            << false << false << "Completed 1.50 GB";
        QTest::newRow("pending 3 reels") << QList<SampleReel>{pending, pending, pending} << QList<int>{} << false
                                         << false << "Pending 3 reels";
        // Only the reels not yet downloaded are counted: one verified and one pending reel read "1
        // reel".
        QTest::newRow("pending 1 reel") << QList<SampleReel>{verified, pending} << QList<int>{} << false << false
                                        << "Pending 1 reel";
        // A corrupted reel makes the card read "Failed" wherever it stands, even among downloaded
        // and pending reels.
        QTest::newRow("failed wins, first") << QList<SampleReel>{corrupted, downloaded, pending} << QList<int>{}
                                            << false << false << "Failed";
        QTest::newRow("failed wins, last") << QList<SampleReel>{downloaded, pending, verified, corrupted}
                                           << QList<int>{3} << false << false << "Failed";
        QTest::newRow("validating the first of two") << QList<SampleReel>{downloaded, downloaded} << QList<int>{}
                                                      << false << false << "Validating reel 1";
        // The first downloaded but unverified reel is named, here reel 2, even though a pending
        // reel 1 comes before it.
        QTest::newRow("validating before pending") << QList<SampleReel>{pending, downloaded, downloaded}
                                                    << QList<int>{} << false << false << "Validating reel 2";
        // Reels 2 and 3 both wait for acknowledgement, and the first of them, reel 2, is named.
        QTest::newRow("notifying reel 2") << QList<SampleReel>{verified, verified, verified} << QList<int>{2, 3}
                                          << false << false << "Waiting for Tarn, reel 2";
        // Reel 1 waits for acknowledgement but reel 2 still needs validating, and validating wins.
        QTest::newRow("validating before notifying") << QList<SampleReel>{verified, downloaded} << QList<int>{1}
                                                      << false << false << "Validating reel 2";
        // `current` starts the engine on this DCP, so the slow reel 2 is the one being
        // transferred.
        QTest::newRow("downloading reel 2") << QList<SampleReel>{verified, slowReel(), pending, downloaded}
                                            << QList<int>{} << true << false << "Downloading reel 2";
        QTest::newRow("downloading before notifying") << QList<SampleReel>{verified, slowReel()} << QList<int>{1}
                                                      << true << false << "Downloading reel 2";
        // Pausing while reel 2 is being transferred replaces "Downloading" with "Paused at".
        QTest::newRow("paused current reads paused") << QList<SampleReel>{verified, slowReel(), pending}
                                                          << QList<int>{} << true << true << "Paused at reel 2";
    }

    // The card's line for each state of the DCP's reels.
    void cardStatus()
    {
        QFETCH(QList<SampleReel>, reels);
        QFETCH(QList<int>, unsyncedReels);
        QFETCH(bool, current);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        // The data tag goes into the title, so each row's card is its own.
        const QString title = QString("Card %1").arg(QTest::currentDataTag());
        DCP *dcp = make(title, reels);
        // Turns the 1-based reel number into the list index.
        for (int number : unsyncedReels)
            addUnsyncedEvent(dcp->getReels().at(number - 1), 8);
        DownloadManager *manager = DownloadManager::instance();
        Window window;
        QVERIFY(window.load());
        // The engine changes the card asynchronously, so these rows wait with QTRY. Rows without a
        // transfer read the card at once.
        if (current) {
            manager->startDownloading(dcp);
            QTRY_VERIFY(manager->getCurrentDownloadingDCP() == dcp);
            // Waiting for "Downloading reel 2" ensures the first progress sample has arrived
            // before the pause, so the paused card names the reel in transfer.
            if (paused) {
                // The transfer has started: the first progress sample arrived.
                QTRY_COMPARE(cardText(window, title), QString("Downloading reel 2"));
                manager->pauseDownloading();
                QVERIFY(manager->isPaused());
            }
            QTRY_COMPARE(cardText(window, title), text);
        } else {
            QCOMPARE(cardText(window, title), text);
        }
        // The bar holds the bytes shown: complete reels count whole (read while no transfer
        // changes them).
        QQuickItem *bar = findIn(cardCell(window, title), "cardProgress");
        // The bar's maximum is the DCP's total size, e.g. 1536 MiB for the first row.
        QCOMPARE(bar->property("max").toDouble(), double(dcp->getTotalSize()));
        // The filled amount is compared only when no transfer is moving the bytes between the two
        // reads.
        if (!current || paused)
            QCOMPARE(bar->property("filled").toDouble(), double(dcp->getDownloadedSizeUI()));
    }

    // The card follows its DCP's signals: a reel verified and acknowledged changes it.
    void cardFollowsSignals()
    {
        // Reel 1 is downloaded but unverified and reel 2 is verified, so the card starts at
        // "Validating reel 1". Changing the asset flags announces nothing by itself, so each step
        // emits the reel's signal and the DCP's statusChanged for the card to re-read. After
        // downloadSynced both reels are done: 2 × 1 MiB gives "Completed 2.00 MB".
        DCP *dcp = make("Card Follows", {reelOf(kMiB, true, false), reelOf(kMiB, true, true)});
        Window window;
        QVERIFY(window.load());
        QCOMPARE(cardText(window, "Card Follows"), QString("Validating reel 1"));
        Reel *first = dcp->getReels().first();
        for (Asset *asset : first->getAssets())
            asset->setDownloadChecksummed(true);
        emit first->downloadChecksummed();
        emit dcp->statusChanged();
        QCOMPARE(cardText(window, "Card Follows"), QString("Waiting for Tarn, reel 1"));
        emit first->downloadSynced();
        emit dcp->statusChanged();
        QCOMPARE(cardText(window, "Card Follows"), QString("Completed 2.00 MB"));
    }

    // START DOWNLOAD is offered unless the DCP is downloading now or finished.
    void startDownloadButton()
    {
        // A finished DCP hides the button. The card is reopened from the grid after closeButton so
        // the second page is read fresh.
        make("Finished Feature", {reelOf(kMiB, true, true)});
        DCP *waiting = make("Waiting Feature", {slowReel()});
        Window window;
        QVERIFY(window.load());

        QQuickItem *page = openPage(window, "Finished Feature");
        QVERIFY(page);
        QVERIFY(!findIn(page, "startButton")->isVisible());
        window.click(findIn(page, "closeButton"));
        QCOMPARE(window.item("body")->state(), QString("all"));

        page = openPage(window, "Waiting Feature");
        QVERIFY(page);
        QCOMPARE(findIn(page, "pageFriendlyTitle")->property("text").toString(), QString("Waiting Feature"));
        QQuickItem *start = findIn(page, "startButton");
        QVERIFY(start->isVisible());
        window.click(start);
        // The click goes through the engine, which switches to this DCP asynchronously. Only then
        // does the button hide and the reel line begin with "Downloading ".
        QTRY_VERIFY(DownloadManager::instance()->getCurrentDownloadingDCP() == waiting);
        QTRY_VERIFY(!start->isVisible());
        // The reel line shows the transfer.
        QTRY_VERIFY(reelLines(page).value(0) &&
                    findIn(reelLines(page).first(), "reelStatus")->property("text").toString().startsWith("Downloading "));
    }

    // Each row first emits `before`, then `signal`, to show what the second signal changes and
    // what it keeps. After "corrupted", "paused" keeps the red; "progress" turns it white. The
    // 2500000 sent with progress reads "20.00 Mbps": 2,500,000 × 8 = 20,000,000 bits.
    void reelHandlers_data()
    {
        QTest::addColumn<QString>("before"); // a signal sent first, to see what stays unchanged
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("bar");

        // Bars read either the 3 MiB reel's full size, "3.00 MB", or the 1536 bytes written to
        // disk, "1.50 kB".
        QTest::newRow("paused keeps the colour") << "corrupted" << "paused" << "Paused" << "#d5101d" << "3.00 MB";
        QTest::newRow("progress") << "corrupted" << "progress" << "Downloading  20.00 Mbps" << "#ffffff" << "1.50 kB";
        QTest::newRow("synced") << "corrupted" << "synced" << "Completed" << "#ffffff" << "3.00 MB";
        // Synced after progress keeps the on-disk "1.50 kB", while synced after corrupted reads
        // the full "3.00 MB".
        QTest::newRow("synced keeps the bar") << "progress" << "synced" << "Completed" << "#ffffff" << "1.50 kB";
        QTest::newRow("checksummed") << "progress" << "checksummed" << "Waiting for Tarn to confirm" << "#ffffff"
                                     << "1.50 kB";
        QTest::newRow("checking checksum") << "progress" << "checking" << "Validating, please wait" << "#ffffff"
                                           << "3.00 MB";
        QTest::newRow("corrupted") << "progress" << "corrupted" << "Corrupted" << "#d5101d" << "3.00 MB";
        // The file to download again was emptied: the bar shows what is on disk now.
        QTest::newRow("queued for redownload") << "progress" << "queued" << "Queued for redownload" << "#ffa500"
                                               << "1.50 kB";
        QTest::newRow("queued after checking") << "checking" << "queued" << "Queued for redownload" << "#ffa500"
                                               << "1.50 kB";
    }

    // Each signal of a reel sets its line's text, colour and bar.
    void reelHandlers()
    {
        QFETCH(QString, before);
        QFETCH(QString, signal);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, bar);
        const QString title = QString("Reel Line %1").arg(QTest::currentDataTag());
        DCP *dcp = make(title, {reelOf(3 * kMiB, false, false)});
        Reel *reel = dcp->getReels().first();
        // Puts 1536 bytes on disk for the reel's first asset: the size behind every "1.50 kB"
        // expected by the rows.
        writeFile(reel->getAssets().first()->filePath(), 1536);
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, title);
        QVERIFY(page);
        QCOMPARE(reelLines(page).size(), 1);
        QQuickItem *line = reelLines(page).first();
        QCOMPARE(findIn(line, "reelStatus")->property("text").toString(), QString("Pending"));

        // Maps each row's name to one of the reel's signals. An unknown name fails the row rather
        // than passing silently.
        auto send = [reel](const QString &name) {
            if (name == "paused") emit reel->downloadPaused();
            else if (name == "progress") emit reel->downloadProgress(2500000);
            else if (name == "synced") emit reel->downloadSynced();
            else if (name == "checksummed") emit reel->downloadChecksummed();
            else if (name == "checking") emit reel->downloadCheckingChecksum();
            else if (name == "corrupted") emit reel->downloadCorrupted();
            else if (name == "queued") emit reel->downloadQueuedForRedownload();
            else QFAIL(qPrintable("no signal " + name));
        };
        send(before);
        send(signal);
        // Lets the QML bindings and any queued work settle before the line is read.
        window.settle();
        QQuickItem *status = findIn(line, "reelStatus");
        QCOMPARE(status->property("text").toString(), text);
        QCOMPARE(toneOf(line), colour);
        QCOMPARE(findIn(line, "reelBar")->property("label").toString(), bar);
    }

    // Each row gives a reel state at load time, and whether it has an unacknowledged event,
    // together with the text, colour and bar the line must start with.
    void initialStatus_data()
    {
        QTest::addColumn<SampleReel>("reel");
        QTest::addColumn<bool>("unsynced");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("bar");
        QTest::newRow("corrupted") << reelOf(3 * kMiB, true, true, true) << false << "Corrupted" << "#d5101d"
                                   << "3.00 MB";
        QTest::newRow("verified and acknowledged") << reelOf(3 * kMiB, true, true) << false << "Completed"
                                                   << "#ffffff" << "3.00 MB";
        QTest::newRow("verified, not acknowledged") << reelOf(3 * kMiB, true, true) << true
                                                    << "Waiting for Tarn to confirm" << "#ffffff" << "3.00 MB";
        QTest::newRow("downloaded") << reelOf(3 * kMiB, true, false) << false << "Validating, please wait"
                                    << "#ffffff" << "3.00 MB";
        // A reel not yet downloaded reads "Pending", and its bar shows the 1536 bytes on disk.
        QTest::newRow("partly downloaded") << reelOf(3 * kMiB, false, false) << false << "Pending" << "#ffffff"
                                           << "1.50 kB";
    }

    // A reel line starts from the reel's state, and goes back to it when the page is left.
    void initialStatus()
    {
        QFETCH(SampleReel, reel);
        QFETCH(bool, unsynced);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, bar);
        const QString title = QString("Initial %1").arg(QTest::currentDataTag());
        DCP *dcp = make(title, {reel});
        Reel *object = dcp->getReels().first();
        writeFile(object->getAssets().first()->filePath(), 1536);
        if (unsynced)
            addUnsyncedEvent(object, 8);
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, title);
        QVERIFY(page);
        QQuickItem *line = reelLines(page).value(0);
        QVERIFY(line);
        QCOMPARE(findIn(line, "reelStatus")->property("text").toString(), text);
        QCOMPARE(toneOf(line), colour);
        QCOMPARE(findIn(line, "reelBar")->property("label").toString(), bar);
        // The bar is filled as far as its text says, against the reel's whole size.
        QQuickItem *barItem = findIn(line, "reelBar");
        QCOMPARE(barItem->property("max").toDouble(), double(3 * kMiB));
        // The label gives the bytes shown: the whole 3 MiB reel, or the 1536 bytes on disk.
        const double shown = bar == "3.00 MB" ? double(3 * kMiB) : 1536.0;
        // The fill is proportional to the bytes shown: 1536 / 3,145,728 of the bar's width, or the
        // whole width for "3.00 MB".
        QCOMPARE(findIn(barItem, "fill")->width(), barItem->width() * shown / double(3 * kMiB));
        QCOMPARE(findIn(line, "reelSize")->property("text").toString(), QString("3.00"));
        QCOMPARE(findIn(line, "reelUnit")->property("text").toString(), QString("MB"));

        // Moves the line away from its first text, so that matching it again after reopening
        // proves the line was rebuilt from the reel's state.
        if (text == "Pending")
            emit object->downloadProgress(125000);
        else
            emit object->downloadPaused();
        QVERIFY(findIn(line, "reelStatus")->property("text").toString() != text);

        // Leaving the page lets its content go; shown again, it starts from the reel's state.
        QPointer<QQuickItem> left = line;
        window.click(findIn(page, "closeButton"));
        QCOMPARE(window.item("body")->state(), QString("all"));
        QTRY_VERIFY(!left);
        page = openPage(window, title);
        QVERIFY(page);
        line = reelLines(page).value(0);
        QVERIFY(line);
        QCOMPARE(findIn(line, "reelStatus")->property("text").toString(), text);
        QCOMPARE(toneOf(line), colour);
        QCOMPARE(findIn(line, "reelBar")->property("label").toString(), bar);
    }

    // Each size reaches the unit named: 1000 is below 1024, so "bytes"; 1,024,000 is below
    // 1,048,576, so "kB"; 2048 MiB is 2 GiB, so "GB".
    void reelUnit_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("unit");
        QTest::newRow("bytes") << quint64(1000) << "bytes";
        QTest::newRow("kB") << quint64(1000 * 1024) << "kB";
        QTest::newRow("MB") << quint64(3 * kMiB) << "MB";
        QTest::newRow("GB") << quint64(2048 * kMiB) << "GB";
    }

    // The unit after a reel's size fits its column, whatever the unit, and the status
    // starts after it.
    void reelUnit()
    {
        QFETCH(quint64, size);
        QFETCH(QString, unit);
        const QString title = QString("Unit %1").arg(QTest::currentDataTag());
        make(title, {reelOf(size, false, false)});
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, title);
        QVERIFY(page);
        QQuickItem *line = reelLines(page).value(0);
        QVERIFY(line);
        QQuickItem *unitText = findIn(line, "reelUnit");
        QCOMPARE(unitText->property("text").toString(), unit);
        // contentWidth is the width the text needs; it must fit the column the line gives it.
        QVERIFY2(unitText->property("contentWidth").toReal() <= unitText->width(),
                 qPrintable(QString("%1 wide in %2").arg(unitText->property("contentWidth").toReal()).arg(unitText->width())));
        QQuickItem *status = findIn(line, "reelStatus");
        QCOMPARE(status->property("text").toString(), QString("Pending"));
        // Scene coordinates make the unit, the remove button and the status comparable across
        // different parents.
        const QRectF unitRect = unitText->mapRectToScene(QRectF(0, 0, unitText->width(), unitText->height()));
        const QRectF removeRect = findIn(line, "reelRemoveButton")->mapRectToScene(QRectF(0, 0, 30, 30));
        const QPointF statusLeft = status->mapToScene(QPointF(0, 0));
        QVERIFY2(removeRect.left() >= unitRect.right(), "the remove button overlaps the unit");
        // The status must start at least 10 pixels past the unit's column.
        QVERIFY2(statusLeft.x() >= unitRect.right() + 10, "the status text overlaps the unit");
        // "bytes" is the widest unit: every unit's column is that wide.
        QVERIFY(unitText->width() >= 20);
    }

    // START DOWNLOAD follows the DCP: a change of its state that only a status, reels or
    // current-download signal announces shows or hides it.
    void startDownloadFollowsTheDcp()
    {
        // Changing the asset flags announces nothing. Each step emits a single DCP signal, to show
        // that the button listens to statusChanged, reelsChanged and finishedChanged.
        DCP *dcp = make("Start Follows", {reelOf(kMiB, false, false)});
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, "Start Follows");
        QVERIFY(page);
        QQuickItem *start = findIn(page, "startButton");
        QVERIFY(start->isVisible());
        Reel *reel = dcp->getReels().first();

        // Finished: announced by a status change only.
        for (Asset *asset : reel->getAssets())
            asset->setDownloadFinished(true);
        QVERIFY(dcp->isFinished());
        emit dcp->statusChanged();
        QVERIFY(!start->isVisible());
        // Queued again: announced by a reels change only.
        for (Asset *asset : reel->getAssets())
            asset->setDownloadFinished(false);
        emit dcp->reelsChanged();
        QVERIFY(start->isVisible());
        for (Asset *asset : reel->getAssets())
            asset->setDownloadFinished(true);
        emit dcp->finishedChanged();
        QVERIFY(!start->isVisible());
        for (Asset *asset : reel->getAssets())
            asset->setDownloadFinished(false);
        emit dcp->statusChanged();
        QVERIFY(start->isVisible());
    }

    // The card's bar measures against the DCP's whole size as it is now: removing a reel
    // shrinks it at once, without leaving the grid. The DCP lacks a reel it was ordered
    // with, so it is never "Completed".
    void cardBarFollowsTheDcp()
    {
        // A 1 MiB verified reel and a 3 MiB pending one: the maximum is 4 MiB and the fill is a
        // quarter of the bar.
        DCP *dcp = make("Bar Follows", {reelOf(kMiB, true, true), reelOf(3 * kMiB, false, false)});
        Window window;
        QVERIFY(window.load());
        QQuickItem *bar = findIn(cardCell(window, "Bar Follows"), "cardProgress");
        QVERIFY(bar);
        QCOMPARE(bar->property("max").toDouble(), double(4 * kMiB));
        QCOMPARE(findIn(bar, "fill")->width(), bar->width() / 4);
        // Removed through the engine while the grid is shown, so the card must update in place.
        // With 1 MiB left and complete, the fill is the whole bar.
        DownloadManager::instance()->removeDownloadReel(dcp->getReels().at(1));
        QCOMPARE(window.item("body")->state(), QString("all"));
        QCOMPARE(bar->property("max").toDouble(), double(kMiB));
        QCOMPARE(findIn(bar, "fill")->width(), bar->width());
        QCOMPARE(bar->property("label").toString(), QString("Incomplete: 1 reel removed"));
        QCOMPARE(dcp->missingReels(), 1);
    }

    // GO TO FILES hands the DCP's folder to the file browser.
    void goToFiles()
    {
        // Catches the URLs the window asks to open, in place of a file browser.
        UrlCatcher urls;
        DCP *dcp = make("Files Of #1", {reelOf(kMiB, true, true)});
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, "Files Of #1");
        QVERIFY(page);
        window.click(findIn(page, "filesButton"));
        QCOMPARE(urls.urls.size(), 1);
        QCOMPARE(urls.urls.first().scheme(), QString("file"));
        QCOMPARE(urls.urls.first().toLocalFile(), dcp->downloadPath() + "/Files Of #1");
        // The '#' in the title must be percent-encoded as %23 in the URL, or it would start a
        // fragment and cut the path short.
        QCOMPARE(urls.urls.first(), QUrl("file://" + dcp->downloadPath() + "/Files Of %231"));
    }

    // DELETE asks first; Cancel keeps the DCP, Yes removes it, returns to the grid and leaves
    // nothing connected to the removed DCP.
    void dcpRemoval()
    {
        // Reel 1 is on disk and reel 2 is not: the "incomplete" wording checked below depends on
        // that mix.
        DCP *dcp = make("Doomed Feature", {reelOf(kMiB, true, false), reelOf(kMiB, false, false)});
        // Snapshot before any window exists; opening the page must add listeners, and removal must
        // bring the counts back to these.
        const QList<int> dcpBefore = dcpReceivers(dcp);
        QList<QList<int>> reelsBefore;
        for (Reel *reel : dcp->getReels())
            reelsBefore.append(reelReceivers(reel));
        Window window;
        QVERIFY(window.load());
        const int cards = window.item("grid")->property("count").toInt();
        QQuickItem *page = openPage(window, "Doomed Feature");
        QVERIFY(page);
        QVERIFY(dcpReceivers(dcp) != dcpBefore);

        // Both answers go through the same checks. Cancel must leave the DCP and the page in
        // place, and Yes runs last, so the checks after the loop see the removal.
        for (UserInteraction::Button answer : {UserInteraction::Cancel, UserInteraction::Yes}) {
            ui->messages.clear();
            ui->buttonAnswers = {answer};
            window.click(findIn(page, "deleteButton"));
            QTRY_COMPARE(ui->messages.size(), 1);
            window.settle();
            const UserInteraction::Message box = ui->messages.at(0);
            QCOMPARE(box.title, QString("Remove DCP"));
            QCOMPARE(box.text, QString("Doomed Feature\r\n\r\nYou are about to delete a DCP."));
            // Half of it is on the drive: the question says so, and what stays hidden.
            QVERIFY2(box.informativeText.startsWith("The DCP is incomplete: ") && box.informativeText.endsWith(
                         "so that no server ingests an incomplete DCP.\r\n\r\n" + kContinue),
                     qPrintable(box.informativeText));
            QCOMPARE(box.icon, UserInteraction::Icon::Warning);
            QCOMPARE(box.buttons, UserInteraction::Buttons(UserInteraction::Yes | UserInteraction::Cancel));
            QCOMPARE(box.defaultButton, UserInteraction::Cancel);
            // The question goes through the user interaction object, not a box in the window.
            QCOMPARE(visibleBoxCount(window), 0);
            if (answer == UserInteraction::Cancel) {
                QVERIFY(DCPManager::instance()->getDCP(dcp->uuid()));
                QCOMPARE(window.item("body")->state(), QString("details"));
            }
        }
        QVERIFY(!DCPManager::instance()->getDCP(dcp->uuid()));
        QCOMPARE(window.item("body")->state(), QString("all"));
        QCOMPARE(window.item("grid")->property("count").toInt(), cards - 1);
        QVERIFY(!cardCell(window, "Doomed Feature"));
        QFileInfo folder(dcp->downloadPath() + "/" + dcp->title());
        // Removal drops the DCP from the catalogue but keeps its folder on the drive.
        QVERIFY(folder.isDir()); // the files stay

        // Nothing of the window listens to the removed objects; their signals change nothing.
        window.settle(50);
        QCOMPARE(dcpReceivers(dcp), dcpBefore);
        for (int i = 0; i < dcp->getReels().size(); ++i)
            QCOMPARE(reelReceivers(dcp->getReels().at(i)), reelsBefore.at(i));
        emit dcp->statusChanged();
        emit dcp->downloadProgress();
        for (Reel *reel : dcp->getReels()) {
            emit reel->downloadProgress(125000);
            emit reel->downloadCorrupted();
        }
        window.settle();
    }

    // The minus of a reel asks first; Yes removes the reel and its files, and the page
    // stays while other reels remain.
    void reelRemoval()
    {
        // Two reels, so removing the second leaves a reel behind and the page stays.
        DCP *dcp = make("Two Reels", {reelOf(kMiB, false, false), reelOf(2 * kMiB, false, false)});
        Reel *second = dcp->getReels().at(1);
        const QString secondFile = second->getAssets().first()->filePath();
        // 100 bytes on disk make the exists checks meaningful: Cancel must keep the file, Yes must
        // delete it.
        writeFile(secondFile, 100);
        const QList<int> before = reelReceivers(second);
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, "Two Reels");
        QVERIFY(page);
        QCOMPARE(reelLines(page).size(), 2);
        QVERIFY(reelReceivers(second) != before);

        // This box is a QML dialog in the window, answered with QMessageBox button values passed
        // as ints.
        for (int answer : {int(QMessageBox::Cancel), int(QMessageBox::Yes)}) {
            window.click(findIn(reelLines(page).at(1), "reelRemoveButton"));
            Box box;
            QVERIFY(visibleBox(window, "reelRemovalDialog", &box));
            QCOMPARE(box.title, QString("Warning..."));
            QCOMPARE(box.text, kReelRemovalText);
            QCOMPARE(box.informativeText, kContinue);
            QCOMPARE(box.icon, int(QMessageBox::Warning));
            QCOMPARE(box.buttons, int(QMessageBox::Yes | QMessageBox::Cancel));
            QVERIFY(answerBox(window, "reelRemovalDialog", answer));
            QCOMPARE(window.item("body")->state(), QString("details"));
            if (answer == QMessageBox::Cancel) {
                QCOMPARE(dcp->getReels().size(), 2);
                QVERIFY(QFileInfo::exists(secondFile));
            }
        }
        QCOMPARE(dcp->getReels().size(), 1);
        QVERIFY(!QFileInfo::exists(secondFile));
        QCOMPARE(reelLines(page).size(), 1);
        QCOMPARE(findIn(reelLines(page).first(), "reelStatus")->property("text").toString(), QString("Pending"));
        window.settle(50);
        // Once its line is gone, the removed reel is back to the listeners it had before the
        // window loaded.
        QCOMPARE(reelReceivers(second), before);
        emit second->downloadProgress(125000);
        emit second->downloadSynced();
        window.settle();
    }

    // A reel that failed verification three times reads "Corrupted" in full beside "Download
    // again" at the window's smallest size; a click starts its attempts over.
    void failedReelDownloadedAgainByClick()
    {
        // Reel 2 is corrupted and its asset is at three attempts, so it is the only line that
        // offers "Download again".
        DCP *dcp = make("Failed Reel", {reelOf(kMiB, true, true), reelOf(3 * kMiB, true, true, true)});
        Reel *failed = dcp->getReels().at(1);
        Asset *asset = failed->getAssets().first();
        writeFile(asset->filePath(), 1000);
        asset->setDownloadAttempts(3);
        Window window;
        QVERIFY(window.load());
        // The check that nothing is elided or cut holds at this size, which the test expects the
        // window to open at.
        QCOMPARE(window.window()->size(), QSize(1200, 750));
        QQuickItem *page = openPage(window, "Failed Reel");
        QVERIFY(page);
        QQuickItem *line = reelLines(page).value(1);
        QVERIFY(line);
        QQuickItem *status = findIn(line, "reelStatus");
        QQuickItem *again = findIn(line, "reelAgainButton");
        QCOMPARE(status->property("text").toString(), QString("Corrupted"));
        QVERIFY2(!status->property("truncated").toBool(), "the status is elided");
        QVERIFY(again->isVisible());
        QVERIFY(!findIn(reelLines(page).first(), "reelAgainButton")->isVisible());
        // The button's right edge must fit inside the window's width.
        QVERIFY(again->mapRectToScene(again->boundingRect()).right() <= window.window()->width());

        // One click must requeue the reel exactly once, reset its attempts to 0, clear the
        // finished and corrupted flags, and empty the file to 0 bytes.
        QSignalSpy requeued(failed, &Reel::downloadQueuedForRedownload);
        window.click(again);
        QCOMPARE(requeued.size(), 1);
        QVERIFY(!failed->isCorrupted());
        QCOMPARE(asset->downloadAttempts(), 0u);
        QVERIFY(!asset->isDownloadFinished() && !asset->isDownloadCorrupted());
        QCOMPARE(QFileInfo(asset->filePath()).size(), qint64(0));
        QCOMPARE(status->property("text").toString(), QString("Queued for redownload"));
        QVERIFY(!again->isVisible());
    }

    // Removing the only reel removes the DCP: the grid is shown before the reel goes.
    void onlyReelReturnsToTheGridFirst()
    {
        DCP *dcp = make("Single Reel", {reelOf(kMiB, false, false)});
        Window window;
        QVERIFY(window.load());
        QQuickItem *page = openPage(window, "Single Reel");
        QVERIFY(page);
        QStringList statesAtRemoval;
        QQuickItem *body = window.item("body");
        // Records the body's state at each reelsChanged. Exactly {"all"} means one emission, with
        // the grid already shown when the reel went.
        connect(dcp, &DCP::reelsChanged, this, [&] { statesAtRemoval.append(body->state()); });
        window.click(findIn(reelLines(page).first(), "reelRemoveButton"));
        QVERIFY(answerBox(window, "reelRemovalDialog", QMessageBox::Yes));
        QCOMPARE(statesAtRemoval, QStringList{"all"});
        QVERIFY(!DCPManager::instance()->getDCP(dcp->uuid()));
        QCOMPARE(body->state(), QString("all"));
        QVERIFY(!cardCell(window, "Single Reel"));
        // The lambda captures locals by reference, so it is disconnected before they go out of
        // scope.
        disconnect(dcp, nullptr, this, nullptr);
    }
    // A set-aside DCP's reason, cut on its card's bar, shows whole under the pointer and
    // is told whole to screen readers.
    void setAsideReasonShowsWholeUnderThePointer()
    {
        // The reason is long enough to be cut on the card's bar, and must wrap to at least two
        // lines in the tip.
        const QString reason = "Not enough space: 1.20 GiB more needed on /media/cinema-usb-drive";
        DCP *dcp = make("Waiting Feature", {reelOf(kMiB, true, true)});
        dcp->setSetAside(reason);
        Window window;
        QVERIFY(window.load());
        QQuickItem *cell = cardCell(window, "Waiting Feature");
        QVERIFY(cell);
        QQuickItem *card = findIn(cell, "card");
        QQuickItem *tip = findIn(cell, "cardReasonTip");
        QVERIFY(tip);
        QVERIFY(!tip->isVisible());
        // Screen readers get the whole reason as the card's description, even before the pointer
        // comes near.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(card);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Description), reason);

        const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
        QTest::mouseMove(window.window(), centre.toPoint());
        QTRY_VERIFY(tip->isVisible());
        QQuickItem *text = findIn(tip, "cardReasonText");
        QCOMPARE(text->property("text").toString(), reason);
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->property("lineCount").toInt() >= 2);
        const QRectF inCard = tip->mapRectToItem(card, QRectF(0, 0, tip->width(), tip->height()));
        // The tip must lie wholly within the card's own rectangle.
        QVERIFY(QRectF(0, 0, card->width(), card->height()).contains(inCard));

        // Five pixels right of the card puts the pointer outside it, and the tip must hide.
        const QPointF outside = card->mapToScene(QPointF(card->width() + 5, card->height() / 2));
        QTest::mouseMove(window.window(), outside.toPoint());
        QTRY_VERIFY(!tip->isVisible());
    }
    // The card tells the DCP's whole size; its page what is still to fetch and what the
    // drive has free for it, as the file system reads it.
    void sizesOnTheCardAndThePage()
    {
        // 1 MiB verified plus 2 MiB pending: the card reads "3.00 MB" and the page "2.00 MB" still
        // to fetch.
        DCP *dcp = make("Sized Feature", {reelOf(kMiB, true, true), reelOf(2 * kMiB, false, false)});
        Window window;
        QVERIFY(window.load());
        QQuickItem *cell = cardCell(window, "Sized Feature");
        QVERIFY(cell);
        QCOMPARE(findIn(cell, "cardSize")->property("text").toString(), QString("3.00 MB"));
        QVERIFY(!findIn(cell, "cardSize")->property("truncated").toBool());

        QQuickItem *page = openPage(window, "Sized Feature");
        QVERIFY(page);
        const QString line = findIn(page, "pageSpace")->property("text").toString();
        const QRegularExpression form("^Still to fetch 2\\.00 MB of 3\\.00 MB; the drive has ([0-9.]+) (GB|MB|kB|bytes) free$");
        const QRegularExpressionMatch match = form.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Turns the shown amount back into bytes with the same 1024 steps the window uses.
        const QHash<QString, double> units = {{"GB", 1024.0 * 1024 * 1024}, {"MB", 1024.0 * 1024}, {"kB", 1024.0}, {"bytes", 1.0}};
        const double shown = match.captured(1).toDouble() * units.value(match.captured(2));
        const FileManager::DiskSpace space = FileManager::diskSpace(dcp->downloadPath());
        QVERIFY(space.readable);
        // Free space can change between the window's read and this one, and the display rounds to
        // two decimals, so a gap of 1% plus 1 MiB is allowed.
        QVERIFY2(qAbs(shown - double(space.bytesAvailable)) <= 0.01 * double(space.bytesAvailable) + 1024 * 1024,
                 qPrintable(QString("%1 shown, %2 available").arg(shown).arg(space.bytesAvailable)));
        QVERIFY(space.bytesAvailable <= space.bytesFree);
    }
};

TOLVANE_TEST_MAIN(TestWindowDelegates)
#include "tst_window_delegates.moc"
