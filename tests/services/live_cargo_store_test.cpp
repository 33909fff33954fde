#include "../unit/cargo_fixtures.h"
#include "common/errors.h"
#include "services/live_cargo_store.h"
#include "test_service.h"

#include "../support/await_task.h"
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono;
using Reply = TestService::Reply;

namespace {

QJsonObject offer(qint64 id) {
    QJsonObject object = fixtures::offer();
    object.insert(u"id"_qs, id);
    object.insert(u"publishedAt"_qs, u"2026-12-16T09:00:00Z"_qs);
    return object;
}

QByteArray page(const QJsonArray &offers, const QJsonValue &totalPages = QJsonValue::Undefined,
                const QJsonValue &updatedAt = u"2026-12-16T10:00:00Z"_qs) {
    QJsonObject object{{u"cargoes"_qs, offers}};
    if (!totalPages.isUndefined())
        object.insert(u"totalPages"_qs, totalPages);
    if (!updatedAt.isUndefined())
        object.insert(u"updatedAt"_qs, updatedAt);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QList<qint64> ids(const CargoList &cargoes) {
    QList<qint64> result;
    for (const CargoPtr &cargo : cargoes)
        result.append(cargo->id());
    return result;
}

int pageNumber(const TestService::Request &request) {
    return QUrlQuery(request.query).queryItemValue(u"page"_qs).toInt();
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class LiveCargoStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    TestService service;

    std::unique_ptr<LiveCargoStore> store(const QString &clientId = u"KESTRUN-0123456789ABCDEF"_qs) {
        LiveCargoStore::Options options;
        options.baseUrl = service.baseUrl().toString();
        options.cacheFile = dir.filePath(u"files/live_cargoes_cache.json"_qs);
        options.retryDelay = milliseconds(100);
        options.pageLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        options.reportLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        return std::make_unique<LiveCargoStore>(clientId, options);
    }
    QString copyPath() const { return dir.filePath(u"files/live_cargoes_cache.json"_qs); }

private Q_SLOTS:
    void init() {
        QFile::remove(copyPath());
        service.clearRequests();
    }

    void singlePageIsTheWholeFeedAndIsCopied() {
        service.setHandler([](const TestService::Request &) {
            return Reply{.body = page({offer(1), offer(2)})};
        });
        auto s = store();
        const CargoList cargoes = awaitTask(s->load());
        QCOMPARE(ids(cargoes), (QList<qint64>{1, 2}));
        QCOMPARE(service.requests().size(), 1);
        const auto &request = service.requests()[0];
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, u"/api/v1/cargoes"_qs);
        QCOMPARE(request.query, u"page=1&pageSize=1000&clientId=KESTRUN-0123456789ABCDEF"_qs);
        QVERIFY(request.body.isEmpty());
        QVERIFY(!s->lastLoadFailed() && !s->fromCache());
        QCOMPARE(s->updatedAt(), QDateTime(QDate(2026, 12, 16), QTime(15, 0), Qt::LocalTime));
        const QByteArray copy = readFile(copyPath());
        QVERIFY(copy.startsWith("{\"updatedAt\":\"2026-12-16T10:00:00Z\",\"cargoes\":["));
        QVERIFY(copy.contains(QByteArray::fromStdString(fixtures::text(offer(1)))));
        QVERIFY(!QFile::exists(copyPath() + u".tmp"_qs));
    }

    void pagingFollowsEachPagesTotal() {
        service.setHandler([](const TestService::Request &r) {
            const int n = pageNumber(r);
            return Reply{.body = page({offer(n)}, n == 1 ? 3 : 2)};
        });
        auto s = store(QString());
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1, 2}));
        QCOMPARE(service.requests().size(), 2);
        QCOMPARE(service.requests()[1].query, u"page=2&pageSize=1000"_qs);
    }

    void fiftyOnePagesFallBackToTheCopy() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = page({offer(7)}, 1)}; });
        auto s = store();
        awaitTask(s->load());
        service.setHandler([](const TestService::Request &) { return Reply{.body = page({offer(8)}, 51)}; });
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{7}));
        QVERIFY(s->lastLoadFailed() && s->fromCache());
    }

    void failingStatusIsTriedThreeTimesWithWaits() {
        service.setHandler([](const TestService::Request &) { return Reply{.status = 503, .body = "busy"}; });
        auto s = store();
        const CargoList cargoes = awaitTask(s->load());
        QVERIFY(cargoes.empty());
        QVERIFY(s->lastLoadFailed());
        QVERIFY(!s->fromCache());
        QCOMPARE(service.requests().size(), 3);
        const auto gap = [&](int i) {
            return duration_cast<milliseconds>(service.requests()[i].receivedAt -
                                               service.requests()[i - 1].receivedAt);
        };
        QVERIFY2(gap(1) >= milliseconds(100) && gap(1) < milliseconds(200),
                 qPrintable(QString::number(gap(1).count())));
        QVERIFY2(gap(2) >= milliseconds(200) && gap(2) < milliseconds(300),
                 qPrintable(QString::number(gap(2).count())));
    }

    // Each of these answers fails its try; the third try succeeds.
    void brokenAnswersAreRetried_data() {
        QTest::addColumn<Reply>("broken");
        QTest::newRow("2xx array") << Reply{.body = "[1,2]"};
        QTest::newRow("2xx not JSON") << Reply{.body = "<html>busy</html>", .contentType = "text/html"};
        QTest::newRow("invalid UTF-8") << Reply{.body = page({offer(3)}).replace("Ташкент", "\xff\xfe")};
        QTest::newRow("truncated body") << Reply{.body = page({offer(3)}), .truncateAfter = 40};
        QTest::newRow("stalled body") << Reply{.body = page({offer(3)}), .stallAfter = 40};
        QTest::newRow("late head") << Reply{.body = page({offer(3)}), .delay = milliseconds(2500)};
        QTest::newRow("connection dropped") << Reply{.dropConnection = true};
        QTest::newRow("trailing content") << Reply{.body = page({offer(3)}) + " {}"};
    }
    void brokenAnswersAreRetried() {
        QFETCH(Reply, broken);
        int count = 0;
        service.setHandler([&](const TestService::Request &) {
            return ++count < 3 ? broken : Reply{.body = page({offer(4)})};
        });
        auto s = store();
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{4}));
        QVERIFY(!s->lastLoadFailed());
        QCOMPARE(count, 3);
    }

    void malformedFeedFormFailsWithoutRetry_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("cargoes not an array") << QByteArray(R"({"cargoes":{"a":1}})");
        QTest::newRow("offer not an object") << QByteArray(R"({"cargoes":[1]})");
        QTest::newRow("totalPages a string") << QByteArray(R"({"cargoes":[],"totalPages":"2"})");
    }
    void malformedFeedFormFailsWithoutRetry() {
        QFETCH(QByteArray, body);
        service.setHandler([&](const TestService::Request &) { return Reply{.body = body}; });
        auto s = store();
        QVERIFY(awaitTask(s->load()).empty());
        QVERIFY(s->lastLoadFailed());
        QCOMPARE(service.requests().size(), 1);
    }

    void usabilityRules() {
        auto with = [](qint64 id, std::initializer_list<std::pair<QString, QJsonValue>> changes) {
            QJsonObject object = offer(id);
            for (const auto &[key, value] : changes)
                object.insert(key, value);
            return object;
        };
        const QJsonArray offers = {
            with(1, {}),
            with(2, {{u"contact"_qs, u"  "_qs}, {u"sourceUrl"_qs, u"tg://resolve?domain=gruz"_qs}}),
            with(3, {{u"contact"_qs, u"  "_qs}, {u"sourceUrl"_qs, u"http://t.me/gruz/1"_qs}}),
            with(4, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"HTTPS://Telegram.ME/gruz"_qs}}),
            with(5, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"https://example.com/t.me"_qs}}),
            with(6, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"not a url at all ::"_qs}}),
            with(7, {{u"originLatitude"_qs, 90}}),
            with(8, {{u"originLatitude"_qs, 90.0001}}),
            with(9, {{u"destinationLongitude"_qs, -180}}),
            with(10, {{u"destinationLongitude"_qs, -180.5}}),
            with(11, {{u"originCountry"_qs, u" "_qs}}),
            with(12, {{u"weightTons"_qs, 0}}),
            with(13, {{u"destination"_qs, u"\t"_qs}}),
            with(14, {{u"destinationLatitude"_qs, QJsonValue::Null}}),
            with(15, {{u"price"_qs, u"12"_qs}}),
        };
        service.setHandler([&](const TestService::Request &) { return Reply{.body = page(offers)}; });
        auto s = store();
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1, 2, 4, 7, 9}));
        // The copy keeps every offer as received, the rejected ones included.
        const QByteArray copy = readFile(copyPath());
        for (const QJsonValue &value : offers)
            QVERIFY(copy.contains(QByteArray::fromStdString(fixtures::text(value.toObject()))));
    }

    void noUsableOfferKeepsTheOldCopy() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = page({offer(1)})}; });
        auto s = store();
        awaitTask(s->load());
        const QByteArray before = readFile(copyPath());
        QJsonObject unusable = offer(2);
        unusable.insert(u"contact"_qs, QJsonValue::Null);
        unusable.insert(u"sourceUrl"_qs, u"https://example.com/x"_qs);
        service.setHandler(
            [&](const TestService::Request &) { return Reply{.body = page({unusable}, 1, {})}; });
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1}));
        QVERIFY(s->lastLoadFailed() && s->fromCache());
        QCOMPARE(readFile(copyPath()), before);
    }

    void damagedCopyCountsAsNone() {
        QDir().mkpath(QFileInfo(copyPath()).path());
        for (const QByteArray &damaged : {QByteArray("{\"cargoes\":[{\"id\":1"), QByteArray("\xff\xfe{}"),
                                          QByteArray("[]"), QByteArray(R"({"cargoes":5})")}) {
            QFile file(copyPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged);
            file.close();
            service.setHandler([](const TestService::Request &) { return Reply{.status = 500}; });
            auto s = store();
            QVERIFY(awaitTask(s->load()).empty());
            QVERIFY(s->lastLoadFailed() && !s->fromCache() && !s->updatedAt());
            QCOMPARE(readFile(copyPath()), damaged);
        }
    }

    void failedWriteOfTheCopyIsAFailure() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = page({offer(1)})}; });
        LiveCargoStore::Options options;
        options.baseUrl = service.baseUrl().toString();
        options.cacheFile = dir.filePath(u"blocked/live_cargoes_cache.json"_qs);
        QFile blocker(dir.filePath(u"blocked"_qs)); // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LiveCargoStore s(u"KESTRUN-0123456789ABCDEF"_qs, options);
        QVERIFY(awaitTask(s.load()).empty());
        QVERIFY(s.lastLoadFailed());
    }

    void overlappingLoadsShareOne() {
        service.setHandler([](const TestService::Request &) {
            return Reply{.body = page({offer(5)}), .delay = milliseconds(100)};
        });
        auto s = store();
        auto first = s->load();
        auto second = s->load();
        QCOMPARE(ids(awaitTask(std::move(second))), (QList<qint64>{5}));
        QCOMPARE(ids(awaitTask(std::move(first))), (QList<qint64>{5}));
        QCOMPARE(service.requests().size(), 1);
    }

    void reportCargo() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = "{}"}; });
        auto s = store();
        awaitTask(s->reportCargo(42, u"Груз уже уехал"_qs));
        QCOMPARE(service.requests().size(), 1);
        const auto &request = service.requests()[0];
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, u"/api/v1/cargoes/report"_qs);
        QCOMPARE(
            request.body,
            u"{\"cargoId\":\"42\",\"clientId\":\"KESTRUN-0123456789ABCDEF\",\"reason\":\"Груз уже уехал\"}"_qs
                .toUtf8());
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.headers.value("content-length").toInt(), request.body.size());

        const auto failure = [&](LiveCargoStore &store) -> QString {
            try {
                awaitTask(store.reportCargo(42, u"x"_qs));
            } catch (const KestrunError &error) {
                return error.message();
            }
            return {};
        };
        service.setHandler([](const TestService::Request &) { return Reply{.status = 500}; });
        QCOMPARE(failure(*s), u"Report server returned 500"_qs);
        service.clearRequests();
        QCOMPARE(failure(*store(u"  "_qs)), u"Client ID is required to report a cargo"_qs);
        QVERIFY(service.requests().isEmpty());
        service.setHandler([](const TestService::Request &) { return Reply{.body = "{}", .stallAfter = 0}; });
        QVERIFY(!failure(*s).isEmpty());
    }
};

QTEST_GUILESS_MAIN(LiveCargoStoreTest)
#include "live_cargo_store_test.moc"
