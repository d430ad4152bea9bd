#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class DownloadManager;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;

// What closing the main window does. Where the desktop has a system tray the program goes
// on there: the window hides, and the tray's icon tells the progress in its tooltip and
// offers Open, Pause or Resume, and Quit. Without a tray, closing while the engine still
// has work (downloading, waiting to retry, verifying, waiting for Tarn) asks first, and
// keeping the downloads going is the default. Quitting, from here or from the window's
// menu, is the usual clean end.
class DesktopTray : public QObject
{
    Q_OBJECT
public:
    using Availability = std::function<bool()>;

    // availability tells whether the desktop has a system tray now
    // (QSystemTrayIcon::isSystemTrayAvailable when empty).
    explicit DesktopTray(DownloadManager *engine, Availability availability = Availability(),
                         QObject *parent = nullptr);
    ~DesktopTray() override;

    // Watches the window's close requests; shows the tray icon where there is a tray.
    void setWindow(QWindow *window);

    // The tray icon, once the desktop had a tray (null before).
    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }
    QAction *openAction() const { return m_open; }
    QAction *pauseAction() const { return m_pause; }
    QAction *quitAction() const { return m_quit; }

    // The tooltip: the program's name, the share of the current DCP on disk while it
    // downloads, and what the engine does, in the status bar's words.
    QString toolTip() const;
    // Whether the engine still has work that closing the program would stop.
    bool engineBusy();

    static QString questionText() { return tr("Your downloads are not finished."); }
    static QString questionInformativeText()
    {
        return tr("If you quit now, nothing downloads until you start the Tolvane Downloader again. "
                  "Quit anyway?");
    }

public slots:
    // Shows the window again, raised.
    void openWindow();

signals:
    // The operator chose to end the program.
    void quitRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool trayAvailable() const;
    void ensureIcon();
    void followEngine();
    // true when the close may go ahead.
    bool closeRequested();

    DownloadManager *m_engine;
    Availability m_availability;
    QPointer<QWindow> m_window;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_open = nullptr;
    QAction *m_pause = nullptr;
    QAction *m_quit = nullptr;
    bool m_asking = false;
};
