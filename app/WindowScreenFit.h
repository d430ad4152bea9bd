#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QScreen;
class QWindow;

// Keeps the main window on its screen. The window's own minimum and size hold wherever the
// screen's free area (without panels) can take them; on a smaller screen, or one scaled up
// (a HiDPI desktop), the minimum and the size follow that area so that the status bar and
// the speed slider stay on the screen, and the grid scrolls instead. Moved to a larger
// screen, the window gets its own minimum back.
class WindowScreenFit : public QObject
{
    Q_OBJECT
public:
    // The window's minimum and size as they are now are the ones it asks for.
    explicit WindowScreenFit(QWindow *window);

    struct Fit {
        QSize minimum;
        QRect frame; // where the window goes, its frame included
    };
    // The window's minimum and frame on a screen whose free area is `available`; `frame` is
    // where the window is now, `margins` what its frame adds to its contents.
    static Fit fitted(const QSize &wantedMinimum, const QRect &frame, const QSize &margins, const QRect &available);

private:
    void followScreen(QScreen *screen);
    void fit();

    QPointer<QWindow> m_window;
    QSize m_wantedMinimum;
    QMetaObject::Connection m_screenArea;
};
