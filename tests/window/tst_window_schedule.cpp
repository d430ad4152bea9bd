// The speed schedule dialog in the real window: opened from the File menu, rows added and
// set with the mouse and the keyboard, saved into the settings, overlaps refused with the
// message shown, and the status bar's limit and mark following the row in force.

#include "WindowFixture.h"

#include "PortalStandin.h"

#include "catalogue/DatabaseManager.h"
#include "catalogue/Setting.h"
#include "download/DownloadManager.h"
#include "download/SpeedScheduler.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSqlQuery>
#include <QtTest>

using namespace WindowFixture;

namespace {

QString storedSetting(const QString &key)
{
    QSqlQuery query(DatabaseManager::instance()->database());
    query.prepare("SELECT value FROM setting WHERE key = ?");
    query.addBindValue(key);
    if (!query.exec() || !query.next())
        return "<absent>";
    return query.value(0).toString();
}

// The stored schedule with its keys in a fixed order.
QByteArray storedSchedule()
{
    return QJsonDocument::fromJson(storedSetting("speed_schedule").toUtf8()).toJson(QJsonDocument::Compact);
}

// Wednesday 7 January 2026 at this local time.
SpeedScheduler::Clock wednesdayAt(int hour, int minute)
{
    const QDateTime moment(QDate(2026, 1, 7), QTime(hour, minute), Qt::LocalTime);
    return [moment] { return moment; };
}

bool shown(const Window &window, const QString &name)
{
    return !window.visibleItems(name).isEmpty();
}

}

class TestWindowSchedule : public QObject
{
    Q_OBJECT

    PortalStandin standin;

    void openFromMenu(const Window &window)
    {
        QVERIFY(!shown(window, "speedScheduleDialog"));
        QVERIFY(QMetaObject::invokeMethod(window.object("menuSpeedSchedule"), "trigger"));
        window.settle();
        QVERIFY(shown(window, "speedScheduleDialog"));
    }

    QList<QQuickItem *> rows(const Window &window) { return window.visibleItems("scheduleRow"); }

    // Replaces a field's text as the user does: click into it, select all, type.
    void typeInto(const Window &window, QQuickItem *field, const QString &text)
    {
        QVERIFY(field);
        window.click(field);
        QVERIFY(field->hasActiveFocus());
        QTest::keyClick(window.window(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(window.window(), c.toLatin1());
        window.settle();
        QCOMPARE(field->property("text").toString(), text);
    }

    void setRow(const Window &window, QQuickItem *row, const QList<int> &days, const QString &from, const QString &to,
                const QString &mbps)
    {
        for (int day : days)
            window.click(findIn(row, QString("dayToggle%1").arg(day)));
        typeInto(window, findIn(row, "fromField"), from);
        typeInto(window, findIn(row, "toField"), to);
        if (mbps == "unlimited")
            window.click(findIn(row, "unlimitedToggle"));
        else
            typeInto(window, findIn(row, "limitField"), mbps);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startTestCase(standin, TestSupport::dataDir() + "/assets"));
        // What an older or damaged file left: read once at the first start of the schedule.
        Setting::instance()->set("speed_schedule", "{\"version\":1,\"rows\":[{\"days\":[9]}]}");
        Setting::instance()->set("download_limit", "50");
        Setting::instance()->save();
    }

    void cleanup() { failOnQmlWarnings(); }

    // The unreadable stored schedule is ignored: the slider rules, and the dialog says so
    // the first time it opens, empty, with its example.
    void unreadableStoredScheduleIsReset()
    {
        SpeedScheduler::instance()->setClock(wednesdayAt(15, 0));
        Window window;
        QVERIFY(window.load());
        QCOMPARE(window.text("speedLabel"), QString(" 50.00 Mbps"));
        QVERIFY(!shown(window, "scheduleMark"));

        openFromMenu(window);
        QVERIFY(shown(window, "scheduleResetNotice"));
        QCOMPARE(window.text("scheduleResetNotice"), QString("The stored schedule could not be read and was reset."));
        QVERIFY(window.text("scheduleHint")
                    .startsWith(QString("e.g. Mon\u2013Fri 10:00\u201323:00 at 20 Mbps; outside the rows the "
                                        "slider's limit applies")));
        QVERIFY(rows(window).isEmpty());
        window.click(window.item("cancelSchedule"));
        QVERIFY(!shown(window, "speedScheduleDialog"));

        openFromMenu(window);
        QVERIFY(!shown(window, "scheduleResetNotice"));
        QTest::keyClick(window.window(), Qt::Key_Escape);
        window.settle();
        QVERIFY(!shown(window, "speedScheduleDialog"));
    }

    // A row added, set and saved is stored, and on a Wednesday afternoon it is in force:
    // the slider, its label and the mark say so, and the engine runs at its limit.
    void addSetAndSave()
    {
        SpeedScheduler::instance()->setClock(wednesdayAt(15, 0));
        Window window;
        QVERIFY(window.load());
        openFromMenu(window);
        QVERIFY(rows(window).isEmpty());
        window.click(window.item("addScheduleRow"));
        QCOMPARE(rows(window).size(), 1);
        // The new row is the hint's example, Mon-Fri 10:00-23:00 at 20 Mbps; the operator
        // takes Friday off and puts it back.
        for (int day = 1; day <= 7; ++day)
            QCOMPARE(findIn(rows(window).first(), QString("dayToggle%1").arg(day))->property("on").toBool(), day <= 5);
        setRow(window, rows(window).first(), {5, 5}, "10:00", "23:00", "20");
        QVERIFY(!shown(window, "scheduleMark"));
        window.click(window.item("saveSchedule"));
        QVERIFY(!shown(window, "speedScheduleDialog"));
        QCOMPARE(storedSchedule(),
                 QByteArray(R"({"rows":[{"days":[1,2,3,4,5],"from":"10:00","mbps":20,"to":"23:00"}],"version":1})"));

        QVERIFY(shown(window, "scheduleMark"));
        QCOMPARE(window.text("speedLabel"), QString(" 20.00 Mbps"));
        QCOMPARE(window.object("speedSlider")->property("value").toInt(), 20);
        QCOMPARE(DownloadManager::instance()->readChunkSizeValue(), 20u * 125000 / 50);
        // The operator's own limit is kept for the hours outside the rows.
        QCOMPARE(storedSetting("download_limit"), QString("50"));

        // Before opening hours the slider's limit rules, without the mark.
        SpeedScheduler::instance()->setClock(wednesdayAt(8, 0));
        window.settle();
        QVERIFY(!shown(window, "scheduleMark"));
        QCOMPARE(window.text("speedLabel"), QString(" 50.00 Mbps"));
        QCOMPARE(DownloadManager::instance()->readChunkSizeValue(), 50u * 125000 / 50);
    }

    // A second row overlapping the first is refused with the message; nothing is stored
    // and the dialog stays open until cancelled.
    void overlapIsRefused()
    {
        SpeedScheduler::instance()->setClock(wednesdayAt(15, 0));
        const QByteArray before = storedSchedule();
        QVERIFY(before.contains("\"from\":\"10:00\""));
        Window window;
        QVERIFY(window.load());
        openFromMenu(window);
        QCOMPARE(rows(window).size(), 1);
        QCOMPARE(findIn(rows(window).first(), "fromField")->property("text").toString(), QString("10:00"));
        window.click(window.item("addScheduleRow"));
        QCOMPARE(rows(window).size(), 2);
        // A new row starts as the example: Mon-Fri.
        setRow(window, rows(window).at(1), {}, "22:00", "23:30", "unlimited");
        QVERIFY(!shown(window, "scheduleError"));
        window.click(window.item("saveSchedule"));
        QVERIFY(shown(window, "speedScheduleDialog"));
        QVERIFY(shown(window, "scheduleError"));
        QCOMPARE(window.text("scheduleError"), QString("Rows 1 and 2 overlap on Monday 22:00\u201323:00"));
        QCOMPARE(storedSchedule(), before);

        // The row that caused it removed, the error goes with it; Save stores the rest.
        window.click(findIn(rows(window).at(1), "removeScheduleRow"));
        QCOMPARE(rows(window).size(), 1);
        QVERIFY(!shown(window, "scheduleError"));
        window.click(window.item("addScheduleRow"));
        QCOMPARE(rows(window).size(), 2);
        setRow(window, rows(window).at(1), {}, "22:00", "23:30", "unlimited");
        window.click(window.item("saveSchedule"));
        QVERIFY(shown(window, "scheduleError"));

        window.click(window.item("cancelSchedule"));
        QVERIFY(!shown(window, "speedScheduleDialog"));
        QCOMPARE(storedSchedule(), before);
    }

    // An unlimited row in force: the slider at its maximum, the label "Unlimited", the
    // engine without a limit. Removing every row gives the slider back its limit.
    void unlimitedRowAndRemoval()
    {
        SpeedScheduler::instance()->setClock(wednesdayAt(15, 0));
        Window window;
        QVERIFY(window.load());
        openFromMenu(window);
        QCOMPARE(rows(window).size(), 1);
        window.click(findIn(rows(window).first(), "unlimitedToggle"));
        window.click(window.item("saveSchedule"));
        QVERIFY(!shown(window, "speedScheduleDialog"));
        QCOMPARE(storedSchedule(),
                 QByteArray(R"({"rows":[{"days":[1,2,3,4,5],"from":"10:00","mbps":null,"to":"23:00"}],"version":1})"));
        QCOMPARE(window.text("speedLabel"), QString("Unlimited"));
        QCOMPARE(window.object("speedSlider")->property("value").toInt(), 200);
        QVERIFY(shown(window, "scheduleMark"));
        QCOMPARE(DownloadManager::instance()->readChunkSizeValue(), DownloadManager::unlimitedReadChunkSize);

        openFromMenu(window);
        window.click(findIn(rows(window).first(), "removeScheduleRow"));
        QVERIFY(rows(window).isEmpty());
        window.click(window.item("saveSchedule"));
        QCOMPARE(storedSchedule(), QByteArray(R"({"rows":[],"version":1})"));
        QVERIFY(!shown(window, "scheduleMark"));
        QCOMPARE(window.text("speedLabel"), QString(" 50.00 Mbps"));
        QCOMPARE(DownloadManager::instance()->readChunkSizeValue(), 50u * 125000 / 50);
    }

    // A limit set with the keyboard inside a row overrides the row until its end, and is
    // stored with that end: a restart before it keeps the operator's limit; after it the
    // schedule rules again and the stored override is gone.
    void keyboardOverrideKeptOverRestart()
    {
        SpeedScheduler::instance()->setClock(wednesdayAt(15, 0));
        QVariantMap row;
        row["days"] = QVariantList{1, 2, 3, 4, 5};
        row["from"] = "10:00";
        row["to"] = "23:00";
        row["mbps"] = 20;
        QCOMPARE(SpeedScheduler::instance()->setRows({row}), QString());
        Window window;
        QVERIFY(window.load());
        QQuickItem *slider = window.item("speedSlider");
        QCOMPARE(slider->property("value").toInt(), 20);
        QVERIFY(shown(window, "scheduleMark"));

        slider->forceActiveFocus();
        QTest::keyClick(window.window(), Qt::Key_Right);
        window.settle();
        QCOMPARE(slider->property("value").toInt(), 21);
        QVERIFY(!shown(window, "scheduleMark"));
        QCOMPARE(DownloadManager::instance()->readChunkSizeValue(), 21u * 125000 / 50);
        const QString rowEnd = QDateTime(QDate(2026, 1, 7), QTime(23, 0), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs);
        QCOMPARE(storedSetting("download_limit"), QString("21"));
        QCOMPARE(storedSetting("download_limit_override_until"), rowEnd);
        QTest::keyClick(window.window(), Qt::Key_PageUp);
        window.settle();
        QCOMPARE(storedSetting("download_limit"), QString("31"));
        QCOMPARE(storedSetting("download_limit_override_until"), rowEnd);

        // Started again an hour later, inside the same row: the operator's limit rules.
        SpeedScheduler restarted(DownloadManager::instance(), wednesdayAt(16, 0));
        QCOMPARE(restarted.limitMbps(), 31);
        QVERIFY(!restarted.isScheduled());

        // Started again the next morning, past the override's end: the row rules, and the
        // stored end is cleared; the operator's limit stays for the hours outside the rows.
        const SpeedScheduler::Clock thursday = [] {
            return QDateTime(QDate(2026, 1, 8), QTime(10, 30), Qt::LocalTime);
        };
        SpeedScheduler nextDay(DownloadManager::instance(), thursday);
        QCOMPARE(nextDay.limitMbps(), 20);
        QVERIFY(nextDay.isScheduled());
        QCOMPARE(storedSetting("download_limit_override_until"), QString());
        QCOMPARE(storedSetting("download_limit"), QString("31"));

        // A new schedule drops an override.
        QTest::keyClick(window.window(), Qt::Key_Left);
        window.settle();
        QCOMPARE(storedSetting("download_limit_override_until"), rowEnd);
        QCOMPARE(SpeedScheduler::instance()->setRows({}), QString());
        QCOMPARE(storedSetting("download_limit_override_until"), QString());
        SpeedScheduler afterNewSchedule(DownloadManager::instance(), wednesdayAt(16, 0));
        QCOMPARE(afterNewSchedule.limitMbps(), 30);
    }
};

TOLVANE_TEST_MAIN(TestWindowSchedule)

#include "tst_window_schedule.moc"
