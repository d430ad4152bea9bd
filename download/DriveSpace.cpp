/*
 * Reports the bytes downloads may still fill on a folder's drive, or -1 when unreadable.
 */
#include "download/DriveSpace.h"

#include "download/FileManager.h"

double DriveSpace::bytesAvailable(const QString &folder) const
{
    const FileManager::DiskSpace space = FileManager::diskSpace(folder);
    return space.readable ? double(space.bytesAvailable) : -1.0;
}
