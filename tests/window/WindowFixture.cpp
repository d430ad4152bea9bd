/*
 * Drives the real QML window in tests. A message handler, chained in front of the previous one,
 * collects QML-related warnings for failOnQmlWarnings. Window loads main.qml, finds items by
 * objectName through walks of the visual item tree, and sends clicks and keys, each followed by a
 * short wait. Boxes are read from their QML dialog objects and checked against a visible
 * QMessageBox widget with the same title when there is one. Answering clicks that widget's button,
 * or calls the dialog's click() from QML. Catalogue helpers forward to SampleCatalogue.
 */
#include "WindowFixture.h"

#include "app/WindowContext.h"
#include "PortalStandin.h"
#include "catalogue/DCP.h"
#include "catalogue/DCPManager.h"
#include "catalogue/Setting.h"
#include "download/DownloadManager.h"
#include "download/SpeedScheduler.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMutex>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "support/TestMain.h"

namespace WindowFixture {

namespace {

// The handler that was installed before ours; every message is passed on to it after collection.
QtMessageHandler g_previous = nullptr;
QStringList g_warnings;
// Guards g_warnings, because Qt may call the handler from any thread.
QMutex g_mutex;

// Classifies by substring after image transfer errors are excluded first, so "qrc:/main.qml: QML
// Image: Error transferring" is not counted.
bool isQmlWarning(const QString &message)
{
    // A cover the server does not deliver is a state of the data, shown as a placeholder.
    if (message.contains("QML Image: Error transferring"))
        return false;
    return message.contains("qrc:/") || message.contains(".qml:") || message.contains("Binding loop")
        || message.contains("TypeError") || message.contains("ReferenceError") || message.contains("is not installed")
        || message.contains("QQmlApplicationEngine failed");
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Debug and info messages are never collected.
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlWarning(message)) {
        QMutexLocker lock(&g_mutex);
        g_warnings.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

// Pre-order depth-first walk over childItems, root included, so matches come parent before child
// and in child order.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

// The first visible QMessageBox among the top-level widgets whose title matches exactly.
QMessageBox *widgetBox(const QString &title)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

}

void QmlWarnings::install()
{
    QtMessageHandler previous = qInstallMessageHandler(handler);
    // If our handler was already installed, qInstallMessageHandler returns it. Keeping it as
    // g_previous would make the handler call itself without end.
    if (previous != handler)
        g_previous = previous;
}

QStringList QmlWarnings::take()
{
    QMutexLocker lock(&g_mutex);
    // Copying and clearing under the lock reports each warning once.
    QStringList out = g_warnings;
    g_warnings.clear();
    return out;
}

bool startTestCase(PortalStandin &standin, const QString &assetRoot)
{
    TestSupport::captureLog();
    QmlWarnings::install();
    if (!standin.start())
        return false;
    standin.setAssetRoot(assetRoot.toStdString());
    Setting::instance()->set("download_paused", "0");
    Setting::instance()->set("download_limit", "200");
    Setting::instance()->save();
    // Called for its side effect: the manager exists before any window loads.
    DownloadManager::instance();
    return true;
}

void failOnQmlWarnings()
{
    const QStringList warnings = QmlWarnings::take();
    // On failure QVERIFY2 returns from this function only; the calling test is marked failed but
    // keeps running.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

UrlCatcher::UrlCatcher()
{
    // URLs with these three schemes opened through QDesktopServices reach open() instead of the
    // desktop; the destructor removes the same three.
    QDesktopServices::setUrlHandler("file", this, "open");
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
}

UrlCatcher::~UrlCatcher()
{
    QDesktopServices::unsetUrlHandler("file");
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
}

Window::Window()
    : m_engine(new QQmlApplicationEngine)
{
}

Window::~Window()
{
    // Closes the window, destroys the engine, then flushes deferred deletes, so objects queued
    // with deleteLater are gone before the next Window is built.
    if (m_window)
        m_window->close();
    m_engine.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool Window::load()
{
    // Exposed before load, so bindings see the context objects when they are first evaluated.
    WindowContext::expose(*m_engine);
    m_engine->load(QUrl("qrc:///main.qml"));
    // Returns false if there is no root object, the root is not a QQuickWindow, it is never
    // exposed, or it is not active within 2000 ms.
    if (m_engine->rootObjects().isEmpty())
        return false;
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    if (!m_window || !QTest::qWaitForWindowExposed(m_window))
        return false;
    m_window->requestActivate();
    if (!QTest::qWaitForWindowActive(m_window, 2000))
        return false;
    settle();
    return true;
}

QList<QQuickItem *> Window::items(const QString &objectName) const
{
    QList<QQuickItem *> out;
    // Only the content item's visual tree is searched; object() also reaches non-visual children.
    collect(m_window->contentItem(), objectName, out);
    return out;
}

QList<QQuickItem *> Window::visibleItems(const QString &objectName) const
{
    QList<QQuickItem *> out;
    for (QQuickItem *item : items(objectName)) {
        if (shown(item))
            out.append(item);
    }
    return out;
}

QList<QQuickItem *> Window::shownTextItems() const
{
    QList<QQuickItem *> out;
    // Breadth-first: children join the back while items are taken from the front. Whitespace-only
    // text counts as blank.
    QList<QQuickItem *> pending{m_window->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        pending.append(item->childItems());
        if (item->inherits("QQuickText") && shown(item)
            && !item->property("text").toString().trimmed().isEmpty())
            out.append(item);
    }
    return out;
}

QQuickItem *Window::item(const QString &objectName) const
{
    const QList<QQuickItem *> found = items(objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QQuickItem *findIn(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> out;
    if (root)
        collect(root, objectName, out);
    return out.isEmpty() ? nullptr : out.first();
}

bool shown(const QQuickItem *item)
{
    if (!item)
        return false;
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        // An opacity of exactly 0 hides; 0.01 still counts as shown.
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    }
    return true;
}

namespace {
QQuickItem *itemAtIndex(QQuickItem *view, int index)
{
    QQuickItem *found = nullptr;
    // If the view has no such method, or no delegate exists at the index, found stays null.
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found), Q_ARG(int, index));
    return found;
}
}

QList<QQuickItem *> viewItems(QQuickItem *view)
{
    QList<QQuickItem *> items;
    if (!view)
        return items;
    // count is the model size, but only delegates created now come back non-null. For example, 16
    // DCPs with 9 cells created give 9 items.
    const int count = view->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        if (QQuickItem *item = itemAtIndex(view, i))
            items.append(item);
    }
    return items;
}

QList<QQuickItem *> Window::gridCells() const
{
    return viewItems(item("grid"));
}

QQuickItem *Window::detailsPage(int index) const
{
    return itemAtIndex(item("detailsList"), index);
}

QObject *Window::object(const QString &objectName) const
{
    // Checks the window, then any QObject descendant, which reaches non-visual dialogs, then the
    // item tree.
    if (m_window->objectName() == objectName)
        return m_window;
    if (QObject *found = m_window->findChild<QObject *>(objectName))
        return found;
    return item(objectName);
}

QString Window::text(const QString &objectName) const
{
    QObject *found = object(objectName);
    // A missing object yields a marker string, so a comparison fails with a readable message.
    return found ? found->property("text").toString() : QString("<no item %1>").arg(objectName);
}

QVariant Window::eval(const QString &expression) const
{
    // Uses the root's QML context, with the window as scope. Errors are only logged, and the value
    // is returned as evaluate gave it.
    QQmlExpression e(qmlContext(m_window), m_window, expression);
    bool undefined = false;
    const QVariant value = e.evaluate(&undefined);
    if (e.hasError())
        qWarning() << "expression failed:" << expression << e.error().toString();
    return value;
}

void Window::click(QQuickItem *target) const
{
    QVERIFY(target);
    // The press lands on whatever item is topmost at that scene point.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle();
}

void Window::typeInto(const QString &objectName, const QString &keys) const
{
    QQuickItem *target = item(objectName);
    QVERIFY(target);
    // Clicks only when focus is missing.
    if (!target->hasActiveFocus())
        click(target);
    for (const QChar c : keys)
        QTest::keyClick(m_window, c.toLatin1());
    settle();
}

void Window::settle(int milliseconds) const
{
    // Processes events for the whole interval.
    QTest::qWait(milliseconds);
}

bool visibleBox(const Window &window, const QString &objectName, Box *box)
{
    QObject *dialog = window.object(objectName);
    // A missing or hidden dialog returns false with box untouched.
    if (!dialog || !dialog->property("visible").toBool())
        return false;
    box->title = dialog->property("title").toString();
    box->text = dialog->property("text").toString();
    box->informativeText = dialog->property("informativeText").toString();
    box->icon = dialog->property("icon").toInt();
    box->buttons = dialog->property("standardButtons").toInt();
    // The box the user sees says the same.
    if (QMessageBox *shown = widgetBox(box->title)) {
        if (shown->text() != box->text || shown->informativeText() != box->informativeText
            || int(shown->icon()) != box->icon || int(shown->standardButtons()) != box->buttons) {
            qWarning() << "the shown box differs from its dialog:" << shown->text() << shown->informativeText();
            return false;
        }
    }
    return true;
}

bool answerBox(const Window &window, const QString &objectName, int button)
{
    Box box;
    if (!visibleBox(window, objectName, &box))
        return false;
    // Prefers the real widget, and returns false if it lacks that button. Otherwise the dialog's
    // QML click runs, for example click(16384) for QMessageBox::Yes.
    if (QMessageBox *shown = widgetBox(box.title)) {
        QAbstractButton *pressed = shown->button(QMessageBox::StandardButton(button));
        if (!pressed)
            return false;
        QTest::mouseClick(pressed, Qt::LeftButton);
    } else {
        QObject *dialog = window.object(objectName);
        QQmlExpression e(qmlContext(dialog), dialog, QString("click(%1)").arg(button));
        e.evaluate();
        if (e.hasError())
            return false;
    }
    window.settle();
    return true;
}

int visibleBoxCount(const Window &window)
{
    int count = 0;
    // Only these three dialog names are counted.
    for (const char *name : {"aboutDialog", "resumeDialog", "reelRemovalDialog"}) {
        QObject *dialog = window.object(name);
        if (dialog && dialog->property("visible").toBool())
            ++count;
    }
    return count;
}

namespace {
// QObject::receivers is protected; a pointer to it, taken from a subclass, may be called
// on any object.
struct ReceiverCount : QObject {
    static int of(const QObject *object, const char *signal) { return (object->*(&ReceiverCount::receivers))(signal); }
};
}

int receivers(const QObject *object, const char *signal)
{
    return ReceiverCount::of(object, signal);
}

}

#include "support/TestMain.h"

namespace WindowFixture {

DCP *addDcp(const QString &title, const QList<SampleReel> &reels, const QString &imageUrl)
{
    // The given title serves as both the stored and the shown title.
    return SampleCatalogue::addDcp(title, title, reels, imageUrl, TestSupport::dataDir() + "/downloads");
}

void addUnsyncedEvent(Reel *reel, int event)
{
    SampleCatalogue::addUnacknowledgedEvent(reel, event);
}

SampleReel slowReel(PortalStandin &standin, quint64 size, quint64 bytesPerSecond)
{
    return SampleCatalogue::slowReel(standin, size, bytesPerSecond);
}

}

namespace WindowFixture {

QQuickItem *cardCell(const Window &window, const QString &title)
{
    for (QQuickItem *cell : window.gridCells()) {
        // Exact, case-sensitive match; the first cell in grid order wins.
        if (findIn(cell, "cardTitle")->property("text").toString() == title)
            return cell;
    }
    return nullptr;
}

void removeDcps(QList<DCP *> &dcps)
{
    // Skips DCPs the catalogue no longer holds, for example ones a test removed itself. The list
    // is cleared either way.
    for (DCP *dcp : qAsConst(dcps))
        if (DCPManager::instance()->getDCP(dcp->uuid()))
            DownloadManager::instance()->removeDownload(dcp);
    dcps.clear();
}

}
