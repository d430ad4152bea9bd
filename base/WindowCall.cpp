/*
 * Runs a window call inside try/catch so that no exception leaves it. A std::exception, or any
 * other thrown value, is written to the debug log and shown in a Critical box with an Ok button
 * through the current UserInteraction. guard then returns false instead of true.
 */
#include "base/WindowCall.h"

#include "base/UserInteraction.h"

#include <QCoreApplication>
#include <QDebug>

#include <exception>

namespace {

void report(const char *logLine, const char *failureText, const QString &reason)
{
    qDebug() << logLine << reason;
    UserInteraction::Message message;
    message.icon = UserInteraction::Icon::Critical;
    message.title = QCoreApplication::translate("WindowCall", "Tolvane Downloader");
    message.text = QCoreApplication::translate("WindowCall", failureText);
    // The reason is the error's own text, as the log has it.
    message.informativeText = reason
        + QCoreApplication::translate("WindowCall",
                                      "\r\n\r\nPlease try again. If this keeps happening, restart the Tolvane Downloader "
                                      "and check that the drive holding its database can be written.");
    message.buttons = UserInteraction::Ok;
    UserInteraction::current()->showMessage(message);
}

}

namespace WindowCall {

bool guard(const char *logLine, const char *failureText, const std::function<void()> &call)
{
    try {
        call();
        return true;
    } catch (const std::exception &error) {
        report(logLine, failureText, QString::fromUtf8(error.what()));
    } catch (...) {
        // A thrown value that is not a std::exception carries no text, so the log and the box get
        // a fixed one.
        report(logLine, failureText, QStringLiteral("Unknown error"));
    }
    return false;
}

}
