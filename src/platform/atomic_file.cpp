#include "platform/atomic_file.h"

#include "common/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <condition_variable>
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

class SystemPartFile final : public FileSystem::PartFile {
public:
    explicit SystemPartFile(const QString &path) : file_(path) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file_.errorString());
    }

    void write(std::string_view bytes) override {
        if (file_.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            fail();
    }

    void sync() override {
        bool synced = file_.flush();
#ifdef Q_OS_WIN
        synced = synced && _commit(file_.handle()) == 0;
#else
        synced = synced && ::fsync(file_.handle()) == 0;
#endif
        file_.close();
        if (!synced || file_.error() != QFileDevice::NoError)
            fail();
    }

private:
    [[noreturn]] void fail() { throw FileError(QStringLiteral("Cannot write ") + file_.fileName()); }

    QFile file_;
};

class SystemFileSystem final : public FileSystem {
public:
    bool isFolder(const QString &path) override { return QFileInfo(path).isDir(); }

    bool makeFolder(const QString &path) override { return QDir().mkdir(path) || QFileInfo(path).isDir(); }

    void writeSynced(const QString &path, std::string_view bytes) override {
        const std::unique_ptr<PartFile> file = createInParts(path);
        file->write(bytes);
        file->sync();
    }

    std::unique_ptr<PartFile> createInParts(const QString &path) override {
        return std::make_unique<SystemPartFile>(path);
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

// Who holds each path being saved, kept while someone saves or waits. A writer in parts may let
// go of its path on another thread than the one that took it, so this is no thread-bound mutex.
struct PathLock {
    bool held = false;
    int users = 0;
    std::condition_variable released;
};
std::mutex registryMutex;
std::map<QString, PathLock> &registry() {
    static std::map<QString, PathLock> locks;
    return locks;
}

} // namespace

class HeldPath {
public:
    explicit HeldPath(const QString &key) : key_(key) {
        std::unique_lock guard(registryMutex);
        lock_ = &registry().try_emplace(key_).first->second;
        ++lock_->users;
        lock_->released.wait(guard, [this] { return !lock_->held; });
        lock_->held = true;
    }
    ~HeldPath() {
        const std::lock_guard guard(registryMutex);
        lock_->held = false;
        lock_->released.notify_one();
        if (--lock_->users == 0)
            registry().erase(key_);
    }
    HeldPath(const HeldPath &) = delete;
    HeldPath &operator=(const HeldPath &) = delete;

private:
    QString key_;
    PathLock *lock_;
};

namespace {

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

QString atomicfile::savedFileKey(const QString &path) {
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    return file.toLower(); // one file, however its name is cased
#else
    return file;
#endif
}

void writeFileAtomically(const QString &path, std::string_view bytes, atomicfile::FileSystem &fileSystem) {
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString folder = QFileInfo(file).path();
    const atomicfile::HeldPath held(atomicfile::savedFileKey(file));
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

AtomicFileWriter::AtomicFileWriter(const QString &path, atomicfile::FileSystem &fileSystem)
    : fileSystem_(fileSystem), file_(QDir::cleanPath(QFileInfo(path).absoluteFilePath())),
      twin_(file_ + QStringLiteral(".tmp")), held_(std::make_unique<atomicfile::HeldPath>(atomicfile::savedFileKey(file_))) {
    atomicfile::makeFolders(QFileInfo(file_).path(), path, fileSystem_);
    try {
        twinFile_ = fileSystem_.createInParts(twin_);
    } catch (...) {
        fileSystem_.remove(twin_);
        throw;
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!ended_) {
        twinFile_.reset(); // closed first: an open file cannot be removed everywhere
        fileSystem_.remove(twin_);
    }
}

void AtomicFileWriter::append(std::string_view bytes) {
    requireOpenTwin();
    try {
        twinFile_->write(bytes);
    } catch (...) {
        dropTwin();
        throw;
    }
}

void AtomicFileWriter::flush() {
    requireOpenTwin();
    try {
        twinFile_->sync();
        twinFile_.reset();
    } catch (...) {
        dropTwin();
        throw;
    }
}

void AtomicFileWriter::requireOpenTwin() const {
    if (ended_ || !twinFile_)
        throw FileError(QStringLiteral("Cannot write ") + twin_ + QStringLiteral(": already flushed"));
}

void AtomicFileWriter::dropTwin() {
    ended_ = true;
    twinFile_.reset();
    fileSystem_.remove(twin_);
}

void AtomicFileWriter::commit() {
    if (twinFile_)
        flush();
    if (ended_)
        throw FileError(QStringLiteral("Cannot write ") + twin_ + QStringLiteral(": already ended"));
    ended_ = true;
    try {
        fileSystem_.replace(twin_, file_);
    } catch (...) {
        fileSystem_.remove(twin_);
        throw;
    }
    fileSystem_.syncFolder(QFileInfo(file_).path());
}
