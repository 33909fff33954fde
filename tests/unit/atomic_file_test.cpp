// Saves through the twin: the order of the file-system steps (so that a completed save survives a
// power cut), failures, and saves of one file from two threads at once.
#include "common/errors.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The system's file system, with each step written down (paths relative to `root`) and a hook that
// runs before the step and may delay it or make it fail.
class RecordingFileSystem : public atomicfile::FileSystem {
public:
    explicit RecordingFileSystem(QString root) : root_(std::move(root)) {}

    std::function<void(const QString &step, const QString &path)> before;

    QStringList steps() {
        const std::lock_guard guard(mutex_);
        return steps_;
    }

    bool isFolder(const QString &path) override { return real().isFolder(path); }
    bool makeFolder(const QString &path) override {
        note(u"makeFolder"_qs, path);
        return real().makeFolder(path);
    }
    void writeSynced(const QString &path, std::string_view bytes) override {
        note(u"writeSynced"_qs, path);
        real().writeSynced(path, bytes);
    }
    std::unique_ptr<PartFile> createInParts(const QString &path) override {
        note(u"createInParts"_qs, path);
        return real().createInParts(path);
    }
    void replace(const QString &from, const QString &to) override {
        note(u"replace"_qs, from + u" -> "_qs + QDir(root_).relativeFilePath(to));
        real().replace(from, to);
    }
    void syncFolder(const QString &path) override {
        note(u"syncFolder"_qs, path);
        real().syncFolder(path);
    }
    void remove(const QString &path) override {
        note(u"remove"_qs, path);
        real().remove(path);
    }

private:
    static atomicfile::FileSystem &real() { return atomicfile::systemFileSystem(); }
    void note(const QString &step, const QString &path) {
        const QString relative = QDir(root_).relativeFilePath(path);
        {
            const std::lock_guard guard(mutex_);
            steps_.append(step + u' ' + relative);
        }
        if (before)
            before(step, relative);
    }

    QString root_;
    std::mutex mutex_;
    QStringList steps_;
};

QByteArray read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::string_view view(const QByteArray &bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

} // namespace

class AtomicFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rename is flushed with its folder, and a folder made for the file with its parent, each
    // before the save returns; the twin is on the disk before it replaces the file.
    void stepsOfASave_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("existing"); // folders made beforehand
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("first save in an existing folder")
            << u"app/f.json"_qs << QStringList{u"app"_qs} << false
            << QStringList{u"writeSynced app/f.json.tmp"_qs, u"replace app/f.json.tmp -> app/f.json"_qs,
                           u"syncFolder app"_qs};
        QTest::newRow("replacing an older file")
            << u"app/f.json"_qs << QStringList{u"app"_qs} << true
            << QStringList{u"writeSynced app/f.json.tmp"_qs, u"replace app/f.json.tmp -> app/f.json"_qs,
                           u"syncFolder app"_qs};
        QTest::newRow("two folders made for the file")
            << u"roaming/KESTRUN Driver/f.json"_qs << QStringList{} << false
            << QStringList{u"makeFolder roaming"_qs,
                           u"syncFolder ."_qs,
                           u"makeFolder roaming/KESTRUN Driver"_qs,
                           u"syncFolder roaming"_qs,
                           u"writeSynced roaming/KESTRUN Driver/f.json.tmp"_qs,
                           u"replace roaming/KESTRUN Driver/f.json.tmp -> roaming/KESTRUN Driver/f.json"_qs,
                           u"syncFolder roaming/KESTRUN Driver"_qs};
    }
    void stepsOfASave() {
        QFETCH(QString, file);
        QFETCH(QStringList, existing);
        QFETCH(bool, oldFile);
        QFETCH(QStringList, steps);
        QTemporaryDir dir;
        for (const QString &folder : existing)
            QVERIFY(QDir(dir.path()).mkpath(folder));
        const QString path = dir.filePath(file);
        if (oldFile)
            write(path, "old");
        RecordingFileSystem fileSystem(dir.path());
        writeFileAtomically(path, "{\"new\":true}", fileSystem);
        QCOMPARE(fileSystem.steps(), steps);
        QCOMPARE(read(path), QByteArray("{\"new\":true}"));
        QVERIFY(!QFile::exists(path + u".tmp"_qs));
    }

    // A save that fails throws the file-error kind, keeps the old file and leaves no twin; one
    // whose folder cannot be flushed is not reported as done.
    void failedSaves_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::newRow("twin cannot be written") << u"twin is a folder"_qs << QByteArray("old");
        QTest::newRow("folder cannot be made") << u"a file in the folder's place"_qs << QByteArray();
        QTest::newRow("rename fails") << u"replace"_qs << QByteArray("old");
        QTest::newRow("folder cannot be flushed") << u"syncFolder"_qs << QByteArray("new");
    }
    void failedSaves() {
        QFETCH(QString, failure);
        QFETCH(QByteArray, fileAfter);
        QTemporaryDir dir;
        QString path = dir.filePath(u"f.json"_qs);
        write(path, "old");
        if (failure == u"twin is a folder")
            QVERIFY(QDir().mkpath(path + u".tmp"_qs));
        if (failure == u"a file in the folder's place")
            path = dir.filePath(u"f.json/inner/g.json"_qs);
        RecordingFileSystem fileSystem(dir.path());
        fileSystem.before = [&](const QString &step, const QString &) {
            if (step == failure)
                throw FileError(u"injected"_qs);
        };
        QVERIFY_THROWS_EXCEPTION(FileError, writeFileAtomically(path, "new", fileSystem));
        QCOMPARE(read(path), fileAfter);
        if (failure != u"twin is a folder")
            QVERIFY(!QFile::exists(path + u".tmp"_qs));
    }

    // A save in parts, made on one thread and written and committed on another, as a download's
    // workers do: readers find the old file until the commit, a whole save of the same file waits
    // for the writer to end, and the file is then the parts in order.
    void saveInParts() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"copy/live_cargoes_cache.json"_qs);
        QVERIFY(QDir().mkpath(dir.filePath(u"copy"_qs)));
        write(path, "old");
        RecordingFileSystem fileSystem(dir.path());
        auto writer = std::make_unique<AtomicFileWriter>(path, fileSystem);
        std::atomic<bool> wholeSaved = false;
        std::thread whole([&] {
            writeFileAtomically(path, "whole", fileSystem);
            wholeSaved = true;
        });
        QByteArray beforeCommit, afterCommit;
        bool wholeSavedMeanwhile = true;
        std::thread parts([&] {
            writer->append("{\"a\":");
            writer->append(std::string(3 << 20, '1'));
            writer->flush();
            std::this_thread::sleep_for(100ms);
            beforeCommit = read(path);
            writer->commit();
            afterCommit = read(path);
            wholeSavedMeanwhile = wholeSaved;
            writer.reset();
        });
        parts.join();
        whole.join();
        QCOMPARE(beforeCommit, QByteArray("old"));
        QCOMPARE(afterCommit, "{\"a\":" + QByteArray(3 << 20, '1'));
        QVERIFY(!wholeSavedMeanwhile);
        QCOMPARE(read(path), QByteArray("whole"));
        QCOMPARE(fileSystem.steps().mid(0, 3),
                 (QStringList{u"createInParts copy/live_cargoes_cache.json.tmp"_qs,
                              u"replace copy/live_cargoes_cache.json.tmp -> copy/live_cargoes_cache.json"_qs,
                              u"syncFolder copy"_qs}));
        QVERIFY(!QFile::exists(path + u".tmp"_qs));
    }

    void failedSavesInParts_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("dropped before its commit") << u"dropped"_qs;
        QTest::newRow("twin cannot be made") << u"twin is a folder"_qs;
        QTest::newRow("rename fails") << u"replace"_qs;
#ifdef Q_OS_LINUX
        QTest::newRow("a part cannot be written") << u"disk full"_qs;
#endif
    }
    void failedSavesInParts() {
        QFETCH(QString, failure);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"f.json"_qs);
        write(path, "old");
        if (failure == u"twin is a folder")
            QVERIFY(QDir().mkpath(path + u".tmp"_qs));
        RecordingFileSystem fileSystem(dir.path());
        fileSystem.before = [&](const QString &step, const QString &) {
            if (step == failure)
                throw FileError(u"injected"_qs);
            if (step == u"createInParts" && failure == u"disk full")
                QFile::link(u"/dev/full"_qs, path + u".tmp"_qs);
        };
        if (failure == u"twin is a folder") {
            QVERIFY_THROWS_EXCEPTION(FileError, AtomicFileWriter(path, fileSystem));
        } else {
            AtomicFileWriter writer(path, fileSystem);
            const auto finish = [&] {
                writer.append(std::string(1 << 20, 'n'));
                if (failure != u"dropped")
                    writer.commit();
            };
            if (failure == u"dropped")
                finish();
            else
                QVERIFY_THROWS_EXCEPTION(FileError, finish());
        }
        QCOMPARE(read(path), QByteArray("old"));
        if (failure != u"twin is a folder")
            QVERIFY(!QFileInfo::exists(path + u".tmp"_qs) && !QFileInfo(path + u".tmp"_qs).isSymLink());
    }

    // Two saves of one file started together run one after the other, and every read meanwhile
    // finds the old content or one of the new ones whole. The twin's write is slowed down so that,
    // unserialised, the second save would write the twin the first one is about to rename.
    void savesOfOneFileDoNotOverlap() {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"live_cargoes_cache.json"_qs);
        const QByteArray old(1 << 20, 'o');
        const QByteArray first(1 << 20, 'a');
        const QByteArray second((1 << 20) + 17, 'b');
        write(path, old);

        RecordingFileSystem fileSystem(dir.path());
        std::atomic<int> inside = 0;
        std::atomic<int> mostInside = 0;
        fileSystem.before = [&](const QString &step, const QString &relative) {
            if (step == u"writeSynced") {
                const int now = ++inside;
                mostInside = std::max(mostInside.load(), now);
                std::this_thread::sleep_for(100ms);
            } else if (step == u"syncFolder" && relative == u".") {
                --inside;
            }
        };

        std::atomic<bool> saving = true;
        std::atomic<int> reads = 0;
        QList<int> torn; // sizes of reads that were none of the three contents
        std::atomic<int> unopened = 0;
        std::thread reader([&] {
            while (saving) {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
                    ++unopened;
                    continue;
                }
                const QByteArray now = file.readAll();
#ifdef Q_OS_WIN
                // An open file cannot be replaced, and one reopened at once would never let go.
                file.close();
                std::this_thread::sleep_for(1ms);
#endif
                if (now != old && now != first && now != second)
                    torn.append(int(now.size()));
                ++reads;
            }
        });
        // Both saves start together. Not std::latch: GCC 12's can miss its wake-up where there is
        // no futex (Windows), and the test would hang.
        std::mutex startMutex;
        std::condition_variable allArrived;
        int arrived = 0;
        QString errors[2];
        auto save = [&](int which, const QByteArray &bytes) {
            {
                std::unique_lock lock(startMutex);
                ++arrived;
                allArrived.notify_all();
                allArrived.wait(lock, [&] { return arrived == 2; });
            }
            try {
                writeFileAtomically(path, view(bytes), fileSystem);
            } catch (const FileError &error) {
                errors[which] = error.message();
            }
        };
        std::thread one(save, 0, first);
        std::thread two(save, 1, second);
        one.join();
        two.join();
        saving = false;
        reader.join();

        QCOMPARE(errors[0], QString());
        QCOMPARE(errors[1], QString());
        QCOMPARE(mostInside.load(), 1);
        QCOMPARE(torn, QList<int>());
        QVERIFY(reads > 0);
#ifndef Q_OS_WIN
        // On Windows the name is held for deletion while it moves to the new file, and an open that
        // does not share deletion (QFile's) is refused for that moment: a failed read, not a torn one.
        QCOMPARE(unopened.load(), 0);
#endif
        const QByteArray last = read(path);
        QVERIFY(last == first || last == second);
        QVERIFY(!QFile::exists(path + u".tmp"_qs));
    }

    // Different files do not wait for each other: a long save of the feed's copy does not hold
    // back the profile. Each save's twin write waits until the other one has started its own.
    void savesOfDifferentFilesRunTogether() {
        QTemporaryDir dir;
        RecordingFileSystem fileSystem(dir.path());
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        std::atomic<bool> metTheOther[2] = {false, false};
        fileSystem.before = [&](const QString &step, const QString &relative) {
            if (step != u"writeSynced")
                return;
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            metTheOther[relative.startsWith(u"b")] = changed.wait_for(lock, 5s, [&] { return started == 2; });
        };
        std::thread one([&] { writeFileAtomically(dir.filePath(u"a.json"_qs), "a", fileSystem); });
        std::thread two([&] { writeFileAtomically(dir.filePath(u"b.json"_qs), "b", fileSystem); });
        one.join();
        two.join();
        QVERIFY(metTheOther[0]);
        QVERIFY(metTheOther[1]);
    }
};

QTEST_GUILESS_MAIN(AtomicFileTest)
#include "atomic_file_test.moc"
