// A second start of the application while one runs: the running window comes to the front, and
// the second start leaves without reading or writing the application's files.
#include "platform/single_instance.h"
#include "screen_harness.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

class SecondStartTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    // The folders a run with this APPDATA and temporary folder would use.
    struct Folders {
        QString appData, tmp, fallback;
    };
    Folders foldersFor(const QString &name) {
        const Folders folders{temp.filePath(name + u"/roaming"_qs), temp.filePath(name + u"/tmp"_qs),
                              temp.filePath(name + u"/files"_qs)};
        QDir().mkpath(folders.appData);
        QDir().mkpath(folders.tmp);
        qputenv("APPDATA", QFile::encodeName(folders.appData));
        qputenv("TMPDIR", QFile::encodeName(folders.tmp));
        return folders;
    }

    static bool straceWorks() {
        QProcess probe;
        probe.start(u"strace"_qs, {u"-o"_qs, u"/dev/null"_qs, u"true"_qs});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(temp.isValid());
        ScreenHarness::prepare();
        // The application's own requests go nowhere: to a proxy on a closed local port.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_qs, port));
    }

    // The window is minimised and another window has the focus; a later start raises the
    // application's window and gives it the focus.
    void theRunningWindowComesToTheFront() {
        foldersFor(u"front"_qs);
        SingleInstance instance(SingleInstance::applicationKey());
        QVERIFY(instance.claim());
        KestrunDriverApp app(KestrunDriverAppOptions::fromBuild());
        app.bringToFrontWhenAsked(instance);
        QVERIFY(app.show());
        auto *window = qobject_cast<QQuickWindow *>(app.engine().rootObjects().value(0));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->showMinimized();
        QWindow other;
        other.show();
        other.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
        QVERIFY(window->windowStates() & Qt::WindowMinimized);

        std::atomic<int> claimed = -1;
        std::thread later([&] {
            SingleInstance second(SingleInstance::applicationKey());
            claimed = second.claim(5s) ? 1 : 0;
        });
        const auto joinLater = qScopeGuard([&] { later.join(); });
        QTRY_COMPARE(QGuiApplication::focusWindow(), window);
        QTRY_VERIFY(claimed != -1);
        QCOMPARE(claimed.load(), 0);
        QVERIFY(!(window->windowStates() & Qt::WindowMinimized));
        QVERIFY(window->isVisible());
    }

    // The real program, started while a copy runs for its folder: it hands over and ends at once,
    // and (watched with strace where it can run) never touches the application folder or the
    // fallback folder.
    void aSecondStartLeavesWithoutTouchingFiles() {
        const Folders folders = foldersFor(u"second"_qs);
        SingleInstance running(SingleInstance::applicationKey());
        QSignalSpy raised(&running, &SingleInstance::activationRequested);
        QVERIFY(running.claim());

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"APPDATA"_qs, folders.appData);
        environment.insert(u"TMPDIR"_qs, folders.tmp);
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        const QString program = QString::fromLocal8Bit(KESTRUN_DRIVER_EXECUTABLE);
        const QString trace = temp.filePath(u"second/trace"_qs);
        const bool traced = straceWorks();
        if (traced) // the leak checker of a sanitizer build cannot run under a tracer
            environment.insert(u"ASAN_OPTIONS"_qs,
                               environment.value(u"ASAN_OPTIONS"_qs) + u":detect_leaks=0"_qs);
        second.setProcessEnvironment(environment);
        if (traced)
            second.start(u"strace"_qs, {u"-f"_qs, u"-s"_qs, u"4096"_qs, u"-e"_qs, u"trace=%file"_qs, u"-o"_qs,
                                        trace, program});
        else
            second.start(program);
        QVERIFY(second.waitForStarted(10000));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(raised.count(), 1);

        QCOMPARE(QDir(folders.appData).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QVERIFY(!QFileInfo::exists(folders.fallback));
        if (!traced)
            QSKIP("strace cannot run here; the files were checked, the reads were not");
        QFile log(trace);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray calls = log.readAll();
        QVERIFY(calls.contains("execve"));
        QVERIFY2(!calls.contains(QFile::encodeName(folders.appData)), calls.constData());
        QVERIFY2(!calls.contains(QFile::encodeName(folders.fallback)), calls.constData());
    }
};

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    SecondStartTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "second_start_test.moc"
