#include "app/DesktopTray.h"

#include "base/UserInteraction.h"
#include "catalogue/DCP.h"
#include "download/DownloadManager.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

#include <algorithm>

DesktopTray::DesktopTray(DownloadManager *engine, Availability availability, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_availability(std::move(availability))
{
}

DesktopTray::~DesktopTray()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool DesktopTray::trayAvailable() const
{
    return m_availability ? m_availability() : QSystemTrayIcon::isSystemTrayAvailable();
}

void DesktopTray::setWindow(QWindow *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    // Shown even before a tray is there: the icon docks as soon as one appears (a panel
    // that starts after the program, at the start of a session).
    ensureIcon();
}

void DesktopTray::ensureIcon()
{
    if (m_icon)
        return;
    m_menu = std::make_unique<QMenu>();
    m_open = m_menu->addAction(tr("Open"));
    m_pause = m_menu->addAction(tr("Pause"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(tr("Quit"));
    connect(m_open, &QAction::triggered, this, &DesktopTray::openWindow);
    connect(m_pause, &QAction::triggered, this, [this] {
        if (m_engine->isPaused())
            m_engine->resumeDownloading();
        else
            m_engine->pauseDownloading();
    });
    connect(m_quit, &QAction::triggered, this, [this] {
        qDebug() << "[DesktopTray] Quit from the tray";
        emit quitRequested();
    });

    // The logo on a dark disc: it reads on light and dark panels alike.
    m_icon = std::make_unique<QSystemTrayIcon>(QIcon(":/images/tray_icon.svg"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            openWindow();
    });
    connect(m_engine, &DownloadManager::activityChanged, this, &DesktopTray::followEngine);
    connect(m_engine, &DownloadManager::pausedChanged, this, &DesktopTray::followEngine);
    connect(m_engine, &DownloadManager::currentDcpChanged, this, &DesktopTray::followEngine);
    connect(m_engine, &DownloadManager::downloadProgress, this, &DesktopTray::followEngine);
    followEngine();
    m_icon->show();
}

void DesktopTray::followEngine()
{
    if (!m_icon)
        return;
    const QString tip = toolTip();
    if (m_icon->toolTip() != tip)
        m_icon->setToolTip(tip);
    const QString pause = m_engine->isPaused() ? tr("Resume") : tr("Pause");
    if (m_pause->text() != pause)
        m_pause->setText(pause);
}

QString DesktopTray::toolTip() const
{
    QString tip = tr("Tolvane Downloader");
    // As the window's title has it: while a DCP downloads, how much of it is on disk.
    const auto *dcp = qobject_cast<const DCP *>(m_engine->getCurrentDownloadingDCP());
    const QString activity = m_engine->activity();
    if (dcp && (activity == "downloading" || activity == "retrying")) {
        const quint64 total = dcp->getTotalSize();
        if (total > 0) {
            const quint64 percent = std::min<quint64>(100, 100 * dcp->getDownloadedSize() / total);
            tip += tr(" \u2014 %1%").arg(percent);
        }
    }
    return tip + "\n" + m_engine->activityText();
}

bool DesktopTray::engineBusy()
{
    // As the engine is now, not as it was last told: Tarn's last confirmation, say, may not
    // have been looked at yet. Whatever is not at rest counts as work, a state the engine
    // may add later too.
    m_engine->refreshActivity();
    const QString activity = m_engine->activity();
    return activity != "ready" && activity != "paused" && activity != "set_aside";
}

void DesktopTray::openWindow()
{
    if (!m_window)
        return;
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

bool DesktopTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        if (closeRequested())
            return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool DesktopTray::closeRequested()
{
    // A second request while the question is open changes nothing.
    if (m_asking)
        return false;
    if (trayAvailable()) {
        ensureIcon();
        m_icon->show();
        qDebug() << "[DesktopTray] Window closed; going on in the system tray";
        m_window->hide();
        return false;
    }
    if (engineBusy()) {
        UserInteraction::Message question;
        question.icon = UserInteraction::Icon::Question;
        question.title = tr("Tolvane Downloader");
        question.text = questionText();
        question.informativeText = questionInformativeText();
        question.buttons = UserInteraction::Yes | UserInteraction::No;
        question.defaultButton = UserInteraction::No;
        m_asking = true;
        const UserInteraction::Button answer = UserInteraction::current()->showMessage(question);
        m_asking = false;
        if (answer != UserInteraction::Yes) {
            qDebug() << "[DesktopTray] Window kept open; the downloads go on";
            return false;
        }
    }
    emit quitRequested();
    return true;
}
