/*
 * Tests DCPManager's single load of the catalogue from rows that initTestCase writes before the
 * manager is first used. It covers load order, dropping a DCP whose directory is gone, rebuilding
 * the object graph, skipping dangling link rows, the search filter, sorting, adding and removing
 * DCPs, and importing a package without a key. The slots run in declaration order against one
 * shared manager, so each test inherits what earlier ones did. For example, Middle is added by the
 * filter test and expected by sorting, and apple is removed near the end.
 */
#include "CatalogueRows.h"

#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/Reel.h"
#include "download/Asset.h"
#include "portal/Notification.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using CatalogueRows::AssetRow;

// What an earlier run left in the database, loaded once by the DCP list.
class TestCatalogueLoad : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    DatabaseManager *db = nullptr;
    QString m_strayFile;

    // The titles of the rows the window's model holds.
    QStringList titles(const QAbstractItemModel *model)
    {
        QStringList list;
        // The role number is looked up by its name in roleNames(), so the test depends only on the
        // name "dcp_object".
        const int role = model->roleNames().key("dcp_object");
        for (int row = 0; row < model->rowCount(); ++row)
            list << qobject_cast<DCP *>(model->index(row, 0).data(role).value<QObject *>())->title();
        return list;
    }

    QStringList titles(const QList<DCP *> &dcps)
    {
        QStringList list;
        for (DCP *dcp : dcps)
            list << dcp->title();
        return list;
    }

private slots:
    void initTestCase()
    {
        TestSupport::captureLog();
        db = DatabaseManager::instance();
        // The catalogue is looked at here, not downloaded.
        db->insertSetting("download_paused", "1");
        const QString downloads = m_dir.path() + "/downloads";
        // Only Zebra and apple get directories. Gone's directory is never made, which is why the
        // load drops it.
        QVERIFY(QDir().mkpath(downloads + "/Zebra"));
        QVERIFY(QDir().mkpath(downloads + "/apple"));

        // Zebra: a picture shared by two reels, a sound with progress, a subtitle in a
        // sub-folder, and an asset uuid that the DCP apple uses too.
        CatalogueRows::insertDcp(db, "zebra", "Zebra", downloads);
        CatalogueRows::insertReel(db, "zebra", "zebra-r1", 1);
        CatalogueRows::insertReel(db, "zebra", "zebra-r2", 2);
        // A size above the 32-bit range checks that the byte count survives the round trip as a
        // quint64.
        CatalogueRows::insertAsset(db, "zebra", AssetRow{"pic", 5000000000ULL});
        AssetRow sound{"snd", 300};
        sound.type = "audio/mxf";
        sound.finished = true;
        sound.checksummed = true;
        sound.attempts = 1;
        CatalogueRows::insertAsset(db, "zebra", sound);
        CatalogueRows::insertAsset(db, "zebra", AssetRow{"sub", 20, "sub-folder"});
        // "shared" is 7 bytes under Zebra and 9 under apple, so objectsAreRebuiltFromRows can tell
        // the two objects apart.
        CatalogueRows::insertAsset(db, "zebra", AssetRow{"shared", 7});
        CatalogueRows::link(db, "zebra", "zebra-r1", "pic");
        CatalogueRows::link(db, "zebra", "zebra-r1", "snd");
        CatalogueRows::link(db, "zebra", "zebra-r2", "pic");
        CatalogueRows::link(db, "zebra", "zebra-r2", "sub");
        CatalogueRows::link(db, "zebra", "zebra-r1", "shared");
        // Link rows whose asset, reel or DCP row is gone.
        CatalogueRows::link(db, "zebra", "zebra-r1", "no-such-asset");
        CatalogueRows::link(db, "zebra", "no-such-reel", "snd");
        // These three dangling rows are the three skip messages danglingLinkRowsAreSkipped counts.
        CatalogueRows::link(db, "no-such-dcp", "zebra-r1", "pic");

        // A DCP whose directory was deleted, with a notification as history and a file
        // of someone else's beside where its directory was.
        CatalogueRows::insertDcp(db, "gone", "Gone", downloads);
        CatalogueRows::insertReel(db, "gone", "gone-r1", 1);
        CatalogueRows::insertAsset(db, "gone", AssetRow{"gone-a1", 10});
        CatalogueRows::link(db, "gone", "gone-r1", "gone-a1");
        Notification history;
        history.reel_uuid = "gone-r1";
        history.event = 8;
        history.synced = true;
        db->insertNotification(&history);
        // Gone.txt sits beside the path Gone's directory would have had; the drop of Gone must
        // leave it in place.
        m_strayFile = downloads + "/Gone.txt";
        QFile stray(m_strayFile);
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write("keep me");
        stray.close();

        // apple is written last and has a lowercase title, which the order and case-insensitive
        // sorting checks rely on.
        CatalogueRows::insertDcp(db, "apple", "apple", downloads);
        CatalogueRows::insertReel(db, "apple", "apple-r1", 1);
        CatalogueRows::insertAsset(db, "apple", AssetRow{"shared", 9});
        CatalogueRows::link(db, "apple", "apple-r1", "shared");
    }

    void newestFirstAndMissingDirectoryDropped()
    {
        DCPManager *manager = DCPManager::instance();
        // apple, the last DCP written, comes first. Gone is missing from the list because its
        // directory does not exist.
        QCOMPARE(titles(manager->allDCPs()), QStringList({"apple", "Zebra"}));
        QVERIFY(!manager->getDCP("gone"));
        QVERIFY(!manager->getReel("gone-r1"));
        QVERIFY(!manager->getAsset("gone-a1", "gone"));
        QVERIFY(TestSupport::readLog().contains(
            QString("[DCPManager] Warning: loadDCPs() removing dcp \"%1/downloads/Gone\"").arg(m_dir.path()).toUtf8()));
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM dcp WHERE uuid = 'gone'"), 0);
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM reel WHERE dcp_uuid = 'gone'"), 0);
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM asset WHERE dcp_uuid = 'gone'"), 0);
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM dcp_reel_asset WHERE dcp_uuid = 'gone'"), 0);
        // Gone's dcp, reel, asset and link rows are deleted, but its notification history stays.
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM notification WHERE reel_uuid = 'gone-r1'"), 1);
        QVERIFY(QFile::exists(m_strayFile));
        // The kept DCPs are untouched in the database.
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM asset WHERE dcp_uuid = 'zebra'"), 4);
    }

    void objectsAreRebuiltFromRows()
    {
        DCPManager *manager = DCPManager::instance();
        DCP *zebra = manager->getDCP("zebra");
        QVERIFY(zebra);
        // Zebra was the first DCP row written, and the test expects it to carry database id 1.
        QCOMPARE(zebra->dbId(), 1u);
        QCOMPARE(zebra->friendlyTitle(), QString("Friendly Zebra"));
        QCOMPARE(zebra->userUuid(), QString("00000000-0000-0000-0000-0000000000aa"));
        QCOMPARE(zebra->campaignDcpId(), quint64(4521));
        QCOMPARE(zebra->imageUrl(), QString("http://posters/zebra.jpg"));

        Reel *first = manager->getReel("zebra-r1");
        Reel *second = manager->getReel("zebra-r2");
        QVERIFY(first && second);
        QCOMPARE(first->reelNumber(), 1u);
        QCOMPARE(second->reelNumber(), 2u);
        QCOMPARE(first->dbId(), 1u);
        QCOMPARE(first->getDCP(), zebra);
        QCOMPARE(zebra->getReels(), QList<Reel *>({first, second}));

        // One asset in two reels: one object, listed by both reels and once by the DCP.
        Asset *picture = manager->getAsset("pic", "zebra");
        QVERIFY(picture);
        QVERIFY(first->getAssets().contains(picture));
        QVERIFY(second->getAssets().contains(picture));
        QCOMPARE(zebra->getAssets().count(picture), 1);
        QCOMPARE(picture->reels(), QList<Reel *>({first, second}));
        QCOMPARE(picture->size(), quint64(5000000000ULL));
        // The dangling link to no-such-asset adds no asset, so the DCP lists exactly its four
        // rows.
        QCOMPARE(zebra->getAssets().size(), 4);

        Asset *sound = manager->getAsset("snd", "zebra");
        QVERIFY(sound->isDownloadFinished());
        QVERIFY(sound->isDownloadChecksummed());
        QVERIFY(!sound->isDownloadCorrupted());
        QCOMPARE(sound->downloadAttempts(), 1u);
        QCOMPARE(sound->downloadUrl(), QString("http://assets/snd"));
        QCOMPARE(manager->getAsset("sub", "zebra")->filePath(), m_dir.path() + "/downloads/Zebra/sub-folder/sub.mxf");
        // Each asset keeps its own type and folder, whatever the asset before it had.
        QCOMPARE(picture->type(), QString("application/mxf"));
        QCOMPARE(sound->type(), QString("audio/mxf"));
        QCOMPARE(manager->getAsset("sub", "zebra")->type(), QString("application/mxf"));
        QCOMPARE(manager->getAsset("shared", "zebra")->filePath(), m_dir.path() + "/downloads/Zebra/shared.mxf");
        // An asset written without a sub-folder has an empty directory path, not a null one.
        QVERIFY(!picture->directoryPath().isNull() && picture->directoryPath().isEmpty());

        // The same asset uuid under two DCPs stays two assets.
        Asset *zebraShared = manager->getAsset("shared", "zebra");
        Asset *appleShared = manager->getAsset("shared", "apple");
        QVERIFY(zebraShared && appleShared && zebraShared != appleShared);
        QCOMPARE(appleShared->size(), quint64(9));
        // 5 assets are Zebra's 4 plus apple's 1, and 3 reels are zebra-r1, zebra-r2 and apple-r1;
        // everything of Gone was dropped.
        QCOMPARE(manager->allAssets().size(), 5);
        QCOMPARE(manager->allReels().size(), 3);
    }

    void danglingLinkRowsAreSkipped()
    {
        DCPManager *manager = DCPManager::instance();
        for (Reel *reel : manager->allReels())
            QVERIFY(!reel->uuid().isEmpty());
        for (Asset *asset : manager->allAssets())
            QVERIFY(!asset->uuid().isEmpty());
        QVERIFY(!manager->getDCP(""));
        // 3 = pic, snd and shared; the link to no-such-asset is skipped.
        QCOMPARE(manager->getReel("zebra-r1")->getAssets().size(), 3);
        // One message for each dangling row: the missing asset, the missing reel and the missing
        // DCP.
        QCOMPARE(TestSupport::readLog().count("[DCPManager] Skipping a link row without its dcp, reel or asset row"), 3);
        // Left in the database as they were.
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM dcp_reel_asset WHERE asset_uuid = 'no-such-asset'"), 1);
    }

    void filterTrimsAndIgnoresCase()
    {
        DCPManager *manager = DCPManager::instance();
        QStringList order;
        // The connections are kept so they can be cut at the end: the lambdas write into the local
        // order list, which goes out of scope when this test returns.
        auto recordDcps = connect(manager, &DCPManager::dcpsChanged, this, [&] { order << "dcpsChanged"; });
        auto recordFilter = connect(manager, &DCPManager::filterChanged, this, [&] { order << "filterChanged"; });
        // Trimmed and lowercased, "  zEB \t" becomes "zeb", which matches Zebra only.
        manager->setSearchFilter("  zEB \t");
        QCOMPARE(order, QStringList({"dcpsChanged", "filterChanged"}));
        QVERIFY(manager->property("haveSearchFilter").toBool());
        QCOMPARE(titles(qobject_cast<QAbstractItemModel *>(manager->property("dcps").value<QObject *>())),
                 QStringList({"Zebra"}));

        // "friendly APP" matches apple's friendly title "Friendly apple", so the filter also
        // searches friendly titles.
        manager->setSearchFilter("friendly APP");
        QCOMPARE(titles(manager->shownDCPs()), QStringList({"apple"}));

        // A DCP not stored yet (database id 0) shows whatever the filter.
        QVERIFY(QDir().mkpath(m_dir.path() + "/downloads/Middle"));
        auto *fresh = new DCP("fresh", "Middle", "", m_dir.path() + "/downloads");
        manager->addDCP(fresh);
        manager->setSearchFilter("no such title");
        QCOMPARE(titles(manager->shownDCPs()), QStringList({"Middle"}));

        manager->setSearchFilter("   ");
        QVERIFY(!manager->haveSearchFilter());
        // A blank filter counts as none, and every DCP shows again, the added Middle last.
        QCOMPARE(titles(manager->shownDCPs()), QStringList({"apple", "Zebra", "Middle"}));
        disconnect(recordDcps);
        disconnect(recordFilter);
    }

    void sorting()
    {
        DCPManager *manager = DCPManager::instance();
        QSignalSpy changed(manager, &DCPManager::dcpsChanged);
        // By the title the cards show, ignoring case: "" (Middle has none), "Friendly apple",
        // "Friendly Zebra".
        manager->sortDCPsBy("name");
        QCOMPARE(titles(manager->allDCPs()), QStringList({"Middle", "apple", "Zebra"}));
        QCOMPARE(titles(manager->shownDCPs()), QStringList({"Middle", "apple", "Zebra"}));
        QCOMPARE(changed.count(), 1);
        // "Date" with a capital letter changes neither the order nor emits dcpsChanged; only
        // "date" below re-sorts.
        manager->sortDCPsBy("Date");
        QCOMPARE(titles(manager->allDCPs()), QStringList({"Middle", "apple", "Zebra"}));
        QCOMPARE(changed.count(), 1);
        manager->sortDCPsBy("date");
        // The date order puts the unsaved Middle after the two loaded DCPs.
        QCOMPARE(titles(manager->allDCPs()), QStringList({"apple", "Zebra", "Middle"}));
        QCOMPARE(changed.count(), 2);
    }

    void addDcpThatCannotHaveADirectoryThrows()
    {
        DCPManager *manager = DCPManager::instance();
        // A plain file at the download path makes creating the DCP's directory fail.
        QFile blocker(m_dir.path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DCP dcp("blocked", "Blocked", "", m_dir.path() + "/blocker");
        const int before = manager->allDCPs().size();
        try {
            manager->addDCP(&dcp);
            QFAIL("a DCP without a directory was listed");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString(error.what()), QString("Unable to create directory for the DCP"));
        }
        // The throw leaves the list unchanged, so the stack DCP is never referenced after this
        // test.
        QCOMPARE(manager->allDCPs().size(), before);
        // The log line uses this exact prefix, which differs in case from the class name.
        QVERIFY(TestSupport::readLog().contains("[DcpManager] Unable to create directory for the DCP: "));
    }

    void removeDcpFromIndex()
    {
        DCPManager *manager = DCPManager::instance();
        DCP *apple = manager->getDCP("apple");
        QStringList order;
        connect(manager, &DCPManager::dcpsChanged, this, [&] { order << "dcpsChanged"; });
        connect(manager, &DCPManager::filterChanged, this, [&] { order << "filterChanged"; });
        manager->removeDCPFromIndex(apple);
        QCOMPARE(order, QStringList({"dcpsChanged", "filterChanged"}));
        QVERIFY(!manager->getDCP("apple"));
        QVERIFY(!manager->getReel("apple-r1"));
        // Only apple's "shared" asset leaves the index; Zebra's asset with the same uuid stays.
        QVERIFY(!manager->getAsset("shared", "apple"));
        QVERIFY(manager->getAsset("shared", "zebra"));
        QVERIFY(!manager->allDCPs().contains(apple));
        // The index does not touch the database.
        QCOMPARE(CatalogueRows::count(db, "SELECT COUNT(*) FROM dcp WHERE uuid = 'apple'"), 1);
    }

    void loadingAPackageNeedsTheKey()
    {
        DCPManager *manager = DCPManager::instance();
        try {
            // The path need not exist: the expected error is about the empty decoding key.
            manager->importPackage("/some/package.orvdcp");
            QFAIL("a package was read without a decoding key");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString(error.what()), QString("Can not load DCP when decoding key is empty"));
        }
    }
};

TOLVANE_TEST_MAIN(TestCatalogueLoad)
#include "test_catalogue_load.moc"
