// The Windows side of the platform layer, run on Windows (or under Wine): the application folders
// from APPDATA and TMP, the save's rename with MoveFileExW, the unshared lock of the running copy,
// the machine identifier read by reg.exe and the detached start of the downloaded installer.
#include "common/errors.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/machine_id.h"
#include "platform/process_launcher.h"
#include "platform/single_instance.h"
#include "services/app_update_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotask.h>
#include <chrono>
#include <stdlib.h>
#include <thread>

namespace {

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Sets an environment variable for one scope, in wide characters (the Cyrillic of a user's name
// would not survive the ANSI code page), both for the C runtime and for the system's own calls.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t *name, const QString &value)
        : name_(name), old_(qEnvironmentVariable(QString::fromWCharArray(name).toLatin1().constData())) {
        set(value);
    }
    ~ScopedEnv() { set(old_); }

private:
    void set(const QString &value) { _wputenv_s(name_, reinterpret_cast<const wchar_t *>(value.utf16())); }
    const wchar_t *name_;
    QString old_;
};

} // namespace

class WindowsPlatformTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

private Q_SLOTS:
    void initTestCase() { QVERIFY(temp.isValid()); }

    void applicationFolders_data() {
        QTest::addColumn<QString>("appData");
        QTest::addColumn<QString>("tmp");
        QTest::addColumn<QString>("profileFile");
        QTest::addColumn<QString>("fallbackFile");
        QTest::newRow("APPDATA set") << QStringLiteral("C:\\Users\\Алишер\\AppData\\Roaming")
                                     << QStringLiteral("C:\\Users\\Алишер\\AppData\\Local\\Temp")
                                     << QStringLiteral("C:\\Users\\Алишер\\AppData\\Roaming\\KESTRUN Driver\\driver_profile.json")
                                     << QStringLiteral("C:\\Users\\Алишер\\AppData\\Local\\files\\driver_profile.json");
        QTest::newRow("APPDATA empty: the fallback folder")
            << QString() << QStringLiteral("D:\\tmp\\") << QStringLiteral("D:\\files\\driver_profile.json")
            << QStringLiteral("D:\\files\\driver_profile.json");
    }
    void applicationFolders() {
        QFETCH(QString, appData);
        QFETCH(QString, tmp);
        QFETCH(QString, profileFile);
        QFETCH(QString, fallbackFile);
        // GetTempPath reads TMP first, at every call.
        const ScopedEnv appDataEnv(L"APPDATA", appData);
        const ScopedEnv tmpEnv(L"TMP", tmp);
        QCOMPARE(apppaths::applicationFile(QStringLiteral("driver_profile.json")), profileFile);
        QCOMPARE(apppaths::fallbackFile(QStringLiteral("driver_profile.json")), fallbackFile);
    }

    // The rename replaces the old file; a save the system refuses leaves the old file and no twin.
    void atomicSaveRenamesOverTheOldFile() {
        const QString path = temp.filePath(QStringLiteral("saves/Профиль.json"));
        writeFileAtomically(path, "first");
        writeFileAtomically(QDir::toNativeSeparators(path), "second, longer than the first");
        QCOMPARE(contents(path), QByteArray("second, longer than the first"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));

        // A reader that does not share deletion (as Qt's own QFile opens) holds the name: the save
        // waits for it to let go, and fails, leaving the old file, when it holds on too long.
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            reader.close();
        });
        writeFileAtomically(path, "third");
        closer.join();
        QCOMPARE(contents(path), QByteArray("third"));

        QVERIFY(reader.open(QIODevice::ReadOnly));
        QElapsedTimer waited;
        waited.start();
        QVERIFY_THROWS_EXCEPTION(FileError, writeFileAtomically(path, "fourth"));
        QVERIFY(waited.elapsed() >= 1000);
        reader.close();
        QCOMPARE(contents(path), QByteArray("third"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));

        // A folder in the file's place refuses for good: no waiting.
        const QString folder = temp.filePath(QStringLiteral("saves/folder.json"));
        QVERIFY(QDir().mkpath(folder));
        waited.restart();
        QVERIFY_THROWS_EXCEPTION(FileError, writeFileAtomically(folder, "fifth"));
        QVERIFY(waited.elapsed() < 500);
        QVERIFY(!QFile::exists(folder + QStringLiteral(".tmp")));
    }

    // A read-only file refuses to be replaced, for good: the save fails at once and the file stays.
    void readOnlyFileRefusesAtOnce() {
        const QString readOnly = temp.filePath(QStringLiteral("saves/read-only.json"));
        writeFileAtomically(readOnly, "kept");
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner));
        // Writable again afterwards, so the temporary folder can go.
        const auto writable =
            qScopeGuard([&] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner); });
        QElapsedTimer waited;
        waited.start();
        QVERIFY_THROWS_EXCEPTION(FileError, writeFileAtomically(readOnly, "sixth"));
        QVERIFY(waited.elapsed() < 500);
        QCOMPARE(contents(readOnly), QByteArray("kept"));
    }

    // The first copy's lock file is open without sharing: nobody else opens it while the copy runs,
    // anyone can once it is gone.
    void theLockFileIsNotShared() {
        const QString key = SingleInstance::keyForFolder(temp.filePath(QStringLiteral("lock-folder")));
        const QString lockFile = QDir(QDir::tempPath()).filePath(SingleInstance(key).channelName() + QStringLiteral(".lock"));
        {
            SingleInstance first(key);
            QVERIFY(first.claim(std::chrono::seconds(2)));
            QVERIFY(QFile::exists(lockFile));
            QFile other(lockFile);
            QVERIFY2(!other.open(QIODevice::ReadWrite), "the running copy's lock file opened a second time");
        }
        QFile after(lockFile);
        QVERIFY2(after.open(QIODevice::ReadWrite), qPrintable(after.errorString()));
    }

    void machineIdentifierFromTheRegistry() {
        const QString id = QCoro::waitFor(readMachineId());
        static const QRegularExpression guid(QStringLiteral(
            "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
        QVERIFY2(guid.match(id).hasMatch(), qPrintable(QStringLiteral("MachineGuid read as '%1'").arg(id)));
        QCOMPARE(QCoro::waitFor(readMachineId()), id);
    }

    // The downloaded installer, from a folder with spaces and Cyrillic in its name, gets exactly the
    // application's four switches and runs on its own.
    void installerStartsDetachedWithItsSwitches() {
        const QString folder = temp.filePath(QStringLiteral("Загрузки и обновления"));
        QVERIFY(QDir().mkpath(folder));
        const QString installer = folder + QStringLiteral("/KESTRUN_Driver_1.0.17_Setup.exe");
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/argument_recorder.exe"), installer));
        const QString log = temp.filePath(QStringLiteral("installer-arguments.txt"));
        const ScopedEnv logEnv(L"KESTRUN_ARGUMENT_LOG", QDir::toNativeSeparators(log));
        startDetachedProcess(QDir::toNativeSeparators(installer), AppUpdateService::installerArguments);
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).endsWith("END\n"), 20000);
        const QStringList lines = QString::fromUtf8(contents(log)).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, AppUpdateService::installerArguments + QStringList{QStringLiteral("END")});

        QVERIFY_THROWS_EXCEPTION(ProcessError,
                                 startDetachedProcess(folder + QStringLiteral("/missing.exe"), AppUpdateService::installerArguments));
    }
};

QTEST_GUILESS_MAIN(WindowsPlatformTest)
#include "windows_platform_test.moc"
