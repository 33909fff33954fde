#include "platform/atomic_file.h"

#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <map>
#include <mutex>
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace atomicfile {
namespace {

class SystemFileSystem final : public FileSystem {
public:
    bool isFolder(const QString &path) override { return QFileInfo(path).isDir(); }

    bool makeFolder(const QString &path) override { return QDir().mkdir(path) || QFileInfo(path).isDir(); }

    void writeSynced(const QString &path, std::string_view bytes) override {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                            file.errorString());
        const bool written =
            file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.flush();
#ifdef Q_OS_WIN
        const bool synced = written && _commit(file.handle()) == 0;
#else
        const bool synced = written && ::fsync(file.handle()) == 0;
#endif
        file.close();
        if (!synced || file.error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("Cannot write ") + path);
    }

    void replace(const QString &from, const QString &to) override {
#ifdef Q_OS_WIN
        // Write-through: the call returns once the new name is on the disk, which on NTFS also
        // carries the folders created before it (one log, flushed in order).
        const QString nativeFrom = QDir::toNativeSeparators(from);
        const QString nativeTo = QDir::toNativeSeparators(to);
        // Whoever holds the old file open without delete sharing (a reader of ours through QFile, a
        // virus scanner, a backup) makes the replace fail until it lets go, which takes moments.
        constexpr int attempts = 100;
        constexpr DWORD pauseMs = 20;
        for (int attempt = 1;; ++attempt) {
            if (MoveFileExW(reinterpret_cast<const wchar_t *>(nativeFrom.utf16()),
                            reinterpret_cast<const wchar_t *>(nativeTo.utf16()),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return;
            const DWORD error = GetLastError();
            // A read-only file or a folder refuses the same way, for good: no waiting for those.
            const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(nativeTo.utf16()));
            const bool refusedForGood = attributes != INVALID_FILE_ATTRIBUTES &&
                                        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
            if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || refusedForGood ||
                attempt == attempts)
                throw FileError(QStringLiteral("Cannot replace ") + to + QStringLiteral(": ") +
                                qt_error_string(int(error)));
            Sleep(pauseMs);
        }
#else
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            throw FileError(QStringLiteral("Cannot replace ") + to + QStringLiteral(": ") +
                            qt_error_string(errno));
#endif
    }

    void syncFolder([[maybe_unused]] const QString &path) override {
#ifndef Q_OS_WIN
        // A rename or a new entry lives in the folder, not in the file: until the folder is flushed
        // it reaches the disk only with the file system's next journal commit, seconds later.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // A folder that may be written but not read cannot be opened to flush it.
            if (errno == EACCES)
                return;
            throw FileError(QStringLiteral("Cannot flush the folder ") + path + QStringLiteral(": ") +
                            qt_error_string(errno));
        }
        int result;
        do
            result = ::fsync(fd);
        while (result != 0 && errno == EINTR);
        const int error = errno;
        ::close(fd);
        // EINVAL: a file system that cannot flush folders; its entries are as durable as it makes them.
        if (result != 0 && error != EINVAL)
            throw FileError(QStringLiteral("Cannot flush the folder ") + path + QStringLiteral(": ") +
                            qt_error_string(error));
#endif
    }

    void remove(const QString &path) override {
        QFile::remove(path);
    }
};

// One mutex per path being saved, kept while someone saves or waits.
struct PathLock {
    std::mutex mutex;
    int users = 0; // guarded by registryMutex
};
std::mutex registryMutex;
std::map<QString, PathLock> &registry() {
    static std::map<QString, PathLock> locks;
    return locks;
}

class HeldPath {
public:
    explicit HeldPath(const QString &key) : key_(key) {
        {
            const std::lock_guard guard(registryMutex);
            lock_ = &registry().try_emplace(key_).first->second;
            ++lock_->users;
        }
        lock_->mutex.lock();
    }
    ~HeldPath() {
        lock_->mutex.unlock();
        const std::lock_guard guard(registryMutex);
        if (--lock_->users == 0)
            registry().erase(key_);
    }
    HeldPath(const HeldPath &) = delete;
    HeldPath &operator=(const HeldPath &) = delete;

private:
    QString key_;
    PathLock *lock_;
};

// Creates `folder` and its missing parents, outermost first, each flushed into its parent.
void makeFolders(const QString &folder, const QString &forPath, FileSystem &fileSystem) {
    if (fileSystem.isFolder(folder))
        return;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder)
        makeFolders(parent, forPath, fileSystem);
    if (!fileSystem.makeFolder(folder))
        throw FileError(QStringLiteral("Cannot create the folder of ") + forPath);
    fileSystem.syncFolder(parent);
}

} // namespace

FileSystem &systemFileSystem() {
    static SystemFileSystem fileSystem;
    return fileSystem;
}

} // namespace atomicfile

void writeFileAtomically(const QString &path, std::string_view bytes) {
    writeFileAtomically(path, bytes, atomicfile::systemFileSystem());
}

void writeFileAtomically(const QString &path, std::string_view bytes, atomicfile::FileSystem &fileSystem) {
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString folder = QFileInfo(file).path();
#ifdef Q_OS_WIN
    const atomicfile::HeldPath held(file.toLower()); // one file, however its name is cased
#else
    const atomicfile::HeldPath held(file);
#endif
    atomicfile::makeFolders(folder, path, fileSystem);
    const QString twin = file + QStringLiteral(".tmp");
    try {
        fileSystem.writeSynced(twin, bytes);
        fileSystem.replace(twin, file);
    } catch (...) {
        fileSystem.remove(twin);
        throw;
    }
    fileSystem.syncFolder(folder);
}
