// The start with the desktop session: the XDG autostart entry written and removed under
// $XDG_CONFIG_HOME (or ~/.config), with its exact text, and a folder that cannot be made
// told in a box with the setting left as it was.
#include "app/AutostartEntry.h"
#include "support/ScriptedUserInteraction.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray expectedEntry(const QByteArray &exec)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tolvane Downloader\n"
           "Comment=Resume the downloads of DCPs when the desktop session starts\n"
           "Exec=" + exec + " --autostart\n"
           "Icon=tolvane-downloader\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}

class TestAutostartEntry : public QObject
{
    Q_OBJECT

    ScriptedUserInteraction *ui = nullptr;
    QString root;

private slots:
    void initTestCase()
    {
        TestSupport::captureLog();
        ui = new ScriptedUserInteraction();
        root = TestSupport::dataDir();
    }

    void init()
    {
        ui->messages.clear();
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The entry goes under $XDG_CONFIG_HOME/autostart, made when missing, and starts this
    // executable with the option; unticking removes it.
    void writtenAndRemovedUnderXdgConfigHome()
    {
        const QString config = root + "/config-a";
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        const QString path = config + "/autostart/tolvane-downloader.desktop";
        QCOMPARE(AutostartEntry::path(), path);
        AutostartEntry entry("/usr/bin/tolvane-downloader");
        QVERIFY(!entry.isEnabled());
        QSignalSpy changed(&entry, &AutostartEntry::enabledChanged);

        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(readAll(path), expectedEntry("/usr/bin/tolvane-downloader"));
        QVERIFY(!QFile::exists(root + "/home/.config/autostart/tolvane-downloader.desktop"));
        QVERIFY(TestSupport::readLog().contains("[AutostartEntry] Written: " + QFile::encodeName(path)));

        // Ticked again: nothing changes.
        entry.setEnabled(true);
        QCOMPARE(changed.size(), 1);

        entry.setEnabled(false);
        QVERIFY(!entry.isEnabled());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(changed.size(), 2);
        QVERIFY(TestSupport::readLog().contains("[AutostartEntry] Removed: " + QFile::encodeName(path)));
        QVERIFY(ui->messages.isEmpty());
    }

    // Unset, empty or relative (which the base directory rules ignore): ~/.config.
    void homeConfigWithoutXdgConfigHome_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("relative") << QByteArray("relative/config");
    }

    void homeConfigWithoutXdgConfigHome()
    {
        QFETCH(QByteArray, value);
        if (!value.isNull())
            qputenv("XDG_CONFIG_HOME", value);
        const QString path = root + "/home/.config/autostart/tolvane-downloader.desktop";
        QCOMPARE(AutostartEntry::path(), path);
        AutostartEntry entry("/opt/tolvane/tolvane-downloader");
        entry.setEnabled(true);
        QCOMPARE(readAll(path), expectedEntry("/opt/tolvane/tolvane-downloader"));
        entry.setEnabled(false);
        QVERIFY(!QFile::exists(path));
    }

    // An executable path with characters the Exec key reserves is quoted and escaped as
    // the desktop entry format asks; a % is doubled.
    void execIsQuoted()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config-b"));
        AutostartEntry entry("/home/op/My Apps/50%/tolvane$\"x\\y");
        entry.setEnabled(true);
        QCOMPARE(readAll(AutostartEntry::path()), expectedEntry("\"/home/op/My Apps/50%%/tolvane\\\\$\\\\\"x\\\\\\\\y\""));
        entry.setEnabled(false);
    }

    // The program's own path when none is given.
    void thisExecutableByDefault()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config-c"));
        AutostartEntry entry;
        QVERIFY(entry.contents().contains("\nExec=" + QCoreApplication::applicationFilePath() + " --autostart\n"));
    }

    // A file where the folder should be: nothing is written, a box says so, the setting
    // stays off (and the menu's tick is told to follow).
    void folderThatCannotBeMade()
    {
        const QString config = root + "/config-file";
        QFile blocker(config);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        AutostartEntry entry("/usr/bin/tolvane-downloader");
        QSignalSpy changed(&entry, &AutostartEntry::enabledChanged);
        entry.setEnabled(true);
        QVERIFY(!entry.isEnabled());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(ui->messages.size(), 1);
        const UserInteraction::Message box = ui->messages.first();
        QCOMPARE(box.icon, UserInteraction::Icon::Warning);
        QCOMPARE(box.title, QString("Tolvane Downloader"));
        QCOMPARE(box.text, QString("The Tolvane Downloader could not be set to start with the desktop session."));
        QCOMPARE(box.informativeText, config + "/autostart/tolvane-downloader.desktop: the folder cannot be made");
        QCOMPARE(int(box.buttons), int(UserInteraction::Ok));
    }
};

TOLVANE_TEST_MAIN(TestAutostartEntry)
#include "test_autostart_entry.moc"
