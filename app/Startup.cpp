#include "app/Startup.h"

#include "app/WindowContext.h"
#include "app/AutostartEntry.h"
#include "app/DesktopNotifier.h"
#include "app/DesktopTray.h"
#include "app/LogHandler.h"
#include "app/OrvDownloaderApp.h"
#include "app/SingleInstanceGuard.h"
#include "app/TerminationSignals.h"
#include "base/UserInteraction.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Setting.h"
#include "download/DownloadManager.h"
#include "download/Platform.h"
#include "download/SpeedScheduler.h"
#include "portal/NotificationManager.h"
#include "portal/LoginDialog.h"
#include "portal/UpdaterDialog.h"

#include <QDebug>
#include <QStringList>
#include <QSessionManager>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QWindow>

#include <exception>
#include <memory>

namespace {

void showStartupError(const std::exception &error)
{
    qDebug() << "[main] Start-up failed:" << error.what();
    UserInteraction::Message message;
    message.icon = UserInteraction::Icon::Critical;
    message.title = "Tolvane Downloader";
    message.text = QString::fromUtf8(error.what());
    message.buttons = UserInteraction::Ok;
    UserInteraction::current()->showMessage(message);
}

// After start-up went on without a login, opening a package asks for one first.
bool loginForPackage(QString *decodingKey)
{
    LoginDialog login(nullptr);
    if (login.exec() != QDialog::Accepted)
        return false;
    *decodingKey = login.decodingKey();
    return true;
}

// Started with the desktop session nobody may be at the screen: the version check runs
// beside the downloads, and its dialog shows only to offer a newer version. Its Update ends
// the program the clean way once the installer is handed over.
void checkForUpdatesBeside(QCoreApplication *app)
{
    auto *updater = new UpdaterDialog(nullptr);
    QObject::connect(updater, &UpdaterDialog::updateOffered, updater, [updater] {
        updater->show();
        updater->raise();
    });
    QObject::connect(updater, &QDialog::finished, app, [app, updater](int result) {
        updater->deleteLater();
        if (result == QDialog::Accepted) {
            qDebug() << "[main] Update in progress. Closing the app";
            app->quit();
        }
    });
}

}

int runApplication(int &argc, char **argv, UserInteraction *interaction)
{
    Platform::keepTransferBuffersMapped();
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    qInstallMessageHandler(logMessageHandler);
    OrvDownloaderApp app(argc, argv);
    UserInteraction::install(interaction);
    TerminationSignals::install(&app);
    // The session manager's end of session ends the program the same clean way.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&app](QSessionManager &) { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });

    SingleInstanceGuard guard;
    if (!guard.acquire()) {
        UserInteraction::Message message;
        message.icon = UserInteraction::Icon::Warning;
        message.text = "You already have an instance of the Tolvane Downloader running.\r\nOnly one instance is allowed.";
        message.buttons = UserInteraction::Ok;
        UserInteraction::current()->showMessage(message);
        qDebug() << "[main] Multiple instances not allowed.";
        return 1;
    }

    // Started by the desktop session's autostart entry: no box waits for an answer before
    // the downloads go on. The option is not a package to open.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool autostarted = arguments.removeAll(AutostartEntry::option()) > 0;

    if (!autostarted) {
        UpdaterDialog updater(nullptr);
        if (updater.exec() == QDialog::Accepted) {
            qDebug() << "[main] Update in progress. Closing the app";
            return 0;
        }
    }

    try {
        // The login dialog reads the remembered user name, the first read of the settings
        // store, so the database opens here; a database that cannot be opened or set up
        // ends start-up with its reason shown.
        // When Tarn cannot be reached the dialog may offer to go on with the downloads
        // already in the catalogue: their links are stored, and the asset servers are not
        // the portal.
        bool loggedIn = false;
        QString decodingKey;
        if (autostarted) {
            // The catalogue holds what its downloads need; no password is kept anywhere.
            qDebug() << "[main] Started with the desktop session; opening a package will ask for the login.";
        } else {
            auto login = std::make_unique<LoginDialog>(nullptr);
            login->setCatalogueContinuationOffered(true);
            const int loginResult = login->exec();
            if (loginResult == 0)
                return loginResult;
            loggedIn = loginResult != LoginDialog::ContinueWithCatalogue;
            decodingKey = login->decodingKey();
        }

        Setting::instance();
        DCPManager *dcpManager = DCPManager::instance();
        if (loggedIn) {
            dcpManager->setDecodingKey(decodingKey);
        } else {
            if (!autostarted)
                qDebug() << "[main] Continuing without a login; opening a package will ask for one.";
            dcpManager->setLoginRequest(loginForPackage);
        }
        // Events left unsent by an earlier run go out as soon as the manager exists.
        NotificationManager::instance();

        // A package that cannot be imported is reported by the import itself; start-up goes on.
        if (!arguments.isEmpty())
            dcpManager->loadDCPFromFile(arguments.first());

        DownloadManager::instance();
        // The speed schedule rules the engine's limit from here on, window or not.
        SpeedScheduler::instance();

        qDebug() << "[main] Starting QML...";
        QQmlApplicationEngine engine;
        WindowContext::expose(engine);
        engine.load(QUrl("qrc:///main.qml"));
        // Ready and stuck DCPs are told on the desktop too, for an operator away from the window.
        DesktopNotifier notifier(dcpManager, QDBusConnection::sessionBus());
        // Closing the window goes on in the system tray, or asks while there is work left;
        // the program ends when the operator quits.
        DesktopTray tray(DownloadManager::instance());
        app.setQuitOnLastWindowClosed(false);
        QObject::connect(&tray, &DesktopTray::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        if (!engine.rootObjects().isEmpty()) {
            auto *window = qobject_cast<QWindow *>(engine.rootObjects().first());
            notifier.setWindow(window);
            tray.setWindow(window);
        }
        notifier.start();
        if (autostarted)
            checkForUpdatesBeside(&app);
        return app.exec();
    } catch (const std::exception &error) {
        showStartupError(error);
        return 1;
    }
}
