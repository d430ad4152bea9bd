#include "app/Startup.h"

#include "app/WindowContext.h"
#include "app/AutostartEntry.h"
#include "app/CommandLine.h"
#include "app/DesktopNotifier.h"
#include "app/DesktopTray.h"
#include "app/LogHandler.h"
#include "app/OrvDownloaderApp.h"
#include "app/PackageHandover.h"
#include "app/SingleInstanceGuard.h"
#include "app/TerminationSignals.h"
#include "app/Translations.h"
#include "app/WindowScreenFit.h"
#include "base/AppVersion.h"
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
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

namespace {

// An error that ends the program reaches the terminal it was started from as well as the log.
void tellTerminal(const QString &text)
{
    std::fprintf(stderr, "tolvane-downloader: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void showStartupError(const std::exception &error)
{
    qDebug() << "[main] Start-up failed:" << error.what();
    tellTerminal(QString::fromUtf8(error.what()));
    UserInteraction::Message message;
    message.icon = UserInteraction::Icon::Critical;
    message.title = QCoreApplication::translate("Startup", "Tolvane Downloader");
    message.text = QString::fromUtf8(error.what());
    message.buttons = UserInteraction::Ok;
    UserInteraction::current()->showMessage(message);
}

// After start-up went on without a login, opening a package asks for one first.
bool loginForPackage(QString *decodingKey)
{
    LoginDialog login(nullptr);
    login.setPurpose(LoginDialog::Purpose::OpenPackage);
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
    // Help and the version are answered before anything needs a display.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine::Request question = CommandLine::parse(rawArguments).request();
    if (question == CommandLine::Request::Help || question == CommandLine::Request::Version) {
        const QString answer = question == CommandLine::Request::Help ? CommandLine::helpText() : CommandLine::versionText();
        std::fputs(answer.toLocal8Bit().constData(), stdout);
        return 0;
    }

    Platform::keepTransferBuffersMapped();
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    // A HiDPI desktop scales the window and the dialogs by its factor.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    qInstallMessageHandler(logMessageHandler);
    setWarningsToTerminal(true);
    OrvDownloaderApp app(argc, argv);
    setWarningsToTerminal(false);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppVersion::text));
    // Qt's own options (-platform, -style) are taken off by now; anything else unknown is a
    // mistake the terminal hears of.
    const CommandLine commandLine = CommandLine::parse(app.arguments());
    if (commandLine.request() == CommandLine::Request::Error) {
        qDebug() << "[main] Command line refused:" << commandLine.errorText();
        tellTerminal(commandLine.errorText() + "\nTry 'tolvane-downloader --help' for more information.");
        return 2;
    }
    // Every box, dialog and the window speak the locale's language where a catalogue has it.
    Translations::install(&app);
    UserInteraction::install(interaction);
    TerminationSignals::install(&app);
    // The session manager's end of session ends the program the same clean way.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                     [&app](QSessionManager &) { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });

    SingleInstanceGuard guard;
    if (!guard.acquire()) {
        // Started with a package (a double-click in the file manager) while the program runs:
        // the running instance opens it.
        if (!commandLine.packagePath().isEmpty()
            && PackageHandover::send(SingleInstanceGuard::lockFolder(), commandLine.packagePath())) {
            qDebug() << "[main] The package went to the running instance:" << commandLine.packagePath();
            return 0;
        }
        UserInteraction::Message message;
        message.icon = UserInteraction::Icon::Warning;
        message.text = QCoreApplication::translate(
            "Startup", "You already have an instance of the Tolvane Downloader running.\r\nOnly one instance is allowed.");
        message.buttons = UserInteraction::Ok;
        qDebug() << "[main] Multiple instances not allowed.";
        tellTerminal("another instance is running; only one instance is allowed.");
        UserInteraction::current()->showMessage(message);
        return 1;
    }

    // Started by the desktop session's autostart entry: no box waits for an answer before
    // the downloads go on.
    const bool autostarted = commandLine.autostart();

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
        if (!commandLine.packagePath().isEmpty())
            dcpManager->loadDCPFromFile(commandLine.packagePath());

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
        QWindow *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow *>(engine.rootObjects().first());
        if (window) {
            // On a screen smaller than the window (or scaled up), it takes the screen's free area.
            new WindowScreenFit(window);
            notifier.setWindow(window);
            tray.setWindow(window);
        }
        // A package a second start hands over opens here, in front, one at a time: a second
        // one waits while the first one's dialogs are open.
        PackageHandover handover;
        QStringList handedOver;
        bool opening = false;
        std::function<void()> openHandedOver = [&] {
            if (opening || handedOver.isEmpty())
                return;
            opening = true;
            if (window) {
                window->show();
                window->raise();
                window->requestActivate();
            }
            dcpManager->loadDCPFromFile(handedOver.takeFirst());
            opening = false;
            QTimer::singleShot(0, &app, [&] { openHandedOver(); });
        };
        QObject::connect(&handover, &PackageHandover::packageArrived, &app, [&](const QString &path) {
            handedOver.append(path);
            openHandedOver();
        });
        handover.listen(SingleInstanceGuard::lockFolder());
        notifier.start();
        if (autostarted)
            checkForUpdatesBeside(&app);
        return app.exec();
    } catch (const std::exception &error) {
        showStartupError(error);
        return 1;
    }
}
