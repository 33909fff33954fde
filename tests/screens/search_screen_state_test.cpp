// The search screen's controller with a real profile file, the feed and reports on a loopback
// service, and platform layers whose answers each case decides.
#include "../services/test_service.h"
#include "../support/await_task.h"
#include "../support/fake_platform.h"
#include "../unit/cargo_fixtures.h"
#include "screens/search/search_screen_state.h"
#include "services/driver_profile_store.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>

using namespace std::chrono;
using fixtures::ids;
using fixtures::sortedIds;
using Reply = TestService::Reply;
using Consent = SearchScreenState::ConsentAnswer;
using PositionMode = FakeGeolocation::PositionMode;

Q_DECLARE_METATYPE(LocationPermission)
Q_DECLARE_METATYPE(PositionMode)
Q_DECLARE_METATYPE(FakeUrlLauncher::Mode)

namespace {

const QString clientId = u"KESTRUN-0123456789ABCDEF"_qs;
const QString servicesOff = u"Геолокация выключена. Включите её или используйте ручной поиск."_qs;
const QString consentRefused = u"Геолокация не используется. Доступен ручной поиск грузов."_qs;
const QString permissionRefused = u"Доступ к геолокации не дан. Можно искать грузы вручную."_qs;
const QString positionUnknown = u"Не удалось определить геопозицию. Доступен ручной поиск."_qs;
const QString nearbyFound = u"Грузы отсортированы от ближайшей погрузки к вашей геопозиции."_qs;
const QString nearbyNone = u"Рядом нет свежих грузов для вашей машины."_qs;
const QString reportSent = u"Жалоба отправлена. Груз скрыт."_qs;
const QString reportFailed = u"Не удалось отправить жалобу. Повторите позже."_qs;
const QString openFailed = u"Не удалось открыть источник объявления"_qs;
const QString noMatches = u"Подходящих грузов нет. Увеличьте радиус или возможности машины."_qs;

struct Offer {
    qint64 id;
    QString origin;
    QString destination = u"Москва"_qs;
    QString type = u"Тент"_qs;
    double weight = 20;
    minutes age{60};
};

// An offer between two directory places, with their countries and coordinates.
QJsonObject offer(const Offer &o) {
    QJsonObject object = fixtures::offer();
    const City *from = cityDirectory().find(o.origin);
    const City *to = cityDirectory().find(o.destination);
    Q_ASSERT(from && to);
    object.insert(u"id"_qs, o.id);
    object.insert(u"origin"_qs, o.origin);
    object.insert(u"originCountry"_qs, from->country);
    object.insert(u"originLatitude"_qs, from->latitude);
    object.insert(u"originLongitude"_qs, from->longitude);
    object.insert(u"destination"_qs, o.destination);
    object.insert(u"destinationCountry"_qs, to->country);
    object.insert(u"destinationLatitude"_qs, to->latitude);
    object.insert(u"destinationLongitude"_qs, to->longitude);
    object.insert(u"vehicleType"_qs, o.type);
    object.insert(u"weightTons"_qs, o.weight);
    object.insert(u"sourceUrl"_qs, u"https://t.me/cargo/%1"_qs.arg(o.id));
    object.insert(u"publishedAt"_qs, QDateTime::currentDateTimeUtc()
                                         .addSecs(-duration_cast<seconds>(o.age).count())
                                         .toString(Qt::ISODate));
    return object;
}

// Nearby for a truck in Ташкент with the fleet "Тент": 1, 2, 3 in this order. The route search with
// the form's defaults ("Все", 22 t, 86 m³) finds 1 to 4; 5 is too heavy and 6 too old for both.
QJsonArray standardFeed() {
    return {
        offer({1, u"Ташкент"_qs}),
        offer({2, u"Самарканд"_qs}),
        offer({3, u"Алматы"_qs}),
        offer({4, u"Москва"_qs, u"Ташкент"_qs, u"Реф"_qs}),
        offer({5, u"Ташкент"_qs, u"Москва"_qs, u"Тент"_qs, 40}),
        offer({6, u"Ташкент"_qs, u"Москва"_qs, u"Тент"_qs, 20, minutes(7 * 60)}),
    };
}

DriverProfile person(const QString &role = u"Водитель"_qs, bool registered = true) {
    DriverProfile::Fields f;
    f.registered = registered;
    f.role = role;
    f.entityType = u"Физическое лицо"_qs;
    f.name = u"Алишер"_qs;
    f.surname = u"Каримов"_qs;
    f.primaryPhone = u"+998 90 123 45 67"_qs;
    f.vehicleTypes = {u"Тент"_qs};
    f.vehicleType = u"Рефрижератор"_qs;
    f.maxPayloadTons = 22.5;
    f.maxVolumeCubicMeters = 86;
    return DriverProfile(f);
}

// A saved copy as the store writes it: the feed time, then the offers.
void writeCopy(const QString &path, const QJsonArray &offers, const QString &feedTime) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{u"updatedAt"_qs, feedTime}, {u"cargoes"_qs, offers}})
                   .toJson(QJsonDocument::Compact));
}

QList<qint64> ids(const CargoList &cargoes) {
    QList<qint64> result;
    for (const CargoPtr &cargo : cargoes)
        result.append(cargo->id());
    return result;
}

struct Fixture {
    QTemporaryDir dir;
    TestService service;
    QJsonArray feed = standardFeed();
    QString feedTime = u"2026-12-16T10:00:00Z"_qs;
    int feedStatus = 200;
    milliseconds feedDelay{0};
    int reportStatus = 200;
    milliseconds reportDelay{0};
    std::shared_ptr<FakeGeolocation> geolocation = std::make_shared<FakeGeolocation>();
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    DriverProfileStore profiles{dir.filePath(u"driver_profile.json"_qs)};
    // Answers given as soon as the screen asks; none leaves the dialog open.
    std::optional<Consent> consent;
    std::optional<QString> reportReason;
    int consentRequests = 0;
    int accountRequests = 0;
    QStringList messages;
    std::unique_ptr<SearchScreenState> state;

    Fixture() {
        service.setHandler([this](const TestService::Request &r) {
            if (r.path == u"/api/v1/cargoes/report")
                return Reply{.status = reportStatus, .body = "{}", .delay = reportDelay};
            QJsonObject page{{u"cargoes"_qs, feed}, {u"updatedAt"_qs, feedTime}};
            return Reply{.status = feedStatus,
                         .body = QJsonDocument(page).toJson(QJsonDocument::Compact),
                         .delay = feedDelay};
        });
    }

    void make(SearchScreenOptions options = {}, const QString &id = clientId) {
        options.cargoStore.baseUrl = service.baseUrl().toString();
        options.cargoStore.cacheFile = cacheFile();
        options.cargoStore.retryDelay = milliseconds(10);
        options.cargoStore.pageLimits = {milliseconds(2000), milliseconds(2000), milliseconds(2000), 1 << 24};
        options.cargoStore.reportLimits = {milliseconds(1000), milliseconds(1000), milliseconds(1000),
                                           1 << 20};
        options.geolocation = geolocation;
        options.urlLauncher = launcher;
        state = std::make_unique<SearchScreenState>(
            profiles, id, [this] { ++accountRequests; }, options);
        new QAbstractItemModelTester(state->matchModel(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, state.get());
        SearchScreenState *s = state.get();
        QObject::connect(s, &SearchScreenState::locationConsentRequested, s, [this, s] {
            ++consentRequests;
            if (consent)
                s->answerLocationConsent(*consent);
        });
        QObject::connect(s, &SearchScreenState::reportReasonRequested, s, [this, s] {
            if (reportReason)
                s->answerReportReason(*reportReason);
        });
        QObject::connect(s, &SearchScreenState::transientMessage, s,
                         [this](const QString &text) { messages.append(text); });
    }
    // Shows the screen and waits for the first load and what follows it.
    void open() {
        state->start();
        awaitTask(state->_loadProfile());
    }

    QString profileFile() const { return dir.filePath(u"driver_profile.json"_qs); }
    QString cacheFile() const { return dir.filePath(u"live_cargoes_cache.json"_qs); }
    void store(const DriverProfile &profile) { awaitTask(profiles.save(profile)); }
    std::optional<DriverProfile> stored() { return awaitTask(profiles.load()); }
    QByteArray profileBytes() const {
        QFile file(profileFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    int requests(const QString &path) const {
        return int(std::count_if(service.requests().begin(), service.requests().end(),
                                 [&](const TestService::Request &r) { return r.path == path; }));
    }
    int feedRequests() const { return requests(u"/api/v1/cargoes"_qs); }
    int reportRequests() const { return requests(u"/api/v1/cargoes/report"_qs); }
    int rowOf(qint64 id) const {
        const CargoMatchList &matches = state->matches();
        for (size_t i = 0; i < matches.size(); ++i)
            if (matches[i].cargo->id() == id)
                return int(i);
        return -1;
    }
};

// Starts a registered driver's search screen with the platform's own location layer, whose
// source replays a recorded track near Ташкент, answering the consent dialog with `answer`.
void startWithPlatformLocation(Fixture &f, Consent answer) {
    QByteArray track;
    for (int second = 0; second < 30; ++second) {
        const QByteArray body = "GPRMC,0900" + QByteArray::number(second).rightJustified(2, '0') +
                                ".00,A,4117.970,N,06914.406,E,0.0,0.0,160326,,,A";
        char sum = 0;
        for (char c : body)
            sum ^= c;
        track +=
            "$" + body + "*" + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() + "\r\n";
    }
    const QString trackFile = f.dir.filePath(u"track.nmea"_qs);
    QFile file(trackFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(track) != track.size())
        QFAIL("track not written");
    file.close();
    f.store(person());
    f.consent = answer;
    SearchScreenOptions options;
    // The platform's layer made afresh, as each run of the application has it.
    options.geolocation = std::make_shared<PlatformGeolocation>(PlatformGeolocation::nmeaTrack(trackFile));
    options.cargoStore.baseUrl = f.service.baseUrl().toString();
    options.cargoStore.cacheFile = f.cacheFile();
    options.cargoStore.retryDelay = milliseconds(10);
    options.urlLauncher = f.launcher;
    f.state = std::make_unique<SearchScreenState>(
        f.profiles, clientId, [] {}, options);
    SearchScreenState *s = f.state.get();
    QObject::connect(s, &SearchScreenState::locationConsentRequested, s, [&f, s] {
        ++f.consentRequests;
        if (f.consent)
            s->answerLocationConsent(*f.consent);
    });
    f.open();
}

// Holds the shared worker pool while it lives: work sent there (the route search made before a list
// is held) waits until it is let go.
class HeldWorkers {
public:
    HeldWorkers() : threads_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([go = go_] { go->acquire(); });
    }
    ~HeldWorkers() {
        letGo();
        QThreadPool::globalInstance()->setMaxThreadCount(threads_);
    }
    void letGo() {
        if (!released_)
            go_->release();
        released_ = true;
    }

private:
    std::shared_ptr<QSemaphore> go_ = std::make_shared<QSemaphore>();
    int threads_;
    bool released_ = false;
};

} // namespace

class SearchScreenStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Location consent with the platform's own layer (a recorded track near Ташкент as the source)
    // over two starts in one application folder, the second a process of its own as a new run of
    // the application is: after "Разрешить" the second start asks nothing and shows the nearby
    // offers; after "Не сейчас", or with a damaged consent file, it asks again.
    void consentAcrossStarts_data() {
        QTest::addColumn<int>("firstAnswer");
        QTest::addColumn<QByteArray>("damage"); // written over the consent file between the starts
        QTest::addColumn<int>("askedAgain");
        QTest::newRow("allowed") << int(Consent::Yes) << QByteArray() << 0;
        QTest::newRow("not now") << int(Consent::No) << QByteArray() << 1;
        QTest::newRow("allowed, file damaged") << int(Consent::Yes) << QByteArray("{\"gran") << 1;
    }
    void consentAcrossStarts() {
        QFETCH(int, firstAnswer);
        QFETCH(QByteArray, damage);
        QFETCH(int, askedAgain);
        QTemporaryDir appData;
        qputenv("APPDATA", QFile::encodeName(appData.path()));
        const auto restore = qScopeGuard([] { qunsetenv("APPDATA"); });
        {
            Fixture f;
            startWithPlatformLocation(f, Consent(firstAnswer));
            QCOMPARE(f.consentRequests, 1);
            QTRY_COMPARE(f.state->locationMessage().value_or(QString()),
                         firstAnswer == int(Consent::Yes) ? nearbyFound : consentRefused);
        }
        if (!damage.isEmpty()) {
            QFile kept(appData.filePath(u"KESTRUN Driver/location_consent.json"_qs));
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write(damage);
        }
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTRUN_TEST_CONSENT_ASKED"_qs, QString::number(askedAgain));
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QCoreApplication::applicationFilePath(), {u"secondStartWithPlatformLocation"_qs});
        QVERIFY(second.waitForFinished(60000));
        const QByteArray output = second.readAll();
        QVERIFY2(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : SearchScreenStateTest::secondStartWithPlatformLocation()"),
                 output.constData());
    }
    // The second start of consentAcrossStarts, in its own process: it answers "Разрешить" if asked.
    void secondStartWithPlatformLocation() {
        if (!qEnvironmentVariableIsSet("KESTRUN_TEST_CONSENT_ASKED"))
            QSKIP("the second start of consentAcrossStarts");
        Fixture f;
        startWithPlatformLocation(f, Consent::Yes);
        QCOMPARE(f.consentRequests, qEnvironmentVariableIntValue("KESTRUN_TEST_CONSENT_ASKED"));
        QTRY_COMPARE(f.state->locationMessage().value_or(QString()), nearbyFound);
        QVERIFY(f.state->nearbyShown());
    }

    void registeredDriverGetsTheNearbySuggestion() {
        Fixture f;
        f.store(person());
        const QByteArray before = f.profileBytes();
        f.make();
        f.state->start();
        QCOMPARE(f.state->statusChipText(), u"Загружаем свежие грузы…"_qs);
        QCOMPARE(f.state->dateLineText(), QString());
        QCOMPARE(f.state->nearbyButtonText(), u"ЗАГРУЖАЕМ БАЗУ ГРУЗОВ…"_qs);
        QVERIFY(!f.state->nearbyButtonEnabled());
        QCOMPARE(f.state->countLineText(), u"Найдено: 0"_qs);
        QCOMPARE(f.state->emptyResultText(), noMatches);
        QCOMPARE(f.feedRequests(), 0); // nothing before the first frame

        f.state->firstFrameShown();
        f.state->firstFrameShown(); // once only
        QVERIFY(QTest::qWaitFor([&] { return f.state->nearbyShown(); }));
        QCOMPARE(f.feedRequests(), 1);
        QCOMPARE(f.state->nameController(), u"Алишер Каримов"_qs);
        QCOMPARE(f.state->payloadController(), u"22.5"_qs);
        QCOMPARE(f.state->volumeController(), u"86"_qs);
        QCOMPARE(f.state->vehicleType(), u"Все"_qs); // "Рефрижератор" is no type of the search
        QCOMPARE(f.state->greetingText(), u"Привет, Алишер Каримов! Тебе можем предложить такие грузы:"_qs);
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 2, 3}));
        QCOMPARE(f.state->matches()[0].pickupDistanceKm, std::optional(0));
        QVERIFY(!f.state->matches()[0].deliveryDistanceKm);
        QCOMPARE(f.state->locationMessage(), std::optional(nearbyFound));
        QVERIFY(!f.state->locating());
        QVERIFY(f.state->nearbyAvailable());
        QCOMPARE(f.state->nearbyButtonText(), u"НАЙТИ ГРУЗЫ РЯДОМ СО МНОЙ"_qs);
        QCOMPARE(f.state->statusChipText(), u"3 вариантов · сервер"_qs);
        QCOMPARE(f.geolocation->positionRequests, (QList<milliseconds>{seconds(20)}));
        QCOMPARE(f.profileBytes(), before); // nothing saved

        f.state->openAccount();
        QCOMPARE(f.accountRequests, 1);
    }

    void otherProfilesGetTheRouteSearch_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("stored");
        QTest::newRow("dispatcher") << u"Диспетчер"_qs << true << true;
        QTest::newRow("transport company") << u"Транспортная компания"_qs << true << true;
        QTest::newRow("unregistered driver") << u"Водитель"_qs << false << true;
        QTest::newRow("no profile") << QString() << false << false;
    }
    void otherProfilesGetTheRouteSearch() {
        QFETCH(QString, role);
        QFETCH(bool, registered);
        QFETCH(bool, stored);
        Fixture f;
        if (stored)
            f.store(person(role, registered));
        const QByteArray before = f.profileBytes();
        f.make();
        f.open();
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
        QVERIFY(f.geolocation->positionRequests.isEmpty());
        QCOMPARE(f.consentRequests, 0);
        QVERIFY(!f.state->locationMessage() && !f.state->nearbyShown());
        QCOMPARE(f.state->nearbyAvailable(), role == u"Водитель");
        QCOMPARE(f.profileBytes(), before);
        QCOMPARE(f.state->statusChipText(), u"4 вариантов · сервер"_qs);
    }

    void reloadReplacesTheRouteList() {
        Fixture f;
        f.store(person());
        SearchScreenOptions options;
        options.reloadPeriod = milliseconds(300);
        f.make(options);
        f.state->start();
        f.state->firstFrameShown();
        QVERIFY(QTest::qWaitFor([&] { return f.state->nearbyShown(); }));

        f.state->choosePickupCountry(u"Узбекистан"_qs);
        f.state->choosePickupCity(u"Ташкент"_qs);
        f.state->setPickupRadiusController(u"100"_qs);
        awaitTask(f.state->_search());
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1}));
        QVERIFY(!f.state->nearbyShown() && !f.state->locationMessage());

        f.feed.append(offer({7, u"Джизак"_qs}));
        QList<bool> loading;
        QObject::connect(f.state.get(), &SearchScreenState::stateChanged, f.state.get(),
                         [&] { loading.append(f.state->loadingCargoes()); });
        // A tick's load may have been under way before the offer came: the next one brings it.
        QVERIFY(QTest::qWaitFor(
            [&] { return f.state->nearbyShown() && ids(f.state->matches()).contains(7); }, 3000));
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 7, 2, 3}));
        QVERIFY(loading.contains(true)); // a tick shows its load
        QVERIFY(QTest::qWaitFor([&] { return f.feedRequests() >= 3; }, 3000)); // and ticks again
    }

    // A reload's offers are searched on a worker before they are held; what changed on the screen
    // meanwhile has the last word, and a screen closed meanwhile is left alone.
    void reloadSearchedAheadMeetsChangesMeanwhile_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("the route chosen") << u"route"_qs;
        QTest::newRow("the order chosen") << u"order"_qs;
        QTest::newRow("the screen closed") << u"close"_qs;
    }
    void reloadSearchedAheadMeetsChangesMeanwhile() {
        QFETCH(QString, change);
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
        f.feed.append(offer({7, u"Ташкент"_qs, u"Москва"_qs, u"Тент"_qs, 20, minutes(10)}));

        HeldWorkers held;
        f.state->reloadNow();
        QVERIFY(QTest::qWaitFor([&] { return f.feedRequests() == 2 && !f.state->feedLoadRunning(); }));
        QTest::qWait(50);
        QVERIFY(f.state->loadingCargoes()); // answered, but not yet held
        if (change == u"route") {
            f.state->choosePickupCountry(u"Узбекистан"_qs);
            f.state->choosePickupCity(u"Ташкент"_qs);
            f.state->setPickupRadiusController(u"100"_qs);
        } else if (change == u"order") {
            f.state->chooseSort(u"Свежие сверху"_qs);
        } else {
            f.state.reset();
        }
        held.letGo();
        if (!f.state) {
            QTest::qWait(200);
            QVERIFY(f.messages.isEmpty());
            return;
        }
        QVERIFY(QTest::qWaitFor([&] { return !f.state->loadingCargoes(); }));
        if (change == u"route") {
            QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 7}));
        } else {
            QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4, 7}));
            QCOMPARE(ids(f.state->matches()).first(), 7); // the newest
            QVERIFY(ids(f.state->foundMatches()).first() != 7);
        }
        QCOMPARE(f.state->cargoes().size(), size_t(7));
    }

    // The search begun on a load's offers while its copy is saved belongs to those offers only: a
    // load whose copy cannot be saved answers the saved copy's, which are then the ones listed.
    void reloadWhoseCopyIsNotSavedListsTheCopy() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
        const qsizetype copied = f.state->cargoes().size();
        f.feed.append(offer({7, u"Ташкент"_qs, u"Москва"_qs, u"Тент"_qs, 20, minutes(10)}));
        QVERIFY(QDir().mkpath(f.cacheFile() + u".tmp"_qs)); // the copy's twin cannot be written

        bool searchBegun = false;
        QObject::connect(&f.state->cargoStore(), &LiveCargoStore::offersDecoded, f.state.get(),
                         [&](quint64, const std::shared_ptr<const CargoList> &offers) {
                             searchBegun = offers->size() == size_t(copied) + 1;
                         });
        f.state->reloadNow();
        QVERIFY(QTest::qWaitFor([&] { return f.feedRequests() == 2 && !f.state->loadingCargoes(); }));
        QVERIFY(searchBegun);
        QVERIFY(f.state->fromCache() && !f.state->loadFailed());
        QCOMPARE(f.state->cargoes().size(), size_t(copied));
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
    }

    // The search begun on a load's decoded offers judges their ages then: it is shown when the
    // load answers a moment later, and made anew when the answer came long after. Offer 8 is
    // exactly at the freshness limit when its offers are decoded and past it from then on.
    void reloadSearchBegunOnDecodingIsShownWhileCurrent_data() {
        QTest::addColumn<int>("answeredAfterMs");
        QTest::addColumn<bool>("listed");
        QTest::newRow("a moment later") << 300 << true;
        QTest::newRow("minutes later") << 10 * 60 * 1000 << false;
    }
    void reloadSearchBegunOnDecodingIsShownWhileCurrent() {
        QFETCH(int, answeredAfterMs);
        QFETCH(bool, listed);
        Fixture f;
        const Instant published = std::chrono::floor<seconds>(currentInstant()) - hours(6);
        Instant now = published + hours(6);
        SearchScreenOptions options;
        options.clock = [&now] { return now; };
        f.store(person(u"Диспетчер"_qs));
        f.make(options);
        f.open();
        QJsonObject edge = offer({8, u"Ташкент"_qs});
        edge.insert(u"publishedAt"_qs,
                    QDateTime::fromMSecsSinceEpoch(
                        duration_cast<milliseconds>(published.time_since_epoch()).count(), Qt::UTC)
                        .toString(Qt::ISODate));
        f.feed.append(edge);
        // After the screen's own handler, which begins the search.
        QObject::connect(&f.state->cargoStore(), &LiveCargoStore::offersDecoded, f.state.get(),
                         [&] { now += milliseconds(answeredAfterMs); });
        f.state->reloadNow();
        QVERIFY(QTest::qWaitFor([&] { return f.feedRequests() == 2 && !f.state->loadingCargoes(); }));
        QCOMPARE(f.state->cargoes().size(), size_t(7));
        QCOMPARE(sortedIds(f.state->matches()).contains(8), listed);
    }

    // What a search stores from the name field, and that it stores the truck.
    void searchSavesTheNameAndTheTruck_data() {
        QTest::addColumn<QString>("entityType");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("surname");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("savedName");
        QTest::addColumn<QString>("savedSurname");
        const QString person = u"Физическое лицо"_qs;
        QTest::newRow("unchanged") << person << u"Иван Петрович"_qs << u"Сидоров"_qs
                                   << u"Иван Петрович Сидоров"_qs << u"Иван Петрович"_qs << u"Сидоров"_qs;
        QTest::newRow("unchanged, blanks around")
            << person << u"Иван Петрович"_qs << u"Сидоров"_qs << u"  Иван Петрович Сидоров "_qs
            << u"Иван Петрович"_qs << u"Сидоров"_qs;
        QTest::newRow("edited") << person << u"Иван"_qs << u"Сидоров"_qs << u"Пётр Иванов"_qs << u"Пётр"_qs
                                << u"Иванов"_qs;
        QTest::newRow("two blanks kept")
            << person << u"Иван"_qs << u"Сидоров"_qs << u"Иван  Петров"_qs << u"Иван"_qs << u" Петров"_qs;
        QTest::newRow("three words") << person << u"Иван"_qs << QString() << u"Анна Мария Лопес"_qs
                                     << u"Анна"_qs << u"Мария Лопес"_qs;
        QTest::newRow("one word") << person << u"Иван"_qs << u"Сидоров"_qs << u"Пётр"_qs << u"Пётр"_qs
                                  << QString();
        QTest::newRow("cleared") << person << u"Иван"_qs << u"Сидоров"_qs << QString() << QString()
                                 << QString();
        QTest::newRow("company keeps its names") << u"Юридическое лицо"_qs << u"Иван"_qs << u"Сидоров"_qs
                                                 << u"Пётр Иванов"_qs << u"Иван"_qs << u"Сидоров"_qs;
        QTest::newRow("no entity type keeps its names")
            << QString() << u"Иван"_qs << u"Сидоров"_qs << u"Пётр Иванов"_qs << u"Иван"_qs << u"Сидоров"_qs;
    }
    void searchSavesTheNameAndTheTruck() {
        QFETCH(QString, entityType);
        QFETCH(QString, name);
        QFETCH(QString, surname);
        QFETCH(QString, field);
        QFETCH(QString, savedName);
        QFETCH(QString, savedSurname);
        Fixture f;
        DriverProfile::Fields fields = person(u"Диспетчер"_qs).fields();
        fields.entityType = entityType;
        fields.name = name;
        fields.surname = surname;
        fields.companyName = u"ООО Груз"_qs;
        f.store(DriverProfile(fields));
        f.make();
        f.open();
        f.state->setNameController(field);
        f.state->setPayloadController(u"22,5"_qs);
        f.state->setVolumeController(u"90"_qs);
        f.state->chooseVehicleType(u"Изотерм"_qs);
        awaitTask(f.state->_search());

        const std::optional<DriverProfile> saved = f.stored();
        QVERIFY(saved);
        QCOMPARE(saved->name(), savedName);
        QCOMPARE(saved->surname(), savedSurname);
        if (entityType == u"Физическое лицо")
            QCOMPARE(saved->displayName(), field.trimmed());
        QCOMPARE(saved->maxPayloadTons(), 22.5);
        QCOMPARE(saved->maxVolumeCubicMeters(), 90.0);
        QCOMPARE(saved->vehicleType(), u"Изотерм"_qs);
        // Everything else as it was.
        DriverProfile::Fields rest = saved->fields();
        rest.name = name;
        rest.surname = surname;
        rest.vehicleType = fields.vehicleType;
        rest.maxPayloadTons = fields.maxPayloadTons;
        rest.maxVolumeCubicMeters = fields.maxVolumeCubicMeters;
        QVERIFY(DriverProfile(rest) == DriverProfile(fields));
        QCOMPARE(f.state->greetingName(), field.trimmed());
        QCOMPARE(f.state->profile()->name(), name); // the held profile stays the one read at start
    }

    void otherTypesAreCountedWhenTheChosenOneFindsNothing_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("city");
        QTest::addColumn<QList<qint64>>("found");
        QTest::addColumn<QString>("emptyText");
        QTest::newRow("Реф: other types listed") << u"Реф"_qs << u"Ташкент"_qs << QList<qint64>{}
                                                 << u"По этому маршруту грузы есть, но для машины «Реф» "
                                                    u"подходящих нет. Нужен другой тип: Тент — 3, "
                                                    u"Изотерм — 1."_qs;
        QTest::newRow("Тент found") << u"Тент"_qs << u"Ташкент"_qs << QList<qint64>{11, 12, 13} << noMatches;
        QTest::newRow("Все finds nothing") << u"Все"_qs << u"Нукус"_qs << QList<qint64>{} << noMatches;
        QTest::newRow("Реф where nothing goes") << u"Реф"_qs << u"Нукус"_qs << QList<qint64>{} << noMatches;
    }
    void otherTypesAreCountedWhenTheChosenOneFindsNothing() {
        QFETCH(QString, type);
        QFETCH(QString, city);
        QFETCH(QList<qint64>, found);
        QFETCH(QString, emptyText);
        Fixture f;
        f.feed = {
            offer({11, u"Ташкент"_qs}),
            offer({12, u"Ташкент"_qs}),
            offer({13, u"Ташкент"_qs}),
            offer({14, u"Самарканд"_qs, u"Москва"_qs, u"Изотерм"_qs}),
            offer({15, u"Баку"_qs, u"Москва"_qs, u"Реф"_qs}),
        };
        // A driver whose fleet the feed never carries: the nearby suggestion finds nothing.
        DriverProfile::Fields driver = person().fields();
        driver.vehicleTypes = {u"Самосвал"_qs};
        f.store(DriverProfile(driver));
        f.make();
        f.open();
        f.state->choosePickupCountry(u"Узбекистан"_qs);
        f.state->choosePickupCity(city);
        f.state->chooseVehicleType(type);
        awaitTask(f.state->_search());
        QCOMPARE(sortedIds(f.state->matches()), found);
        QCOMPARE(f.state->emptyResultText(), emptyText);
        QCOMPARE(f.state->vehicleTypeCounts().empty(), emptyText == noMatches);
        // Another type chosen but not searched with: the card still tells of the search that made
        // the list, not of a choice nothing has run with.
        f.state->chooseVehicleType(type == u"Тент" ? u"Реф"_qs : u"Тент"_qs);
        QCOMPARE(f.state->emptyResultText(), emptyText);

        // The counts belong to that route search: an empty nearby list after it shows the plain text.
        awaitTask(f.state->_suggestNearby(*f.state->profile()));
        QVERIFY(f.state->nearbyShown());
        QCOMPARE(f.state->locationMessage(), std::optional(nearbyNone));
        QVERIFY(f.state->matches().empty());
        QCOMPARE(f.state->emptyResultText(), noMatches);
        QVERIFY(f.state->vehicleTypeCounts().empty());
    }

    void searchBeforeTheProfileIsReadWaitsForIt_data() {
        QTest::addColumn<QString>("onDisk");
        QTest::newRow("registered profile") << u"registered"_qs;
        QTest::newRow("no profile") << u"none"_qs;
        QTest::newRow("unreadable profile") << u"unreadable"_qs;
        QTest::newRow("registered profile stored after the read") << u"stored later"_qs;
    }
    void searchBeforeTheProfileIsReadWaitsForIt() {
        QFETCH(QString, onDisk);
        Fixture f;
        if (onDisk == u"registered")
            f.store(person(u"Диспетчер"_qs));
        if (onDisk == u"unreadable") {
            QFile file(f.profileFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"registered":"true"})");
        }
        const QByteArray before = f.profileBytes();
        f.make();
        f.state->setNameController(u"Пётр Иванов"_qs);
        f.state->setPayloadController(u"30"_qs);
        auto search = f.state->_search();
        QTest::qWait(20);
        QCOMPARE(f.profileBytes(), before); // waits for the read
        QCOMPARE(f.state->greetingName(), QString());

        f.state->start();
        f.state->firstFrameShown();
        if (onDisk == u"stored later")
            f.store(person(u"Диспетчер"_qs));
        awaitTask(std::move(search));
        QCOMPARE(f.state->greetingName(), u"Пётр Иванов"_qs);
        // What the driver typed and searched with stays in the form.
        QCOMPARE(f.state->nameController(), u"Пётр Иванов"_qs);
        QCOMPARE(f.state->payloadController(), u"30"_qs);

        const std::optional<DriverProfile> saved = onDisk == u"unreadable" ? std::nullopt : f.stored();
        if (onDisk == u"unreadable") {
            QCOMPARE(f.profileBytes(), before); // nothing saved over a profile that could not be read
        } else if (onDisk == u"none") {
            QVERIFY(saved && !saved->registered());
            QCOMPARE(saved->name(), u"Пётр Иванов"_qs);
            QCOMPARE(saved->maxPayloadTons(), 30.0);
            QCOMPARE(saved->vehicleType(), u"Все"_qs);
            QCOMPARE(saved->role(), QString());
        } else {
            // The registered profile is changed, never replaced by a new unregistered one.
            QVERIFY(saved && saved->registered());
            QCOMPARE(saved->role(), u"Диспетчер"_qs);
            QCOMPARE(saved->maxPayloadTons(), 30.0);
            QCOMPARE(saved->displayName(), u"Пётр Иванов"_qs);
        }
        if (onDisk == u"registered")
            QVERIFY(f.state->profile() && f.state->profile()->registered());
    }

    // Fields still holding their start-up values when the search was pressed take the stored
    // profile's, so the save keeps its name and truck; what the driver changed is searched and saved.
    void searchBeforeTheReadKeepsTheUntouchedFields() {
        Fixture f;
        DriverProfile::Fields stored = person(u"Диспетчер"_qs).fields();
        stored.vehicleType = u"Тент"_qs;
        f.store(DriverProfile(stored));
        f.make();
        f.state->setVolumeController(u"90"_qs);
        auto search = f.state->_search();
        QTest::qWait(20);
        f.state->start();
        f.state->firstFrameShown();
        awaitTask(std::move(search));

        const std::optional<DriverProfile> saved = f.stored();
        QVERIFY(saved && saved->registered());
        QCOMPARE(saved->name(), u"Алишер"_qs);
        QCOMPARE(saved->surname(), u"Каримов"_qs);
        QCOMPARE(saved->maxPayloadTons(), 22.5);
        QCOMPARE(saved->vehicleType(), u"Тент"_qs);
        QCOMPARE(saved->maxVolumeCubicMeters(), 90.0);
        QCOMPARE(f.state->nameController(), u"Алишер Каримов"_qs);
        QCOMPARE(f.state->payloadController(), u"22.5"_qs);
        QCOMPARE(f.state->volumeController(), u"90"_qs);
        QCOMPARE(f.state->vehicleType(), u"Тент"_qs);
        QCOMPARE(f.state->greetingName(), u"Алишер Каримов"_qs);
    }

    void buttonSearchClearsTheLocationCard() {
        Fixture f;
        f.geolocation->servicesOn = false;
        f.store(person());
        f.make();
        f.open();
        QCOMPARE(f.state->locationMessage(), std::optional(servicesOff));
        QVERIFY(!f.state->nearbyShown());
        // The fallback search ran with the criteria on screen, and left the card.
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));

        // Stopped by validation: the card and the list stay.
        f.state->setPickupRadiusController(u"2001"_qs);
        f.state->setDeliveryRadiusController(QString());
        f.state->setPayloadController(u"0"_qs);
        f.state->setVolumeController(u"300"_qs);
        awaitTask(f.state->_search());
        QCOMPARE(f.state->pickupRadiusError(), u"Допустимо: 0–2000"_qs);
        QCOMPARE(f.state->deliveryRadiusError(), u"Введите число"_qs);
        QCOMPARE(f.state->payloadError(), u"Допустимо: 1–100"_qs);
        QCOMPARE(f.state->volumeError(), QString());
        QCOMPARE(f.state->locationMessage(), std::optional(servicesOff));
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));

        // Stopped by a failed save: the card, the list and the greeting stay; no message.
        f.state->setPickupRadiusController(u"2000"_qs);
        f.state->setDeliveryRadiusController(u"0"_qs);
        f.state->setPayloadController(u"22"_qs);
        f.state->setNameController(u"Пётр"_qs);
        f.state->chooseVehicleType(u"Реф"_qs);
        QVERIFY(QDir().mkpath(f.profileFile() + u".tmp"_qs)); // the save's twin cannot be written
        awaitTask(f.state->_search());
        QVERIFY(f.state->pickupRadiusError().isEmpty() && f.state->payloadError().isEmpty());
        QCOMPARE(f.state->locationMessage(), std::optional(servicesOff));
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(f.state->greetingName(), u"Алишер Каримов"_qs);
        QVERIFY(f.messages.isEmpty());
        QVERIFY(QDir().rmdir(f.profileFile() + u".tmp"_qs));

        f.state->setDeliveryRadiusController(u"300"_qs);
        awaitTask(f.state->_search());
        QVERIFY(!f.state->locationMessage() && !f.state->nearbyShown());
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{4}));

        // After a suggestion that worked, the button's search replaces the card as well.
        f.geolocation->servicesOn = true;
        awaitTask(f.state->_suggestNearby(*f.state->profile()));
        QVERIFY(f.state->nearbyShown());
        awaitTask(f.state->_search());
        QVERIFY(!f.state->locationMessage() && !f.state->nearbyShown());
    }

    void nearbyMessages_data() {
        QTest::addColumn<bool>("servicesOn");
        QTest::addColumn<LocationPermission>("permission");
        QTest::addColumn<int>("consent"); // -1: the dialog is not expected
        QTest::addColumn<LocationPermission>("afterRequest");
        QTest::addColumn<PositionMode>("position");
        QTest::addColumn<QStringList>("fleet");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QList<qint64>>("found");
        QTest::addColumn<int>("permissionRequests");
        QTest::addColumn<int>("positionRequests");
        using P = LocationPermission;
        const QStringList tent{u"Тент"_qs};
        const QList<qint64> fallback{1, 2, 3, 4};
        const QList<qint64> nearby{1, 2, 3};
        QTest::newRow("services off") << false << P::Granted << -1 << P::Granted << PositionMode::Answer
                                      << tent << servicesOff << false << fallback << 0 << 0;
        QTest::newRow("consent refused")
            << true << P::Denied << int(Consent::No) << P::Granted << PositionMode::Answer << tent
            << consentRefused << false << fallback << 0 << 0;
        QTest::newRow("consent dialog dismissed")
            << true << P::Denied << int(Consent::Dismissed) << P::Granted << PositionMode::Answer << tent
            << consentRefused << false << fallback << 0 << 0;
        QTest::newRow("consent given, system refuses")
            << true << P::Denied << int(Consent::Yes) << P::Denied << PositionMode::Answer << tent
            << permissionRefused << false << fallback << 1 << 0;
        QTest::newRow("consent given, system grants")
            << true << P::Denied << int(Consent::Yes) << P::Granted << PositionMode::Answer << tent
            << nearbyFound << true << nearby << 1 << 1;
        QTest::newRow("denied for good")
            << true << P::DeniedForever << -1 << P::Granted << PositionMode::Answer << tent
            << permissionRefused << false << fallback << 0 << 0;
        QTest::newRow("undetermined") << true << P::Undetermined << -1 << P::Granted << PositionMode::Answer
                                      << tent << nearbyFound << true << nearby << 0 << 1;
        QTest::newRow("source fails") << true << P::Granted << -1 << P::Granted << PositionMode::Fail << tent
                                      << positionUnknown << false << fallback << 0 << 1;
        QTest::newRow("time limit passes") << true << P::Granted << -1 << P::Granted << PositionMode::Hold
                                           << tent << positionUnknown << false << fallback << 0 << 1;
        QTest::newRow("nothing near for the truck")
            << true << P::Granted << -1 << P::Granted << PositionMode::Answer << QStringList{u"Изотерм"_qs}
            << nearbyNone << true << QList<qint64>{} << 0 << 1;
        QTest::newRow("Рефрижератор reads as Реф")
            << true << P::Granted << -1 << P::Granted << PositionMode::Answer
            << QStringList{u"Рефрижератор"_qs} << nearbyFound << true << QList<qint64>{4} << 0 << 1;
    }
    void nearbyMessages() {
        QFETCH(bool, servicesOn);
        QFETCH(LocationPermission, permission);
        QFETCH(int, consent);
        QFETCH(LocationPermission, afterRequest);
        QFETCH(PositionMode, position);
        QFETCH(QStringList, fleet);
        QFETCH(QString, message);
        QFETCH(bool, shown);
        QFETCH(QList<qint64>, found);
        QFETCH(int, permissionRequests);
        QFETCH(int, positionRequests);
        Fixture f;
        f.geolocation->servicesOn = servicesOn;
        f.geolocation->permission = permission;
        f.geolocation->permissionAfterRequest = afterRequest;
        f.geolocation->positionMode = position;
        if (consent >= 0)
            f.consent = Consent(consent);
        DriverProfile::Fields fields = person().fields();
        fields.vehicleTypes = fleet;
        f.store(DriverProfile(fields));
        SearchScreenOptions options;
        options.positionTimeLimit = milliseconds(100);
        f.make(options);
        const auto started = steady_clock::now();
        f.open();
        QCOMPARE(f.state->locationMessage(), std::optional(message));
        QCOMPARE(f.state->nearbyShown(), shown);
        QVERIFY(!f.state->locating());
        QCOMPARE(shown ? ids(f.state->matches()) : sortedIds(f.state->matches()), found);
        QCOMPARE(f.consentRequests, consent >= 0 ? 1 : 0);
        QCOMPARE(f.geolocation->permissionRequests, permissionRequests);
        QCOMPARE(f.geolocation->positionRequests.size(), positionRequests);
        for (milliseconds limit : f.geolocation->positionRequests)
            QCOMPARE(limit, milliseconds(100));
        if (position == PositionMode::Hold)
            QVERIFY(steady_clock::now() - started >= milliseconds(100));
    }

    void nearbyWithoutOffers() {
        Fixture f;
        f.feedStatus = 500;
        f.store(person());
        f.make();
        f.open();
        QVERIFY(f.state->loadFailed());
        QCOMPARE(f.state->statusChipText(), u"Не удалось загрузить грузы"_qs);
        QCOMPARE(f.state->locationMessage(),
                 std::optional(u"Не удалось загрузить грузы с сервера. Нажмите обновить."_qs));
        QVERIFY(f.geolocation->positionRequests.isEmpty());
        awaitTask(f.state->_suggestNearby(*f.state->profile()));
        QCOMPARE(f.state->locationMessage(), std::optional(u"Свежих грузов для поиска пока нет."_qs));
        QVERIFY(!f.state->nearbyShown());

        // A load that works, then one that fails with no saved copy: the list stays, the card says so.
        f.feedStatus = 200;
        awaitTask(f.state->_reloadCargoes());
        QVERIFY(f.state->nearbyShown());
        QVERIFY(QFile::remove(f.cacheFile()));
        f.feedStatus = 500;
        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(f.state->locationMessage(),
                 std::optional(u"Не удалось загрузить грузы с сервера. Повторите обновление."_qs));
        QVERIFY(!f.state->nearbyShown());
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 2, 3}));

        // While a load runs.
        f.feedStatus = 200;
        f.feedDelay = milliseconds(300);
        auto reload = f.state->_reloadCargoes();
        QVERIFY(f.state->loadingCargoes());
        awaitTask(f.state->_suggestNearby(*f.state->profile()));
        QCOMPARE(f.state->locationMessage(), std::optional(u"Сначала загружаем свежие грузы с сервера…"_qs));
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 2, 3}));
        awaitTask(std::move(reload));
        QVERIFY(f.state->nearbyShown());
    }

    void consentIsAskedAgainOnTheNextReload() {
        Fixture f;
        f.geolocation->permission = LocationPermission::Denied;
        f.consent = Consent::Dismissed;
        f.store(person());
        f.make();
        f.open();
        QCOMPARE(f.state->locationMessage(), std::optional(consentRefused));
        QCOMPARE(f.consentRequests, 1);
        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(f.consentRequests, 2);
        QCOMPARE(f.geolocation->permissionRequests, 0);

        f.consent = Consent::Yes;
        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(f.consentRequests, 3);
        QVERIFY(f.state->nearbyShown());
        awaitTask(f.state->_reloadCargoes()); // granted now
        QCOMPARE(f.consentRequests, 3);

        // Two suggestions at once share one dialog.
        f.geolocation->permission = LocationPermission::Denied;
        f.consent.reset();
        auto first = f.state->_suggestNearby(*f.state->profile());
        auto second = f.state->_suggestNearby(*f.state->profile());
        QTest::qWait(20);
        QCOMPARE(f.consentRequests, 4);
        f.state->answerLocationConsent(Consent::Yes);
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QVERIFY(f.state->nearbyShown());
    }

    // The consent dialog left open across several reloads: the offers of a load that is neither
    // shown nor the newest are let go at once, so at most two loads' lists are alive however long
    // the dialog waits (each load decodes its own records; a weak reference to one of each tells
    // whether that list still lives). The one answer then serves the newest reload's suggestion
    // alone, and the list it shows lets the older one go too.
    void openConsentDialogHoldsAtMostTwoLists() {
        Fixture f;
        f.geolocation->permission = LocationPermission::Denied;
        // "Разрешить" leads to the system's refusal, so every reload asks again and the route search
        // fills the list.
        f.geolocation->permissionAfterRequest = LocationPermission::Denied;
        f.consent = Consent::Yes;
        f.store(person());
        f.make();
        f.open();
        QCOMPARE(f.state->locationMessage(), std::optional(permissionRefused));
        QVERIFY(!f.state->matches().empty());
        std::vector<std::weak_ptr<const Cargo>> loads{f.state->cargoes().front()};
        const auto alive = [&] {
            return std::count_if(loads.begin(), loads.end(),
                                 [](const auto &load) { return !load.expired(); });
        };

        f.consent.reset(); // from now on the dialog stays open
        const int reloads = 5;
        for (int tick = 1; tick <= reloads; ++tick) {
            f.state->_reloadCargoes(); // as the timer does; it waits on the dialog
            QTRY_COMPARE(f.feedRequests(), 1 + tick);
            QTRY_VERIFY(!f.state->loadingCargoes());
            loads.push_back(f.state->cargoes().front());
            // The shown list (the first load's) and the newest; the loads between are let go.
            QTRY_COMPARE(alive(), qsizetype(2));
            QVERIFY(!loads.front().expired());
            QVERIFY(!loads.back().expired());
        }
        QCOMPARE(f.consentRequests, 2); // one dialog for every waiting suggestion
        f.state->answerLocationConsent(Consent::Yes);
        QTRY_COMPARE(f.state->locationMessage(), std::optional(permissionRefused));
        QTest::qWait(100);
        QCOMPARE(f.geolocation->permissionRequests, 2); // the first start's, and the newest reload's
        QVERIFY(!f.state->matches().empty());
        QTRY_COMPARE(alive(), qsizetype(1));
        QVERIFY(!loads.back().expired());
    }

    void loadStates() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        QVERIFY(!f.state->fromCache() && !f.state->loadFailed());
        QCOMPARE(f.state->statusChipText(), u"4 вариантов · сервер"_qs);
        QCOMPARE(f.state->dateLineText(), u"Данные обновлены: 16.12.2026 15:00"_qs);

        f.feedStatus = 500;
        awaitTask(f.state->_reloadCargoes());
        QVERIFY(f.state->fromCache() && !f.state->loadFailed());
        QCOMPARE(f.state->statusChipText(), u"4 вариантов · сохранённые"_qs);
        QCOMPARE(f.state->dateLineText(), u"Сохранённые данные: 16.12.2026 15:00"_qs);

        QVERIFY(QFile::remove(f.cacheFile()));
        awaitTask(f.state->_reloadCargoes());
        QVERIFY(f.state->loadFailed());
        QCOMPARE(f.state->statusChipText(), u"Не удалось загрузить грузы"_qs);
        QVERIFY(f.state->matches().empty()); // the follow-up search over no offers
        QCOMPARE(f.state->countLineText(), u"Найдено: 0"_qs);
    }

    // At start the saved copy is on screen while the first load runs; the load's result then
    // takes its place, the rows both lists share updated in place.
    void savedCopyShownWhileTheFirstLoadRuns() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        writeCopy(f.cacheFile(), {offer({1, u"Ташкент"_qs}), offer({2, u"Самарканд"_qs}), offer({9, u"Нукус"_qs})},
                  u"2026-12-16T08:00:00Z"_qs);
        f.feedDelay = milliseconds(1500);
        f.make();
        f.state->start();
        f.state->firstFrameShown();
        QVERIFY(QTest::qWaitFor([&] { return f.state->fromCache(); }, 1000));
        QVERIFY(!f.state->loadingCargoes() && !f.state->loadFailed());
        QCOMPARE(f.state->statusChipText(), u"3 вариантов · сохранённые"_qs);
        QCOMPARE(f.state->dateLineText(), u"Сохранённые данные: 16.12.2026 13:00"_qs);
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 9}));

        QSignalSpy resets(f.state->matchModel(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(f.state->matchModel(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(f.state->matchModel(), &QAbstractItemModel::rowsInserted);
        QVERIFY(QTest::qWaitFor([&] { return !f.state->fromCache(); }, 5000));
        QCOMPARE(f.state->statusChipText(), u"4 вариантов · сервер"_qs);
        QCOMPARE(f.state->dateLineText(), u"Данные обновлены: 16.12.2026 15:00"_qs);
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(f.feedRequests(), 1);
    }

    // Made by the gate, which has just read the profile, the screen loads the feed at once, before
    // its view is built; the profile's read takes that load instead of starting another. The copy
    // does not come on screen after the load's offers, and a reload that ended before the read
    // keeps its newer offers.
    void firstLoadAtOnce() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        writeCopy(f.cacheFile(), {offer({9, u"Нукус"_qs})}, u"2026-12-16T08:00:00Z"_qs);
        SearchScreenOptions options;
        options.firstLoadAtOnce = true;
        options.reloadPeriod = milliseconds(400);
        f.make(options);
        QTRY_COMPARE(f.feedRequests(), 1);
        QTest::qWait(100); // the load is in before the profile is read
        bool copyShown = false;
        QObject::connect(f.state.get(), &SearchScreenState::stateChanged, f.state.get(),
                         [&] { copyShown = copyShown || f.state->fromCache(); });
        // The copy's reads, told by the start's marks (made on a worker).
        static std::atomic<int> copyReads;
        static QtMessageHandler testHandler;
        copyReads = 0;
        QLoggingCategory::setFilterRules(u"kestrun.startup.debug=true"_qs);
        testHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &at, const QString &text) {
            if (qstrcmp(at.category, "kestrun.startup") == 0) {
                if (text.contains(u"copy reading"))
                    ++copyReads;
                return;
            }
            testHandler(type, at, text);
        });
        const auto restore = qScopeGuard([] {
            qInstallMessageHandler(testHandler);
            QLoggingCategory::setFilterRules(u"kestrun.startup.debug=false"_qs);
        });
        f.state->firstFrameShown();
        QTRY_VERIFY(!f.state->loadingCargoes());
        QTest::qWait(100);
        QCOMPARE(f.feedRequests(), 1);
        QVERIFY(!copyShown);
        QCOMPARE(copyReads.load(), 0);
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));

        // The timer's reload ends before the next screen's profile is read: its offers stay.
        Fixture g;
        g.store(person(u"Диспетчер"_qs));
        g.make(options);
        g.state->start(); // the timer runs
        QTRY_COMPARE(g.feedRequests(), 1);
        QTest::qWait(50);
        g.feed.append(offer({7, u"Ташкент"_qs}));
        g.feedTime = u"2026-12-16T11:00:00Z"_qs;
        QTRY_COMPARE_WITH_TIMEOUT(g.feedRequests(), 2, 2000);
        QTest::qWait(200);
        g.state->firstFrameShown();
        QTRY_VERIFY(!g.state->loadingCargoes());
        QTest::qWait(100);
        QCOMPARE(sortedIds(g.state->matches()), (QList<qint64>{1, 2, 3, 4, 7}));
        QCOMPARE(g.state->dateLineText(), u"Данные обновлены: 16.12.2026 16:00"_qs);

        // Without the option the profile's read starts its own load, newer than a reload before it.
        Fixture h;
        h.store(person(u"Диспетчер"_qs));
        writeCopy(h.cacheFile(), {offer({9, u"Нукус"_qs})}, u"2026-12-16T08:00:00Z"_qs);
        h.make();
        h.state->reloadNow();
        QTRY_VERIFY(!h.state->loadingCargoes());
        h.feed.append(offer({7, u"Ташкент"_qs}));
        h.feedTime = u"2026-12-16T11:00:00Z"_qs;
        h.state->firstFrameShown();
        QTRY_COMPARE(h.feedRequests(), 2);
        QTRY_COMPARE(sortedIds(h.state->matches()), (QList<qint64>{1, 2, 3, 4, 7}));
        QTest::qWait(100);
        QCOMPARE(sortedIds(h.state->matches()), (QList<qint64>{1, 2, 3, 4, 7}));
        QCOMPARE(h.state->dateLineText(), u"Данные обновлены: 16.12.2026 16:00"_qs);
    }

    void noUsableCopyShowsNothingEarly_data() {
        QTest::addColumn<QByteArray>("copy");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("damaged") << QByteArray(R"({"updatedAt":"2026-12-16T08:00:00Z","cargoes":[{"id":1,)");
        QTest::newRow("no offers") << QByteArray(R"({"updatedAt":"2026-12-16T08:00:00Z","cargoes":[]})");
    }
    void noUsableCopyShowsNothingEarly() {
        QFETCH(QByteArray, copy);
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        if (!copy.isEmpty()) {
            QFile file(f.cacheFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(copy);
        }
        f.feedDelay = milliseconds(700);
        f.make();
        f.state->start();
        f.state->firstFrameShown();
        QTest::qWait(400);
        QVERIFY(f.state->loadingCargoes());
        QCOMPARE(f.state->statusChipText(), u"Загружаем свежие грузы…"_qs);
        QCOMPARE(f.state->dateLineText(), QString());
        QVERIFY(f.state->matches().empty());
        QVERIFY(QTest::qWaitFor([&] { return !f.state->loadingCargoes(); }, 5000));
        QCOMPARE(f.state->statusChipText(), u"4 вариантов · сервер"_qs);
    }

    // The first load fails: the copy shown early stays, now as the load's own fallback.
    void failedFirstLoadKeepsTheCopy() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        writeCopy(f.cacheFile(), {offer({1, u"Ташкент"_qs}), offer({9, u"Нукус"_qs})}, u"2026-12-16T08:00:00Z"_qs);
        f.feedStatus = 503;
        f.feedDelay = milliseconds(300);
        f.make();
        f.state->start();
        f.state->firstFrameShown();
        QSignalSpy loadEnded(&f.state->cargoStore(), &LiveCargoStore::loadFinished);
        QVERIFY(QTest::qWaitFor([&] { return f.state->fromCache(); }, 1000));
        QVERIFY(loadEnded.isEmpty()); // shown before the load has ended
        QVERIFY(loadEnded.wait(5000));
        QCOMPARE(f.feedRequests(), 3);
        QVERIFY(f.state->cargoStore().lastLoadFailed());
        QVERIFY(f.state->fromCache() && !f.state->loadFailed() && !f.state->loadingCargoes());
        QCOMPARE(f.state->statusChipText(), u"2 вариантов · сохранённые"_qs);
        QCOMPARE(f.state->dateLineText(), u"Сохранённые данные: 16.12.2026 13:00"_qs);
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 9}));
    }

    // A driver is asked once at start, whether the answer comes before the first load or after.
    void oneConsentQuestionPerStart_data() {
        QTest::addColumn<bool>("answerAtOnce");
        QTest::addColumn<Consent>("answer");
        QTest::newRow("not now, at once") << true << Consent::No;
        QTest::newRow("allow, at once") << true << Consent::Yes;
        QTest::newRow("not now, after the load") << false << Consent::No;
        QTest::newRow("allow, after the load") << false << Consent::Yes;
    }
    void oneConsentQuestionPerStart() {
        QFETCH(bool, answerAtOnce);
        QFETCH(Consent, answer);
        Fixture f;
        f.store(person());
        writeCopy(f.cacheFile(), {offer({1, u"Ташкент"_qs}), offer({9, u"Нукус"_qs})}, u"2026-12-16T08:00:00Z"_qs);
        f.geolocation->permission = LocationPermission::Denied;
        f.feedDelay = milliseconds(500);
        if (answerAtOnce)
            f.consent = answer;
        f.make();
        f.state->start();
        f.state->firstFrameShown();
        QVERIFY(QTest::qWaitFor([&] { return f.state->fromCache(); }, 1000));
        QVERIFY(QTest::qWaitFor([&] { return !f.state->fromCache(); }, 5000)); // the first load is in
        QTest::qWait(100);
        if (!answerAtOnce) {
            QCOMPARE(f.consentRequests, 1);
            f.state->answerLocationConsent(answer);
        }
        const QString expected = answer == Consent::Yes ? nearbyFound : consentRefused;
        QVERIFY(QTest::qWaitFor([&] { return f.state->locationMessage() == expected; }, 3000));
        QTest::qWait(100);
        QCOMPARE(f.consentRequests, 1);
        QCOMPARE(f.geolocation->permissionRequests, answer == Consent::Yes ? 1 : 0);
        // Made from the load's offers, not the copy's.
        if (answer == Consent::Yes)
            QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 2, 3}));
        else
            QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
    }

    // The start's one answer serves the loads' follow-ups only: the nearby button asks again.
    void nearbyButtonAtStartAsksAgain() {
        Fixture f;
        f.store(person());
        writeCopy(f.cacheFile(), {offer({1, u"Ташкент"_qs}), offer({9, u"Нукус"_qs})}, u"2026-12-16T08:00:00Z"_qs);
        f.geolocation->permission = LocationPermission::Denied;
        f.feedDelay = milliseconds(1500);
        f.consent = Consent::No;
        f.make();
        f.state->start();
        f.state->firstFrameShown();
        QVERIFY(QTest::qWaitFor([&] { return f.state->locationMessage() == consentRefused; }, 1000));
        QVERIFY(f.state->fromCache()); // the first load is still out
        QCOMPARE(f.consentRequests, 1);
        f.state->suggestNearby();
        QVERIFY(QTest::qWaitFor([&] { return f.consentRequests == 2; }, 1000));
    }

    // A copy no match was made from (the driver's dialog still open) is let go once the first load
    // is in, not kept as the shown list.
    void unshownCopyIsLetGo() {
        Fixture f;
        f.store(person());
        writeCopy(f.cacheFile(), {offer({1, u"Ташкент"_qs}), offer({9, u"Нукус"_qs})}, u"2026-12-16T08:00:00Z"_qs);
        f.geolocation->permission = LocationPermission::Denied;
        f.feedDelay = milliseconds(500);
        f.make();
        f.state->start();
        f.state->firstFrameShown();
        QVERIFY(QTest::qWaitFor([&] { return f.state->fromCache(); }, 1000));
        std::weak_ptr<const Cargo> fromCopy = f.state->cargoes().front();
        QVERIFY(QTest::qWaitFor([&] { return !f.state->fromCache(); }, 5000));
        QCOMPARE(f.consentRequests, 1);
        QVERIFY(f.state->matches().empty());
        QVERIFY(QTest::qWaitFor([&] { return fromCopy.expired(); }, 2000));
    }

    void unreadableProfileWaitsForTheTimer() {
        Fixture f;
        {
            QFile file(f.profileFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("\xff\xfe{}");
        }
        SearchScreenOptions options;
        options.reloadPeriod = milliseconds(400);
        f.make(options);
        f.state->start();
        f.state->firstFrameShown();
        QTest::qWait(200);
        QCOMPARE(f.feedRequests(), 0);
        QVERIFY(f.state->loadingCargoes());
        QVERIFY(QTest::qWaitFor([&] { return !f.state->loadingCargoes(); }, 3000));
        QCOMPARE(f.feedRequests(), 1);
        QVERIFY(!f.state->profile());
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
    }

    void reportRemovesEveryOfferWithItsId() {
        Fixture f;
        f.feed = {offer({21, u"Ташкент"_qs}), offer({22, u"Алматы"_qs}), offer({21, u"Самарканд"_qs})};
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        QCOMPARE(f.state->matches().size(), size_t(3));

        // Cancelled, or a reason that is not one of the five: nothing sent, nothing changed.
        for (const QString &reason : {QString(), u"Спам"_qs}) {
            f.reportReason = reason;
            awaitTask(f.state->_reportCargo(f.state->matchModel()->cargoAt(f.rowOf(21))));
        }
        QCOMPARE(f.reportRequests(), 0);
        QCOMPARE(f.state->matches().size(), size_t(3));

        f.reportReason = u"Неверный маршрут"_qs;
        f.state->reportCargo(f.rowOf(21));
        QVERIFY(QTest::qWaitFor([&] { return !f.messages.isEmpty(); }));
        QCOMPARE(f.messages, QStringList{reportSent});
        QCOMPARE(ids(f.state->cargoes()), (QList<qint64>{22}));
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{22}));
        QCOMPARE(f.state->countLineText(), u"Найдено: 1"_qs);
        QCOMPARE(f.state->statusChipText(), u"1 вариантов · сервер"_qs);
        QCOMPARE(f.reportRequests(), 1);
        const TestService::Request &sent = f.service.requests().last();
        QCOMPARE(sent.body,
                 u"{\"cargoId\":\"21\",\"clientId\":\"%1\",\"reason\":\"Неверный маршрут\"}"_qs.arg(clientId)
                     .toUtf8());

        // The last card goes as well.
        f.state->reportCargo(0);
        QVERIFY(QTest::qWaitFor([&] { return f.messages.size() == 2; }));
        QVERIFY(f.state->matches().empty());
        QCOMPARE(f.state->emptyResultText(), noMatches);
    }

    // A reload tells of the new offers in the list once, as many as the cards marked "Новый"; a
    // reload with nothing new, or one served from the copy, says nothing.
    void newOffersAfterAReload() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        QSignalSpy attention(f.state.get(), &SearchScreenState::attentionWanted);
        f.open();
        QCOMPARE(f.state->matches().size(), size_t(4));
        const auto badges = [&] {
            QList<qint64> marked;
            for (int row = 0; row < f.state->matchModel()->rowCount(); ++row)
                if (!f.state->matchModel()->data(f.state->matchModel()->index(row), CargoMatchModel::NewBadgeRole)
                         .toString()
                         .isEmpty())
                    marked.append(f.state->matchModel()->cargoAt(row)->id());
            return marked;
        };
        QCOMPARE(badges(), QList<qint64>{});

        // 7 and 8 are found, 9 is too heavy for the form's truck: not in the list, not counted.
        f.feed.append(offer({7, u"Джизак"_qs}));
        f.feed.append(offer({8, u"Фергана"_qs}));
        f.feed.append(offer({9, u"Фергана"_qs, u"Москва"_qs, u"Тент"_qs, 60}));
        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(badges(), (QList<qint64>{7, 8})); // in the order of the list
        QCOMPARE(f.messages, QStringList{u"Новых грузов в списке: 2"_qs});
        QCOMPARE(attention.size(), 1);
        QCOMPARE(f.state->matchModel()->data(f.state->matchModel()->index(f.rowOf(7)), CargoMatchModel::NewBadgeRole),
                 QVariant(u"Новый"_qs));

        // Two reloads sharing one slow load (F5 while the timer's runs) tell it once.
        f.feed.append(offer({11, u"Навои"_qs}));
        f.feedDelay = milliseconds(300);
        auto first = f.state->_reloadCargoes();
        auto second = f.state->_reloadCargoes();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(badges(), QList<qint64>{11});
        QCOMPARE(f.messages, (QStringList{u"Новых грузов в списке: 2"_qs, u"Новых грузов в списке: 1"_qs}));
        QCOMPARE(attention.size(), 2);
        f.feedDelay = milliseconds(0);

        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(badges(), QList<qint64>{});
        f.feed.append(offer({10, u"Навои"_qs}));
        f.feedStatus = 500;
        awaitTask(f.state->_reloadCargoes());
        QVERIFY(f.state->fromCache());
        QCOMPARE(badges(), QList<qint64>{});
        QCOMPARE(f.messages.size(), 2);
        QCOMPARE(attention.size(), 2);
    }

    // Timer ticks that join the start's own load do not tell its offers as new, whichever of the
    // lists that load answered is held: the workers are held while it answers, so the searches of
    // the start's list and of the ticks' lists end in the order they were asked for, and the last
    // one asked for is held.
    void ticksJoiningTheStartsLoadTellNothing_data() {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("load begun after the profile's read") << false;
        QTest::newRow("load begun with the state") << true;
    }
    void ticksJoiningTheStartsLoadTellNothing() {
        QFETCH(bool, atOnce);
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open(); // the ids this run holds are kept for the next
        f.state.reset();

        f.feed.append(offer({7, u"Джизак"_qs}));
        f.feedDelay = milliseconds(600);
        SearchScreenOptions options;
        options.reloadPeriod = milliseconds(100);
        options.firstLoadAtOnce = atOnce;
        f.make(options);
        QSignalSpy attention(f.state.get(), &SearchScreenState::attentionWanted);
        f.state->start();
        f.state->firstFrameShown();
        QVERIFY(QTest::qWaitFor([&] { return f.feedRequests() == 2; }));
        QTest::qWait(250); // ticks have joined it
        {
            HeldWorkers held;
            QVERIFY(QTest::qWaitFor([&] { return !f.state->feedLoadRunning(); }, 3000));
            QTest::qWait(50);
        }
        QVERIFY(QTest::qWaitFor([&] { return ids(f.state->matches()).contains(7); }));
        QTest::qWait(300);
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join(u" | ")));
        QCOMPARE(attention.size(), 0);
    }

    // F5 while a load runs changes nothing; once it has ended, it loads at once.
    void reloadKeyDuringALoadIsIgnored() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.feedDelay = milliseconds(400);
        f.make();
        f.state->start();
        auto first = f.state->_loadProfile();
        QVERIFY(QTest::qWaitFor([&] { return f.state->feedLoadRunning(); }));
        // A reload joined to the running load would list its offers a second time.
        QSignalSpy listedAgain(f.state->matchModel(), &CargoMatchModel::dataChanged);
        f.state->reloadNow();
        f.state->reloadNow();
        awaitTask(std::move(first));
        QVERIFY(!f.state->feedLoadRunning());
        QTest::qWait(50);
        QCOMPARE(f.feedRequests(), 1);
        QCOMPARE(listedAgain.size(), 0);
        f.state->reloadNow();
        QVERIFY(f.state->feedLoadRunning());
        QVERIFY(QTest::qWaitFor([&] { return !f.state->feedLoadRunning(); }));
        QCOMPARE(f.feedRequests(), 2);
    }

    // The same load posted three times is one group; reporting one offer hides only that id, and
    // the cards left say the group is smaller.
    void reportShrinksARepostGroup() {
        Fixture f;
        f.feed = {offer({31, u"Ташкент"_qs}), offer({32, u"Ташкент"_qs}), offer({33, u"Ташкент"_qs}),
                  offer({34, u"Москва"_qs, u"Ташкент"_qs})};
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        const auto repost = [&](qint64 id) {
            return f.state->matchModel()
                ->data(f.state->matchModel()->index(f.rowOf(id)), CargoMatchModel::RepostBadgeRole)
                .toString();
        };
        QCOMPARE(repost(32), u"Повтор ×3"_qs);
        QCOMPARE(repost(34), QString());
        // Reported from the back-haul of 34 (to Ташкент), the list it returns to says so too.
        f.state->showBackhaul(f.rowOf(34));
        QVERIFY(ids(f.state->matches()).contains(31));
        f.reportReason = u"Неверный маршрут"_qs;
        f.state->reportCargo(f.rowOf(31));
        QVERIFY(QTest::qWaitFor([&] { return !f.messages.isEmpty(); }));
        QCOMPARE(repost(32), u"Повтор ×2"_qs);
        f.state->endBackhaul();
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{32, 33, 34}));
        QCOMPARE(repost(32), u"Повтор ×2"_qs);
        QCOMPARE(repost(33), u"Повтор ×2"_qs);
    }

    // "Обратный груз" from offer 1 (to Москва): the nearby matching at Москва with the driver's
    // truck from the profile ("Тент", 22.5 t), not the form's. From 14 (Самарканд to Самарканд): the
    // offer itself is left out. "Вернуться к списку" gives the list back; a reload ends the view.
    void backhaul() {
        Fixture f;
        f.feed.append(offer({11, u"Москва"_qs, u"Ташкент"_qs}));
        f.feed.append(offer({12, u"Москва"_qs, u"Самарканд"_qs, u"Тент"_qs, 40})); // too heavy
        f.feed.append(offer({13, u"Москва"_qs, u"Алматы"_qs, u"Реф"_qs}));         // not the profile's type
        f.feed.append(offer({14, u"Самарканд"_qs, u"Самарканд"_qs}));
        f.store(person());
        f.make();
        f.open();
        QVERIFY(f.state->nearbyShown());
        // The form asks for any type and 100 t: the back-haul goes by the profile all the same.
        f.state->chooseVehicleType(u"Все"_qs);
        f.state->setPayloadController(u"100"_qs);
        const CargoMatchList before = f.state->matches();
        QVERIFY(!f.state->backhaulShown());

        f.state->showBackhaul(f.rowOf(1));
        QVERIFY(f.state->backhaulShown());
        QCOMPARE(f.state->backhaulTitle(), u"Грузы рядом с выгрузкой: Москва"_qs);
        // Nearest to Москва first, the way the nearby matching has it; nothing the truck cannot take
        // (12 too heavy, 4 and 13 "Реф"), and not the offer itself.
        const QList<qint64> back = ids(f.state->matches());
        QCOMPARE(back.value(0), 11);
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{2, 3, 11, 14}));

        f.state->endBackhaul();
        QVERIFY(!f.state->backhaulShown());
        QCOMPARE(ids(f.state->matches()), ids(before));
        QCOMPARE(f.state->backhaulTitle(), QString());

        f.state->showBackhaul(f.rowOf(14));
        QCOMPARE(f.state->backhaulTitle(), u"Грузы рядом с выгрузкой: Самарканд"_qs);
        QVERIFY(!ids(f.state->matches()).contains(14));
        QCOMPARE(ids(f.state->matches()).value(0), 2); // from Самарканд itself
        // From a back-haul card, and back: the list the driver started from.
        f.state->showBackhaul(0);
        f.state->endBackhaul();
        QCOMPARE(ids(f.state->matches()), ids(before));

        f.state->showBackhaul(f.rowOf(1));
        awaitTask(f.state->_reloadCargoes());
        QVERIFY(!f.state->backhaulShown());
        QCOMPARE(ids(f.state->matches()), ids(before));
    }

    // The order chosen applies to every list shown after it, and "Как нашлось" gives the found
    // order back.
    void sortOrderLastsForTheRun() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        const QList<qint64> found = ids(f.state->matches());
        QCOMPARE(f.state->sortOption(), u"Как нашлось"_qs);
        QCOMPARE(f.state->sortOptions(),
                 (QStringList{u"Как нашлось"_qs, u"Цена ↓"_qs, u"$/км ↓"_qs, u"Свежие сверху"_qs,
                              u"Ближе к погрузке"_qs}));
        f.feed = {offer({1, u"Ташкент"_qs}), offer({2, u"Самарканд"_qs, u"Москва"_qs, u"Тент"_qs, 20, minutes(10)})};
        f.state->chooseSort(u"Свежие сверху"_qs);
        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{2, 1}));
        QCOMPARE(ids(f.state->foundMatches()), (QList<qint64>{1, 2}));
        f.state->chooseSort(u"Как нашлось"_qs);
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{1, 2}));
        f.state->chooseSort(u"Нет такого"_qs);
        QCOMPARE(f.state->sortOption(), u"Как нашлось"_qs);
        QVERIFY(!found.isEmpty());
    }

    void reportFailureKeepsTheOffer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<int>("requests");
        QTest::newRow("server error") << 500 << 0 << clientId << 1;
        QTest::newRow("no answer in time") << 200 << 1500 << clientId << 1;
        QTest::newRow("no client identifier") << 200 << 0 << QString() << 0;
    }
    void reportFailureKeepsTheOffer() {
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QString, clientId);
        QFETCH(int, requests);
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.reportStatus = status;
        f.reportDelay = milliseconds(delayMs);
        f.reportReason = u"Другое"_qs;
        f.make({}, clientId);
        f.open();
        awaitTask(f.state->_reportCargo(f.state->matchModel()->cargoAt(f.rowOf(1))));
        QCOMPARE(f.messages, QStringList{reportFailed});
        QCOMPARE(sortedIds(f.state->matches()), (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(f.state->cargoes().size(), size_t(6));
        QCOMPARE(f.reportRequests(), requests);
        if (requests) {
            // It can be reported again.
            f.reportStatus = 200;
            f.reportDelay = {};
            awaitTask(f.state->_reportCargo(f.state->matchModel()->cargoAt(f.rowOf(1))));
            QCOMPARE(f.messages.last(), reportSent);
            QCOMPARE(f.rowOf(1), -1);
        }
    }

    void openSource_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<FakeUrlLauncher::Mode>("launcher");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("failed");
        using M = FakeUrlLauncher::Mode;
        QTest::newRow("https") << u"https://t.me/cargo/1"_qs << M::Open << true << false;
        QTest::newRow("http") << u"http://example.com/post?id=1"_qs << M::Open << true << false;
        QTest::newRow("tg, blanks around") << u"  tg://resolve?domain=gruz  "_qs << M::Open << true << false;
        QTest::newRow("scheme in capitals") << u"HTTPS://T.ME/cargo"_qs << M::Open << true << false;
        QTest::newRow("unencoded text in the path") << u"https://t.me/груз 1"_qs << M::Open << true << false;
        QTest::newRow("mail link") << u"mailto:gruz@example.com"_qs << M::Open << false << true;
        QTest::newRow("file path") << u"file:///etc/passwd"_qs << M::Open << false << true;
        QTest::newRow("no scheme") << u"t.me/cargo/1"_qs << M::Open << false << true;
        QTest::newRow("empty") << QString() << M::Open << false << true;
        QTest::newRow("launcher cannot") << u"https://t.me/cargo/1"_qs << M::Refuse << true << true;
        QTest::newRow("launcher fails") << u"https://t.me/cargo/1"_qs << M::Throw << true << true;
    }
    void openSource() {
        QFETCH(QString, link);
        QFETCH(FakeUrlLauncher::Mode, launcher);
        QFETCH(bool, asked);
        QFETCH(bool, failed);
        Fixture f;
        f.launcher->mode = launcher;
        f.make();
        awaitTask(f.state->_openSource(link));
        QCOMPARE(f.launcher->asked.size(), asked ? 1 : 0);
        if (asked) {
            const QString scheme = f.launcher->asked[0].scheme();
            QVERIFY(scheme == u"https" || scheme == u"http" || scheme == u"tg");
            QVERIFY(f.launcher->asked[0].isValid());
        }
        QCOMPARE(f.messages, failed ? QStringList{openFailed} : QStringList());
    }

    void cardOpensItsOwnSource() {
        Fixture f;
        f.store(person(u"Диспетчер"_qs));
        f.make();
        f.open();
        f.state->openSource(f.rowOf(3));
        QVERIFY(QTest::qWaitFor([&] { return !f.launcher->asked.isEmpty(); }));
        QCOMPARE(f.launcher->asked[0], QUrl(u"https://t.me/cargo/3"_qs));
    }

    // The screen goes away while something is under way: that work ends without touching it, and
    // the timer stops. (Run under the sanitizers, a late touch is a use after free.)
    void screenClosedWhileWorking_data() {
        QTest::addColumn<QString>("stage");
        QTest::newRow("feed load") << u"load"_qs;
        QTest::newRow("location request") << u"position"_qs;
        QTest::newRow("consent dialog") << u"consent"_qs;
        QTest::newRow("report") << u"report"_qs;
        QTest::newRow("search waiting for the profile") << u"profile"_qs;
    }
    void screenClosedWhileWorking() {
        QFETCH(QString, stage);
        Fixture f;
        f.store(person(stage == u"report" ? u"Диспетчер"_qs : u"Водитель"_qs));
        const QByteArray before = f.profileBytes();
        SearchScreenOptions options;
        options.reloadPeriod = milliseconds(100);
        f.make(options);
        f.geolocation->positionMode = PositionMode::Hold;
        std::optional<QCoro::Task<>> pending;
        if (stage == u"load") {
            f.feedDelay = milliseconds(300);
            f.state->start();
            f.state->firstFrameShown();
            QVERIFY(QTest::qWaitFor([&] { return f.feedRequests() == 1; }));
        } else if (stage == u"position" || stage == u"consent") {
            if (stage == u"consent")
                f.geolocation->permission = LocationPermission::Denied;
            f.state->firstFrameShown();
            QVERIFY(QTest::qWaitFor([&] {
                return stage == u"consent" ? f.consentRequests == 1
                                           : !f.geolocation->positionRequests.isEmpty();
            }));
            QVERIFY(f.state->locating());
            QCOMPARE(f.state->locationMessage(), std::optional(u"Определяем ваше местоположение…"_qs));
            QCOMPARE(f.state->nearbyButtonText(), u"ОПРЕДЕЛЯЕМ ГЕОПОЗИЦИЮ…"_qs);
            QVERIFY(!f.state->nearbyButtonEnabled());
        } else if (stage == u"report") {
            f.open();
            f.reportDelay = milliseconds(300);
            f.reportReason = u"Другое"_qs;
            f.state->reportCargo(0);
            QVERIFY(QTest::qWaitFor([&] { return f.reportRequests() == 1; }));
        } else {
            pending = f.state->_search();
        }
        f.state->start();
        f.state.reset();

        // A reload the timer sent just before may still be on its way to the service.
        QTest::qWait(50);
        const int feeds = f.feedRequests();
        f.geolocation->answer({41.3, 69.3});
        QTest::qWait(500);
        QCOMPARE(f.feedRequests(), feeds); // the timer went with the screen
        QVERIFY(f.messages.isEmpty());
        QCOMPARE(f.profileBytes(), before);
        if (stage == u"load")
            QVERIFY(f.geolocation->positionRequests.isEmpty()); // no follow-up after the late load
    }

    void choicesAndTheDirectory() {
        const QStringList countries = SearchScreenState::countries();
        QCOMPARE(countries.size(), 30);
        QCOMPARE(countries.first(), u"Азербайджан"_qs);
        QCOMPARE(countries.last(), u"Эстония"_qs);
        QVERIFY(std::adjacent_find(countries.begin(), countries.end(), std::greater_equal<QString>()) ==
                countries.end());

        const auto names = [](const QString &country) {
            QStringList result;
            for (const CityDirectory::Entry &entry : SearchScreenState::citiesFor(country))
                result.append(entry.city.name);
            return result;
        };
        QCOMPARE(names(u"Германия"_qs), (QStringList{u"Берлин"_qs, u"Гамбург"_qs, u"Город не указан"_qs}));
        QCOMPARE(SearchScreenState::citiesFor(u"Бельгия"_qs).at(0).key, u"Бельгия — город не указан"_qs);
        const QStringList uzbek = names(u"Узбекистан"_qs);
        QVERIFY(std::is_sorted(uzbek.begin(), uzbek.end()));
        QCOMPARE(uzbek.size(), 12);

        Fixture f;
        f.feed = {offer({31, u"Бельгия — город не указан"_qs}), offer({32, u"Берлин"_qs})};
        f.store(person(u"Диспетчер"_qs));
        f.make();
        QCOMPARE(f.state->countryOptions().first(), u"Любая страна"_qs);
        QCOMPARE(f.state->cityOptions(u"Бельгия"_qs),
                 (QVariantList{QVariantMap{{u"key"_qs, u"Бельгия — город не указан"_qs},
                                           {u"name"_qs, u"Город не указан"_qs}}}));
        f.open();

        f.state->choosePickupCountry(u"Германия"_qs);
        f.state->choosePickupCity(u"Берлин"_qs);
        f.state->choosePickupCountry(u"Германия"_qs); // the same country keeps its city
        QCOMPARE(f.state->pickupCity(), std::optional(u"Берлин"_qs));
        f.state->choosePickupCountry(u"Бельгия"_qs);
        QVERIFY(!f.state->pickupCity());
        f.state->chooseDeliveryCity(u"Москва"_qs);
        f.state->chooseDeliveryCountry(u"Россия"_qs);
        QVERIFY(!f.state->deliveryCity());

        f.state->choosePickupCity(u"Бельгия — город не указан"_qs);
        f.state->setPickupRadiusController(u"0"_qs);
        awaitTask(f.state->_search());
        QCOMPARE(ids(f.state->matches()), (QList<qint64>{31}));
        QCOMPARE(f.state->matches()[0].pickupDistanceKm, std::optional(0));
        QVERIFY(!f.state->matches()[0].deliveryDistanceKm);
    }

    void formatNumber_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 22.0 << u"22"_qs;
        QTest::newRow("half") << 22.5 << u"22.5"_qs;
        QTest::newRow("tenth") << 0.1 << u"0.1"_qs;
        QTest::newRow("small") << 0.00001 << u"0.00001"_qs;
        QTest::newRow("large whole") << 1e21 << u"1000000000000000000000"_qs;
        QTest::newRow("negative zero") << -0.0 << u"0"_qs;
        QTest::newRow("shortest") << 86.3 << u"86.3"_qs;
    }
    void formatNumber() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(SearchScreenState::_formatNumber(value), text);
    }
};

QTEST_GUILESS_MAIN(SearchScreenStateTest)
#include "search_screen_state_test.moc"
