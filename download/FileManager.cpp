/*
 * Provides POSIX file helpers for the download engine: sizes and existence checked without
 * following links, guarded opening and creation, appending, hiding, SHA-1 and volume queries. The
 * Beneath class walks a path from a root one folder descriptor at a time, with O_NOFOLLOW below
 * the root. openFile, createFile and entryInTheWay each build one, use it once, and let its
 * destructor close the last folder. openFile first tries the existing regular file and creates a
 * new one only when that answers ENOENT. The hidden attribute and volume details are delegated to
 * Platform, and hashing streams the file through Crypto++ in 4 MiB reads.
 */
#include "download/FileManager.h"

#include "download/FileDoesNotExistException.h"
#include "download/Platform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <cryptopp/sha.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace FileManager {

namespace {

// lstat describes the name itself, so a symbolic link is reported as a link and never as its
// target.
bool entryStatus(const QString &path, struct stat *status)
{
    return ::lstat(QFile::encodeName(path).constData(), status) == 0;
}

}

quint64 fileSize(const QString &path)
{
    // A symbolic link is not the file: whatever it points to, it holds nothing of it.
    struct stat status {};
    return entryStatus(path, &status) && S_ISREG(status.st_mode) ? quint64(status.st_size) : 0;
}

bool fileExists(const QString &path)
{
    // Anything with that name counts, a dangling symbolic link included.
    struct stat status {};
    return entryStatus(path, &status);
}

bool isRegularFile(const QString &path)
{
    struct stat status {};
    return entryStatus(path, &status) && S_ISREG(status.st_mode);
}

bool dirExists(const QString &path)
{
    return QDir(path).exists();
}

bool removeFile(const QString &path)
{
    return QFile::remove(path);
}

bool makePath(const QString &path)
{
    return QDir(path).mkpath(".");
}

// Only a leading dot on the last component is removed, and only one. For example, "/d/.reel.mxf"
// becomes "/d/reel.mxf", and "/d/reel.mxf" comes back unchanged.
QString undottedPath(const QString &path)
{
    const QFileInfo info(path);
    const QString last = info.fileName();
    if (!last.startsWith('.'))
        return path;
    return info.path() + "/" + last.mid(1);
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

namespace {

// O_CLOEXEC is added to every open so these descriptors are not inherited by child processes. An
// open interrupted by a signal (EINTR) is tried again.
int openRetrying(int folder, const char *name, int flags, mode_t mode = 0)
{
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// A path taken from a root down, no symbolic link followed below the root: its folders are
// opened one by one, each refused when it is a link, and the last name is looked at and
// opened in the last folder itself.
class Beneath
{
public:
    // Without a root (or with a path outside it) only the last name is guarded.
    Beneath(const QString &root, const QString &path);
    ~Beneath();
    Beneath(const Beneath &) = delete;
    Beneath &operator=(const Beneath &) = delete;

    // Whether anything has the path's name, a dangling link included; a link or a file
    // in the place of one of its folders counts too (*conflicting names it).
    bool entryExists(QString *conflicting = nullptr);
    // The existing regular file, opened with flags; -1 otherwise.
    int openExisting(int flags);
    // A new file, folders made as needed; -1 when anything has its name already (EEXIST).
    int createNew(int flags, bool hide, bool *hiddenAtCreation);

    QString path() const { return m_path; }
    int error() const { return m_error; }
    QString failedAt() const { return m_failedAt; }

private:
    bool openFolder(bool create);

    QString m_path;
    QString m_root;
    QStringList m_folders;
    QString m_name;
    int m_folder = -1;
    int m_error = 0;
    QString m_failedAt;
};

// The components of path below root, or empty when path does not lie below root.
QStringList componentsBelow(const QString &root, const QString &path)
{
    // Both paths are cleaned first, so "." and ".." parts and doubled slashes cannot take the path
    // outside the root.
    const QString cleanRoot = QDir::cleanPath(root);
    const QString cleanPath = QDir::cleanPath(path);
    const QString prefix = cleanRoot.endsWith('/') ? cleanRoot : cleanRoot + '/';
    // With root "/dcp" and path "/dcp/A/r.mxf", the prefix is "/dcp/" and the result is ["A",
    // "r.mxf"]. The path "/dcpx/r.mxf" does not match, because the prefix ends in a slash. The
    // root itself, or an empty root, gives an empty list.
    if (cleanRoot.isEmpty() || !cleanPath.startsWith(prefix) || cleanPath.size() == prefix.size())
        return QStringList();
    return cleanPath.mid(prefix.size()).split('/');
}

}

// Whichever branch runs, at least one component remains, so takeLast below always has a name to
// take.
Beneath::Beneath(const QString &root, const QString &path)
    : m_path(QDir::cleanPath(path))
{
    QStringList components = componentsBelow(root, path);
    if (components.isEmpty()) {
        // No root given: only the last component is guarded.
        m_root = QFileInfo(m_path).absolutePath();
        components = QStringList{QFileInfo(m_path).fileName()};
    } else {
        m_root = QDir::cleanPath(root);
    }
    m_name = components.takeLast();
    m_folders = components;
}

Beneath::~Beneath()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

// The descriptor is cached: after the first success, later calls reuse m_folder. On failure,
// m_error holds errno and m_failedAt the path reached so far.
bool Beneath::openFolder(bool create)
{
    if (m_folder >= 0)
        return true;
    // The root itself is the operator's choice and may be reached through a link.
    int folder = openRetrying(AT_FDCWD, QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    // The root is made with mkpath only when creating and only when it is missing. Any other error
    // on the root stops the walk.
    if (folder < 0 && create && errno == ENOENT && QDir(m_root).mkpath("."))
        folder = openRetrying(AT_FDCWD, QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) {
        m_error = errno;
        m_failedAt = m_root;
        return false;
    }
    QString reached = m_root;
    for (const QString &component : qAsConst(m_folders)) {
        reached += '/' + component;
        const QByteArray name = QFile::encodeName(component);
        int next = openRetrying(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // EEXIST from mkdirat is accepted, since something took the name in the meantime. The
        // reopen with O_NOFOLLOW still refuses it if it is a link or a file.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(folder, name.constData(), 0777) != 0 && errno != EEXIST) {
                m_error = errno;
                m_failedAt = reached;
                ::close(folder);
                return false;
            }
            next = openRetrying(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        }
        if (next < 0) {
            // A symbolic link where a folder should be answers ELOOP (or ENOTDIR, like a file).
            m_error = errno;
            m_failedAt = reached;
            ::close(folder);
            return false;
        }
        ::close(folder);
        folder = next;
    }
    m_folder = folder;
    return true;
}

// ENOENT on the way answers false. ELOOP or ENOTDIR answers true, naming the folder in the way.
// Any other error, such as EACCES, answers false, but *conflicting has already been set to
// m_failedAt.
bool Beneath::entryExists(QString *conflicting)
{
    if (!openFolder(false)) {
        // A folder on the way that is missing holds nothing; anything else in its place is
        // in the way itself.
        if (m_error == ENOENT)
            return false;
        if (conflicting)
            *conflicting = m_failedAt;
        return m_error == ELOOP || m_error == ENOTDIR;
    }
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a dangling link count as an entry.
    if (::fstatat(m_folder, QFile::encodeName(m_name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (conflicting)
        *conflicting = m_path;
    return true;
}

// A link under the name fails the open because of O_NOFOLLOW. Anything opened that is not a
// regular file is closed and reported as EINVAL. A missing file keeps ENOENT, which openFile reads
// as "create it".
int Beneath::openExisting(int flags)
{
    if (!openFolder(false))
        return -1;
    // O_NONBLOCK: a named pipe planted under the name does not hold the open.
    const int descriptor = openRetrying(m_folder, QFile::encodeName(m_name).constData(), flags | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        m_error = errno;
        m_failedAt = m_path;
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        m_error = EINVAL;
        m_failedAt = m_path;
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

int Beneath::createNew(int flags, bool hide, bool *hiddenAtCreation)
{
    *hiddenAtCreation = false;
    if (!openFolder(true))
        return -1;
    const QByteArray name = QFile::encodeName(m_name);
    // The flags are not passed to createHiddenFileAt, so O_APPEND is set on its descriptor
    // afterwards. If hidden creation fails for any reason but EEXIST, the plain create below is
    // tried instead.
    if (hide) {
        int error = 0;
        const int descriptor = Platform::createHiddenFileAt(m_folder, name, &error);
        if (descriptor >= 0) {
            *hiddenAtCreation = true;
            if (flags & O_APPEND)
                ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_APPEND);
            return descriptor;
        }
        if (error == EEXIST) {
            m_error = error;
            m_failedAt = m_path;
            return -1;
        }
    }
    // O_CREAT with O_EXCL fails with EEXIST when anything, a link included, already has the name;
    // 0666 is then narrowed by the process umask.
    const int descriptor = openRetrying(m_folder, name.constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
        m_error = errno;
        m_failedAt = m_path;
    }
    return descriptor;
}

QFile *openFile(const QString &path, bool create, bool hide)
{
    // An empty root makes componentsBelow return nothing, so only the last name is guarded.
    return openFile(QString(), path, create, hide);
}

QFile *openFile(const QString &root, const QString &path, bool create, bool hide)
{
    Beneath place(root, path);
    bool created = false;
    bool hiddenAtCreation = false;
    int descriptor = place.openExisting(O_RDWR | O_APPEND);
    // Any error except ENOENT stops here, whether a link, a non-regular file or a blocked folder.
    // failedAt tells whether the last name or a folder on the way was at fault.
    if (descriptor < 0 && place.error() != ENOENT) {
        if (place.failedAt() == place.path()) {
            qDebug() << "[FileManager] not opening what is not a regular file (a symbolic link?):" << path;
        } else {
            qDebug() << "[FileManager] cannot create directory: " << QFileInfo(path).absolutePath();
            qDebug() << "[FileManager] not a folder (a symbolic link?):" << place.failedAt();
        }
        return nullptr;
    }
    // ENOENT comes from either a missing file or a missing folder; openFolder(false) made nothing,
    // so createNew's openFolder(true) builds the folders.
    if (descriptor < 0) {
        if (!create) {
            qDebug() << "[FileManager] directory does not exist: " << path;
            return nullptr;
        }
        descriptor = place.createNew(O_RDWR | O_APPEND, hide, &hiddenAtCreation);
        if (descriptor < 0) {
            if (place.failedAt() != place.path())
                qDebug() << "[FileManager] cannot create directory: " << QFileInfo(path).absolutePath();
            else
                qDebug() << "[FileManager] cannot open directory: " << path;
            qDebug() << "[FileManager] open failed:" << systemErrorText(place.error());
            return nullptr;
        }
        created = true;
        if (hiddenAtCreation)
            qDebug() << "[Filemanager] Hiding " << path;
    }
    QFile *file = new QFile();
    // With AutoCloseHandle the QFile owns the descriptor once open succeeds. On failure it does
    // not, so the descriptor is closed here by hand.
    if (!file->open(descriptor, QIODevice::ReadWrite | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        qDebug() << "[FileManager] cannot open directory: " << path;
        qDebug() << "[FileManager] open failed:" << file->errorString();
        ::close(descriptor);
        delete file;
        return nullptr;
    }
    // A new file is hidden from its first moment where the system allows it; otherwise it
    // is hidden right after it is made.
    if (created && hide && !hiddenAtCreation)
        hideFile(path);
    return file;
}

// Created::AlreadyThere is told apart from Created::Failed only by EEXIST from the exclusive
// create. A short write returns Failed, and the file that was made stays behind.
FileManager::Created createFile(const QString &root, const QString &path, const QByteArray &content)
{
    Beneath place(root, path);
    bool hidden = false;
    const int descriptor = place.createNew(O_WRONLY, false, &hidden);
    if (descriptor < 0)
        return place.error() == EEXIST ? Created::AlreadyThere : Created::Failed;
    const qint64 written = writeWhole(descriptor, content);
    ::close(descriptor);
    return written == content.size() ? Created::Written : Created::Failed;
}

QString entryInTheWay(const QString &root, const QString &path)
{
    Beneath place(root, path);
    QString conflicting;
    return place.entryExists(&conflicting) ? conflicting : QString();
}

// mkdir does not follow a link in the last component, so an existing folder, file or link under
// that name makes it fail with EEXIST.
bool createFolder(const QString &path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir(parent).mkpath("."))
        return false;
    // Only a folder made here: not one already there, nor whatever a link points to.
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

// The loop covers short writes: for example, with 10 bytes of which the first write takes 6, the
// next call writes the remaining 4. A write returning 0 is reported as ENOSPC, so the loop cannot
// spin.
qint64 appendToFile(QFile *file, const char *data, qint64 size, int *error)
{
    // Anything QFile still buffers goes first, so the bytes stay in order.
    if (!file->flush()) {
        *error = EIO;
        return 0;
    }
    const int descriptor = file->handle();
    qint64 written = 0;
    while (written < size) {
        const ssize_t count = ::write(descriptor, data + written, size_t(size - written));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            break;
        }
        if (count == 0) {
            *error = ENOSPC;
            break;
        }
        written += count;
    }
    return written;
}

// The attribute is read first, and a file already hidden returns true without writing it again.
bool hideFile(const QString &path)
{
    bool hidden = false;
    int error = 0;
    if (!Platform::readHiddenAttribute(path, &hidden, &error)) {
        qDebug() << "[Filemanager] GetFileAttributes() failed:" << error;
        return false;
    }
    if (hidden)
        return true;
    qDebug() << "[Filemanager] Hiding " << path;
    if (!Platform::writeHiddenAttribute(path, true, &error)) {
        qDebug() << "[Filemanager] SetFileAttributes() failed:" << error;
        return false;
    }
    return true;
}

bool unhideFile(const QString &path)
{
    bool hidden = false;
    int error = 0;
    if (!Platform::readHiddenAttribute(path, &hidden, &error)) {
        qDebug() << "[Filemanager] GetFileAttributes() failed:" << error;
        return false;
    }
    if (!hidden)
        return true;
    const bool written = Platform::writeHiddenAttribute(path, false, &error);
    qDebug() << "[Filemanager] Unhiding " << path;
    if (!written) {
        qDebug() << "[Filemanager] SetFileAttributes() failed:" << error;
        return false;
    }
    return true;
}

// A file whose attribute cannot be read counts as not hidden.
bool isHidden(const QString &path)
{
    bool hidden = false;
    int error = 0;
    return Platform::readHiddenAttribute(path, &hidden, &error) && hidden;
}

QByteArray getFileSHA1(const QString &path)
{
    return getFileSHA1(path, nullptr);
}

QByteArray getFileSHA1(const QString &path, const std::atomic<bool> *cancel)
{
    // fileExists uses lstat, so a dangling link passes this check; openRegularFile then refuses it
    // and the second exception is thrown.
    if (!fileExists(path)) {
        qDebug() << "[FileManager] getFileSHA1 does not exist: " << path;
        throw FileDoesNotExistException("File does not exist for SHA1");
    }
    QFile file;
    const int opened = openRegularFile(path, O_RDONLY);
    if (opened < 0 || !file.open(opened, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (opened >= 0)
            ::close(opened);
        qDebug() << "[FileManager] getFileSHA1 could not open: " << path;
        throw FileDoesNotExistException("Unable to open file for SHA1");
    }
    // One sequential pass with large reads; Crypto++ uses the CPU's SHA instructions.
    const int descriptor = file.handle();
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    CryptoPP::SHA1 sha1;
    std::vector<CryptoPP::byte> buffer(4 * 1024 * 1024);
    for (;;) {
        // Cancellation is checked before each 4 MiB read, so a cancelled hash stops after at most
        // one more read. The empty result is told apart from a real digest, which is always 20
        // bytes.
        if (cancel && cancel->load())
            return QByteArray();
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            qDebug() << "[FileManager] getFileSHA1 could not read: " << path;
            // A read error other than EINTR is reported with the same exception type as a missing
            // file.
            throw FileDoesNotExistException("Unable to open file for SHA1");
        }
        if (count == 0)
            break;
        sha1.Update(buffer.data(), size_t(count));
    }
    // The digest is raw bytes, not hexadecimal text.
    QByteArray digest(CryptoPP::SHA1::DIGESTSIZE, Qt::Uninitialized);
    sha1.Final(reinterpret_cast<CryptoPP::byte *>(digest.data()));
    return digest;
}

DiskSpace diskSpace(const QString &path)
{
    // When the volume cannot be read, readable stays false, both counts stay 0, and error holds
    // the system's text for the failure.
    DiskSpace result;
    Platform::VolumeSpace space;
    int error = 0;
    if (!Platform::volumeSpace(path, &space, &error)) {
        result.error = systemErrorText(error);
        return result;
    }
    result.readable = true;
    result.bytesFree = space.bytesFree;
    result.bytesAvailable = space.bytesAvailable;
    return result;
}

QString systemErrorText(int error)
{
    return qt_error_string(error);
}

bool isFatFileSystem(const QString &path)
{
    return Platform::isFatFileSystemType(Platform::fileSystemType(path));
}

bool isFixedDrive(const QString &rootPath)
{
    return Platform::isFixedDrive(rootPath);
}

QString driveRoot(const QString &path)
{
    return Platform::driveRoot(path);
}

QString volumeRoot(const QString &path)
{
    // The path is walked upward until something exists. For example, with "/media/usb/DCPs/new"
    // and only "/media/usb" present, the volume of "/media/usb" is used. Reaching the file-system
    // root without finding anything returns empty, because there the parent equals the path
    // itself.
    QFileInfo existing(path);
    while (!existing.exists()) {
        const QString parent = existing.absolutePath();
        if (parent == existing.absoluteFilePath())
            return QString();
        existing = QFileInfo(parent);
    }
    const QStorageInfo volume(existing.absoluteFilePath());
    return volume.isValid() ? QDir::toNativeSeparators(volume.rootPath()) : QString();
}

}
