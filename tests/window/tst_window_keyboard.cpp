// The window from the keyboard alone: Tab reaches every control in reading order and
// shows where it is; Return and Space press what has the focus; a card opens its page and
// Escape closes it; Alt+F opens the File menu from the search field; the speed schedule
// keeps Tab inside itself while open and gives the focus back when it closes.

#include "WindowFixture.h"

#include "PortalStandin.h"

#include "catalogue/DCP.h"
#include "catalogue/Reel.h"
#include "catalogue/Setting.h"
#include "support/TestMain.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace WindowFixture;

namespace {

// The control that has the keyboard: the nearest item up from the focus with a name.
QString focusName(const Window &window)
{
    for (QQuickItem *item = window.window()->activeFocusItem(); item; item = item->parentItem()) {
        if (!item->objectName().isEmpty())
            return item->objectName();
    }
    return "<nothing>";
}

QQuickItem *focusedNamed(const Window &window)
{
    for (QQuickItem *item = window.window()->activeFocusItem(); item; item = item->parentItem()) {
        if (!item->objectName().isEmpty())
            return item;
    }
    return nullptr;
}

void press(const Window &window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(window.window(), key, modifiers);
    window.settle();
}

// The names the focus passes through with Tab (or Shift+Tab) until it is back where it
// started, at most limit steps.
QStringList tabRound(const Window &window, bool backwards, int limit = 40)
{
    const QString start = focusName(window);
    QStringList names;
    for (int i = 0; i < limit; ++i) {
        press(window, backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        names.append(focusName(window));
        if (names.last() == start)
            break;
    }
    return names;
}

// Tab until the control with this name has the focus.
bool tabTo(const Window &window, const QString &name)
{
    for (int i = 0; i < 40; ++i) {
        if (focusName(window) == name)
            return true;
        press(window, Qt::Key_Tab);
    }
    return false;
}

QString accessibleName(QQuickItem *item)
{
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString("<none>");
}

bool accessiblyChecked(QQuickItem *item)
{
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible && accessible->state().checked;
}

bool frameShown(QQuickItem *control)
{
    QQuickItem *frame = control ? findIn(control, "focusFrame") : nullptr;
    return frame && frame->isVisible();
}

}

class TestWindowKeyboard : public QObject
{
    Q_OBJECT

    PortalStandin standin;
    QList<DCP *> made;

    void make(const QString &title, const QList<SampleReel> &reels = {completeReel()})
    {
        made.append(addDcp(title, reels));
    }

private slots:
    void initTestCase() { QVERIFY(startTestCase(standin, TestSupport::dataDir() + "/assets")); }

    void cleanup()
    {
        removeDcps(made);
        failOnQmlWarnings();
    }

    // Tab goes round the window as it reads: the left bar, the search, the sort buttons,
    // each card, the slider; Shift+Tab goes back the same way. Each of the program's own
    // controls shows a frame while it has the focus.
    void tabGoesRoundInReadingOrder()
    {
        make("Keys Alpha");
        make("Keys Bravo");
        Window window;
        QVERIFY(window.load());
        QTRY_COMPARE(focusName(window), QString("searchField"));
        const QStringList forwards = {"sortDateButton", "sortNameButton", "card", "card", "speedSlider",
                                      "loadFileButton", "pauseButton", "tarnButton", "searchField"};
        QCOMPARE(tabRound(window, false), forwards);
        QStringList backwards = forwards;
        std::reverse(backwards.begin(), backwards.end() - 1);
        QCOMPARE(tabRound(window, true), backwards);

        for (const char *name : {"sortDateButton", "sortNameButton", "loadFileButton", "pauseButton", "tarnButton"}) {
            QVERIFY2(tabTo(window, name), qPrintable(name));
            QVERIFY2(frameShown(window.item(name)), qPrintable(name));
        }
        // The cards come in the grid's order, each framed in its turn and named for screen
        // readers by its title.
        QVERIFY(tabTo(window, "card"));
        QStringList named;
        for (int i = 0; i < 2; ++i) {
            QQuickItem *card = focusedNamed(window);
            QVERIFY(frameShown(card));
            named.append(accessibleName(card));
            press(window, Qt::Key_Tab);
        }
        QStringList shown;
        for (QQuickItem *cell : window.gridCells())
            shown.append(findIn(cell, "cardTitle")->property("text").toString());
        QCOMPARE(named, shown);
        QCOMPARE(focusName(window), QString("speedSlider"));
        QVERIFY(!frameShown(window.item("sortDateButton")));
    }

    // Return, Enter or Space press the button that has the focus.
    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keysPressTheFocusedButton()
    {
        QFETCH(int, key);
        make("Keys Charlie");
        Window window;
        QVERIFY(window.load());
        QVERIFY(tabTo(window, "pauseButton"));
        press(window, Qt::Key(key));
        QCOMPARE(Setting::instance()->get("download_paused"), QString("1"));
        QCOMPARE(window.item("pauseButton")->property("label").toString(), QString("RESUME"));
        press(window, Qt::Key(key));
        QCOMPARE(Setting::instance()->get("download_paused"), QString("0"));
        QCOMPARE(window.item("pauseButton")->property("label").toString(), QString("PAUSE"));

        QVERIFY(tabTo(window, "sortNameButton"));
        press(window, Qt::Key(key));
        QCOMPARE(window.item("sortNameButton")->state(), QString("active"));
        QCOMPARE(window.item("sortDateButton")->state(), QString("default"));
        QVERIFY(tabTo(window, "sortDateButton"));
        press(window, Qt::Key(key));
        QCOMPARE(window.item("sortDateButton")->state(), QString("active"));

        // A card opens its page with the keyboard on its close button; the same key closes it.
        QVERIFY(tabTo(window, "card"));
        press(window, Qt::Key(key));
        QCOMPARE(window.item("body")->state(), QString("details"));
        QCOMPARE(focusName(window), QString("closeButton"));
        QVERIFY(frameShown(focusedNamed(window)));
        press(window, Qt::Key(key));
        QCOMPARE(window.item("body")->state(), QString("all"));
        QCOMPARE(focusName(window), QString("searchField"));
    }

    // On a page Tab goes through the page's controls and no further than the page and the
    // window's frame; Escape closes the page; a corrupted reel's Download again is pressed
    // with Space.
    void pageByKeys()
    {
        SampleReel good = completeReel();
        SampleReel failed;
        failed.finished = failed.corrupted = true;
        make("Keys Delta", {good, failed});
        Window window;
        QVERIFY(window.load());
        QVERIFY(tabTo(window, "card"));
        press(window, Qt::Key_Space);
        QCOMPARE(window.item("body")->state(), QString("details"));
        const QStringList round = tabRound(window, false);
        QCOMPARE(round.last(), QString("closeButton"));
        for (const char *name : {"deleteButton", "filesButton", "reelRemoveButton",
                                    "reelAgainButton", "speedSlider", "loadFileButton"})
            QVERIFY2(round.contains(name), qPrintable(round.join(", ")));
        for (const char *name : {"searchField", "card", "sortDateButton"})
            QVERIFY2(!round.contains(name), qPrintable(round.join(", ")));
        QCOMPARE(round.count("reelRemoveButton"), 2);

        QVERIFY(tabTo(window, "reelAgainButton"));
        QVERIFY(frameShown(focusedNamed(window)));
        press(window, Qt::Key_Space);
        QTRY_VERIFY(!made.last()->getReels().last()->isCorrupted());

        press(window, Qt::Key_Escape);
        QCOMPARE(window.item("body")->state(), QString("all"));
        QCOMPARE(focusName(window), QString("searchField"));
    }

    // Alt+F opens the File menu from the search field without typing into it.
    void altFOpensTheFileMenu()
    {
        Window window;
        QVERIFY(window.load());
        QTRY_COMPARE(focusName(window), QString("searchField"));
        QObject *menu = window.object("fileMenu");
        QVERIFY(menu);
        QVERIFY(!menu->property("__popupVisible").toBool());
        press(window, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(menu->property("__popupVisible").toBool());
        QCOMPARE(window.text("searchField"), QString());
        press(window, Qt::Key_Escape);
        QTRY_VERIFY(!menu->property("__popupVisible").toBool());
    }

    // The schedule takes Tab for itself while open: days, from, to, limit, unlimited,
    // remove, then Add row, Cancel, Save; Space toggles a day; Escape closes it and the
    // keyboard is back where it was.
    void scheduleByKeys()
    {
        make("Keys Echo");
        Window window;
        QVERIFY(window.load());
        QVERIFY(tabTo(window, "pauseButton"));
        QVERIFY(QMetaObject::invokeMethod(window.object("menuSpeedSchedule"), "trigger"));
        window.settle();
        QVERIFY(tabTo(window, "addScheduleRow"));
        press(window, Qt::Key_Return);
        QCOMPARE(window.visibleItems("scheduleRow").size(), 1);
        QVERIFY(tabTo(window, "dayToggle1"));
        const QStringList round = tabRound(window, false);
        QCOMPARE(round, QStringList({"dayToggle2", "dayToggle3", "dayToggle4", "dayToggle5", "dayToggle6",
                                     "dayToggle7", "fromField", "toField", "limitField", "unlimitedToggle",
                                     "removeScheduleRow", "addScheduleRow", "cancelSchedule", "saveSchedule",
                                     "dayToggle1"}));
        QVERIFY(tabTo(window, "dayToggle6"));
        QQuickItem *saturday = focusedNamed(window);
        QVERIFY(frameShown(saturday));
        QCOMPARE(accessibleName(saturday), QString("Sat"));
        QVERIFY(!saturday->property("on").toBool());
        QVERIFY(!accessiblyChecked(saturday));
        press(window, Qt::Key_Space);
        QVERIFY(saturday->property("on").toBool());
        QVERIFY(accessiblyChecked(saturday));
        QVERIFY(tabTo(window, "unlimitedToggle"));
        QVERIFY(!accessiblyChecked(focusedNamed(window)));
        press(window, Qt::Key_Space);
        QVERIFY(accessiblyChecked(focusedNamed(window)));

        press(window, Qt::Key_Escape);
        QVERIFY(window.visibleItems("speedScheduleDialog").isEmpty());
        QCOMPARE(focusName(window), QString("pauseButton"));
    }
};

TOLVANE_TEST_MAIN(TestWindowKeyboard)
#include "tst_window_keyboard.moc"
