#pragma once

#include <QString>
#include <memory>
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
    // A file written in parts as they come, then flushed to disk. Each call throws FileError.
    class PartFile {
    public:
        virtual ~PartFile() = default;
        virtual void write(std::string_view bytes) = 0;
        // Flushes the file to disk and closes it.
        virtual void sync() = 0;
    };
    // Creates the file empty (over an earlier one) for writing in parts. Throws FileError.
    virtual std::unique_ptr<PartFile> createInParts(const QString &path) = 0;
    // Renames `from` onto `to`, replacing `to`. Throws FileError.
    virtual void replace(const QString &from, const QString &to) = 0;
    // Makes the folder's entries (names added, renamed or removed) reach the disk. Throws FileError.
    virtual void syncFolder(const QString &path) = 0;
    virtual void remove(const QString &path) = 0;
};

FileSystem &systemFileSystem();

// The name by which the saves of one file are told apart, however its path is spelt.
QString savedFileKey(const QString &path);

} // namespace atomicfile

// Writes `bytes` to `path` so that a reader finds the old file or the new one whole: a temporary
// twin (path + ".tmp"), flushed to disk, then renamed over the old file. Once the call returns the
// new file survives a power cut: the folder is flushed after the rename, and each folder created
// for the file is flushed into its parent.
// Saves of one path never overlap within the process: a save asked for while another runs, on any
// thread, waits for it. Throws FileError on failure, leaving no twin behind.
void writeFileAtomically(const QString &path, std::string_view bytes);
void writeFileAtomically(const QString &path, std::string_view bytes, atomicfile::FileSystem &fileSystem);

namespace atomicfile {
class HeldPath;
}

// The same save for bytes that come in parts, as a download's do, so that the writing goes on
// while the rest is awaited: the twin is written part by part (one call at a time, from any
// thread), flush() puts it on the disk, and commit() (flushing first if need be) renames it over
// the file. Until then the old file stays as it was; a writer dropped without commit() removes its
// twin. The path is held from creation to the end, as writeFileAtomically holds it: a save of the
// same path waits for the writer to end, so it must not be asked for where that wait holds up what
// ends the writer (for the feed's copy, the interface thread, whose event loop drives the load).
// Each call throws FileError; after a failure the writer takes no more calls.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString &path, atomicfile::FileSystem &fileSystem = atomicfile::systemFileSystem());
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    void append(std::string_view bytes);
    void flush();
    void commit();

private:
    void requireOpenTwin() const;
    // After a failure: the writer takes no more calls and its twin goes.
    void dropTwin();

    atomicfile::FileSystem &fileSystem_;
    QString file_;
    QString twin_;
    std::unique_ptr<atomicfile::HeldPath> held_;
    std::unique_ptr<atomicfile::FileSystem::PartFile> twinFile_;
    bool ended_ = false;
};
