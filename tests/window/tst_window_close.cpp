// Closing the real window while a DCP downloads. Where the desktop has a system tray the
// program goes on there (the window hidden, the download going on, the icon's tooltip
// telling the progress, its menu opening the window, pausing or resuming and quitting);
// without one, closing while the engine has work asks first, and keeping the downloads
// going is the default; closing with nothing to do ends at once.

#include "WindowFixture.h"

#include "PortalStandin.h"

#include "app/DesktopTray.h"
#include "catalogue/DCP.h"
#include "catalogue/Setting.h"
#include "download/DownloadManager.h"
#include "support/ScriptedUserInteraction.h"
#include "support/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

using namespace WindowFixture;

namespace {

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QString("-") : action->text());
    return texts;
}

}

class TestWindowClose : public QObject
{
    Q_OBJECT

    PortalStandin standin;
    ScriptedUserInteraction *ui = nullptr;
    QList<DCP *> dcps;

    // A DCP whose one file the stand-in sends slowly, downloading now.
    DCP *downloading(const QString &title)
    {
        DCP *dcp = addDcp(title, {slowReel(standin, 6000000, 150000)});
        dcps.append(dcp);
        DownloadManager::instance()->startDownloading(dcp);
        return dcp;
    }

private slots:
    void initTestCase()
    {
        ui = new ScriptedUserInteraction();
        QVERIFY(startTestCase(standin, TestSupport::dataDir() + "/assets"));
        // As the program runs: it ends when the operator quits, not with its last window.
        qApp->setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        ui->messages.clear();
        ui->buttonAnswers.clear();
    }

    void cleanup()
    {
        removeDcps(dcps);
        if (DownloadManager::instance()->isPaused())
            DownloadManager::instance()->resumeDownloading();
        failOnQmlWarnings();
    }

    // With a tray: the window hides and the download goes on; the tooltip tells how far it
    // is and what the engine does; the menu's Pause and Resume follow the engine; Open
    // brings the window back; Quit asks the program to end. Nothing is asked.
    void withATrayClosingKeepsDownloadingThere()
    {
        Window window;
        QVERIFY(window.load());
        DesktopTray tray(DownloadManager::instance(), [] { return true; });
        tray.setWindow(window.window());
        QSignalSpy quit(&tray, &DesktopTray::quitRequested);
        QVERIFY(tray.icon());
        QVERIFY(tray.icon()->isVisible());
        QCOMPARE(actionTexts(tray.menu()), (QStringList{"Open", "Pause", "-", "Quit"}));
        QCOMPARE(tray.icon()->contextMenu(), tray.menu());

        DCP *dcp = downloading("Tray Feature");
        const QRegularExpression progress(
            QString("^Tolvane Downloader \u2014 (\\d+)%\nDownloading %1\\.\\.\\.$").arg(dcp->friendlyTitle()));
        QTRY_VERIFY_WITH_TIMEOUT(dcp->getDownloadedSize() > 0, 10000);
        QTRY_VERIFY2(progress.match(tray.icon()->toolTip()).hasMatch(), qPrintable(tray.icon()->toolTip()));

        QVERIFY(!window.window()->close());
        QVERIFY(!window.window()->isVisible());
        QCOMPARE(quit.size(), 0);
        QVERIFY(ui->messages.isEmpty());
        QVERIFY(TestSupport::readLog().contains("[DesktopTray] Window closed; going on in the system tray"));

        // The transfer goes on with the window hidden, and the tooltip follows it.
        const quint64 atClose = dcp->getDownloadedSize();
        const int percentAtClose = progress.match(tray.icon()->toolTip()).captured(1).toInt();
        QTRY_VERIFY_WITH_TIMEOUT(dcp->getDownloadedSize() > atClose + 300000, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(progress.match(tray.icon()->toolTip()).captured(1).toInt() > percentAtClose, 20000);
        QCOMPARE(DownloadManager::instance()->getCurrentDownloadingDCP(), static_cast<QObject *>(dcp));

        // Pause and Resume from the tray, as from the navigation bar.
        tray.pauseAction()->trigger();
        QVERIFY(DownloadManager::instance()->isPaused());
        QCOMPARE(Setting::instance()->get("download_paused"), QString("1"));
        QCOMPARE(tray.pauseAction()->text(), QString("Resume"));
        QTRY_COMPARE(tray.icon()->toolTip(), QString("Tolvane Downloader\nPaused."));
        tray.pauseAction()->trigger();
        QVERIFY(!DownloadManager::instance()->isPaused());
        QCOMPARE(tray.pauseAction()->text(), QString("Pause"));
        QTRY_VERIFY2(progress.match(tray.icon()->toolTip()).hasMatch(), qPrintable(tray.icon()->toolTip()));

        // Open: the window again, with its catalogue.
        tray.openAction()->trigger();
        QVERIFY(window.window()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window.window()));
        QVERIFY(cardCell(window, dcp->friendlyTitle()));
        // A click on the icon opens it too.
        QVERIFY(!window.window()->close());
        QVERIFY(!window.window()->isVisible());
        emit tray.icon()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window.window()->isVisible());

        QCOMPARE(quit.size(), 0);
        tray.quitAction()->trigger();
        QCOMPARE(quit.size(), 1);
        QVERIFY(ui->messages.isEmpty());
    }

    // Without a tray, closing while a DCP downloads asks; No (the default, also Escape)
    // keeps the window and the download; Yes ends the program.
    void withoutATrayClosingWhileDownloadingAsks()
    {
        Window window;
        QVERIFY(window.load());
        DesktopTray tray(DownloadManager::instance(), [] { return false; });
        tray.setWindow(window.window());
        QSignalSpy quit(&tray, &DesktopTray::quitRequested);
        DCP *dcp = downloading("Asking Feature");
        QTRY_COMPARE(DownloadManager::instance()->activity(), QString("downloading"));

        ui->buttonAnswers = {UserInteraction::No};
        QVERIFY(!window.window()->close());
        QVERIFY(window.window()->isVisible());
        QCOMPARE(ui->messages.size(), 1);
        const UserInteraction::Message question = ui->messages.first();
        QCOMPARE(question.icon, UserInteraction::Icon::Question);
        QCOMPARE(question.title, QString("Tolvane Downloader"));
        QCOMPARE(question.text, QString("Your downloads are not finished."));
        QCOMPARE(question.informativeText,
                 QString("If you quit now, nothing downloads until you start the Tolvane Downloader again. "
                         "Quit anyway?"));
        QCOMPARE(int(question.buttons), int(UserInteraction::Yes | UserInteraction::No));
        QCOMPARE(question.defaultButton, UserInteraction::No);
        QCOMPARE(quit.size(), 0);
        const quint64 kept = dcp->getDownloadedSize();
        QTRY_VERIFY_WITH_TIMEOUT(dcp->getDownloadedSize() > kept, 20000);

        // Unanswered (Escape): the default keeps downloading.
        QVERIFY(!window.window()->close());
        QCOMPARE(ui->messages.size(), 2);
        QVERIFY(window.window()->isVisible());
        QCOMPARE(quit.size(), 0);

        ui->buttonAnswers = {UserInteraction::Yes};
        QVERIFY(window.window()->close());
        QCOMPARE(ui->messages.size(), 3);
        QCOMPARE(quit.size(), 1);
    }

    // Paused, or with nothing to do: closing ends the program without a question.
    void withoutATrayClosingAtRestEndsAtOnce()
    {
        Window window;
        QVERIFY(window.load());
        DesktopTray tray(DownloadManager::instance(), [] { return false; });
        tray.setWindow(window.window());
        QSignalSpy quit(&tray, &DesktopTray::quitRequested);
        downloading("Paused Feature");
        QTRY_COMPARE(DownloadManager::instance()->activity(), QString("downloading"));
        DownloadManager::instance()->pauseDownloading();
        QTRY_COMPARE(DownloadManager::instance()->activity(), QString("paused"));
        QVERIFY(!tray.engineBusy());
        QVERIFY(window.window()->close());
        QVERIFY(ui->messages.isEmpty());
        QCOMPARE(quit.size(), 1);
    }

    // While the question is open a second close request asks nothing more.
    void aSecondCloseWhileAskingIsIgnored()
    {
        Window window;
        QVERIFY(window.load());
        DesktopTray tray(DownloadManager::instance(), [] { return false; });
        tray.setWindow(window.window());
        QSignalSpy quit(&tray, &DesktopTray::quitRequested);
        downloading("Twice Closed Feature");
        QTRY_COMPARE(DownloadManager::instance()->activity(), QString("downloading"));
        ui->buttonAnswers = {UserInteraction::No};
        ui->holdMs = 300;
        bool secondAccepted = true;
        QTimer::singleShot(100, window.window(), [&] { secondAccepted = window.window()->close(); });
        QVERIFY(!window.window()->close());
        ui->holdMs = 0;
        QVERIFY(!secondAccepted);
        QCOMPARE(ui->messages.size(), 1);
        QCOMPARE(quit.size(), 0);
        QVERIFY(window.window()->isVisible());
    }
};

TOLVANE_TEST_MAIN(TestWindowClose)
#include "tst_window_close.moc"
