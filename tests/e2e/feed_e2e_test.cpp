// The store against the reference service, as the demo runs them.
#include "../support/await_task.h"
#include "../support/reference_service.h"
#include "services/cargo_search.h"
#include "services/live_cargo_store.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

class FeedEndToEndTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ReferenceService> service;
    QString baseUrl;
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() {
        service = std::make_unique<ReferenceService>(QStringList{u"--offers"_qs, u"2500"_qs});
        baseUrl = service->baseUrl();
        QVERIFY(!baseUrl.isEmpty());
    }
    void cleanupTestCase() { service.reset(); }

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
        // The copy is JSON and keeps every offer as received, the unusable ones too.
        QFile copy(options.cacheFile);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const nlohmann::json feed = nlohmann::json::parse(copy.readAll().toStdString(), nullptr, false);
        QVERIFY(!feed.is_discarded());
        QCOMPARE(feed.at("cargoes").size(), size_t(2500));
        awaitTask(store.reportCargo(cargoes.front()->id(), u"Груз уже уехал"_qs));
    }
};

QTEST_GUILESS_MAIN(FeedEndToEndTest)
#include "feed_e2e_test.moc"
