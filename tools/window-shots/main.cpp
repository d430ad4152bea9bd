// Renders the real window offscreen over a generated catalogue and writes one PNG per view:
// the empty catalogue, a grid with a card in every status, a DCP page whose reel lines show
// every state, a search without result, and the window on the desktop (the File menu with
// the start with the desktop session, the tray icon's menu). Usage: window-shots OUT_DIR

#include "app/AutostartEntry.h"
#include "app/DesktopTray.h"
#include "app/WindowContext.h"
#include "PortalStandin.h"
#include "SampleCatalogue.h"

#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Reel.h"
#include "catalogue/Setting.h"
#include "download/Asset.h"
#include "download/DownloadManager.h"
#include "download/SpeedScheduler.h"
#include "portal/NotificationManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QMetaObject>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// Path of the temporary data directory, set once at the start of main before any helper runs;
// posters, downloads, assets and the desktop config all go under it, and it is also exported as
// TOLVANE_DATA_DIR.
QString g_root;

// Spins the event loop instead of sleeping, so timers, rendering and network replies keep running
// while the tool waits; each pass handles events for at most 10 ms, and zero or a negative value
// returns at once.
void wait(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A poster: a gradient with the title, as a distributor's cover would look.
QString poster(const QString &title, const QColor &top, const QColor &bottom)
{
    // RGB32 has no alpha, so every poster is fully opaque at 400 by 606 pixels.
    QImage image(400, 606, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 230));
    QFont font("DejaVu Sans", 26, QFont::Bold);
    painter.setFont(font);
    // The text box is inset 30 px on each side and 120 px from the bottom, so on this image it is
    // 340 px wide and its bottom edge is at y 486, leaving the title above the lower part of the
    // cover.
    painter.drawText(image.rect().adjusted(30, 0, -30, -120), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap,
                     title.toUpper());
    painter.end();
    // Spaces become underscores, so "Failed Feature" is saved as covers/Failed_Feature.png; two
    // posters with the same title write the same file and the second overwrites the first.
    const QString path = g_root + "/covers/" + QString(title).replace(' ', '_') + ".png";
    QDir().mkpath(QFileInfo(path).absolutePath());
    image.save(path);
    // The caller gets a file URL string, not a plain path.
    return QUrl::fromLocalFile(path).toString();
}

using SampleCatalogue::SampleReel;

// Builds one sample reel from its size and status flags; corrupted defaults to false and url to
// empty.
SampleReel reel(quint64 size, bool finished, bool checksummed, bool corrupted = false, const QString &url = QString())
{
    SampleReel r;
    r.size = size;
    r.finished = finished;
    r.checksummed = checksummed;
    r.corrupted = corrupted;
    r.url = url;
    return r;
}

DCP *addDcp(const QString &title, const QList<SampleReel> &reels, const QString &image)
{
    // The code name is the title upper-cased with spaces turned into underscores, followed by a
    // fixed suffix, while the display title is passed unchanged; all downloads share
    // g_root/downloads.
    return SampleCatalogue::addDcp(title.toUpper().replace(' ', '_') + "_FTR_S_EN-XX_51_2K_20260101_TLV_OV", title,
                                   reels, image, g_root + "/downloads");
}

void partFile(Asset *asset, int bytes)
{
    // The asset's folder may not exist yet, and QFile will not create it, so the path is made
    // first.
    QDir().mkpath(QFileInfo(asset->filePath()).absolutePath());
    QFile file(asset->filePath());
    // A file that cannot be opened is skipped silently; otherwise it gets the given number of 'x'
    // bytes as a partial download.
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'x'));
}

// Depth-first, pre-order search through visual children only; it returns the first item whose
// objectName matches, or nullptr when none does.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

bool shoot(QQuickWindow *window, const QString &path)
{
    // The 400 ms pause lets pending bindings and repaints settle before the window is grabbed.
    wait(400);
    const QPixmap picture = window->screen()->grabWindow(window->winId());
    // On failure a message goes to stderr; on success the written path goes to stdout.
    if (picture.isNull() || !picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The status bar alone: the strip along the window's bottom edge.
bool shootStatusBar(QQuickWindow *window, const QString &path)
{
    wait(400);
    // The whole window is grabbed and then cropped; a missing "statusBar" item fails without a
    // message.
    QQuickItem *bar = findItem(window->contentItem(), "statusBar");
    const QPixmap picture = window->screen()->grabWindow(window->winId());
    if (!bar || picture.isNull())
        return false;
    // The bar's own rectangle is mapped into scene coordinates, which match the grabbed window's
    // pixels; toRect rounds it to whole pixels.
    const QRectF area = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    if (!picture.copy(area.toRect()).save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Polls the engine's activity string until it equals the wanted one, returning true at once if it
// already does, or false with a message after the timeout in milliseconds.
bool waitForActivity(DownloadManager *manager, const QString &activity, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (manager->activity() != activity) {
        if (timer.elapsed() > milliseconds) {
            std::fprintf(stderr, "the engine never reached \"%s\" (it is \"%s\")\n", qPrintable(activity),
                         qPrintable(manager->activity()));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QQuickWindow *openWindow(QQmlApplicationEngine &engine)
{
    // The context is exposed before main.qml loads so the QML can find it while it is first
    // evaluated.
    WindowContext::expose(engine);
    engine.load(QUrl("qrc:///main.qml"));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    // Returns nullptr if loading failed or the first root object is not a QQuickWindow; main then
    // exits with 1.
    return qobject_cast<QQuickWindow *>(engine.rootObjects().first());
}

}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    // The temporary directory is removed when data goes out of scope at the end of main, so
    // everything under g_root lasts only for this run.
    QTemporaryDir data;
    g_root = data.path();
    qputenv("TOLVANE_DATA_DIR", g_root.toUtf8());
    // These variables are set before QApplication exists so it picks up the offscreen platform and
    // the software scene graph, which lets the tool run with no display or GPU.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    // Downloads are unpaused and the limit set to 120, then saved, before the two managers are
    // first fetched.
    Setting::instance()->set("download_paused", "0");
    Setting::instance()->set("download_limit", "120");
    Setting::instance()->save();
    DCPManager::instance();
    DownloadManager *manager = DownloadManager::instance();

    PortalStandin standin;
    if (!standin.start())
        return 1;
    standin.setAssetRoot((g_root + "/assets").toStdString());
    // Reel events go to the stand-in, never to Tarn.
    qputenv("TOLVANE_NOTIFICATION_URL", QByteArray::fromStdString(standin.baseUrl()));

    // Each step is written as step() && ok, so the step always runs and a failure only clears ok;
    // later shots are still taken.
    bool ok = true;
    {
        // The engine and window live only in this block, so this first shot sees the catalogue
        // before any DCP is added.
        QQmlApplicationEngine engine;
        QQuickWindow *window = openWindow(engine);
        if (!window)
            return 1;
        ok = shoot(window, out + "/empty-catalogue.png") && ok;
    }

    const quint64 GiB = 1024ull * 1024 * 1024;
    const quint64 MiB = 1024ull * 1024;
    // Oldest first: the grid shows the newest first.
    addDcp("Failed Feature", {reel(40 * MiB, true, true, true), reel(60 * MiB, false, false, false)},
           poster("Failed Feature", QColor("#3a1c1c"), QColor("#100808")));
    addDcp("Validating Trailer", {reel(90 * MiB, true, false, false), reel(80 * MiB, true, false, false)}, QString());
    DCP *notifying = addDcp("Notifying Short", {reel(700 * MiB, true, true, false), reel(500 * MiB, true, true, false)},
                            poster("Notifying Short", QColor("#1d3a4a"), QColor("#081018")));
    // Gives the second reel an unacknowledged event, so this card has one waiting.
    SampleCatalogue::addUnacknowledgedEvent(notifying->getReels().at(1), 8);
    DCP *pending = addDcp("Pending Documentary", {reel(2 * GiB, false, false, false), reel(GiB, false, false, false),
                                                  reel(GiB, false, false, false)},
                          poster("Pending Documentary", QColor("#2c3a1d"), QColor("#0c1008")));
    // Leaves a 300 KiB part file at the first asset of the first reel.
    partFile(pending->getReels().first()->getAssets().first(), 300 * 1024);
    addDcp("The Completed Feature With A Rather Long Title", {reel(GiB, true, true, false), reel(GiB / 2, true, true, false)},
           poster("Completed Feature", QColor("#4a3a1d"), QColor("#181008")));
    // Passed by until the operator acts: links the server refused, a full drive.
    addDcp("Expired Links Feature", {reel(300 * MiB, true, true, false), reel(200 * MiB, false, false, false)},
           poster("Expired Links Feature", QColor("#4a1d2c"), QColor("#18080c")))
        ->setSetAside("Links expired: open a fresh package from Tarn");
    addDcp("Full Drive Trailer", {reel(120 * MiB, false, false, false)}, QString())
        ->setSetAside("Not enough space on /media/usb");
    DCP *downloading = addDcp("Downloading Feature", {reel(MiB, true, true, false), SampleCatalogue::slowReel(standin, 50000000, 1500000)},
                              poster("Downloading Feature", QColor("#3a1d4a"), QColor("#100818")));

    {
        QQmlApplicationEngine engine;
        QQuickWindow *window = openWindow(engine);
        if (!window)
            return 1;
        // Room for every card without scrolling.
        window->resize(1200, 1090);
        // The transfer starts only after the window is open, so the shot can show the card while
        // it downloads.
        manager->startDownloading(downloading);
        // Long enough for the line's rate, and so the ready times, to be known.
        wait(2500);
        ok = shoot(window, out + "/grid.png") && ok;
        window->resize(1200, 750);
        wait(200);
        ok = shoot(window, out + "/grid-1200x750.png") && ok;
        // The default size scrolled to its last row, with its scroll bar.
        if (QQuickItem *gridView = findItem(window->contentItem(), "grid")) {
            // positionViewAtEnd and positionViewAtBeginning are called by name on the QML grid
            // item.
            QMetaObject::invokeMethod(gridView, "positionViewAtEnd");
            wait(300);
            ok = shoot(window, out + "/grid-1200x750-scrolled.png") && ok;
            QMetaObject::invokeMethod(gridView, "positionViewAtBeginning");
            wait(100);
        }

        // A page whose reels show every state; the engine's running transfer drives one.
        manager->pauseDownloading();
        // Seven reels, indices 0 to 6: two finished and checksummed, 2 and 3 not started, 4
        // finished but not checksummed, 5 corrupted, 6 not started; 1, 2 and 6 are changed below.
        DCP *reels = addDcp("Every Reel State",
                            {reel(GiB, true, true, false), reel(GiB, true, true, false), reel(800 * MiB, false, false, false),
                             reel(900 * MiB, false, false, false), reel(700 * MiB, true, false, false),
                             reel(600 * MiB, true, true, true), reel(500 * MiB, false, false, false)},
                            poster("Every Reel State", QColor("#1d4a3a"), QColor("#081810")));
        SampleCatalogue::addUnacknowledgedEvent(reels->getReels().at(1), 8);
        // Reel 2 gets a 312 MiB part file and reel 6 a 20 MiB one.
        partFile(reels->getReels().at(2)->getAssets().first(), 312 * 1024 * 1024);
        partFile(reels->getReels().at(6)->getAssets().first(), 20 * 1024 * 1024);
        wait(300);
        QQuickItem *grid = findItem(window->contentItem(), "grid");
        QQuickItem *first = nullptr;
        // This DCP was added last, so it is at index 0; first stays null if that delegate does not
        // exist.
        QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
        QQuickItem *card = first ? findItem(first, "card") : nullptr;
        if (!card)
            return 1;
        // A click on the card, as the user does.
        const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
        // Press and release at the card's centre in scene coordinates are sent to the window,
        // which routes them to the card.
        QMouseEvent press(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
        wait(300);
        // The signals are emitted directly on the reels, so reel 2 reports 15000000 bytes and reel
        // 6 a queued re-download without any real transfer.
        emit reels->getReels().at(2)->downloadProgress(15000000);
        emit reels->getReels().at(6)->downloadQueuedForRedownload();
        ok = shoot(window, out + "/details.png") && ok;

        // The status bar in the engine's states, each reached by the real engine.
        ok = shootStatusBar(window, out + "/status-paused.png") && ok;
        manager->resumeDownloading();
        // If the engine never reaches the state, the && skips the shot and ok becomes false.
        ok = waitForActivity(manager, "downloading", 5000) && shootStatusBar(window, out + "/status-downloading.png") && ok;
        // Next in the queue: assets whose server cannot be reached.
        manager->removeDownload(downloading);
        // The pointer is cleared after removal so it cannot be used again.
        downloading = nullptr;
        ok = waitForActivity(manager, "retrying", 10000) && shootStatusBar(window, out + "/status-retrying.png") && ok;
        // Only what needs no transfer stays.
        for (DCP *dcp : DCPManager::instance()->allDCPs()) {
            bool transfers = false;
            for (Reel *r : dcp->getReels())
                for (Asset *asset : r->getAssets())
                    transfers = transfers || !asset->isDownloadChecksummed();
            if (transfers)
                manager->removeDownload(dcp);
        }
        // A single reel marked finished but not checksummed, backed by a 3 GiB file.
        DCP *verifying = addDcp("Verifying Feature", {reel(3 * GiB, true, false, false)}, QString());
        {
            QFile file(verifying->getReels().first()->getAssets().first()->filePath());
            QDir().mkpath(QFileInfo(file).absolutePath());
            if (file.open(QIODevice::WriteOnly))
                file.resize(qint64(3 * GiB));
        }
        // The queue is rebuilt after the removals so the engine picks up the new DCP.
        manager->rebuildQueue();
        ok = waitForActivity(manager, "verifying", 10000) && shootStatusBar(window, out + "/status-verifying.png") && ok;
        manager->removeDownload(verifying);
        // Tarn's notification service failing: the unacknowledged event waits.
        NotificationBehaviour refusing;
        refusing.status = 500;
        refusing.body = "Internal Server Error.";
        standin.setNotificationBehaviour(refusing);
        NotificationManager::instance();
        ok = waitForActivity(manager, "confirming", 15000) && ok;
        // Polls for up to 100 × 100 ms, about 10 seconds, until the status text mentions a retry.
        for (int i = 0; i < 100 && !manager->activityText().contains("trying again"); ++i)
            wait(100);
        ok = shootStatusBar(window, out + "/status-confirming.png") && ok;
        // Default behaviour is restored before the next window opens.
        standin.setNotificationBehaviour(NotificationBehaviour());
    }

    {
        // The speed schedule: its dialog empty with its hint, filled, and the slider under a
        // row in force (a Wednesday afternoon).
        QQmlApplicationEngine engine;
        QQuickWindow *window = openWindow(engine);
        if (!window)
            return 1;
        // Without the dialog the later shots cannot be taken, so the tool stops.
        QQuickItem *dialog = findItem(window->contentItem(), "speedScheduleDialog");
        if (!dialog)
            return 1;
        QMetaObject::invokeMethod(dialog, "open");
        ok = shoot(window, out + "/schedule-dialog-empty.png") && ok;
        QMetaObject::invokeMethod(dialog, "close");
        SpeedScheduler *scheduler = SpeedScheduler::instance();
        // Days are numbered 1 to 7; the second row ends at 02:00, before its 12:00 start, and the
        // third has a rate of 0.
        const QVariantList rows = {
            QVariantMap{{"days", QVariantList{1, 2, 3, 4, 5}}, {"from", "10:00"}, {"to", "23:00"}, {"mbps", 20}},
            QVariantMap{{"days", QVariantList{6, 7}}, {"from", "12:00"}, {"to", "02:00"}, {"mbps", 40}},
            QVariantMap{{"days", QVariantList{1, 2, 3, 4, 5}}, {"from", "03:00"}, {"to", "07:00"}, {"mbps", 0}},
        };
        // An empty string means the rows were accepted; otherwise it holds the reason they were
        // refused.
        const QString refused = scheduler->setRows(rows);
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "the schedule was refused: %s\n", qPrintable(refused));
            return 1;
        }
        // With the clock fixed at 14:00, the row in force is the same on every run.
        scheduler->setClock([] { return QDateTime(QDate(2026, 12, 9), QTime(14, 0)); });
        ok = shootStatusBar(window, out + "/schedule-slider.png") && ok;
        QMetaObject::invokeMethod(dialog, "open");
        ok = shoot(window, out + "/schedule-dialog.png") && ok;
        QMetaObject::invokeMethod(dialog, "close");
        scheduler->setRows({});
        // Rows are cleared and the default clock restored so nothing later depends on the fixed
        // time.
        scheduler->setClock(SpeedScheduler::Clock());
    }

    {
        // On the desktop: the File menu open on the start with the desktop session (ticked),
        // and, beside the window, the tray icon's menu while a DCP downloads.
        qputenv("XDG_CONFIG_HOME", (g_root + "/config").toUtf8());
        // XDG_CONFIG_HOME is set above to a folder under g_root before this is enabled, so config
        // files that follow the XDG base directories are written there.
        AutostartEntry::instance()->setEnabled(true);
        QQmlApplicationEngine engine;
        QQuickWindow *window = openWindow(engine);
        if (!window)
            return 1;
        // The tray is attached to this window before the download starts, so its menu and tooltip
        // can reflect the running transfer.
        DesktopTray tray(manager, [] { return true; });
        tray.setWindow(window);
        DCP *feature = addDcp("Tonight's Feature", {SampleCatalogue::slowReel(standin, 50000000, 1500000)},
                              poster("Tonight's Feature", QColor("#3a1d4a"), QColor("#100818")));
        manager->startDownloading(feature);
        ok = waitForActivity(manager, "downloading", 5000) && ok;
        wait(1500);
        // A click on the menu bar's "File", as the user does.
        const QPointF file(18, 10);
        // Point (18, 10) in window coordinates is used as the menu bar's File entry.
        QMouseEvent press(QEvent::MouseButtonPress, file, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, file, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
        wait(400);
        QImage picture = window->screen()->grabWindow(window->winId()).toImage();
        // The File menu is found as any other visible QQuickWindow; if there are several, the last
        // one wins.
        const QWindowList windows = QGuiApplication::topLevelWindows();
        QQuickWindow *popup = nullptr;
        for (QWindow *candidate : windows) {
            if (candidate != window && candidate->isVisible() && qobject_cast<QQuickWindow *>(candidate))
                popup = static_cast<QQuickWindow *>(candidate);
        }
        // The tray menu is popped up, grabbed as a widget and hidden again, so it never covers the
        // window grab.
        tray.menu()->popup(QPoint(0, 0));
        wait(300);
        const QImage trayMenu = tray.menu()->grab().toImage();
        tray.menu()->hide();
        if (!popup || picture.isNull() || trayMenu.isNull()) {
            std::fprintf(stderr, "the File menu or the tray menu did not show\n");
            ok = false;
        } else {
            const QImage menu = popup->screen()->grabWindow(popup->winId()).toImage();
            // The tray column is at least 320 px wide; with a 1200 px window and a 250 px tray
            // menu the canvas is 1200 + 320 + 48 = 1568 px wide.
            const int margin = 24;
            const int side = std::max(trayMenu.width(), 320);
            QImage desktop(picture.width() + side + 2 * margin, picture.height(), QImage::Format_RGB32);
            desktop.fill(QColor("#30343a"));
            QPainter painter(&desktop);
            painter.drawImage(0, 0, picture);
            // The popup is drawn at its offset from the window, so it appears where it opened over
            // the window's image.
            painter.drawImage(popup->position() - window->position(), menu);
            painter.setPen(Qt::white);
            painter.drawText(QRect(picture.width() + margin, margin, side, 40),
                             Qt::AlignLeft | Qt::TextWordWrap, "The tray icon's menu:");
            painter.drawImage(picture.width() + margin, margin + 40, trayMenu);
            painter.drawText(QRect(picture.width() + margin, margin + 60 + trayMenu.height(), side, 120),
                             Qt::AlignLeft | Qt::TextWordWrap, "Its tooltip:\n" + tray.toolTip());
            painter.end();
            const QString path = out + "/desktop.png";
            if (desktop.save(path))
                std::printf("%s\n", qPrintable(path));
            else
                ok = false;
        }
        AutostartEntry::instance()->setEnabled(false);
        manager->removeDownload(feature);
    }

    {
        // The filter is set before the window loads, and the field's text is set to the same words
        // so the page shows the search that gave no result.
        DCPManager::instance()->setSearchFilter("no such film");
        QQmlApplicationEngine engine;
        QQuickWindow *window = openWindow(engine);
        if (!window)
            return 1;
        QQuickItem *field = findItem(window->contentItem(), "searchField");
        if (field)
            field->setProperty("text", "no such film");
        ok = shoot(window, out + "/search-no-result.png") && ok;
    }
    // The exit code is 1 if any shot or wait failed, else 0.
    standin.stop();
    return ok ? 0 : 1;
}
