// The main window on its screen: its own minimum and size where the screen's free area takes
// them, that area where it does not (a small screen, a HiDPI factor), moved wholly onto it,
// and its own minimum back on a larger screen.
#include "app/WindowScreenFit.h"
#include "support/TestMain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtTest>


class TestWindowScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void fitted_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QSize>("margins");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("fittedFrame");
        QTest::newRow("a full HD screen keeps the window as it is")
            << QRect(100, 50, 1200, 750) << QSize(0, 0) << QRect(0, 0, 1920, 1040) << QSize(1200, 750)
            << QRect(100, 50, 1200, 750);
        // 1920x1080 at a factor of 2 is 960x540, less a 27 pixel panel; the frame's title bar
        // and borders must fit too.
        QTest::newRow("1920x1080 at 2x with a panel and a frame")
            << QRect(0, 0, 1204, 778) << QSize(4, 28) << QRect(0, 0, 960, 513) << QSize(956, 485)
            << QRect(0, 0, 960, 513);
        QTest::newRow("1280x720: only the height is too small")
            << QRect(0, 0, 1200, 750) << QSize(0, 0) << QRect(0, 0, 1280, 720) << QSize(1200, 720)
            << QRect(0, 0, 1200, 720);
        QTest::newRow("past the right and bottom edges: moved in")
            << QRect(1000, 500, 1200, 750) << QSize(0, 0) << QRect(0, 0, 1920, 1080) << QSize(1200, 750)
            << QRect(720, 330, 1200, 750);
        QTest::newRow("a panel at the top and the left")
            << QRect(0, 0, 1200, 750) << QSize(0, 0) << QRect(64, 32, 1216, 688) << QSize(1200, 688)
            << QRect(64, 32, 1200, 688);
        QTest::newRow("on a second screen, already on it")
            << QRect(2000, 100, 1200, 750) << QSize(0, 0) << QRect(1920, 0, 1280, 1024) << QSize(1200, 750)
            << QRect(2000, 100, 1200, 750);
        QTest::newRow("back on a larger screen: the own minimum and at least its size")
            << QRect(0, 0, 960, 540) << QSize(0, 0) << QRect(0, 0, 1920, 1080) << QSize(1200, 750)
            << QRect(0, 0, 1200, 750);
        QTest::newRow("a larger window than the minimum keeps its size where it fits")
            << QRect(10, 10, 1600, 900) << QSize(0, 0) << QRect(0, 0, 1920, 1080) << QSize(1200, 750)
            << QRect(10, 10, 1600, 900);
    }

    void fitted()
    {
        QFETCH(QRect, frame);
        QFETCH(QSize, margins);
        QFETCH(QRect, available);
        QFETCH(QSize, minimum);
        QFETCH(QRect, fittedFrame);
        const WindowScreenFit::Fit fit = WindowScreenFit::fitted(QSize(1200, 750), frame, margins, available);
        QCOMPARE(fit.minimum, minimum);
        QCOMPARE(fit.frame, fittedFrame);
        QVERIFY(available.contains(fit.frame));
    }

    // A real window on a screen smaller than its minimum (the offscreen platform's screen).
    void windowTakesTheSmallerScreen()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        if (available.width() >= 1200 && available.height() >= 750)
            QSKIP("this display's screen takes the whole window");
        QWindow window;
        window.setMinimumSize(QSize(1200, 750));
        window.resize(1200, 750);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        new WindowScreenFit(&window);
        // The frame (the platform's borders) takes its part of the screen too.
        const QMargins frame = window.frameMargins();
        const QSize room = available.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
        QCOMPARE(window.minimumSize(), QSize(1200, 750).boundedTo(room));
        QTRY_VERIFY(available.contains(window.frameGeometry()));
        QCOMPARE(window.size(), QSize(1200, 750).boundedTo(room));
    }
};

TOLVANE_TEST_MAIN(TestWindowScreenFit)
#include "test_window_screen_fit.moc"
