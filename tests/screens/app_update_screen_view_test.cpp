// The update screen in a real (offscreen) window: each state the user can meet.
#include "screen_harness.h"
#include "screens/update/app_update_screen.h"

#include <QGuiApplication>
#include <qcoro/qcorosignal.h>

namespace {

// Stands in for the gate's install action: it waits until the test lets it end, well or badly.
class Installation : public QObject {
    Q_OBJECT
public:
    // Counts each call of run, including calls after an earlier failure, so a test can tell an
    // ignored second press from a real second installation.
    int runs = 0;
    // Suspends until the next emission of finish and takes its argument; on true it ends normally,
    // on false it throws. The controller therefore sees the outcome only when the test emits it,
    // and every call waits for its own emission.
    QCoro::Task<> run() {
        ++runs;
        const bool ok = co_await qCoro(this, &Installation::finish);
        if (!ok)
            throw std::runtime_error("no network");
    }
Q_SIGNALS:
    void finish(bool ok);
};

// The button's label sits in the middle of the button, whatever stands beside it.
void verifyLabelCentred(const ScreenHarness &screen) {
    QQuickItem *button = screen.item("installButton");
    QQuickItem *label = button->findChild<QQuickItem *>(u"label"_qs);
    QVERIFY(label);
    // Both centres are mapped into scene coordinates, so the label's own offset inside the button
    // counts. Only the horizontal centres are compared, with one pixel allowed for rounding.
    const QPointF buttonCentre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    const QPointF labelCentre = label->mapToScene(QPointF(label->width() / 2, label->height() / 2));
    QVERIFY2(qAbs(buttonCentre.x() - labelCentre.x()) <= 1,
             qPrintable(u"button centre %1, label centre %2"_qs.arg(buttonCentre.x()).arg(labelCentre.x())));
}

// Builds an offer from 1.0.16 to 1.0.17 with a fixed download path; only platform and notes vary,
// and tests change other fields on the returned copy.
AppUpdateInfo offer(const QString &platform, const QString &notes) {
    AppUpdateInfo info;
    info.platform = platform;
    info.currentVersion = u"1.0.16"_qs;
    info.latestVersion = u"1.0.17"_qs;
    info.downloadUrl = u"/d/setup.exe"_qs;
    info.notes = notes;
    return info;
}

} // namespace

class AppUpdateScreenViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { ScreenHarness::prepare(); }

    // Takes one offer through every state at two window sizes: offered, busy, failed, started,
    // then pressed again after a start. Each size gets a fresh installation, controller and
    // window.
    void offeredBusyStartedFailed() {
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            // The install lambda holds this object by reference, so it must outlive the
            // controller; declaring it first ensures that, since locals are destroyed in reverse
            // order.
            Installation installation;
            AppUpdateScreenController controller(
                offer(u"windows"_qs, u"  Быстрее поиск грузов.\nYangi versiya tayyor."_qs),
                [&] { return installation.run(); });
            ScreenHarness screen(u"screens/update/AppUpdateScreen.qml"_qs,
                                 {{u"controller"_qs, QVariant::fromValue(&controller)}}, size);
            // On a failed load the first QML error is printed; value(0) gives an empty error
            // rather than reading past the end when the list is empty.
            QVERIFY2(screen.loaded(), qPrintable(screen.errors().value(0).toString()));

            QCOMPARE(screen.text("heading"), u"Доступно обновление"_qs);
            QCOMPARE(screen.text("versionLine"), u"1.0.16  →  1.0.17"_qs);
            QVERIFY(screen.shown("notes"));
            // The notes appear exactly as given, with their leading blanks and the line break
            // kept.
            QCOMPARE(screen.text("notes"), u"  Быстрее поиск грузов.\nYangi versiya tayyor."_qs);
            QVERIFY(screen.shown("installButton") && !screen.shown("progress") &&
                    !screen.shown("startedText"));
            QVERIFY(!screen.shown("message"));
            // The button shows its text as written (the style would capitalise it), centred.
            QCOMPARE(screen.item("installButton")->property("font").value<QFont>().capitalization(),
                     QFont::MixedCase);
            verifyLabelCentred(screen);
            // The QVERIFY inside verifyLabelCentred returns only from that helper, so the test
            // checks for a recorded failure itself and stops before further checks and
            // screenshots.
            if (QTest::currentTestFailed())
                return;
            KESTRUN_VERIFY_NO_PROBLEM(screen.unnamedControls());
            KESTRUN_VERIFY_NO_PROBLEM(screen.unexposedValues());
            // The card's top is taken in the offered state and compared in every later state, so a
            // state whose content changes must not move the card.
            const qreal cardTop = screen.placed("card").top();
            screen.screenshot(u"update-offered"_qs);

            // The first control holds the keyboard focus; Tab shows its ring.
            QCOMPARE(screen.focused(), u"installButton"_qs);
            // No ring yet: the focus came without the keyboard being used.
            QVERIFY(!screen.focusRingShown("installButton"));
            QCOMPARE(screen.tabChain(), QStringList{u"installButton"_qs});
            QVERIFY(screen.focusRingShown("installButton"));
            screen.screenshot(u"update-offered-focus"_qs);

            // A screen reader presses the button as a click does.
            KESTRUN_VERIFY_NO_PROBLEM(screen.pressByAccessibility("installButton"));
            // QTRY waits for the event loop to apply the change. run suspends at once on the
            // finish signal, so by now it has been called exactly once.
            QTRY_VERIFY(screen.shown("progress"));
            QCOMPARE(installation.runs, 1);
            QVERIFY(!screen.shown("installButton"));
            QCOMPARE(screen.text("busyText"), u"Скачиваем и запускаем установку…"_qs);
            QCOMPARE(screen.placed("card").top(), cardTop);
            KESTRUN_VERIFY_NO_PROBLEM(screen.unnamedControls());
            KESTRUN_VERIFY_NO_PROBLEM(screen.unexposedValues());
            screen.screenshot(u"update-busy"_qs);
            controller.install(); // a second call while busy does nothing
            // The guard sits in the controller: run was not called a second time.
            QCOMPARE(installation.runs, 1);

            // Emitting false resumes the waiting run, which throws; the screen answers with the
            // failure message and the button again.
            Q_EMIT installation.finish(false);
            QTRY_VERIFY(screen.shown("installButton"));
            QVERIFY(screen.shown("message"));
            QCOMPARE(screen.text("message"),
                     u"Не удалось скачать обновление. Проверьте интернет и повторите."_qs);
            QCOMPARE(screen.placed("card").top(), cardTop);
            QCOMPARE(screen.focused(), u"installButton"_qs); // the keyboard finds the button again
            verifyLabelCentred(screen);
            screen.screenshot(u"update-failed"_qs);

            // This click makes the second run, which the emission of true below lets end normally.
            screen.click("installButton");
            QTRY_VERIFY(screen.shown("progress"));
            Q_EMIT installation.finish(true);
            QTRY_VERIFY(screen.shown("startedText"));
            QVERIFY(!screen.shown("message"));
            QCOMPARE(
                screen.text("startedText"),
                u"Установка открыта. Завершите её в системном окне.\nO'rnatishni tizim oynasida yakunlang."_qs);
            QCOMPARE(screen.placed("card").top(), cardTop);
            QVERIFY(!screen.focusRingShown("installButton")); // after a click, no ring
            screen.screenshot(u"update-started"_qs);

            // Pressed again after a started installation: the started text goes with the new one,
            // and a failure this time shows the message alone.
            screen.click("installButton");
            QTRY_VERIFY(screen.shown("progress"));
            // Third run: one from the screen reader, one click after the failure, one click after
            // the start.
            QCOMPARE(installation.runs, 3);
            QVERIFY(!screen.shown("startedText"));
            Q_EMIT installation.finish(false);
            QTRY_VERIFY(screen.shown("message"));
            QVERIFY(!screen.shown("startedText"));
        }
    }

    // A version line or notes of any length wrap inside the card, at either window size.
    void longTextsWrapInsideTheCard() {
        // 180 digits with no break point force the labels to wrap inside a word, not only between
        // words.
        const QString longWord = QString(u'9').repeated(180);
        // 640x480 is added here to squeeze the card further than the update-flow test does.
        for (const QSize size : {QSize(1280, 800), QSize(800, 600), QSize(640, 480)}) {
            Installation installation;
            AppUpdateInfo info =
                offer(u"windows"_qs, u"Исправления: "_qs + longWord + u" и ещё "_qs.repeated(40));
            // The version line gets the same unbreakable run, so both labels are tested on it.
            info.latestVersion = u"1.0.17-"_qs + longWord;
            AppUpdateScreenController controller(info, [&] { return installation.run(); });
            ScreenHarness screen(u"screens/update/AppUpdateScreen.qml"_qs,
                                 {{u"controller"_qs, QVariant::fromValue(&controller)}}, size);
            const QRectF card = screen.placed("card");
            QVERIFY(card.right() <= size.width());
            for (const char *name : {"versionLine", "notes"}) {
                const QRectF placed = screen.placed(name);
                QVERIFY2(placed.left() >= card.left() && placed.right() <= card.right(), name);
                QQuickItem *label = screen.item(name);
                // Half a pixel over the label's width is tolerated for rounding; more would mean
                // the text spills past the label.
                QVERIFY2(label->property("contentWidth").toReal() <= label->width() + 0.5, name);
                // More than one line proves the long text was broken into lines inside the label.
                QVERIFY2(label->property("lineCount").toInt() > 1, name);
            }
            screen.screenshot(u"update-long-texts"_qs);
        }
    }

    // An empty platform and notes of blanks only: the notes are hidden, and the busy text is the
    // general one rather than the download wording that windows gets.
    void otherPlatformsAndBlankNotes() {
        Installation installation;
        AppUpdateScreenController controller(offer(QString(), u" \n \t"_qs),
                                             [&] { return installation.run(); });
        ScreenHarness screen(u"screens/update/AppUpdateScreen.qml"_qs,
                             {{u"controller"_qs, QVariant::fromValue(&controller)}});
        QVERIFY(!screen.shown("notes"));
        screen.click("installButton");
        QTRY_VERIFY(screen.shown("busyText"));
        QCOMPARE(screen.text("busyText"), u"Открываем установку обновления…"_qs);
        screen.screenshot(u"update-busy-other-platform"_qs);
        Q_EMIT installation.finish(true);
        // Waits for the run to end before the offer is swapped, so setOffer is not called while
        // busy.
        QTRY_VERIFY(!controller.busy());

        // android gets the same general busy text as an empty platform.
        controller.setOffer(offer(u"android"_qs, QString()));
        QCOMPARE(controller.busyText(), u"Открываем установку обновления…"_qs);
        AppUpdateInfo noCurrent = offer(u"windows"_qs, QString());
        noCurrent.currentVersion.clear();
        controller.setOffer(noCurrent);
        // With the current version cleared, the line keeps the blanks and arrow and simply starts
        // with them.
        QCOMPARE(screen.text("versionLine"), u"  →  1.0.17"_qs);
    }

    // Destroys the controller while the installation still waits, then lets it finish. The test
    // checks that this neither crashes nor starts another run.
    void outcomeAfterTheScreenIsGoneChangesNothing() {
        Installation installation;
        auto controller = std::make_unique<AppUpdateScreenController>(offer(u"windows"_qs, QString()),
                                                                      [&] { return installation.run(); });
        controller->install();
        QVERIFY(controller->busy());
        // The controller goes while run is suspended on the finish signal.
        controller.reset();
        Q_EMIT installation.finish(true); // the installation goes on; its outcome is shown nowhere
        QTest::qWait(50);                 // let the installation end
        QCOMPARE(installation.runs, 1);
    }
};

// The application is built by hand as a QGuiApplication so the harness can open windows;
// QTEST_GUILESS_MAIN would give only a core application.
int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    AppUpdateScreenViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "app_update_screen_view_test.moc"
