#pragma once

#include "base/UserInteraction.h"

#include <QStringList>

// The boxes that tell the operator the destination cannot take the download.
namespace DestinationMessages {

// The drive is full; the DCPs bound for it (their titles) wait until it has room.
UserInteraction::Message diskSpace(const QString &drive, const QStringList &titles);
// Any other reason the destination cannot take the download; informativeText says which.
UserInteraction::Message writeProblem(const QString &informativeText);

}
