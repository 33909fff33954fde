#pragma once

#include <QString>
#include <string_view>

namespace atomicfile {

// The file-system steps of a save. The system's own is used by the application; tests wrap it to
// watch the order of the steps.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual bool isFolder(const QString &path) = 0;
    // Creates one folder whose parent exists. True when the folder is there afterwards, also when
    // someone else made it meanwhile.
    virtual bool makeFolder(const QString &path) = 0;
    // Writes `bytes` over the whole file and flushes it to disk. Throws FileError.
    virtual void writeSynced(const QString &path, std::string_view bytes) = 0;
    // Renames `from` onto `to`, replacing `to`. Throws FileError.
    virtual void replace(const QString &from, const QString &to) = 0;
    // Makes the folder's entries (names added, renamed or removed) reach the disk. Throws FileError.
    virtual void syncFolder(const QString &path) = 0;
    virtual void remove(const QString &path) = 0;
};

FileSystem &systemFileSystem();

} // namespace atomicfile

// Writes `bytes` to `path` so that a reader finds the old file or the new one whole: a temporary
// twin (path + ".tmp"), flushed to disk, then renamed over the old file. Once the call returns the
// new file survives a power cut: the folder is flushed after the rename, and each folder created
// for the file is flushed into its parent.
// Saves of one path never overlap within the process: a save asked for while another runs, on any
// thread, waits for it. Throws FileError on failure, leaving no twin behind.
void writeFileAtomically(const QString &path, std::string_view bytes);
void writeFileAtomically(const QString &path, std::string_view bytes, atomicfile::FileSystem &fileSystem);
