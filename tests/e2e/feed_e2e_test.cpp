// The store against the reference service, as the demo runs them.
#include "../support/await_task.h"
#include "services/cargo_search.h"
#include "services/live_cargo_store.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class FeedEndToEndTest : public QObject {
    Q_OBJECT
    QProcess service;
    QString baseUrl;
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        service.start(QStringLiteral(KESTRUN_REFERENCE_SERVICE), {u"0"_qs, u"--offers"_qs, u"2500"_qs});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(service.canReadLine(), 10000);
        const auto match = QRegularExpression(u"http://127\\.0\\.0\\.1:\\d+"_qs)
                               .match(QString::fromUtf8(service.readLine()));
        QVERIFY(match.hasMatch());
        baseUrl = match.captured();
    }
    void cleanupTestCase() {
        service.kill();
        service.waitForFinished();
    }

    void loadsTheDemoFeedAndReports() {
        LiveCargoStore::Options options;
        options.baseUrl = baseUrl;
        options.cacheFile = dir.filePath(u"live_cargoes_cache.json"_qs);
        LiveCargoStore store(u"KESTRUN-0123456789ABCDEF"_qs, options);
        const CargoList cargoes = awaitTask(store.load());
        // A few percent of the demo offers are deliberately unusable.
        QVERIFY2(cargoes.size() > 2300 && cargoes.size() < 2500, qPrintable(QString::number(cargoes.size())));
        QVERIFY(!store.lastLoadFailed() && !store.fromCache() && store.updatedAt());
        QVERIFY(!findCargo(cargoes, {.maxPayloadTons = 30, .maxVolumeCubicMeters = 200}).empty());
        awaitTask(store.reportCargo(cargoes.front()->id(), u"Груз уже уехал"_qs));
    }
};

QTEST_GUILESS_MAIN(FeedEndToEndTest)
#include "feed_e2e_test.moc"
