// The page shown when the stored profile cannot be used: it names the cause, and its two buttons
// work by mouse, keyboard and screen reader.
#include "app/app_gate.h"
#include "screen_harness.h"

#include <QGuiApplication>

using Failure = AppGate::LoadFailure;

class LoadFailedPageViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { ScreenHarness::prepare(); }

    // Each failure kind has its own cause sentence and its own screenshot name.
    void namesTheCause_data() {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("picture");
        QTest::newRow("file") << Failure::ProfileFile << u"Файл профиля повреждён или недоступен."_qs
                              << u"load-failed-file"_qs;
        QTest::newRow("machine") << Failure::MachineId
                                 << u"Не удалось определить идентификатор этого компьютера."_qs
                                 << u"load-failed-machine-id"_qs;
        QTest::newRow("phone") << Failure::PhoneDigits << u"В сохранённом профиле нет номера телефона."_qs
                               << u"load-failed-phone"_qs;
    }
    void namesTheCause() {
        QFETCH(Failure, failure);
        QFETCH(QString, cause);
        QFETCH(QString, picture);
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            // The failure is passed as its integer value, the form the page's property takes.
            ScreenHarness screen(u"app/LoadFailedPage.qml"_qs, {{u"failure"_qs, int(failure)}}, size);
            QVERIFY2(screen.loaded(), qPrintable(screen.errors().value(0).toString()));
            QCOMPARE(screen.text("cause"), cause);
            QVERIFY(screen.shown("retryButton") && screen.shown("startOverButton"));
            screen.screenshot(picture);
        }
    }

    void buttonsWorkByMouseKeyboardAndScreenReader() {
        ScreenHarness screen(u"app/LoadFailedPage.qml"_qs, {{u"failure"_qs, int(Failure::ProfileFile)}});
        QObject *page = screen.root();
        // String-based signal names are used because these signals are declared in QML and have no
        // C++ member to point to.
        QSignalSpy retries(page, SIGNAL(retryRequested()));
        QSignalSpy startsOver(page, SIGNAL(startOverRequested()));

        for (const char *button : {"retryButton", "startOverButton"}) {
            // Texts stand as written: "Повторить", not the style's "ПОВТОРИТЬ".
            QCOMPARE(screen.item(button)->property("font").value<QFont>().capitalization(), QFont::MixedCase);
        }
        KESTRUN_VERIFY_NO_PROBLEM(screen.unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(screen.unexposedValues());
        // Each screen-reader press must emit its button's signal exactly once.
        KESTRUN_VERIFY_NO_PROBLEM(screen.pressByAccessibility("retryButton"));
        KESTRUN_VERIFY_NO_PROBLEM(screen.pressByAccessibility("startOverButton"));
        QCOMPARE(retries.count(), 1);
        QCOMPARE(startsOver.count(), 1);

        // The screen-reader presses left the focus on the first button.
        QCOMPARE(screen.focused(), u"retryButton"_qs);
        QCOMPARE(screen.tabChain(), (QStringList{u"retryButton"_qs, u"startOverButton"_qs}));
        // Tab moves the focus from retry to start over, and the ring moves with it.
        screen.pressKey(Qt::Key_Tab);
        QVERIFY(screen.focusRingShown("startOverButton"));
        QVERIFY(!screen.focusRingShown("retryButton"));
        screen.screenshot(u"load-failed-focus"_qs);
        // Space activates the focused button, which raises the start-over count to 2.
        screen.pressKey(Qt::Key_Space);
        QCOMPARE(startsOver.count(), 2);

        // A mouse click on retry gives its second signal.
        screen.click("retryButton");
        QCOMPARE(retries.count(), 2);
    }
};

// A QGuiApplication is needed because the harness opens windows.
int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    LoadFailedPageViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "load_failed_page_view_test.moc"
