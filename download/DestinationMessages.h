#pragma once

#include "base/UserInteraction.h"

#include <QStringList>

// The boxes that tell the operator the destination cannot take the download.
namespace DestinationMessages {

// The drive is full; the DCPs bound for it (their titles) wait until it has room.
UserInteraction::Message diskSpace(const QString &drive, const QStringList &titles);
// The operator started a DCP that still waits for room on drive: what it needs and what
// the drive has.
UserInteraction::Message stillWithoutRoom(const QString &title, const QString &drive, quint64 needed,
                                          quint64 available);
// Any other reason the destination cannot take the download; informativeText says which.
UserInteraction::Message writeProblem(const QString &informativeText);

}
