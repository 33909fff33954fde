// The platform's geolocation (Qt Positioning, here its NMEA plugin over a recorded file) and URL
// launcher, and the awaited answer they are built on.
#include "../support/app_folders.h"
#include "../support/await_task.h"
#include "common/errors.h"
#include "common/pending_answer.h"
#include "platform/geolocation.h"
#include "platform/large_buffer.h"
#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <thread>

using namespace std::chrono;

namespace {

// One RMC sentence with its checksum; `valid` false marks a receiver without a fix.
QByteArray rmc(const QByteArray &time, bool valid, const QByteArray &latitude, const QByteArray &longitude) {
    const QByteArray body =
        "GPRMC," + time + (valid ? ",A," : ",V,") + latitude + ",N," + longitude + ",E,0.0,0.0,160326,,,A";
    char sum = 0;
    for (char c : body)
        sum ^= c;
    return "$" + body + "*" + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// Near Ташкент: 41°17.970' N, 69°14.406' E, one fix a second.
QByteArray track(bool valid) {
    QByteArray text;
    for (int second = 0; second < 30; ++second)
        text += rmc(QByteArray("0900") + QByteArray::number(second).rightJustified(2, '0') + ".00", valid,
                    "4117.970", "06914.406");
    return text;
}

class Handler : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

class PlatformLayersTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    std::unique_ptr<PlatformGeolocation> nmea(bool valid) {
        const QString path = dir.filePath(valid ? u"fix.nmea"_qs : u"nofix.nmea"_qs);
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly)) {
            file.write(track(valid));
            file.close();
        }
        return std::make_unique<PlatformGeolocation>(PlatformGeolocation::nmeaTrack(path));
    }

private Q_SLOTS:
    // A text that grows through the large blocks' sizes, across whole huge pages and back to the
    // heap, keeps every byte: each block is given back with the size it was taken with.
    void largeBlocksKeepTheirBytes() {
        using Text = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;
        Text text;
        std::string expected;
        for (int part = 0; expected.size() < (size_t(9) << 20); ++part) {
            const std::string chunk(size_t(300000 + part * 977), char('a' + part % 26));
            text.append(chunk);
            expected += chunk;
        }
        QVERIFY(std::string_view(text) == expected);
        Text moved = std::move(text);
        moved.resize(100);
        moved.shrink_to_fit();
        QCOMPARE(std::string_view(moved), std::string_view(expected).substr(0, 100));
        const LargeBuffer odd((size_t(2) << 20) + 3);
        odd.data()[odd.capacity() - 1] = 'z';
        QCOMPARE(odd.data()[odd.capacity() - 1], 'z');
    }

    // Records made on threads that then end, let go on another: each keeps its bytes, lies at its
    // alignment, and the blocks go back once the last record in them goes, not before.
    void recordsLiveInBlocksUntilTheLastGoes() {
        struct alignas(64) Record {
            size_t number;
            char filler[440];
        };
        using Held = std::vector<std::shared_ptr<const Record>>;
        const size_t before = recordBlocksHeld();
        const auto makeOnAThread = [](size_t first, size_t count) {
            Held made;
            std::thread([&] {
                for (size_t i = first; i < first + count; ++i) {
                    Record record{i, {}};
                    std::fill(std::begin(record.filler), std::end(record.filler), char(i));
                    made.push_back(std::allocate_shared<const Record>(RecordAllocator<Record>(), record));
                }
            }).join();
            return made;
        };
        Held one = makeOnAThread(0, 10000);
        Held two = makeOnAThread(10000, 10000);
        const auto intact = [](const Held &held, size_t first) {
            for (size_t i = 0; i < held.size(); ++i)
                if (held[i]->number != first + i || uintptr_t(held[i].get()) % 64 != 0 ||
                    std::count(std::begin(held[i]->filler), std::end(held[i]->filler), char(first + i)) !=
                        440)
                    return false;
            return true;
        };
        QVERIFY(intact(one, 0));
        QVERIFY(intact(two, 10000));
#ifndef KESTRUN_LARGE_BUFFER_ON_HEAP
        // 10,000 records of 512 bytes fill three blocks of 2 MB.
        QCOMPARE(recordBlocksHeld(), before + 6);
        std::shared_ptr<const Record> kept = one[5000];
        std::thread([&] { one.clear(); }).join();
        QCOMPARE(recordBlocksHeld(), before + 4);
        two.clear();
        QCOMPARE(recordBlocksHeld(), before + 1);
        QCOMPARE(kept->number, size_t(5000));
        kept.reset();
#else
        one.clear();
        two.clear();
#endif
        QCOMPARE(recordBlocksHeld(), before);
    }

    void answerReachesEveryWaiter() {
        PendingAnswer<int> answer;
        auto early = answer.wait();
        answer.give(7);
        answer.give(8); // the first answer counts
        QCOMPARE(awaitTask(std::move(early)), 7);
        QCOMPARE(awaitTask(answer.wait()), 7); // waiting after the answer

        // Every waiter gets the whole answer, not what an earlier one left of it.
        PendingAnswer<QString> reason;
        auto one = reason.wait();
        auto two = reason.wait();
        reason.give(u"Груз уже уехал"_qs);
        QCOMPARE(awaitTask(std::move(one)), u"Груз уже уехал"_qs);
        QCOMPARE(awaitTask(std::move(two)), u"Груз уже уехал"_qs);
        QCOMPARE(awaitTask(reason.wait()), u"Груз уже уехал"_qs);

        PendingAnswer<int> failing;
        failing.fail(std::make_exception_ptr(TimeoutError(u"late"_qs)));
        QVERIFY_THROWS_EXCEPTION(TimeoutError, awaitTask(failing.wait()));

        // The asker lets go of its copy after answering: the waiter still gets the answer.
        QCoro::Task<int> waiting = [] {
            PendingAnswer<int> asked;
            auto task = asked.wait();
            asked.give(3);
            return task;
        }();
        QCOMPARE(awaitTask(std::move(waiting)), 3);
    }

    void positionFromTheSource() {
        auto location = nmea(true);
        QVERIFY(awaitTask(location->isLocationServiceEnabled()));
        const GeoPosition where = awaitTask(location->currentPosition(seconds(5)));
        QVERIFY2(qAbs(where.latitude - 41.2995) < 0.001, qPrintable(QString::number(where.latitude)));
        QVERIFY2(qAbs(where.longitude - 69.2401) < 0.001, qPrintable(QString::number(where.longitude)));
    }

    void noFixWithinTheLimit() {
        auto location = nmea(false);
        const auto started = steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(KestrunError, awaitTask(location->currentPosition(milliseconds(300))));
        const auto waited = steady_clock::now() - started;
        QVERIFY(waited >= milliseconds(300));
        QVERIFY(waited < seconds(3));
    }

    void noSourceMeansServicesOff() {
        PlatformGeolocation location(PlatformGeolocation::pluginSource(u"no-such-position-plugin"_qs));
        QVERIFY(!awaitTask(location.isLocationServiceEnabled()));
        const auto started = steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(KestrunError, awaitTask(location.currentPosition(seconds(20))));
        QVERIFY(steady_clock::now() - started < seconds(1)); // at once, not after the limit
    }

    void layerGoneDuringARequest() {
        auto location = nmea(false);
        auto request = location->currentPosition(seconds(20));
        QTimer::singleShot(50, [&] { location.reset(); });
        const auto started = steady_clock::now();
        QVERIFY_THROWS_EXCEPTION(StateError, awaitTask(std::move(request)));
        QVERIFY(steady_clock::now() - started < seconds(2));
    }

    // The driver's consent is the permission, kept across runs in a small file of the application
    // folder: a later run (a new layer) finds it granted without asking.
    void consentOutlivesTheRun() {
        QTemporaryDir appData;
        setAppData(appData.path());
        {
            PlatformGeolocation first;
            QCOMPARE(awaitTask(first.checkPermission()), LocationPermission::Denied);
            QCOMPARE(awaitTask(first.requestPermission()), LocationPermission::Granted);
            QCOMPARE(awaitTask(first.checkPermission()), LocationPermission::Granted);
        }
        QCOMPARE(PlatformGeolocation::consentFile(),
                 QDir::toNativeSeparators(appData.filePath(u"KESTRUN Driver/location_consent.json"_qs)));
        QVERIFY(QFile::exists(PlatformGeolocation::consentFile()));
        QVERIFY(!QFile::exists(PlatformGeolocation::consentFile() + u".tmp"_qs));
        PlatformGeolocation later;
        QCOMPARE(awaitTask(later.checkPermission()), LocationPermission::Granted);

        // In another application folder nothing was consented to.
        QTemporaryDir other;
        setAppData(other.path());
        PlatformGeolocation elsewhere;
        QCOMPARE(awaitTask(elsewhere.checkPermission()), LocationPermission::Denied);
        qunsetenv("APPDATA");
    }

    // A consent file that cannot be read or makes no sense is no consent: the driver is asked
    // again, and the answer replaces it.
    void damagedConsentIsNoConsent_data() {
        QTest::addColumn<QByteArray>("content"); // "<folder>": a folder in the file's place
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray(R"({"granted":tr)");
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
        QTest::newRow("an array") << QByteArray("[true]");
        QTest::newRow("refused") << QByteArray(R"({"granted":false})");
        QTest::newRow("true as text") << QByteArray(R"({"granted":"true"})");
        QTest::newRow("true as a number") << QByteArray(R"({"granted":1})");
        QTest::newRow("unreadable") << QByteArray("<folder>");
    }
    void damagedConsentIsNoConsent() {
        QFETCH(QByteArray, content);
        QTemporaryDir appData;
        setAppData(appData.path());
        QVERIFY(QDir().mkpath(appData.filePath(u"KESTRUN Driver"_qs)));
        const QString path = PlatformGeolocation::consentFile();
        if (content == "<folder>") {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        PlatformGeolocation location;
        QCOMPARE(awaitTask(location.checkPermission()), LocationPermission::Denied);
        QCOMPARE(awaitTask(location.requestPermission()), LocationPermission::Granted);
        if (content != "<folder>") {
            PlatformGeolocation later;
            QCOMPARE(awaitTask(later.checkPermission()), LocationPermission::Granted);
        }
        qunsetenv("APPDATA");
    }

    // How the Windows privacy settings read: the device's switch turns location off; this user's
    // and desktop programs' switches decide the permission, and decide nothing while not set.
    void windowsPrivacySettings_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("permission"); // -1: not decided
        const int granted = int(LocationPermission::Granted);
        const int denied = int(LocationPermission::DeniedForever);
        QTest::newRow("all allowed") << u"Allow"_qs << u"Allow"_qs << u"Allow"_qs << true << granted;
        QTest::newRow("device off") << u"Deny"_qs << u"Allow"_qs << u"Allow"_qs << false << granted;
        QTest::newRow("user's apps off") << u"Allow"_qs << u"Deny"_qs << u"Allow"_qs << true << denied;
        QTest::newRow("desktop programs off") << u"Allow"_qs << u"Allow"_qs << u"Deny"_qs << true << denied;
        QTest::newRow("desktop programs not set") << u"Allow"_qs << u"Allow"_qs << QString() << true << -1;
        QTest::newRow("nothing set") << QString() << QString() << QString() << true << -1;
        QTest::newRow("user's not set, desktop off")
            << QString() << QString() << u"Deny"_qs << true << denied;
    }
    void windowsPrivacySettings() {
        QFETCH(QString, device);
        QFETCH(QString, user);
        QFETCH(QString, desktop);
        QFETCH(bool, on);
        QFETCH(int, permission);
        const WindowsLocationSettings settings{device, user, desktop};
        QCOMPARE(windowsLocationOn(settings), on);
        const std::optional<LocationPermission> decided = windowsLocationPermission(settings);
        QCOMPARE(decided ? int(*decided) : -1, permission);
    }

    void urlLauncher() {
        Handler handler;
        QDesktopServices::setUrlHandler(u"kestrun-test"_qs, &handler, "open");
        SystemUrlLauncher launcher;
        QVERIFY(awaitTask(launcher.openUrl(QUrl(u"kestrun-test://cargo/1"_qs))));
        QCOMPARE(handler.opened, (QList<QUrl>{QUrl(u"kestrun-test://cargo/1"_qs)}));
        QVERIFY(!awaitTask(launcher.openUrl(QUrl())));
        QDesktopServices::unsetUrlHandler(u"kestrun-test"_qs);
    }
};

QTEST_MAIN(PlatformLayersTest)
#include "platform_layers_test.moc"
