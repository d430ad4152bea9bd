/*
 * Stands in as the installed UserInteraction for tests: each request is recorded, then answered
 * from the front of its queued list or a fallback. showMessage can run a nested event loop for
 * holdMs, so timers and queued work proceed while a box is open, and a box opened from inside
 * raises mostOpenAtOnce.
 */
#include "support/ScriptedUserInteraction.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

ScriptedUserInteraction::ScriptedUserInteraction()
{
    UserInteraction::install(this);
}

ScriptedUserInteraction::~ScriptedUserInteraction()
{
    // Uninstalls only if still current, so destroying an older instance leaves a newer one
    // installed.
    if (UserInteraction::current() == this)
        UserInteraction::install(nullptr);
}

UserInteraction::Button ScriptedUserInteraction::showMessage(const Message &message)
{
    messages.append(message);
    ++m_open;
    mostOpenAtOnce = std::max(mostOpenAtOnce, m_open);
    if (holdMs > 0) {
        QEventLoop loop;
        QTimer::singleShot(holdMs, &loop, &QEventLoop::quit);
        QTimer look;
        if (holdUntil) {
            QObject::connect(&look, &QTimer::timeout, &loop, [&] {
                if (holdUntil())
                    loop.quit();
            });
            look.start(20);
        }
        loop.exec();
    }
    --m_open;
    if (!buttonAnswers.isEmpty())
        return buttonAnswers.takeFirst();
    return message.defaultButton != NoButton ? message.defaultButton : Ok;
}

QString ScriptedUserInteraction::chooseDirectory(const QString &caption, const QString &)
{
    directoryCaptions.append(caption);
    return directoryAnswers.isEmpty() ? QString() : directoryAnswers.takeFirst();
}

bool ScriptedUserInteraction::openUrl(const QUrl &url)
{
    openedUrls.append(url);
    return openUrlResult;
}
