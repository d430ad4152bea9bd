// The window under a French locale, as a French projectionist reads it: the program's
// catalogue installed as at start-up, the real window over a few DCPs, a DCP's page and
// the speed schedule open. No text the window shows is one of its English texts or holds
// one of their words, nothing is cut off, numbers take a decimal comma and days their
// French names; the engine's boxes and the ready time speak French too.

#include "WindowFixture.h"

#include "PortalStandin.h"

#include "app/Translations.h"
#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Reel.h"
#include "download/DownloadManager.h"
#include "download/ReadyEstimate.h"
#include "support/ScriptedUserInteraction.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtTest>

using namespace WindowFixture;

namespace {

const quint64 kMiB = 1024 * 1024;

// The window's own English texts, as it shows them in English.
const QStringList kEnglishTexts = {
    "LOAD FILE", "PAUSE", "RESUME", "LAUNCH TARN", "Search DCPs...", "Search DCPs", "Speed limit: ", "Unlimited",
    "(scheduled)", "START DOWNLOAD", "DELETE", "GO TO FILES", "Download again", "Completed", "Pending", "Downloading",
    "Failed", "Corrupted", "Queued", "Validating", "Paused", "Waiting to retry", "Waiting for Tarn", "Speed Schedule",
    "Add row", "Cancel", "Save", "Remove", "From", "To", "Ready.", "Paused.", "&File", "&Load File",
    "Speed &Schedule\u2026", "Exit", "&About", "Close", "bytes", "kB", "MB", "GB", "Mbps", "Gbps",
    "Please choose a file", "Downloads are paused", "Warning...",
};

// English words and phrases of the window that no French text holds.
const QRegularExpression kEnglishWords(
    "Ready around|Ready in|Speed limit|Download again|GO TO FILES|Search DCPs|LOAD FILE|LAUNCH|Reel|reel|Completed|"
    "Pending|Remaining time|Incomplete|needs you|need you|Waiting|Downloading|Verifying|Unlimited|scheduled|"
    "You are not|Load File|\\bbytes\\b|\\b[kMG]B\\b|\\b[MG]bps\\b|\\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun)\\b|"
    "\\bthe\\b|\\bwill\\b|\\bPlease\\b|\\bWould\\b|\\bwith\\b|\\bRow\\b|e\\.g\\.");

// A text item's name, or its parent's when it has none.
QString whereIs(const QQuickItem *item)
{
    return item->objectName().isEmpty() ? item->parentItem()->objectName() : item->objectName();
}

// Every text the window shows now: texts, a text field's placeholder (drawn as a text of
// its own), and the texts of the menu and of the window's boxes, each with where it is.
struct Shown {
    QString where;
    QString text;
};

QList<Shown> shownTexts(const Window &window)
{
    QList<Shown> texts;
    for (QQuickItem *item : window.shownTextItems())
        texts.append({whereIs(item), item->property("text").toString()});
    texts.append({"title", window.window()->title()});
    for (const char *name : {"fileMenu"})
        texts.append({name, window.object(name)->property("title").toString()});
    for (const char *name : {"menuLoadFile", "menuSpeedSchedule", "menuAutostart", "menuAbout", "menuExit"})
        texts.append({name, window.object(name)->property("text").toString()});
    for (const char *name : {"aboutDialog", "resumeDialog", "reelRemovalDialog"}) {
        for (const char *property : {"title", "text", "informativeText"}) {
            const QString text = window.object(name)->property(property).toString();
            if (!text.isEmpty())
                texts.append({QString("%1.%2").arg(name, property), text});
        }
    }
    texts.append({"packageDialog.title", window.object("packageDialog")->property("title").toString()});
    return texts;
}

// The English left among them, described.
QStringList englishLeft(const QList<Shown> &texts)
{
    QStringList found;
    for (const Shown &shownText : texts) {
        const QString plain = QString(shownText.text).remove(QRegularExpression("<[^>]*>"));
        if (kEnglishTexts.contains(shownText.text.trimmed()) || plain.contains(kEnglishWords))
            found.append(QString("%1: \"%2\"").arg(shownText.where, shownText.text));
    }
    return found;
}

// Every shown text that does not fit where it is: elided (truncated), or wider than its
// item where it neither wraps nor elides, described.
QStringList cutOff(const Window &window)
{
    QStringList found;
    for (QQuickItem *item : window.shownTextItems()) {
        const QString text = item->property("text").toString();
        const QString where = whereIs(item);
        if (item->property("truncated").toBool()) {
            found.append(QString("%1: \"%2\" elided (%3 wide in %4)").arg(where, text).arg(item->implicitWidth()).arg(item->width()));
            continue;
        }
        // A text that wraps, or takes a smaller size to fit, is as wide as what it draws.
        const bool fits = item->property("wrapMode").toInt() != 0 || item->property("fontSizeMode").toInt() != 0;
        const qreal used = fits ? item->property("contentWidth").toReal() : item->implicitWidth();
        if (item->width() > 0 && used > item->width() + 1)
            found.append(QString("%1: \"%2\" %3 wide in %4").arg(where, text).arg(used).arg(item->width()));
    }
    return found;
}

}

class TestWindowFrench : public QObject
{
    Q_OBJECT

    ScriptedUserInteraction *ui = nullptr;
    PortalStandin standin;
    QList<DCP *> made;

    DCP *make(const QString &title, const QList<SampleReel> &reels)
    {
        DCP *dcp = addDcp(title, reels);
        made.append(dcp);
        return dcp;
    }

    QQuickItem *openPage(const Window &window, const QString &title)
    {
        QQuickItem *cell = cardCell(window, title);
        if (!cell)
            return nullptr;
        window.click(findIn(cell, "card"));
        window.settle();
        const int current = window.item("detailsList")->property("currentIndex").toInt();
        QQuickItem *page = window.detailsPage(current);
        return page && page->isVisible() ? page : nullptr;
    }

    QString cardText(const Window &window, const QString &title)
    {
        return findIn(cardCell(window, title), "cardProgress")->property("label").toString();
    }

    // Fails the running test with the English and the cut-off texts it finds.
    void checkFrench(const Window &window)
    {
        const QStringList english = englishLeft(shownTexts(window));
        QVERIFY2(english.isEmpty(), qPrintable("English left:\n" + english.join('\n')));
        const QStringList cut = cutOff(window);
        QVERIFY2(cut.isEmpty(), qPrintable("Cut off:\n" + cut.join('\n')));
    }

private slots:
    void initTestCase()
    {
        // As start-up does it, under a French locale.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QVERIFY(Translations::install(QCoreApplication::instance()));
        ui = new ScriptedUserInteraction();
        QVERIFY(startTestCase(standin, TestSupport::dataDir() + "/assets"));
    }

    void cleanup()
    {
        removeDcps(made);
        failOnQmlWarnings();
    }

    // The lists, the tables and the loader agree: French is there, English is not.
    void catalogueIsFrench()
    {
        QCOMPARE(QCoreApplication::translate("main", "LOAD FILE"), QString("CHARGER UN FICHIER"));
        QCOMPARE(QCoreApplication::translate("globals", "Completed"), QString("Terminé"));
        // Qt's own texts (the buttons of boxes and dialogs) come from the system's catalogue.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Annuler"));
        // Qt's error texts, which the log quotes, stay English.
        QCOMPARE(QCoreApplication::translate("QAbstractSocket", "Connection refused"), QString("Connection refused"));
        // An English or a German locale finds no catalogue of the program's: nothing is added.
        QVERIFY(!Translations::install(QCoreApplication::instance(), QLocale(QLocale::English, QLocale::UnitedStates)));
        QVERIFY(!Translations::install(QCoreApplication::instance(), QLocale(QLocale::German, QLocale::Germany)));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Annuler"));
        QCOMPARE(QCoreApplication::translate("main", "LOAD FILE"), QString("CHARGER UN FICHIER"));
    }

    // The grid, a DCP's page and the speed schedule: French only, nothing cut off.
    void windowIsFrench()
    {
        make("Le Grand Bleu", {reelOf(512 * kMiB, true, true), reelOf(1024 * kMiB + 10 * kMiB, true, true)});
        make("Jour de fête", {reelOf(kMiB, true, true), reelOf(kMiB, false, false), reelOf(kMiB, false, false)});
        make("La Haine", {reelOf(kMiB, true, true), reelOf(kMiB, true, true, true)});
        make("Amélie", {reelOf(kMiB, false, false)});
        Window window;
        QVERIFY(window.load());
        window.settle();

        // The grid: statuses and sizes in French, with a decimal comma.
        QCOMPARE(cardText(window, "Le Grand Bleu"), QString("Terminé 1,51 Go"));
        QCOMPARE(cardText(window, "Jour de fête"), QString("2 bobines à venir"));
        QCOMPARE(cardText(window, "Amélie"), QString("1 bobine à venir"));
        QCOMPARE(cardText(window, "La Haine"), QString("Échec"));
        QCOMPARE(window.item("loadFileButton")->property("label").toString(), QString("CHARGER UN FICHIER"));
        QCOMPARE(window.item("pauseButton")->property("label").toString(), QString("METTRE EN PAUSE"));
        // The status bar's limit with a decimal comma and the French unit.
        QVERIFY2(window.text("speedLabel").contains(QRegularExpression("^ *\\d+,\\d\\d Mbit/s$")),
                 qPrintable(window.text("speedLabel")));
        // The status bar while a DCP downloads: French units, a decimal comma.
        QCOMPARE(window.eval("Global.remainingTimeText(3725 * 6250000, 6250000)").toString(),
                 QString("Temps restant\u00a0:   1 h  2 min  5 s (50,00  Mbit/s)"));
        checkFrench(window);
        if (QTest::currentTestFailed())
            return;

        // A DCP's page with a failed reel: its lines, buttons and sizes.
        QQuickItem *page = openPage(window, "La Haine");
        QVERIFY(page);
        QStringList statuses;
        for (QQuickItem *status : window.visibleItems("reelStatus"))
            if (page->isAncestorOf(status))
                statuses.append(status->property("text").toString());
        QVERIFY2(statuses.contains("Corrompu"), qPrintable(statuses.join(" | ")));
        QQuickItem *again = nullptr;
        for (QQuickItem *item : window.visibleItems("reelAgainButton"))
            if (page->isAncestorOf(item))
                again = item;
        QVERIFY(again);
        QCOMPARE(again->property("text").toString(), QString("Retélécharger"));
        QQuickItem *close = findIn(page, "closeButton");
        QVERIFY(close);
        checkFrench(window);
        if (QTest::currentTestFailed())
            return;
        // The question a reel's removal asks.
        QVERIFY(window.object("reelRemovalDialog")->property("text").toString().startsWith("Vous allez supprimer une bobine."));

        // The completed DCP's page: its files button.
        window.click(close);
        window.settle();
        page = openPage(window, "Le Grand Bleu");
        QVERIFY(page);
        QQuickItem *files = findIn(page, "filesButton");
        QVERIFY(shown(files));
        QCOMPARE(files->property("text").toString(), QString("FICHIERS"));
        checkFrench(window);
        if (QTest::currentTestFailed())
            return;
        window.click(findIn(page, "closeButton"));
        window.settle();

        // The speed schedule, with a row: French day names, French words.
        QVERIFY(QMetaObject::invokeMethod(window.object("menuSpeedSchedule"), "trigger"));
        window.settle();
        QVERIFY(shown(window.item("speedScheduleDialog")));
        window.click(window.item("addScheduleRow"));
        window.settle();
        QVERIFY(!window.visibleItems("scheduleRow").isEmpty());
        QQuickItem *row = window.visibleItems("scheduleRow").first();
        QStringList days;
        for (int d = 1; d <= 7; ++d) {
            QQuickItem *toggle = findIn(row, QString("dayToggle%1").arg(d));
            QVERIFY(toggle);
            days.append(toggle->childItems().first()->property("text").toString());
        }
        QCOMPARE(days, QStringList({"lun.", "mar.", "mer.", "jeu.", "ven.", "sam.", "dim."}));
        checkFrench(window);
        if (QTest::currentTestFailed())
            return;
        // A limit the dialog refuses is told in French.
        QQuickItem *limit = findIn(row, "limitField");
        QVERIFY(limit);
        limit->setProperty("text", "0");
        window.click(window.item("saveSchedule"));
        window.settle();
        QCOMPARE(window.text("scheduleError"), QString("La ligne 1 a une limite hors de 1 à 200 Mbit/s"));
        checkFrench(window);
        if (QTest::currentTestFailed())
            return;
        window.click(window.item("cancelSchedule"));
        window.settle();
    }

    // What C++ tells the window and the engine's boxes: in French, with French numbers.
    void boxesAndTimesAreFrench()
    {
        // Thursday 8 January 2026, 14:19:45: to the nearest minute, with the French day.
        const QDateTime now(QDate(2026, 1, 7), QTime(9, 0));
        QCOMPARE(ReadyEstimate::readyText(QDateTime(QDate(2026, 1, 8), QTime(14, 19, 45)), now),
                 QString("Prêt vers jeu. 14:20"));

        DCP *dcp = make("Mon Oncle", {reelOf(kMiB, true, true), reelOf(kMiB, false, false)});
        ui->messages.clear();
        ui->buttonAnswers = {UserInteraction::Cancel};
        DownloadManager::instance()->askToRemoveDownload(dcp);
        QTRY_COMPARE(ui->messages.size(), 1);
        const UserInteraction::Message box = ui->messages.first();
        QCOMPARE(box.title, QString("Retirer le DCP"));
        QCOMPARE(box.text, QString("Mon Oncle\r\n\r\nVous allez retirer un DCP."));
        QVERIFY2(box.informativeText.startsWith("Le DCP est incomplet\u00a0: 1 de ses 2 bobines sont complètes, et "),
                 qPrintable(box.informativeText));
        // Sizes with a decimal comma and French binary units.
        QVERIFY2(box.informativeText.contains(" sur 2,00 Mio sont sur votre disque dur."), qPrintable(box.informativeText));
        QVERIFY(box.informativeText.endsWith("\r\n\r\nVoulez-vous continuer\u00a0?"));
        // Its DCP stays: the answer was Cancel.
        QTest::qWait(50);
        QVERIFY(DCPManager::instance()->getDCP(dcp->uuid()));
    }
};

TOLVANE_TEST_MAIN(TestWindowFrench)
#include "tst_window_french.moc"
