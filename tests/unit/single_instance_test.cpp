// One running copy per application folder: later starts hand over to the first and leave.
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A later start: claims from a thread of its own (its handover blocks) while the test's event loop
// serves the first copy. Answers the claim's result.
std::optional<bool> claimFromAnotherThread(const QString &key) {
    std::atomic<int> result = -1;
    std::thread start([&] {
        SingleInstance later(key);
        result = later.claim(5s) ? 1 : 0;
    });
    const bool finished = QTest::qWaitFor([&] { return result != -1; }, 10000);
    start.join();
    return finished ? std::optional<bool>(result == 1) : std::nullopt;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    int keys = 0;
    // A key no other test uses; the lock and the channel go to a temporary folder of this test.
    QString freshKey() { return SingleInstance::keyForFolder(temp.filePath(QString::number(++keys))); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
    }

    void laterStartsHandOverToTheFirst() {
        const QString key = freshKey();
        SingleInstance first(key);
        QSignalSpy raised(&first, &SingleInstance::activationRequested);
        QVERIFY(first.claim());
        QCOMPARE(claimFromAnotherThread(key), std::optional<bool>(false));
        QTRY_COMPARE(raised.count(), 1);
        QCOMPARE(claimFromAnotherThread(key), std::optional<bool>(false));
        QTRY_COMPARE(raised.count(), 2);
    }

    // A copy that is ending no longer answers but holds its lock a moment longer: a start in that
    // gap becomes the running copy once the lock is free, instead of leaving none running.
    void aStartWhileTheFirstEndsTakesOver() {
        const QString key = freshKey();
        auto first = std::make_unique<SingleInstance>(key);
        QVERIFY(first->claim());
        std::atomic<int> result = -1;
        const auto began = std::chrono::steady_clock::now();
        std::thread later([&] {
            SingleInstance start(key);
            result = start.claim(5s) ? 1 : 0;
        });
        // The first copy's event loop has ended: nothing serves its channel.
        std::this_thread::sleep_for(700ms);
        first.reset();
        later.join();
        QCOMPARE(result.load(), 1);
        QVERIFY(std::chrono::steady_clock::now() - began < 4s);
    }

    void copiesOfOtherFoldersDoNotMeet() {
        SingleInstance one(freshKey());
        SingleInstance two(freshKey());
        QVERIFY(one.claim());
        QVERIFY(two.claim());
    }

    void theLockEndsWithTheFirstCopy() {
        const QString key = freshKey();
        {
            SingleInstance first(key);
            QVERIFY(first.claim());
        }
        SingleInstance next(key);
        QVERIFY(next.claim());
    }

    // A copy killed outright leaves its lock file and its channel behind; the next start still
    // becomes the first copy, and a start after that reaches it.
    void aCrashedCopyDoesNotKeepTheNextOut() {
        const QString key = freshKey();
        QProcess crashed;
        crashed.start(QCoreApplication::applicationFilePath(), {u"--hold"_qs, key});
        QVERIFY(crashed.waitForReadyRead(10000));
        QCOMPARE(crashed.readLine().trimmed(), QByteArray("held"));
        crashed.kill();
        QVERIFY(crashed.waitForFinished(10000));

        SingleInstance next(key);
        QSignalSpy raised(&next, &SingleInstance::activationRequested);
        QVERIFY(next.claim());
        QCOMPARE(claimFromAnotherThread(key), std::optional<bool>(false));
        QTRY_COMPARE(raised.count(), 1);
    }

    // Other local programs may connect to the channel: a wrong request or none at all raises
    // nothing, and the channel still serves a real start afterwards.
    void strangersOnTheChannelAreIgnored() {
        const QString key = freshKey();
        SingleInstance first(key);
        QSignalSpy raised(&first, &SingleInstance::activationRequested);
        QVERIFY(first.claim());

        QLocalSocket wrong;
        wrong.connectToServer(first.channelName());
        QVERIFY(wrong.waitForConnected(5000));
        wrong.write("KESTRUN-ACTIVATE-NOW-PLEASE\n");
        QTRY_COMPARE(wrong.state(), QLocalSocket::UnconnectedState);

        QLocalSocket silent;
        silent.connectToServer(first.channelName());
        QVERIFY(silent.waitForConnected(5000));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(raised.count(), 0);

        QCOMPARE(claimFromAnotherThread(key), std::optional<bool>(false));
        QTRY_COMPARE(raised.count(), 1);
    }

    void theKeyFollowsTheFolder() {
        QCOMPARE(SingleInstance::keyForFolder(u"/home/a/KESTRUN Driver/"_qs),
                 SingleInstance::keyForFolder(u"/home/a/KESTRUN Driver"_qs));
        QVERIFY(SingleInstance::keyForFolder(u"/home/a/KESTRUN Driver/"_qs) !=
                SingleInstance::keyForFolder(u"/home/b/KESTRUN Driver/"_qs));
        qputenv("APPDATA", QFile::encodeName(temp.filePath(u"one"_qs)));
        const QString one = SingleInstance::applicationKey();
        qputenv("APPDATA", QFile::encodeName(temp.filePath(u"two"_qs)));
        const QString two = SingleInstance::applicationKey();
        qunsetenv("APPDATA");
        QVERIFY(one != two);
    }
};

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--hold") {
        // The copy that crashes: claims, says so and waits to be killed.
        SingleInstance instance(QString::fromLocal8Bit(argv[2]));
        if (!instance.claim())
            return 1;
        std::puts("held");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "single_instance_test.moc"
