#include "../unit/cargo_fixtures.h"
#include "common/errors.h"
#include "demo_feed.h"
#include "services/live_cargo_store.h"
#include "test_service.h"

#include "../support/await_task.h"
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/stat.h>
#include <atomic>
#include <thread>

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

// `levels` arrays, one inside the other.
QByteArray nested(int levels) {
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

// How one call of load() ended, for calls that are not awaited in place.
struct LoadCall {
    bool done = false;
    bool threw = false;
    CargoList result;
};

QCoro::Task<> follow(QCoro::Task<CargoList> task, LoadCall &call) {
    try {
        call.result = co_await std::move(task);
    } catch (...) {
        call.threw = true;
    }
    call.done = true;
}

} // namespace

Q_DECLARE_METATYPE(std::string)

class LiveCargoStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    TestService service;

    LiveCargoStore::Options options(milliseconds retryDelay = milliseconds(100)) {
        LiveCargoStore::Options options;
        options.baseUrl = service.baseUrl().toString();
        options.cacheFile = copyPath();
        options.retryDelay = retryDelay;
        options.pageLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        options.reportLimits = {milliseconds(2000), milliseconds(2000), milliseconds(300), 1 << 20};
        return options;
    }
    std::unique_ptr<LiveCargoStore> store(const QString &clientId = u"KESTRUN-0123456789ABCDEF"_qs,
                                          milliseconds retryDelay = milliseconds(100)) {
        return std::make_unique<LiveCargoStore>(clientId, options(retryDelay));
    }
    QString copyPath() const { return dir.filePath(u"files/live_cargoes_cache.json"_qs); }
    QString seenPath() const { return dir.filePath(u"files/seen_cargo_ids.json"_qs); }
    void serveIds(const QList<qint64> &ids) {
        QJsonArray offers;
        for (qint64 id : ids)
            offers.append(offer(id));
        service.setHandler([=](const TestService::Request &) { return Reply{.body = page(offers)}; });
    }
    static QList<qint64> newIds(const LiveCargoStore &store, const CargoList &cargoes) {
        QList<qint64> marked;
        for (const CargoPtr &cargo : cargoes)
            if (store.marks()->isNew(*cargo))
                marked.append(cargo->id());
        return marked;
    }
    // The copy as the store wrote it, which must be JSON whatever the feed held.
    QByteArray readCopy() const {
        const QByteArray copy = readFile(copyPath());
        if (!copy.isEmpty() && !nlohmann::json::accept(copy.begin(), copy.end()))
            QTest::qFail("the copy is not JSON", __FILE__, __LINE__);
        return copy;
    }
    void writeCopy(const QByteArray &text) {
        QDir().mkpath(QFileInfo(copyPath()).path());
        QFile file(copyPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private Q_SLOTS:
    void init() {
        QFile::remove(copyPath());
        QFile::remove(seenPath());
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
        const QByteArray copy = readCopy();
        QVERIFY(copy.startsWith("{\"updatedAt\":\"2026-12-16T10:00:00Z\",\"cargoes\":["));
        QVERIFY(copy.contains(QByteArray::fromStdString(fixtures::text(offer(1)))));
        QVERIFY(!QFile::exists(copyPath() + u".tmp"_qs));
    }

    // A repeated key counts with its last value, in the answer and in the copy alike: a repeated
    // "cargoes" key, and a repeated "price" whose last value is null (no price, 0) or a number.
    void repeatedKeysKeepTheLast() {
        service.setHandler([](const TestService::Request &) {
            QByteArray body = page({offer(2), offer(3)});
            // The price given twice: a number then null, and null then a number.
            for (const auto &[id, prices] : {std::pair<qint64, QByteArray>{2, "2500,\"price\":null"},
                                             std::pair<qint64, QByteArray>{3, "null,\"price\":2500"}})
                body.replace(QByteArray::fromStdString(fixtures::text(offer(id))),
                             QByteArray::fromStdString(fixtures::text(offer(id), {{u"price"_qs, prices}})));
            body.insert(1, "\"cargoes\":[" + QByteArray::fromStdString(fixtures::text(offer(1))) + "],");
            return Reply{.body = body};
        });
        const auto prices = [](const CargoList &cargoes) {
            QList<qint64> result;
            for (const CargoPtr &cargo : cargoes)
                result.append(cargo->price());
            return result;
        };
        auto s = store();
        CargoList cargoes = awaitTask(s->load());
        QCOMPARE(ids(cargoes), (QList<qint64>{2, 3}));
        QCOMPARE(prices(cargoes), (QList<qint64>{0, 2500}));
        QVERIFY(!s->lastLoadFailed());
        QVERIFY(readCopy().contains("\"price\":2500,\"price\":null")); // kept as received
        service.setHandler([](const TestService::Request &) { return Reply{.status = 503}; });
        cargoes = awaitTask(s->load());
        QCOMPARE(ids(cargoes), (QList<qint64>{2, 3}));
        QCOMPARE(prices(cargoes), (QList<qint64>{0, 2500}));
        QVERIFY(s->fromCache());
    }

    // Texts are read one after another through the same room: each, short after long or long
    // after short, with a too deep offer in it, reads as a text read alone does.
    void textsLongAndShortReadAlike() {
        const auto run = [](qint64 first, int count) {
            QJsonArray offers;
            for (qint64 id = first; id < first + count; ++id)
                offers.append(offer(id));
            return offers;
        };
        const auto withDeep = [](QJsonArray offers, qint64 id, int at) {
            QJsonObject deep = offer(id);
            deep.insert(u"extra"_qs, QJsonDocument::fromJson("[" + nested(70) + "]").array());
            offers.insert(at, deep);
            return offers;
        };
        const QList<QJsonArray> pages{withDeep({offer(1001)}, 1000, 0), withDeep(run(1, 300), 500, 150),
                                      run(2001, 40)};
        QList<qint64> expected;
        for (const QJsonArray &offers : pages)
            for (const QJsonValue &o : offers)
                if (const qint64 id = o.toObject().value(u"id"_qs).toInteger(); id != 1000 && id != 500)
                    expected.append(id);

        service.setHandler([&](const TestService::Request &r) {
            return Reply{.body = page(pages.value(pageNumber(r) - 1), int(pages.size()))};
        });
        auto s = store(QString());
        QCOMPARE(ids(awaitTask(s->load())), expected);
        QVERIFY(!s->lastLoadFailed());
        // The copy's reader, where the too deep offers are told by their places in the text.
        for (const QJsonArray &offers : {pages[0], pages[1], pages[0]}) {
            const QByteArray text = page(offers);
            QList<qint64> alone;
            for (const QJsonValue &o : offers)
                if (const qint64 id = o.toObject().value(u"id"_qs).toInteger(); id != 1000 && id != 500)
                    alone.append(id);
            QCOMPARE(ids(s->_decode(std::string_view(text.constData(), size_t(text.size()))).cargoes), alone);
        }
    }

    // Each page's own "totalPages" decides whether another page follows.
    void pagingFollowsEachPagesTotal_data() {
        QTest::addColumn<QList<int>>("totals"); // announced by pages 1, 2, ...; the last one repeats
        QTest::addColumn<int>("pages");
        QTest::newRow("3, then 2") << QList<int>{3, 2} << 2;
        QTest::newRow("3 on every page") << QList<int>{3} << 3;
        QTest::newRow("exactly 50") << QList<int>{50} << 50;
        QTest::newRow("0") << QList<int>{0} << 1;
    }
    void pagingFollowsEachPagesTotal() {
        QFETCH(QList<int>, totals);
        QFETCH(int, pages);
        service.setHandler([&](const TestService::Request &r) {
            const int n = pageNumber(r);
            return Reply{.body = page({offer(n)}, totals.value(n - 1, totals.last()))};
        });
        auto s = store(QString());
        QList<qint64> expected;
        for (int n = 1; n <= pages; ++n)
            expected.append(n);
        QCOMPARE(ids(awaitTask(s->load())), expected);
        QVERIFY(!s->lastLoadFailed() && !s->fromCache());
        QCOMPARE(service.requests().size(), pages);
        QCOMPARE(service.requests().last().query, QStringLiteral("page=%1&pageSize=1000").arg(pages));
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
        const milliseconds wait(1000);
        auto s = store(u"KESTRUN-0123456789ABCDEF"_qs, wait);
        const CargoList cargoes = awaitTask(s->load());
        const auto answered = steady_clock::now();
        QVERIFY(cargoes.empty());
        QVERIFY(s->lastLoadFailed());
        QVERIFY(!s->fromCache());
        QCOMPARE(service.requests().size(), 3);
        const auto gap = [&](int i) {
            return duration_cast<milliseconds>(service.requests()[i].receivedAt -
                                               service.requests()[i - 1].receivedAt);
        };
        // Never shorter than promised; a loaded machine may take a good deal longer.
        const milliseconds slack(700);
        QVERIFY2(gap(1) >= wait && gap(1) < wait + slack, qPrintable(QString::number(gap(1).count())));
        QVERIFY2(gap(2) >= 2 * wait && gap(2) < 2 * wait + slack,
                 qPrintable(QString::number(gap(2).count())));
        // No wait after the last try.
        const auto tail = duration_cast<milliseconds>(answered - service.requests()[2].receivedAt);
        QVERIFY2(tail < milliseconds(500), qPrintable(QString::number(tail.count())));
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
        // Values no reader looks at must be JSON too, or the copy would not be.
        QTest::newRow("missing comma under an unknown key")
            << Reply{.body = "{\"x\":[1 2],\"cargoes\":[" +
                             QByteArray::fromStdString(fixtures::text(offer(3))) + "]}"};
        QTest::newRow("cut literal in an offer")
            << Reply{.body = page({offer(3)}).replace("\"id\":3", "\"extra\":tru,\"id\":3")};
        QTest::newRow("bad escape in an unknown key")
            << Reply{.body = page({offer(3)}).replace("{\"cargoes\"", "{\"x\":\"\\q\",\"cargoes\"")};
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
        QVERIFY(readCopy().contains(QByteArray::fromStdString(fixtures::text(offer(4)))));
        // Offers of a refused answer, found before it was refused, are in neither.
        QVERIFY(!readCopy().contains(QByteArray::fromStdString(fixtures::text(offer(3)))));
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
            with(16, {{u"volumeCubicMeters"_qs, 0}}),
            with(17, {{u"origin"_qs, u" \t "_qs}}),
            with(18, {{u"originLongitude"_qs, 120}}),
            with(19, {{u"destinationLongitude"_qs, 180}}),
            // Links are read as a browser reads them: path and query do not matter.
            with(20, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"https://t.me/cargo post/1"_qs}}),
            with(21, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"https://t.me/c?q=a|b"_qs}}),
            with(22, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"https://t.me/100%"_qs}}),
            with(23, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u" https://t.me/cargo/1 "_qs}}),
            with(24, {{u"contact"_qs, u""_qs}, {u"sourceUrl"_qs, u"tg:resolve?domain=x"_qs}}),
            with(25,
                 {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"https://t.me.example.com/x"_qs}}),
            with(26, {{u"contact"_qs, QJsonValue::Null}, {u"sourceUrl"_qs, u"https:///t.me"_qs}}),
        };
        service.setHandler([&](const TestService::Request &) { return Reply{.body = page(offers)}; });
        auto s = store();
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1, 2, 4, 7, 9, 18, 19, 20, 21, 22, 23, 24}));
        // The copy keeps every offer as received, the rejected ones included.
        const QByteArray copy = readCopy();
        for (const QJsonValue &value : offers)
            QVERIFY(copy.contains(QByteArray::fromStdString(fixtures::text(value.toObject()))));
    }

    void noUsableOfferKeepsTheOldCopy() {
        service.setHandler([](const TestService::Request &) { return Reply{.body = page({offer(1)})}; });
        auto s = store();
        awaitTask(s->load());
        const QByteArray before = readCopy();
        QJsonObject unusable = offer(2);
        unusable.insert(u"contact"_qs, QJsonValue::Null);
        unusable.insert(u"sourceUrl"_qs, u"https://example.com/x"_qs);
        service.setHandler(
            [&](const TestService::Request &) { return Reply{.body = page({unusable}, 1, {})}; });
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1}));
        QVERIFY(s->lastLoadFailed() && s->fromCache());
        QCOMPARE(readCopy(), before);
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

    // A large copy's records are made in parts on several threads: the same offers in the same
    // order as one decoding makes, a refused one or one too deep in any part, and only the last
    // "cargoes" of a repeated key.
    void largeCopyDecodedInPartsIsTheSame() {
        DemoFeedOptions feed;
        feed.count = 9000;
        feed.unusableShare = 0.2;
        feed.now = currentInstant();
        std::vector<std::string> offers = generateDemoOffers(feed);
        for (size_t at = 5; at < offers.size(); at += 1777)
            offers.insert(offers.begin() + qsizetype(at), at % 2 ? R"({"id":"seven"})" : "5");
        offers.insert(offers.begin() + 4321, fixtures::text(offer(99), {{u"extra"_qs, nested(200)}}));
        // The first "cargoes", more than a part long, is replaced by the second.
        std::string text = R"({"cargoes":[)" + fixtures::text(offer(1), {});
        for (size_t i = 0; i < 2500; ++i)
            text += ',' + offers[i];
        text += R"(],"updatedAt":"2026-12-16T10:00:00Z","cargoes":[)";
        for (const std::string &one : offers)
            text += one + ',';
        text.back() = ']';
        text += '}';
        writeCopy(QByteArray::fromStdString(text));
        auto s = store();
        const LiveCargoStore::SavedCopy copy = awaitTask(s->readSavedCopy());
        const LiveCargoStore::Decoded whole = s->_decode(text);
        QVERIFY(whole.cargoes.size() > 6000);
        QCOMPARE(ids(copy.cargoes), ids(whole.cargoes));
        QVERIFY(!ids(copy.cargoes).contains(99) && !ids(copy.cargoes).contains(1));
        for (size_t i = 0; i < copy.cargoes.size(); i += 97) {
            QCOMPARE(copy.cargoes[i]->origin(), whole.cargoes[i]->origin());
            QCOMPARE(copy.cargoes[i]->sourceUrl(), whole.cargoes[i]->sourceUrl());
        }
        QCOMPARE(copy.updatedAt, toLocalDateTime(whole.updatedAt->instant));
    }

    // A read of the copy begun before the store existed answers for the copy until the first load
    // has ended, so the copy shown early and that load's fallback are the same offers: the file,
    // rewritten since the read, is read again only by later loads.
    void copyReadAheadServesTheFirstLoad() {
        writeCopy(page({offer(1), offer(2)}, 1, u"2026-12-15T08:00:00Z"_qs));
        LiveCargoStore::Options ahead = options(milliseconds(1));
        ahead.copyRead = LiveCargoStore::startReadingCopy(ahead);
        ahead.copyRead->waitForFinished();
        writeCopy(page({offer(7)}, 1, u"2026-12-16T08:00:00Z"_qs));
        service.setHandler([](const TestService::Request &) { return Reply{.status = 503}; });
        LiveCargoStore s(u"KESTRUN-0123456789ABCDEF"_qs, ahead);

        const LiveCargoStore::SavedCopy early = awaitTask(s.readSavedCopy());
        QCOMPARE(ids(early.cargoes), (QList<qint64>{1, 2}));
        QCOMPARE(early.updatedAt->toUTC(), QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC));
        const CargoList first = awaitTask(s.load());
        QCOMPARE(ids(first), (QList<qint64>{1, 2}));
        QCOMPARE(first.front(), early.cargoes.front()); // the same records, not a second decoding
        QVERIFY(s.lastLoadFailed() && s.fromCache());
        QCOMPARE(s.updatedAt(), early.updatedAt);

        QCOMPARE(ids(awaitTask(s.load())), (QList<qint64>{7}));
        QCOMPARE(ids(awaitTask(s.readSavedCopy()).cargoes), (QList<qint64>{7}));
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
        // Several callers join a long load (reload ticks during a slow first load): each gets it all.
        auto second = s->load();
        auto third = s->load();
        QCOMPARE(ids(awaitTask(std::move(second))), (QList<qint64>{5}));
        QCOMPARE(ids(awaitTask(std::move(third))), (QList<qint64>{5}));
        QCOMPARE(ids(awaitTask(std::move(first))), (QList<qint64>{5}));
        QCOMPARE(service.requests().size(), 1);
    }

    // New marks: none at the first load ever; then exactly the offers the previous successful load
    // did not hold, across runs (another store, as at the next start). A damaged file of seen ids
    // counts as none and is replaced; a load served from the copy marks nothing new.
    void newOffersAcrossLoadsAndRuns() {
        serveIds({1, 2});
        auto s = store();
        QCOMPARE(newIds(*s, awaitTask(s->load())), QList<qint64>{});
        serveIds({1, 2, 3});
        QCOMPARE(newIds(*s, awaitTask(s->load())), QList<qint64>{3});
        serveIds({4, 2, 3, 5});
        s = store(); // the next run
        QCOMPARE(newIds(*s, awaitTask(s->load())), (QList<qint64>{4, 5}));
        QCOMPARE(readFile(seenPath()), QByteArray("[2,3,4,5]"));

        // The service gone: the copy's offers, nothing new, though none of them was seen before.
        QVERIFY(QFile::remove(seenPath()));
        service.setHandler([](const TestService::Request &) { return Reply{.status = 500}; });
        const CargoList fromCopy = awaitTask(s->load());
        QVERIFY(s->fromCache() && fromCopy.size() == 4);
        QCOMPARE(newIds(*s, fromCopy), QList<qint64>{});

        QFile damaged(seenPath());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("[2,3,");
        damaged.close();
        serveIds({2, 6});
        s = store();
        QCOMPARE(newIds(*s, awaitTask(s->load())), QList<qint64>{});
        QCOMPARE(readFile(seenPath()), QByteArray("[2,6]"));
    }

    // The pages read of the pages announced, after each page; the load ends with loadFinished.
    void progressOfAPagedLoad() {
        service.setHandler([](const TestService::Request &request) {
            const int n = pageNumber(request);
            return Reply{.body = page({offer(n)}, 3)};
        });
        auto s = store();
        QSignalSpy started(s.get(), &LiveCargoStore::loadStarted);
        QSignalSpy pages(s.get(), &LiveCargoStore::pagesRead);
        QSignalSpy finished(s.get(), &LiveCargoStore::loadFinished);
        auto running = s->load();
        QVERIFY(s->loading());
        auto joined = s->load(); // starts nothing
        awaitTask(std::move(running));
        awaitTask(std::move(joined));
        QVERIFY(!s->loading());
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
        QList<QList<QVariant>> expected{{1, 3}, {2, 3}, {3, 3}};
        QCOMPARE(QList<QList<QVariant>>(pages.begin(), pages.end()), expected);
    }

    // Whatever the pages hold and however the offers fall on them, a load answers what reading its
    // own copy answers afterwards: the same offers in the same order with the same feed time. A load
    // that fails on its last page answers what the copy before it answers, and leaves it as it was.
    void loadAnswersWhatItsCopySays_data() {
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<bool>("lastPageFails");
        for (unsigned seed : {1u, 2u, 3u})
            QTest::addRow("seed %u", seed) << seed << false;
        QTest::newRow("last page fails") << 4u << true;
    }
    void loadAnswersWhatItsCopySays() {
        QFETCH(unsigned, seed);
        QFETCH(bool, lastPageFails);
        DemoFeedOptions feed;
        feed.count = 2500;
        feed.seed = seed;
        feed.unusableShare = 0.2;
        feed.now = currentInstant();
        std::vector<std::string> offers = generateDemoOffers(feed);
        // Offers the record itself refuses, spread over the feed.
        for (size_t at = 7; at < offers.size(); at += 301)
            offers.insert(offers.begin() + qsizetype(at), at % 2 ? R"({"id":"seven"})" : R"({})");
        // Pages of uneven size, some of them empty.
        std::vector<QByteArray> pages;
        std::mt19937 random(seed);
        for (size_t from = 0; from < offers.size();) {
            const size_t size = std::min(offers.size() - from, size_t(random() % 700));
            // The feed time is taken from the first page on which it reads: not the first (none),
            // nor the second (no time).
            const QByteArray updatedAt = pages.empty()       ? QByteArray("")
                                         : pages.size() == 1 ? QByteArray("\"updatedAt\":\"soon\",")
                                                             : "\"updatedAt\":\"2026-12-16T10:00:00+05:00\",";
            QByteArray text = "{" + updatedAt + "\"totalPages\":PAGES,\"cargoes\":[";
            for (size_t i = from; i < from + size; ++i)
                text += (i > from ? "," : "") + QByteArray::fromStdString(offers[i]);
            pages.push_back(text + "]}");
            from += size;
        }
        for (QByteArray &text : pages)
            text.replace("PAGES", QByteArray::number(qsizetype(pages.size())));
        QVERIFY(pages.size() >= 5);

        const QByteArray earlier = page({offer(1), offer(2)}, 1, u"2026-12-15T08:00:00Z"_qs);
        writeCopy(earlier);
        service.setHandler([&](const TestService::Request &r) {
            const int n = pageNumber(r);
            if (lastPageFails && n == int(pages.size()))
                return Reply{.status = 503};
            return Reply{.body = n >= 1 && n <= int(pages.size()) ? pages[size_t(n - 1)] : page({})};
        });
        auto s = store(u"KESTRUN-0123456789ABCDEF"_qs, milliseconds(1));
        const CargoList answered = awaitTask(s->load());
        const QByteArray copy = readCopy();
        if (lastPageFails) {
            QCOMPARE(copy, earlier);
        } else {
            // Written as the pages came in, the copy is still every offer as received, in order,
            // after the time of the first page that carried one.
            QByteArray expected = "{\"updatedAt\":\"2026-12-16T05:00:00Z\",\"cargoes\":[";
            for (size_t i = 0; i < offers.size(); ++i)
                expected += (i > 0 ? "," : "") + QByteArray::fromStdString(offers[i]);
            QCOMPARE(copy, expected + "]}");
        }
        // A load that failed after some pages were written leaves no twin behind either.
        QTRY_VERIFY(!QFile::exists(copyPath() + u".tmp"_qs));
        const LiveCargoStore::Decoded decoded =
            s->_decode(std::string_view(copy.constData(), size_t(copy.size())));
        QCOMPARE(s->fromCache(), lastPageFails);
        QCOMPARE(s->lastLoadFailed(), lastPageFails);
        QVERIFY(answered.size() > (lastPageFails ? 1u : 1500u));
        QCOMPARE(ids(answered), ids(decoded.cargoes));
        for (size_t i = 0; i < answered.size(); ++i) {
            QCOMPARE(answered[i]->origin(), decoded.cargoes[i]->origin());
            QCOMPARE(answered[i]->weightTons(), decoded.cargoes[i]->weightTons());
            QCOMPARE(answered[i]->sourceUrl(), decoded.cargoes[i]->sourceUrl());
        }
        QVERIFY(decoded.updatedAt);
        QCOMPARE(s->updatedAt(), toLocalDateTime(decoded.updatedAt->instant));
        QCOMPARE(s->updatedAt()->toUTC(), lastPageFails
                                              ? QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC)
                                              : QDateTime(QDate(2026, 12, 16), QTime(5, 0), Qt::UTC));
    }

    // The store may go at any wait of a load: the waiting calls end quietly with an empty list,
    // and nothing of the store is touched afterwards (AddressSanitizer watches).
    void destroyedStoreEndsItsLoads_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("calls");
        QTest::addColumn<milliseconds>("before");
        QTest::newRow("during a page request")
            << Reply{.body = page({offer(1)}), .delay = milliseconds(500)} << 1 << milliseconds(0);
        QTest::newRow("during the retry wait") << Reply{.status = 503} << 1 << milliseconds(300);
        QTest::newRow("while a second load waits")
            << Reply{.body = page({offer(1)}), .delay = milliseconds(500)} << 2 << milliseconds(0);
    }
    void destroyedStoreEndsItsLoads() {
        QFETCH(Reply, reply);
        QFETCH(int, calls);
        QFETCH(milliseconds, before);
        service.setHandler([&](const TestService::Request &) { return reply; });
        const milliseconds retryWait(800);
        auto s = store(u"KESTRUN-0123456789ABCDEF"_qs, retryWait);
        LoadCall first, second;
        follow(s->load(), first);
        if (calls == 2)
            follow(s->load(), second);
        QTRY_COMPARE(service.requests().size(), 1);
        QTest::qWait(before.count()); // the failed try's answer arrives; the retry wait begins
        QVERIFY(!first.done && !second.done);
        s.reset();
        QTRY_VERIFY_WITH_TIMEOUT(first.done && (calls == 1 || second.done), 3000);
        QVERIFY(!first.threw && first.result.empty());
        QVERIFY(!second.threw && second.result.empty());
        QTest::qWait((retryWait + milliseconds(200)).count());
        QCOMPARE(service.requests().size(), 1);
    }

    // A slot of the progress signal may close the store (the screen leaves): the load ends empty and
    // touches nothing of it afterwards (AddressSanitizer watches).
    void storeClosedByItsProgress() {
        service.setHandler([](const TestService::Request &r) {
            return Reply{.body = page({offer(pageNumber(r))}, 2)};
        });
        auto s = store();
        QObject::connect(s.get(), &LiveCargoStore::pagesRead, s.get(), [&s] { s.reset(); });
        LoadCall call;
        follow(s->load(), call);
        QTRY_VERIFY(call.done);
        QVERIFY(!call.threw && call.result.empty());
        QCOMPARE(service.requests().size(), 1);
    }

    // The copy is written on a worker. The store may go meanwhile: the worker finishes on its own,
    // the load then ends with an empty list, and nothing of the store is touched (AddressSanitizer
    // watches). The twin is made a pipe here, so the writer waits until the test reads it.
    void destroyedWhileTheCopyIsWritten() {
        QDir().mkpath(QFileInfo(copyPath()).path());
        const QByteArray twin = QFile::encodeName(copyPath() + u".tmp"_qs);
        QCOMPARE(::mkfifo(twin.constData(), 0600), 0);
        service.setHandler([](const TestService::Request &) {
            return Reply{.body = page({offer(1), offer(2)})};
        });
        auto s = store();
        LoadCall call;
        follow(s->load(), call);
        QTRY_COMPARE(service.requests().size(), 1);
        QTest::qWait(100);
        QVERIFY(!call.done); // the writer waits for a reader of the pipe
        s.reset();

        QFile reader(QString::fromLocal8Bit(twin));
        QVERIFY(reader.open(QIODevice::ReadOnly));
        const QByteArray written = reader.readAll();
        reader.close();
        QVERIFY(written.contains("\"cargoes\":["));
        // The load ends once the worker has: with nothing, as for any store gone.
        QTRY_VERIFY(call.done);
        QVERIFY(!call.threw && call.result.empty());
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(twin)));
    }

    // The application may end during a load, in a child process:
    // - while the copy is written: the write is finished before anything of the program goes (the
    //   writer waits on a pipe; a pipe cannot be flushed, so that save fails and removes its twin);
    // - while two stores download one copy: it ends at once (no worker waits for the copy's path
    //   through a download), and the twin written so far is removed.
    void quitDuringALoad_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("folder");
        QTest::newRow("while the copy is written") << u"--quit-while-writing"_qs << u"quit"_qs;
        QTest::newRow("during two downloads of one copy") << u"--quit-during-two-downloads"_qs << u"two"_qs;
    }
    void quitDuringALoad() {
        QFETCH(QString, mode);
        QFETCH(QString, folder);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {mode, dir.path()});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(!QFile::exists(dir.filePath(folder + u"/live_cargoes_cache.json.tmp"_qs)));
        QVERIFY(!QFile::exists(dir.filePath(folder + u"/live_cargoes_cache.json"_qs)));
    }

    // Depth is judged for each offer: a too deep one is skipped (and kept in the copy as received)
    // while the rest counts. Nothing recursive walks it: the loads run on a 1 MB stack.
    void tooDeepOfferIsSkippedAlone() {
        const auto withExtra = [](qint64 id, const QByteArray &extra) {
            return QByteArray::fromStdString(fixtures::text(offer(id), {{u"extra"_qs, extra}}));
        };
        const QByteArray deepest = withExtra(2, nested(100000));
        const QByteArray body = "{\"updatedAt\":\"2026-12-16T10:00:00Z\",\"cargoes\":[" + withExtra(1, "1") +
                                "," + deepest + "," + withExtra(3, nested(62)) + "," +
                                withExtra(4, nested(63)) + "," + withExtra(5, nested(64)) + "]}";
        int served = 0;
        service.setHandler([&](const TestService::Request &) {
            return served++ == 0 ? Reply{.body = body} : Reply{.status = 500};
        });
        const LiveCargoStore::Options storeOptions = options();
        QList<qint64> loaded, fallback;
        bool fromCache = false;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            LiveCargoStore s(u"KESTRUN-0123456789ABCDEF"_qs, storeOptions);
            loaded = ids(awaitTask(s.load()));
            fallback = ids(awaitTask(s.load()));
            fromCache = s.fromCache();
        }));
        thread->setStackSize(1 << 20);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 60000);
        // The offer itself is one level: 63 arrays inside make 64, the most allowed.
        QCOMPARE(loaded, (QList<qint64>{1, 3, 4}));
        QCOMPARE(fallback, (QList<qint64>{1, 3, 4}));
        QVERIFY(fromCache);
        QVERIFY(readCopy().contains(deepest));
    }

    // "totalPages" in every form a number may take, of any length: cut toward zero, within ±10^9.
    void totalPagesInEveryForm_data() {
        QTest::addColumn<std::string>("number");
        QTest::addColumn<qint64>("pages");
        const std::string zeros(1100, '0');
        QTest::newRow("fraction") << std::string("3.9") << qint64(3);
        QTest::newRow("negative fraction") << std::string("-7.9") << qint64(-7);
        QTest::newRow("exponent") << std::string("25E-1") << qint64(2);
        QTest::newRow("beyond a double") << std::string("1e400") << qint64(1000000000);
        QTest::newRow("beyond a double, negative") << std::string("-1e400") << qint64(-1000000000);
        QTest::newRow("below a double") << std::string("1e-400") << qint64(0);
        QTest::newRow("long fraction") << "2." + zeros << qint64(2);
        QTest::newRow("long and tiny") << "-0." + zeros + "1" << qint64(0);
        QTest::newRow("long and huge") << "1" + zeros << qint64(1000000000);
        QTest::newRow("long, its exponent making it whole") << "0." + zeros + "5e1103" << qint64(500);
    }
    void totalPagesInEveryForm() {
        QFETCH(std::string, number);
        QFETCH(qint64, pages);
        struct None : FeedVisitor {
            void cargoesKey() override {}
            void offer(FeedOffer &) override {}
        } none;
        FeedWalker walker;
        const std::string text = "{\"cargoes\":[],\"totalPages\":" + number + "}";
        const FeedFrame frame = walker.walk(text, 0, none);
        QVERIFY(!frame.totalPagesNotNumber);
        QCOMPARE(frame.totalPages, pages);
    }

    // The feed time in every form a page may give it, then as written into the copy and read back,
    // and as the copy's reader takes the same value.
    void feedTimeInEveryForm_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QDateTime>("expected"); // invalid: none
        const QDate day(2026, 12, 16);
        const QDateTime may(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime);
        QTest::newRow("zone") << QByteArray("\"2026-12-16T10:00:00Z\"") << QDateTime(day, QTime(15, 0));
        QTest::newRow("offset") << QByteArray("\"2026-12-16T10:00:00+03:00\"")
                                << QDateTime(day, QTime(12, 0));
        QTest::newRow("no zone") << QByteArray("\"2026-12-16T10:00:00\"") << QDateTime(day, QTime(10, 0));
        QTest::newRow("no zone, fraction")
            << QByteArray("\"2026-12-16 10:00:00.25\"") << QDateTime(day, QTime(10, 0, 0, 250));
        QTest::newRow("number") << QByteArray("20240501") << may;
        QTest::newRow("number, blanks after") << QByteArray("20240501 \n\t") << may;
        QTest::newRow("true") << QByteArray("true") << QDateTime();
        QTest::newRow("object") << QByteArray("{\"t\":\"2026-12-16T10:00:00Z\"}") << QDateTime();
        QTest::newRow("null") << QByteArray("null") << QDateTime();
        QTest::newRow("not a time") << QByteArray("\"yesterday\"") << QDateTime();
    }
    void feedTimeInEveryForm() {
        QFETCH(QByteArray, raw);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> time = expected.isValid() ? std::optional(expected) : std::nullopt;
        const QByteArray feed = "{\"updatedAt\":" + raw + ",\"cargoes\":[" +
                                QByteArray::fromStdString(fixtures::text(offer(1))) + "]}";
        service.setHandler([&](const TestService::Request &) { return Reply{.body = feed}; });
        auto s = store();
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1}));
        QVERIFY(!s->lastLoadFailed());
        QCOMPARE(s->updatedAt(), time);

        service.setHandler([](const TestService::Request &) { return Reply{.status = 500}; });
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1}));
        QVERIFY(s->lastLoadFailed() && s->fromCache());
        QCOMPARE(s->updatedAt(), time);

        writeCopy(feed);
        auto fresh = store();
        QCOMPARE(ids(awaitTask(fresh->load())), (QList<qint64>{1}));
        QVERIFY(fresh->fromCache());
        QCOMPARE(fresh->updatedAt(), time);
    }

    void flagsAcrossTwoLoads() {
        const auto serve = [&](const char *updatedAt) {
            const QString time = QString::fromLatin1(updatedAt);
            service.setHandler([=](const TestService::Request &) {
                return time.isEmpty() ? Reply{.status = 500} : Reply{.body = page({offer(1)}, 1, time)};
            });
        };
        auto s = store();
        // A good load, then a failed one without a copy: what the first answered still stands.
        serve("2026-12-16T10:00:00Z");
        awaitTask(s->load());
        QVERIFY(QFile::remove(copyPath()));
        serve("");
        QVERIFY(awaitTask(s->load()).empty());
        QVERIFY(s->lastLoadFailed() && !s->fromCache());
        QCOMPARE(s->updatedAt(), QDateTime(QDate(2026, 12, 16), QTime(15, 0)));

        // A fallback to the copy, then a good load: the offers come from the service again.
        serve("2026-12-16T11:00:00Z");
        awaitTask(s->load());
        serve("");
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1}));
        QVERIFY(s->lastLoadFailed() && s->fromCache());
        serve("2026-12-16T12:00:00Z");
        QCOMPARE(ids(awaitTask(s->load())), (QList<qint64>{1}));
        QVERIFY(!s->lastLoadFailed() && !s->fromCache());
        QCOMPARE(s->updatedAt(), QDateTime(QDate(2026, 12, 16), QTime(17, 0)));
    }

    // The identifier reaches the service as its characters, whatever they are.
    void clientIdIsSentWhole_data() {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("sent");
        QTest::newRow("identifier") << u"KESTRUN-0123456789ABCDEF"_qs << u"KESTRUN-0123456789ABCDEF"_qs;
        QTest::newRow("blanks around") << u" KESTRUN-0123456789ABCDEF\t"_qs << u"KESTRUN-0123456789ABCDEF"_qs;
        QTest::newRow("plus") << u"a+b"_qs << u"a%2Bb"_qs;
        QTest::newRow("percent escape") << u"%41"_qs << u"%2541"_qs;
        QTest::newRow("reserved and non-ASCII") << u"x&y=z/ é?#"_qs << u"x%26y%3Dz%2F%20%C3%A9%3F%23"_qs;
    }
    void clientIdIsSentWhole() {
        QFETCH(QString, clientId);
        QFETCH(QString, sent);
        service.setHandler([](const TestService::Request &) { return Reply{.body = page({offer(1)})}; });
        auto s = store(clientId);
        awaitTask(s->load());
        QCOMPARE(service.requests().size(), 1);
        QCOMPARE(service.requests()[0].query, u"page=1&pageSize=1000&clientId="_qs + sent);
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

// The children of quitDuringALoad run in an application that main makes and ends.
// While the copy is written: a load whose writer waits on a pipe as the copy's twin; main returns
// meanwhile, and a thread of its own reads the pipe a little later.
int quitWhileWriting(const QString &folder) {
    TestService service;
    // More than a pipe holds, so the writer waits for the reader in the middle of the text.
    QJsonArray offers;
    for (qint64 id = 1; id <= 400; ++id)
        offers.append(offer(id));
    const QByteArray body = page(offers);
    service.setHandler([&body](const TestService::Request &) { return Reply{.body = body}; });
    const QString copy = folder + u"/quit/live_cargoes_cache.json"_qs;
    QDir().mkpath(QFileInfo(copy).path());
    const QByteArray twin = QFile::encodeName(copy + u".tmp"_qs);
    if (::mkfifo(twin.constData(), 0600) != 0)
        return 2;
    LiveCargoStore::Options options;
    options.baseUrl = service.baseUrl().toString();
    options.cacheFile = copy;
    // Left for the end of the process: the screen's coroutine keeps its store, too.
    auto *store = new LiveCargoStore(u"KESTRUN-0123456789ABCDEF"_qs, options);
    static LoadCall call;
    // The reader's open returns once the writer has opened the pipe; main returns then, while the
    // writer waits for the reader to read.
    static std::atomic<bool> writerWaits = false;
    std::thread([twin] {
        QFile reader(QString::fromLocal8Bit(twin));
        if (!reader.open(QIODevice::ReadOnly))
            return;
        writerWaits = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.readAll();
    }).detach();
    follow(store->load(), call);
    if (!QTest::qWaitFor([] { return writerWaits.load(); }, 15000) || call.done)
        return 3;
    return 0;
}

// Two stores load one copy (a screen that leaves while its load runs, and the next one's), both
// waiting for their second page when main returns: the first holds its copy's path, the second's
// writing waits for its turn.
int quitDuringTwoDownloads(const QString &folder) {
    TestService service;
    service.setHandler([](const TestService::Request &r) {
        if (pageNumber(r) == 1)
            return Reply{.body = page({offer(1), offer(2)}, 2)};
        return Reply{.body = page({offer(3)}, 2), .delay = std::chrono::minutes(1)};
    });
    const auto secondPagesAsked = [&service] {
        return std::count_if(service.requests().begin(), service.requests().end(),
                             [](const TestService::Request &r) { return pageNumber(r) == 2; });
    };
    LiveCargoStore::Options options;
    options.baseUrl = service.baseUrl().toString();
    options.cacheFile = folder + u"/two/live_cargoes_cache.json"_qs;
    // Left for the end of the process, as the screens' coroutines keep their stores. The second
    // names the same file another way.
    auto *leaving = new LiveCargoStore(u"KESTRUN-0123456789ABCDEF"_qs, options);
    LiveCargoStore::Options sameFile = options;
    sameFile.cacheFile = folder + u"/two/../two/./live_cargoes_cache.json"_qs;
    auto *coming = new LiveCargoStore(u"KESTRUN-0123456789ABCDEF"_qs, sameFile);
    static LoadCall first, second;
    follow(leaving->load(), first);
    if (!QTest::qWaitFor([&] { return secondPagesAsked() == 1; }, 15000))
        return 3;
    follow(coming->load(), second);
    if (!QTest::qWaitFor([&] { return secondPagesAsked() == 2; }, 15000))
        return 4;
    // The first store's copy is begun; the second's waits for its turn.
    if (!QTest::qWaitFor([&] { return QFile::exists(options.cacheFile + u".tmp"_qs); }, 15000))
        return 5;
    return first.done || second.done ? 6 : 0;
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--quit-while-writing")
        return quitWhileWriting(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "--quit-during-two-downloads")
        return quitDuringTwoDownloads(QString::fromLocal8Bit(argv[2]));
    LiveCargoStoreTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "live_cargo_store_test.moc"
