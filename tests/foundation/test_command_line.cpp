// The real executable's command line, run as a terminal user runs it: help and the version
// without a display, a mistake told on the terminal, and the reason a start fails reaching
// the terminal as well as the log.
#include "base/AppVersion.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QString out;
    QString err;
    QStringList dataFiles;
};

// With no display at all unless a platform is given.
Run run(const QStringList &arguments, const QString &platform = QString())
{
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("TOLVANE_DATA_DIR", data.path());
    // Nothing may be reached: a start that got as far as the portal would fail fast.
    environment.insert("TOLVANE_PORTAL_URL", "https://127.0.0.1:9");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(TestSupport::builtExecutable("tolvane-downloader"), arguments);
    Run result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    result.dataFiles = QDir(data.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return result;
}

}

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void questionsAreAnsweredWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        const QString version = QString("tolvane-downloader %1 (build %2)\n").arg(AppVersion::text).arg(AppVersion::build);
        QTest::newRow("--help") << QStringList{"--help"} << "Usage: tolvane-downloader [options] [package.orvdcp]\n";
        QTest::newRow("-h") << QStringList{"-h"} << "Usage: tolvane-downloader [options] [package.orvdcp]\n";
        QTest::newRow("--help after a package") << QStringList{"film.orvdcp", "--help"}
                                                << "Usage: tolvane-downloader [options] [package.orvdcp]\n";
        QTest::newRow("--version") << QStringList{"--version"} << version;
        QTest::newRow("--version beside Qt's own option") << QStringList{"-style", "fusion", "--version"} << version;
    }

    void questionsAreAnsweredWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const Run result = run(arguments);
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.startsWith(expected), qPrintable(result.out));
        // No window, no log, no catalogue, and no QML debugger's port.
        QCOMPARE(result.err, QString());
        QCOMPARE(result.dataFiles, QStringList());
    }

    void helpNamesEveryOption()
    {
        const QString help = run({"--help"}).out;
        for (const char *option : {"--help", "--version", "--autostart", "package.orvdcp", "TOLVANE_DATA_DIR",
                                      "TOLVANE_PORTAL_URL", "debug.log"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        for (const QString &line : help.split('\n'))
            QVERIFY2(line.size() <= 80, qPrintable(line));
    }

    void theVersionIsTheProjectsOne()
    {
        QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(AppVersion::text).hasMatch());
        // The portal's version check compares an eight-digit date.
        QVERIFY(AppVersion::build >= 20000101 && AppVersion::build <= 99991231);
    }

    void anUnknownOptionIsToldOnTheTerminal()
    {
        const Run result = run({"--frobnicate"}, "offscreen");
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.out, QString());
        QCOMPARE(result.err, QString("tolvane-downloader: Unknown option 'frobnicate'.\n"
                                     "Try 'tolvane-downloader --help' for more information.\n"));
    }

    void noDisplayIsToldOnTheTerminal()
    {
        const Run result = run({});
        // Qt ends the program; its reason is on the terminal, not only in debug.log.
        QVERIFY(result.exitStatus == QProcess::CrashExit || result.exitCode != 0);
        QVERIFY2(result.err.contains("tolvane-downloader: This application failed to start because no Qt platform "
                                     "plugin could be initialized"),
                 qPrintable(result.err));
        QVERIFY(result.dataFiles.contains("debug.log"));
        QVERIFY2(result.err.contains("tolvane-downloader: could not connect to display"), qPrintable(result.err));
        QVERIFY(!result.err.contains("QML debugging"));
    }
};

TOLVANE_TEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
