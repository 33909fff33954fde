// Asynchronously made QML under the application's incubation controller: it is finished, and the
// event loop runs between its steps.
#include "ui/stepped_incubation.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

class SteppedIncubationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void madeInStepsWithTheEventLoopBetween() {
        SteppedIncubation incubation;
        QQmlEngine engine;
        engine.setIncubationController(&incubation);
        QQmlComponent component(&engine);
        // Enough items that a few milliseconds' step cannot make them all.
        component.setData("import QtQuick\n"
                          "Column { Repeater { model: 3000; Text { text: 'строка ' + index; font.pixelSize: "
                          "12 + index % 9 } } }",
                          QUrl());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));

        int passes = 0;
        QTimer other;
        other.setInterval(0);
        QObject::connect(&other, &QTimer::timeout, [&] { ++passes; });
        other.start();
        QQmlIncubator incubator(QQmlIncubator::Asynchronous);
        component.create(incubator);
        QVERIFY(incubator.isLoading());
        QVERIFY(QTest::qWaitFor([&] { return !incubator.isLoading(); }, 20000));
        other.stop();
        QVERIFY(incubator.isReady());
        auto *column = qobject_cast<QQuickItem *>(incubator.object());
        QVERIFY(column);
        QCOMPARE(column->childItems().size(), 3001); // the texts and their repeater
        QVERIFY2(passes >= 3, qPrintable(QString::number(passes)));
        QCOMPARE(incubation.incubatingObjectCount(), 0);
        delete incubator.object();
    }
};

QTEST_MAIN(SteppedIncubationTest)
#include "stepped_incubation_test.moc"
