// Start-up load of a large catalogue (500 DCPs x 8 reels x 6 assets) against the
// sqlite3 tool running the same join on the same file, and the cost of one pass of
// the state queries the window makes. Both sides are timed five times, each time in a
// fresh process, and the best time of each counts: on a shared machine one slow run says
// more about the neighbours than about the load.
// Prints "catalogue_load_vs_sqlite3: <ours / sqlite3>" and "state_pass_ms: <ms>".
// "unclean_start_ms" is the same start after a run that did not end cleanly, on a finished
// catalogue whose 24,000 files are all on disk and every reel event acknowledged: the start
// then checks every file for one left visible too early.
// BENCH_CATALOGUE_KEEP=1 keeps both data folders and names them on stderr, for profiling
// one start: `bench_catalogue --load-only DIR` (an unclean start needs the marker again,
// `bench_catalogue --leave-unclean-marker DIR`).
#include "BenchCatalogue.h"

#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/DatabaseManager.h"
#include "catalogue/Reel.h"
#include "download/DownloadManager.h"
#include "download/Platform.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>

namespace {

const int dcpCount = 500;

// Times the start-up load in a process of its own (the catalogue is a process-wide
// singleton); prints its wall and CPU milliseconds.
int loadOnly(int argc, char **argv, const QString &dataDir)
{
    qputenv("TOLVANE_DATA_DIR", dataDir.toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const double cpuBefore = bench::selfCpuSeconds();
    const double before = bench::now();
    DCPManager *manager = DCPManager::instance();
    // The start goes on with the engine: it builds its queue (and, after an unclean end,
    // repairs) from the catalogue.
    DownloadManager::instance()->rebuildQueue();
    const double wallMs = (bench::now() - before) * 1e3;
    const double cpuMs = (bench::selfCpuSeconds() - cpuBefore) * 1e3;
    if (manager->allDCPs().size() != dcpCount)
        return 1;
    std::printf("%.3f %.3f\n", wallMs, cpuMs);
    return 0;
}

struct Timing {
    double wallMs = 1e9;
    double cpuMs = 1e9;
    void keepBest(double wall, double cpu)
    {
        wallMs = std::min(wallMs, wall);
        cpuMs = std::min(cpuMs, cpu);
    }
};

bool loadInChild(const QString &dataDir, Timing *timing)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--load-only", dataDir});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    bool wallOk = false;
    bool cpuOk = false;
    const double wall = fields.value(0).toDouble(&wallOk);
    const double cpu = fields.value(1).toDouble(&cpuOk);
    if (child.exitCode() != 0 || !wallOk || !cpuOk)
        return false;
    timing->keepBest(wall, cpu);
    return true;
}

// Every asset's file at its listed size (sparse), and the eight events of every reel
// stored as acknowledged; through a connection of its own.
bool finishCatalogue(const QString &databasePath)
{
    DatabaseManager db(databasePath, "bench-finisher");
    QSqlQuery files(db.database());
    if (!files.exec("SELECT d.download_path, d.title, a.original_filename, a.size FROM asset a "
                    "JOIN dcp d ON d.uuid = a.dcp_uuid"))
        return false;
    while (files.next()) {
        QFile file(files.value(0).toString() + "/" + files.value(1).toString() + "/" + files.value(2).toString());
        if (!file.open(QIODevice::WriteOnly) || !file.resize(files.value(3).toLongLong()))
            return false;
    }
    db.database().transaction();
    QSqlQuery events(db.database());
    events.prepare("INSERT INTO notification (user_uuid,campaign_dcp_id,reel_uuid,reel_assets_hash,reel_number,event,"
                   "synced) SELECT d.user_uuid, d.campaign_dcp_id, r.uuid, r.id || '-' || "
                   // the reel's assets with their attempts, in uuid order, as the engine signs them
                   "(SELECT group_concat(x, '') FROM (SELECT a.uuid || a.download_attempts AS x FROM dcp_reel_asset l "
                   "JOIN asset a ON a.uuid = l.asset_uuid AND a.dcp_uuid = l.dcp_uuid WHERE l.reel_uuid = r.uuid "
                   "ORDER BY a.uuid)), r.reel_number, ?, 1 FROM reel r JOIN dcp d ON d.uuid = r.dcp_uuid");
    for (int event = 1; event <= 8; ++event) {
        events.addBindValue(event);
        if (!events.exec())
            return false;
    }
    return db.database().commit();
}

// The marker a run leaves when it does not end cleanly (the system kept running).
bool leaveUncleanMarker(const QString &dataDir)
{
    QFile marker(dataDir + "/transfers.unfinished");
    const QJsonObject content{{"version", 2}, {"boot_id", Platform::bootId()}, {"files", QJsonObject()}};
    return marker.open(QIODevice::WriteOnly) && marker.write(QJsonDocument(content).toJson()) > 0;
}

bool sqliteJoin(const QString &databasePath, const QString &joinText, const QString &scratch, Timing *timing)
{
    bench::Child sqlite;
    const double before = bench::now();
    if (!sqlite.start({"sqlite3", databasePath, joinText}, {}, "/dev/null", scratch + "/sqlite3.err"))
        return false;
    sqlite.wait();
    timing->keepBest((bench::now() - before) * 1e3, sqlite.cpuSeconds() * 1e3);
    return sqlite.exitStatus() == 0;
}

}

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--load-only")
        return loadOnly(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "--leave-unclean-marker")
        return leaveUncleanMarker(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    const bool keep = qEnvironmentVariableIsSet("BENCH_CATALOGUE_KEEP");

    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    qputenv("TOLVANE_DATA_DIR", dir.path().toUtf8());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // Filled through a connection of its own, closed before the timed loads open the file.
    const QString databasePath = dir.path() + "/" + DatabaseManager::fileName;
    bench::CatalogueShape shape;
    shape.dcps = dcpCount;
    bench::fillCatalogue(databasePath, dir.path() + "/downloads", shape);
    QString joinText;
    {
        DatabaseManager reader(databasePath, "join-text");
        joinText = reader.getDCPsQuery().lastQuery();
    }

    // Our load and the sqlite3 tool take turns, so that both meet the same neighbours.
    Timing ours;
    Timing sqlite;
    for (int i = 0; i < 5; ++i) {
        if (!loadInChild(dir.path(), &ours)) {
            std::fprintf(stderr, "the load in a child process failed\n");
            return 1;
        }
        if (!sqliteJoin(databasePath, joinText, dir.path(), &sqlite)) {
            std::fprintf(stderr, "sqlite3 failed on the join\n");
            return 1;
        }
    }

    QTemporaryDir uncleanDir;
    uncleanDir.setAutoRemove(!keep);
    if (keep)
        std::fprintf(stderr, "clean start: %s\nunclean start: %s\n", qPrintable(dir.path()), qPrintable(uncleanDir.path()));
    bench::CatalogueShape finished = shape;
    finished.verified = true;
    const QString uncleanDatabase = uncleanDir.path() + "/" + DatabaseManager::fileName;
    bench::fillCatalogue(uncleanDatabase, uncleanDir.path() + "/downloads", finished);
    if (!finishCatalogue(uncleanDatabase)) {
        std::fprintf(stderr, "the finished catalogue could not be made\n");
        return 1;
    }
    // As many tries as the clean load: the best of fewer would stand further from the
    // quiet moment the load's best was taken in.
    Timing unclean;
    for (int i = 0; i < 5; ++i) {
        if (!leaveUncleanMarker(uncleanDir.path()) || !loadInChild(uncleanDir.path(), &unclean)) {
            std::fprintf(stderr, "the start after an unclean end failed\n");
            return 1;
        }
    }

    DCPManager *manager = DCPManager::instance();
    if (manager->allDCPs().size() != dcpCount) {
        std::fprintf(stderr, "loaded %d DCPs instead of %d\n", int(manager->allDCPs().size()), dcpCount);
        return 1;
    }

    QElapsedTimer timer;
    timer.restart();
    quint64 sum = 0;
    int synced = 0;
    for (DCP *dcp : manager->allDCPs()) {
        sum += dcp->getDownloadedSizeUI();
        for (Reel *reel : dcp->getReels())
            synced += reel->isSynced();
    }
    const double passMs = timer.nsecsElapsed() / 1e6;

    std::printf("catalogue_load_ms: %.1f\n", ours.wallMs);
    std::printf("catalogue_sqlite3_ms: %.1f\n", sqlite.wallMs);
    std::printf("catalogue_load_vs_sqlite3: %.2f\n", ours.wallMs / sqlite.wallMs);
    std::printf("catalogue_load_cpu_vs_sqlite3: %.2f\n", ours.cpuMs / sqlite.cpuMs);
    std::printf("state_pass_ms: %.1f\n", passMs);
    std::printf("unclean_start_ms: %.1f\n", unclean.wallMs);
    std::printf("unclean_start_vs_load: %.2f\n", unclean.wallMs / ours.wallMs);
    return sum == 0 && synced < 0 ? 1 : 0;
}
