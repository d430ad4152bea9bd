#include "download/FileManager.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What FileManager makes durable: files written out, replaced, cut or removed so that a power
// cut leaves either the old state or the new one.

namespace FileManager {

namespace {

int openForSync(const QString &path, int flags, mode_t mode = 0)
{
    int descriptor = -1;
    do {
        descriptor = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A new or removed name in a folder reaches the disk with the folder itself.
bool syncFolderOf(const QString &path)
{
    const int descriptor = openForSync(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

}

int openRegularFile(const QString &path, int flags)
{
    const int descriptor = openForSync(path, flags | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        errno = EINVAL;
        return -1;
    }
    return descriptor;
}

bool syncDescriptor(int descriptor, int *error)
{
    int result = 0;
    do {
        result = ::fdatasync(descriptor);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && error)
        *error = errno;
    return result == 0;
}

bool syncFile(const QString &path, int *error)
{
    // Any descriptor of the file will do: the system writes out the file's data, whoever
    // wrote it.
    const int descriptor = openRegularFile(path, O_RDONLY);
    if (descriptor < 0) {
        *error = errno;
        return false;
    }
    const bool synced = syncDescriptor(descriptor, error);
    ::close(descriptor);
    return synced;
}

qint64 writeWhole(int descriptor, const QByteArray &content)
{
    qint64 written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(descriptor, content.constData() + written, size_t(content.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    return written;
}

bool writeFileDurably(const QString &path, const QByteArray &content)
{
    const QString temporary = path + ".new";
    // Made anew, readable by its owner only, never through a link left under its name.
    ::unlink(QFile::encodeName(temporary).constData());
    const int descriptor = openForSync(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return false;
    const qint64 written = writeWhole(descriptor, content);
    const bool synced = written == content.size() && syncDescriptor(descriptor, nullptr);
    ::close(descriptor);
    if (!synced || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(QFile::encodeName(temporary).constData());
        return false;
    }
    return syncFolderOf(path);
}

bool removeFileDurably(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return errno == ENOENT;
    return syncFolderOf(path);
}

bool truncateFile(const QString &path, quint64 length)
{
    const int descriptor = openRegularFile(path, O_WRONLY);
    if (descriptor < 0)
        return false;
    const bool cut = ::ftruncate(descriptor, off_t(length)) == 0 && syncDescriptor(descriptor, nullptr);
    ::close(descriptor);
    return cut;
}

}
