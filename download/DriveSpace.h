#pragma once

#include <QObject>
#include <QString>

// The free space of the drive a DCP goes to, for the window's pages: what an ordinary
// user may still fill there (the blocks reserved for the administrator are not room for
// the downloads). Exposed to the window as `drive_space`; read on the main thread.
class DriveSpace : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Bytes the downloads may still fill on the drive that holds folder (or its nearest
    // existing parent); -1 when the drive cannot be read.
    Q_INVOKABLE double bytesAvailable(const QString &folder) const;
};
