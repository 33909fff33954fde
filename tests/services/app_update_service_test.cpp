/*
 * Drives AppUpdateService against a local TestService whose one handler answers both the
 * update-metadata request and the installer download, choosing by path. Each test builds the
 * service from options(), which points at that server and a temporary folder. It then awaits
 * check() or install() synchronously through awaitTask and compares the result, the recorded
 * requests, or the text failure() makes from what was thrown. init() empties the request log and
 * the folder before every test, so request counts and file lists start from zero. The nesting rows
 * run on a small stack to show that deep replies end in an error instead of exhausting it.
 */
#include "../support/await_task.h"
#include "../support/small_stack.h"
#include "common/errors.h"
#include "services/app_update_service.h"
#include "test_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono;
using Reply = TestService::Reply;

namespace {
// Lower-case hex SHA-256, the form an offer carries; installStartsTheVerifiedInstaller upper-cases
// it to show the comparison ignores case.
QString hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Turns the outcome of an awaited task into "kind: message" text, or an empty string when it
// finishes without throwing. Handlers are tried in order, so KestrunError and std::exception only
// see what the earlier clauses did not match.
template <class T> QString failure(QCoro::Task<T> &&task) {
    try {
        awaitTask(std::move(task));
        return {};
    } catch (const JsonSyntaxError &) {
        return u"format: not JSON"_qs;
    } catch (const FormatError &error) {
        return u"format: "_qs + error.message();
    } catch (const HttpError &error) {
        return u"http: "_qs + error.message();
    } catch (const TimeoutError &) {
        return u"timeout"_qs;
    } catch (const KestrunError &error) {
        return u"other: "_qs + error.message();
    } catch (const std::exception &error) {
        return u"unexpected: "_qs + QString::fromUtf8(error.what());
    }
}
} // namespace

class AppUpdateServiceTest : public QObject {
    Q_OBJECT
    TestService service;
    // Holds the downloaded installers, their .part files and started-with.txt, and is removed with
    // the test object.
    QTemporaryDir temp;
    // Shell script bytes served as the download body and used for the size and digest in offer();
    // filled once in initTestCase.
    QByteArray installer;

    // The four limits are given positionally. The "late head" row's 1500 ms delay ends in a
    // timeout under the metadata set, so at least one of those limits is below 1500 ms. The
    // metadata set ends with 1 << 20 (1,048,576), the download set with 0.
    AppUpdateServiceOptions options(const QString &platform = u"windows"_qs) {
        AppUpdateServiceOptions o;
        // The service adds "/api/v1/app-update" after this base, which is why serve() and the
        // checks expect the doubled "/api/api" path.
        o.baseUrl = service.baseUrl().toString() + u"/api"_qs;
        o.platform = platform;
        o.tempFolder = temp.path();
        o.metadataLimits = {milliseconds(2000), milliseconds(500), milliseconds(300), 1 << 20};
        o.downloadLimits = {milliseconds(2000), milliseconds(500), milliseconds(300), 0};
        return o;
    }
    // An offer that matches the installer exactly, so install() passes verification unless a test
    // then changes sizeBytes or sha256.
    AppUpdateInfo offer(const QString &version = u"1.0.17"_qs) {
        AppUpdateInfo info;
        info.latestVersion = version;
        info.downloadUrl = u"/downloads/setup.exe"_qs;
        info.sha256 = hex(installer);
        info.sizeBytes = installer.size();
        return info;
    }
    // Only the metadata path gets the first reply; every other path, including
    // "/downloads/setup.exe", gets the second. A default Reply serves wherever a test never
    // expects that path.
    void serve(Reply metadata, Reply download = {}) {
        service.setHandler([=](const TestService::Request &r) {
            return r.path == u"/api/api/v1/app-update" ? metadata : download;
        });
    }
    // Names of plain files only, in the order QDir lists them, which the QStringList comparisons
    // depend on.
    QStringList files() const { return QDir(temp.path()).entryList(QDir::Files); }

private Q_SLOTS:
    // The temporary path is baked into the script, so whichever copy is run writes its arguments
    // back into this folder.
    void initTestCase() {
        // A stand-in for the Windows installer: it records the switches it was started with.
        installer =
            QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/started-with.txt'\n").arg(temp.path()).toUtf8();
    }
    // Runs before every test function; without it, earlier installers and recorded requests would
    // leak into the next test's counts and file lists.
    void init() {
        service.clearRequests();
        for (const QString &file : files())
            QFile::remove(temp.filePath(file));
    }

    // The platform "Windows" goes out as "windows", and the query carries the build's version
    // 1.0.16 and build number 17. From the reply, the number 2 becomes the text "2", "ABCD"
    // becomes lower case and 10.7 bytes is cut to 10.
    void checkAsksWithTheBuildsValues() {
        serve(
            {.body =
                 R"({"updateAvailable":true,"platform":"windows","currentVersion":"1.0.16","latestVersion":2,
                          "downloadUrl":"x","sha256":"ABCD","sizeBytes":10.7,"notes":"Исправления",
                          "mandatory":false,"latestBuildNumber":18})"});
        AppUpdateService updates(options(u"Windows"_qs));
        const std::optional<AppUpdateInfo> info = awaitTask(updates.check());
        QCOMPARE(service.requests().size(), 1);
        const auto &request = service.requests().last();
        QCOMPARE(request.path, u"/api/api/v1/app-update"_qs);
        QCOMPARE(request.query, u"platform=windows&currentVersion=1.0.16&currentBuildNumber=17"_qs);
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
        QVERIFY(info);
        QCOMPARE(info->latestVersion, u"2"_qs);
        QCOMPARE(info->sha256, u"abcd"_qs);
        QCOMPARE(info->sizeBytes, 10);
        QCOMPARE(info->notes, u"Исправления"_qs);

        service.clearRequests();
        // On "linux" the check yields no offer without sending any request.
        QVERIFY(!awaitTask(AppUpdateService(options(u"linux"_qs)).check()));
        QVERIFY(service.requests().isEmpty());
    }

    // Only a JSON true in updateAvailable makes an offer; the text "true" and the number 1 count
    // as no update rather than an error. When true, latestVersion and downloadUrl must both be
    // present, non-null and non-empty. Optional fields fail only when present with the wrong JSON
    // type.
    void checkReplies_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("expected"); // "none", "offer" or the failure
        QTest::newRow("false")
            << Reply{.body = R"({"updateAvailable":false,"latestVersion":"2","downloadUrl":"x"})"}
            << u"none"_qs;
        QTest::newRow("absent") << Reply{.body = R"({"latestVersion":"2","downloadUrl":"x"})"} << u"none"_qs;
        QTest::newRow("text true")
            << Reply{.body = R"({"updateAvailable":"true","latestVersion":"2","downloadUrl":"x"})"}
            << u"none"_qs;
        QTest::newRow("number 1")
            << Reply{.body = R"({"updateAvailable":1,"latestVersion":"2","downloadUrl":"x"})"} << u"none"_qs;
        const QString incomplete = u"format: Update metadata is incomplete"_qs;
        QTest::newRow("no download") << Reply{.body = R"({"updateAvailable":true,"latestVersion":"2"})"}
                                     << incomplete;
        QTest::newRow("no latest version")
            << Reply{.body = R"({"updateAvailable":true,"downloadUrl":"x"})"} << incomplete;
        QTest::newRow("neither") << Reply{.body = R"({"updateAvailable":true,"notes":"n"})"} << incomplete;
        QTest::newRow("empty download")
            << Reply{.body = R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":""})"}
            << incomplete;
        QTest::newRow("empty latest version")
            << Reply{.body = R"({"updateAvailable":true,"latestVersion":"","downloadUrl":"x"})"}
            << incomplete;
        QTest::newRow("null latest version")
            << Reply{.body = R"({"updateAvailable":true,"latestVersion":null,"downloadUrl":"x"})"}
            << incomplete;
        QTest::newRow("mandatory text")
            << Reply{.body =
                         R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","mandatory":"yes"})"}
            << u"format: \"mandatory\" is not a boolean"_qs;
        QTest::newRow("mandatory true")
            << Reply{.body =
                         R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","mandatory":true})"}
            << u"offer"_qs;
        QTest::newRow("size text")
            << Reply{.body =
                         R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","sizeBytes":"9"})"}
            << u"format: \"sizeBytes\" is not a number"_qs;
        QTest::newRow("build text")
            << Reply{.body =
                         R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","currentBuildNumber":"17"})"}
            << u"format: \"currentBuildNumber\" is not a number"_qs;
        QTest::newRow("404") << Reply{.status = 404, .body = "{}"} << u"http: Update server returned 404"_qs;
        // A 204 with an empty body is not let through as "no update": the empty body fails JSON
        // parsing.
        QTest::newRow("204 empty") << Reply{.status = 204, .body = ""} << u"format: not JSON"_qs;
        QTest::newRow("array") << Reply{.body = "[]"} << u"format: Update metadata is not a JSON object"_qs;
        QTest::newRow("late head") << Reply{.body = "{}", .delay = milliseconds(1500)} << u"timeout"_qs;
        // 64 levels are the most a reply may nest: the object and 63 arrays in "notes".
        QTest::newRow("notes 64 deep")
            << Reply{.body = R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","notes":)" +
                             nestedArrays(63) + "}"}
            << u"offer"_qs;
        QTest::newRow("notes 65 deep")
            << Reply{.body = R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","notes":)" +
                             nestedArrays(64) + "}"}
            << u"format: JSON nests deeper than 64 levels"_qs;
    }
    // The expected column chooses the assertion: no offer, some offer, or the exact failure text.
    void checkReplies() {
        QFETCH(Reply, reply);
        QFETCH(QString, expected);
        serve(reply);
        AppUpdateService updates(options());
        if (expected == u"none")
            QVERIFY(!awaitTask(updates.check()));
        else if (expected == u"offer")
            QVERIFY(awaitTask(updates.check()));
        else
            QCOMPARE(failure(updates.check()), expected);
    }

    // The check runs at every start: release notes nested 100,000 deep must fail it, not crash the
    // application on a Windows main thread's 1 MB stack.
    void deeplyNestedReplyFailsTheCheck_data() {
        // 100,000 levels is far past the 64-level limit, so the reply must be refused on depth and
        // not walked level by level.
        QTest::addColumn<QByteArray>("body");
        const QByteArray deep = nestedArrays(100000);
        QTest::newRow("notes")
            << R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","notes":)" + deep + "}";
        QTest::newRow("latest version")
            << R"({"updateAvailable":true,"downloadUrl":"x","latestVersion":)" + deep + "}";
        // 100,000 opening {"a": keys around the number 1, closed by 100,000 braces plus the outer
        // one, so objects are counted like arrays.
        QTest::newRow("objects")
            << R"({"updateAvailable":true,"latestVersion":"2","downloadUrl":"x","notes":)" +
                   QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}') + "}";
    }
    // Both the service and its check are created inside the lambda so that parsing runs on the
    // small stack; the outcome is captured by reference and compared after the lambda returns.
    void deeplyNestedReplyFailsTheCheck() {
        QFETCH(QByteArray, body);
        serve({.body = body});
        const AppUpdateServiceOptions o = options();
        QString outcome;
        runOnSmallStack([&] {
            AppUpdateService updates(o);
            outcome = failure(updates.check());
        });
        QCOMPARE(outcome, u"format: JSON nests deeper than 64 levels"_qs);
    }

    // The download address is resolved against the API base as if the base ended in a slash. A
    // relative path stays under "/api", a leading slash replaces the whole path, and
    // "../setup.exe" against "/a/b" gives "/a/setup.exe".
    void downloadAddress() {
        AppUpdateInfo info;
        const auto resolved = [&](const QString &url, const QString &base) {
            info.downloadUrl = url;
            return info.resolvedDownloadUri(base).toString();
        };
        QCOMPARE(resolved(u"https://cdn.example/x/setup.exe"_qs, u"https://api.example/api"_qs),
                 u"https://cdn.example/x/setup.exe"_qs);
        QCOMPARE(resolved(u"files/setup.exe"_qs, u"https://api.example/api"_qs),
                 u"https://api.example/api/files/setup.exe"_qs);
        QCOMPARE(resolved(u"/files/setup.exe"_qs, u"https://api.example/api"_qs),
                 u"https://api.example/files/setup.exe"_qs);
        QCOMPARE(resolved(u"setup.exe"_qs, u"https://api.example"_qs), u"https://api.example/setup.exe"_qs);
        QCOMPARE(resolved(u"../setup.exe"_qs, u"https://api.example/a/b"_qs),
                 u"https://api.example/a/setup.exe"_qs);
        // Read as a browser reads an address: blanks around dropped, a blank inside kept.
        QCOMPARE(resolved(u" https://cdn.example/x/KESTRUN Setup.exe\n"_qs, u"https://api.example"_qs),
                 u"https://cdn.example/x/KESTRUN Setup.exe"_qs);
        QCOMPARE(resolved(u"files/KESTRUN Setup.exe"_qs, u"https://api.example/api"_qs),
                 u"https://api.example/api/files/KESTRUN Setup.exe"_qs);
        // An unclosed IPv6 bracket makes no valid URL, so resolution throws FormatError.
        info.downloadUrl = u"http://[::1"_qs;
        QVERIFY_THROWS_EXCEPTION(FormatError, info.resolvedDownloadUri(u"https://api.example"_qs));

        // In the file name each of "/", ":", "\", "*", "?", "\"", "<", ">", "|" and the control
        // character becomes "_", while dots are kept. The nine characters after "17" give nine
        // underscores, plus one more before "Setup.exe".
        info.latestVersion = u"../1.0/17:\\*?\"<>|\x01"_qs;
        QCOMPARE(info.installerFileName(), u"KESTRUN_Driver_.._1.0_17__________Setup.exe"_qs);
    }

    // Here startInstaller is not overridden, so the downloaded script really is started and writes
    // its switches to started-with.txt. It runs apart from install(), hence QTRY_VERIFY waits for
    // the file to fill.
    void installStartsTheVerifiedInstaller() {
        serve({}, {.body = installer});
        // An installer of the same version is already there: it is replaced.
        QFile old(temp.filePath(u"KESTRUN_Driver_1.0.17_Setup.exe"_qs));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        AppUpdateInfo info = offer();
        info.sha256 = info.sha256.toUpper();
        AppUpdateService updates(options());
        awaitTask(updates.install(info));
        QCOMPARE(service.requests().size(), 1);
        // A download URL with a leading slash resolves to the host root, so the request path has
        // no "/api".
        QCOMPARE(service.requests().last().path, u"/downloads/setup.exe"_qs);
        QTRY_VERIFY(QFileInfo(temp.filePath(u"started-with.txt"_qs)).size() > 0);
        QFile args(temp.filePath(u"started-with.txt"_qs));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(args.readAll(),
                 QByteArray("/VERYSILENT /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS\n"));
        QFile final(temp.filePath(u"KESTRUN_Driver_1.0.17_Setup.exe"_qs));
        QVERIFY(final.open(QIODevice::ReadOnly));
        QCOMPARE(final.readAll(), installer);
        // The download goes to a .part file that is renamed over the old installer, and no .part
        // file may remain afterwards.
        QVERIFY(!files().contains(u"KESTRUN_Driver_1.0.17_Setup.exe.part"_qs));
    }

    // Each row fails verification or transport, and the test then requires an empty folder, .part
    // files included.
    void verificationFailuresLeaveNoPartialFile_data() {
        QTest::addColumn<Reply>("download");
        QTest::addColumn<qint64>("sizeBytes");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("expected");
        const QString good = hex(installer);
        const QString size = u"format: Размер обновления не совпадает"_qs;
        QTest::newRow("size differs")
            << Reply{.body = installer} << qint64(installer.size() + 1) << good << size;
        // A declared size of 0 skips the size check in "digest differs", yet an empty body still
        // fails on size.
        QTest::newRow("empty, no size") << Reply{.body = ""} << qint64(0) << hex("") << size;
        // A 1 MiB body against a declared 100 bytes: the download limit of 0 does not stop it, but
        // the size check does.
        QTest::newRow("runs past the size")
            << Reply{.body = QByteArray(1 << 20, 'x')} << qint64(100) << good << size;
        QTest::newRow("digest differs") << Reply{.body = installer} << qint64(0) << QString(64, u'0')
                                        << u"format: Контрольная сумма обновления не совпадает"_qs;
        // A size of -1 with no digest is still refused, on the checksum.
        QTest::newRow("no digest") << Reply{.body = installer} << qint64(-1) << QString()
                                   << u"format: Контрольная сумма обновления не совпадает"_qs;
        QTest::newRow("404") << Reply{.status = 404, .body = "nope"} << qint64(0) << good
                             << u"http: Update download returned 404"_qs;
    }
    void verificationFailuresLeaveNoPartialFile() {
        QFETCH(Reply, download);
        QFETCH(qint64, sizeBytes);
        QFETCH(QString, sha256);
        QFETCH(QString, expected);
        serve({}, download);
        // The slash in "9/9" goes through the file-name rules, so even an odd version must leave
        // nothing behind.
        AppUpdateInfo info = offer(u"9/9"_qs);
        info.sizeBytes = sizeBytes;
        info.sha256 = sha256;
        AppUpdateService updates(options());
        QCOMPARE(failure(updates.install(info)), expected);
        QCOMPARE(files(), QStringList());
    }

    // The server stops after a few bytes, the transfer times out, and the .part file stays behind.
    void stalledTransferFailsAndKeepsThePartialFile() {
        serve({}, {.body = installer, .stallAfter = 5});
        AppUpdateService updates(options());
        QCOMPARE(failure(updates.install(offer())), u"timeout"_qs);
        QCOMPARE(files(), QStringList{u"KESTRUN_Driver_1.0.17_Setup.exe.part"_qs});
        // The next attempt starts afresh.
        serve({}, {.body = installer});
        AppUpdateServiceOptions quiet = options();
        QStringList started;
        // Overriding startInstaller records the program and its arguments instead of running
        // anything.
        quiet.startInstaller = [&](const QString &program, const QStringList &arguments) {
            started = QStringList{program} + arguments;
        };
        awaitTask(AppUpdateService(quiet).install(offer()));
        QCOMPARE(started.value(0), temp.filePath(u"KESTRUN_Driver_1.0.17_Setup.exe"_qs));
        QCOMPARE(started.mid(1), (QStringList{u"/VERYSILENT"_qs, u"/SUPPRESSMSGBOXES"_qs,
                                              u"/CLOSEAPPLICATIONS"_qs, u"/RESTARTAPPLICATIONS"_qs}));
        // The second attempt replaces the leftover .part file, leaving only the finished
        // installer.
        QCOMPARE(files(), QStringList{u"KESTRUN_Driver_1.0.17_Setup.exe"_qs});
    }

    // On android, install() opens the resolved address through openUrl and reports failure when
    // that returns false; ios is refused outright. No download request is made on either.
    void otherPlatforms() {
        AppUpdateServiceOptions android = options(u"android"_qs);
        QUrl opened;
        android.openUrl = [&](const QUrl &url) {
            opened = url;
            return true;
        };
        awaitTask(AppUpdateService(android).install(offer()));
        QCOMPARE(opened, QUrl(service.baseUrl().toString() + u"/downloads/setup.exe"_qs));
        android.openUrl = [](const QUrl &) { return false; };
        QCOMPARE(failure(AppUpdateService(android).install(offer())),
                 u"other: Не удалось открыть обновление"_qs);
        QCOMPARE(failure(AppUpdateService(options(u"ios"_qs)).install(offer())),
                 u"other: Обновление платформы не поддерживается"_qs);
        QVERIFY(service.requests().isEmpty());
    }
};

// Tests run under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(AppUpdateServiceTest)
#include "app_update_service_test.moc"
