/*
 * Keeps a QWindow within the free area of its screen. The static fitted is pure arithmetic: from
 * the wanted minimum, the current frame and the frame margins it works out a minimum and a frame
 * rectangle, and fit applies these to the window. The window's minimum is recorded once, at
 * construction, as the wanted one, so a larger screen restores it. followScreen keeps a single
 * connection to the current screen's availableGeometryChanged, so both a change of screen and a
 * change of its free area refit the window.
 */
#include "WindowScreenFit.h"

#include <QDebug>
#include <QScreen>
#include <QWindow>

WindowScreenFit::WindowScreenFit(QWindow *window)
    : QObject(window)
    , m_window(window)
    , m_wantedMinimum(window->minimumSize())
{
    connect(window, &QWindow::screenChanged, this, &WindowScreenFit::followScreen);
    // Fits once for the screen the window starts on, since screenChanged only reports later moves.
    followScreen(window->screen());
}

WindowScreenFit::Fit WindowScreenFit::fitted(const QSize &wantedMinimum, const QRect &frame, const QSize &margins,
                                             const QRect &available)
{
    Fit fit;
    // What the contents may take once the frame (title bar, borders) is on the screen too.
    const QSize room = (available.size() - margins).expandedTo(QSize(1, 1));
    fit.minimum = wantedMinimum.boundedTo(room);
    // For example, frame 1000x800, margins 0x30, minimum 800x600 and available 1280x700 give room
    // 1280x670, contents 1000x670 and an outer frame of 1000x700.
    const QSize contents = (frame.size() - margins).expandedTo(fit.minimum).boundedTo(room);
    const QSize outer = contents + margins;
    // Wholly on the free area: moved in by as little as it takes.
    const int x = qBound(available.left(), frame.left(), qMax(available.left(), available.left() + available.width() - outer.width()));
    const int y = qBound(available.top(), frame.top(), qMax(available.top(), available.top() + available.height() - outer.height()));
    fit.frame = QRect(QPoint(x, y), outer);
    return fit;
}

void WindowScreenFit::followScreen(QScreen *screen)
{
    // Drops the old screen's connection first; otherwise an area change on the previous screen
    // would still refit the window.
    disconnect(m_screenArea);
    if (screen)
        m_screenArea = connect(screen, &QScreen::availableGeometryChanged, this, &WindowScreenFit::fit);
    fit();
}

void WindowScreenFit::fit()
{
    if (!m_window || !m_window->screen())
        return;
    const QMargins margins = m_window->frameMargins();
    const QSize marginSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QRect available = m_window->screen()->availableGeometry();
    const Fit fit = fitted(m_wantedMinimum, m_window->frameGeometry(), marginSize, available);
    if (fit.minimum != m_wantedMinimum)
        qDebug() << "[WindowScreenFit] The screen's free area" << available.size() << "is smaller than the window's minimum"
                 << m_wantedMinimum << "; the window takes" << fit.frame.size();
    m_window->setMinimumSize(fit.minimum);
    const QRect contents = fit.frame.marginsRemoved(margins);
    if (contents.size() != m_window->size())
        m_window->resize(contents.size());
    // Moves the window by its frame corner, because fitted placed the frame, not the contents, and
    // only when the corner differs.
    if (fit.frame.topLeft() != m_window->frameGeometry().topLeft())
        m_window->setFramePosition(fit.frame.topLeft());
}
