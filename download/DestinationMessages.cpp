/*
 * Builds the three boxes that report destination problems, each with a headline and informative
 * text translated under the DestinationMessages context and a single Ok button.
 */
#include "download/DestinationMessages.h"

#include "base/ByteSize.h"

#include <QCoreApplication>

namespace DestinationMessages {

UserInteraction::Message diskSpace(const QString &drive, const QStringList &titles)
{
    UserInteraction::Message message;
    // A drive found full during a transfer gets the Critical icon, while the operator's start of a
    // DCP still waiting for room gets only a Warning.
    message.icon = UserInteraction::Icon::Critical;
    message.text = QCoreApplication::translate("DestinationMessages", "Not enough disk space");
    // The drive fills %1 and the titles, joined with a comma and a space, fill %2; titles A and B
    // read "waits: A, B". The doubled CR-LF separates the two paragraphs.
    message.informativeText =
        QCoreApplication::translate("DestinationMessages",
                                    "The drive %1 has no room for what is left to download, so the DCPs bound for it wait: %2.\r\n\r\n"
                                    "They go on by themselves once you free up room for them; the other downloads go on meanwhile.")
            .arg(drive, titles.join(", "));
    message.buttons = UserInteraction::Ok;
    return message;
}

UserInteraction::Message stillWithoutRoom(const QString &title, const QString &drive, quint64 needed,
                                          quint64 available)
{
    UserInteraction::Message message;
    message.icon = UserInteraction::Icon::Warning;
    message.text = QCoreApplication::translate("DestinationMessages", "Not enough disk space");
    message.informativeText =
        QCoreApplication::translate("DestinationMessages",
                                    "%1 waits for room on %2: it still needs %3, and %4 is available.\r\n\r\n"
                                    "It goes on by itself once you free up room for it; the other downloads go on meanwhile.")
            .arg(title, drive, ByteSize::withBytes(needed), ByteSize::withBytes(available));
    message.buttons = UserInteraction::Ok;
    return message;
}

UserInteraction::Message writeProblem(const QString &informativeText)
{
    UserInteraction::Message message;
    message.icon = UserInteraction::Icon::Critical;
    message.text = QCoreApplication::translate("DestinationMessages", "Unable to write the download");
    // The caller's reason comes first and the fixed advice to check the drive and resume is
    // appended after a blank line, so callers pass only the reason.
    message.informativeText = informativeText
        + QCoreApplication::translate("DestinationMessages",
                                      "\r\n\r\nPlease check that the drive is connected and writable and hit the resume button once you're ready.");
    message.buttons = UserInteraction::Ok;
    return message;
}

}
