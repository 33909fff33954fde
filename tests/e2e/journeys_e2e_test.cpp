// The whole application against the reference service, driven only through its window: clicks,
// typed text and keys. The service runs as its own process; the application's folders are the
// test's own. Checks read the window, the service's request log and the files on disk.
#include "../support/reference_service.h"
#include "../support/window_driver.h"
#include "app/kestrun_driver_app.h"
#include "platform/geolocation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono;

namespace {

// Offers published minutes ago, so they are fresh on every run. Three go from Tashkent (or near
// it) to Moscow in a tilt truck within 20.5 t + 5 t; the others miss that route search by one rule.
// The first and newest is the farthest from the driver, so no order but the nearest first puts a
// Tashkent offer on top.
QJsonArray testFeed() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Offer {
        int id;
        QString origin, originCountry;
        double originLatitude, originLongitude;
        QString destination, destinationCountry;
        double destinationLatitude, destinationLongitude;
        QString vehicleType;
        double weight;
        int minutesAgo;
    };
    const QString uz = u"Узбекистан"_qs, ru = u"Россия"_qs, kz = u"Казахстан"_qs;
    const Offer offers[] = {
        {508, u"Алматы"_qs, kz, 43.2389, 76.8897, u"Ташкент"_qs, uz, 41.2995, 69.2401, u"Тент"_qs, 15, 1},
        {501, u"Ташкент"_qs, uz, 41.2995, 69.2401, u"Москва"_qs, ru, 55.7558, 37.6173, u"Тент"_qs, 18, 5},
        {502, u"Ташкент"_qs, uz, 41.2995, 69.2401, u"Москва"_qs, ru, 55.7558, 37.6173, u"Тент"_qs, 24, 12},
        {503, u"Янгиюль"_qs, uz, 41.1120, 69.0470, u"Москва"_qs, ru, 55.7558, 37.6173, u"Тент"_qs, 10, 30},
        {504, u"Ташкент"_qs, uz, 41.2995, 69.2401, u"Москва"_qs, ru, 55.7558, 37.6173, u"Тент"_qs, 30, 8},
        {505, u"Ташкент"_qs, uz, 41.2995, 69.2401, u"Москва"_qs, ru, 55.7558, 37.6173, u"Рефрижератор"_qs, 12, 9},
        {506, u"Самарканд"_qs, uz, 39.6542, 66.9597, u"Москва"_qs, ru, 55.7558, 37.6173, u"Тент"_qs, 10, 15},
        {507, u"Ташкент"_qs, uz, 41.2995, 69.2401, u"Алматы"_qs, kz, 43.2389, 76.8897, u"Тент"_qs, 15, 20},
    };
    QJsonArray feed;
    for (const Offer &o : offers)
        feed.append(QJsonObject{
            {u"id"_qs, o.id},
            {u"origin"_qs, o.origin},
            {u"originCountry"_qs, o.originCountry},
            {u"originLatitude"_qs, o.originLatitude},
            {u"originLongitude"_qs, o.originLongitude},
            {u"destination"_qs, o.destination},
            {u"destinationCountry"_qs, o.destinationCountry},
            {u"destinationLatitude"_qs, o.destinationLatitude},
            {u"destinationLongitude"_qs, o.destinationLongitude},
            {u"description"_qs, u"Стройматериалы на паллетах"_qs},
            {u"weightTons"_qs, o.weight},
            {u"volumeCubicMeters"_qs, 80},
            {u"vehicleType"_qs, o.vehicleType},
            {u"price"_qs, 2500},
            {u"publishedAt"_qs, now.addSecs(-60 * o.minutesAgo).toString(Qt::ISODate)},
            {u"contact"_qs, u"+998 90 111 22 %1"_qs.arg(o.id % 100 + 10)},
            {u"source"_qs, u"Telegram: Грузы Узбекистан"_qs},
            {u"sourceUrl"_qs, u"https://t.me/gruzy_uz/%1"_qs.arg(o.id)},
        });
    return feed;
}

// Reads a file over and over on a thread of its own and notes every read that is not one whole
// copy of the feed: empty, cut short, or not JSON. Counts the reads and the writes it saw (a new
// file or a new modification time).
class CopyReader {
public:
    explicit CopyReader(QString path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~CopyReader() { stop(); }

    int reads() const { return reads_; }
    int writes() const { return writes_; }
    // Ends the reading; what was found wrong.
    QStringList stop() {
        stopped_ = true;
        if (thread_.joinable())
            thread_.join();
        return torn_;
    }

private:
    void run() {
        std::pair<ino_t, qint64> seen{0, 0};
        const QByteArray nativePath = QFile::encodeName(path_);
        while (!stopped_) {
            struct stat status {};
            QFile copy(path_);
            if (::stat(nativePath.constData(), &status) != 0 || !copy.open(QIODevice::ReadOnly)) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const std::pair<ino_t, qint64> now{status.st_ino,
                                               qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
            if (now != seen) {
                seen = now;
                ++writes_;
            }
            const QByteArray bytes = copy.readAll().trimmed();
            const int read = ++reads_;
            // A cut-short copy shows at its end; the whole text is parsed now and then.
            bool whole = bytes.startsWith('{') && bytes.endsWith('}');
            if (whole && read % 8 == 0) {
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
                whole = error.error == QJsonParseError::NoError &&
                        !document.object().value(u"cargoes").toArray().isEmpty();
            }
            if (!whole && torn_.size() < 5)
                torn_.append(u"read %1: %2 bytes ending in \"%3\""_qs.arg(read).arg(bytes.size()).arg(
                    QString::fromUtf8(bytes.right(12))));
        }
    }

    const QString path_;
    std::atomic<bool> stopped_ = false;
    std::atomic<int> reads_ = 0;
    std::atomic<int> writes_ = 0;
    QStringList torn_; // the reader's until it is joined
    std::thread thread_;
};

// The application made as `main` makes it, with the fixture's options, in its own folders.
class RunningApplication {
public:
    // The service serves testFeed(), or with `generatedOffers` that many generated offers.
    explicit RunningApplication(const QStringList &serviceOptions = {}, int generatedOffers = 0)
        : appData_(qgetenv("APPDATA")), tmpDir_(qgetenv("TMPDIR")) {
        QDir().mkpath(dir.filePath(u"appdata"_qs));
        QDir().mkpath(dir.filePath(u"tmp"_qs));
        qputenv("APPDATA", dir.filePath(u"appdata"_qs).toLocal8Bit());
        qputenv("TMPDIR", dir.filePath(u"tmp"_qs).toLocal8Bit());
        QStringList feedOptions{u"--offers"_qs, QString::number(generatedOffers)};
        if (generatedOffers == 0) {
            QFile feed(dir.filePath(u"feed.json"_qs));
            if (feed.open(QIODevice::WriteOnly))
                feed.write(QJsonDocument(QJsonObject{{u"cargoes"_qs, testFeed()}}).toJson());
            feedOptions = QStringList{u"--feed"_qs, feed.fileName()};
        }
        service = std::make_unique<ReferenceService>(feedOptions + serviceOptions);
        options.serverBaseUrl = service->baseUrl();
        options.positionSource = std::make_shared<PlatformGeolocation>(
            PlatformGeolocation::nmeaTrack(QStringLiteral(KESTRUN_POSITION_TRACK)));
    }
    ~RunningApplication() {
        window.reset();
        app.reset();
        service.reset();
        restore("APPDATA", appData_);
        restore("TMPDIR", tmpDir_);
    }

    // Shows the window; false when it did not come up.
    bool launch() {
        app = std::make_unique<KestrunDriverApp>(options);
        if (!app->show())
            return false;
        auto *shown = qobject_cast<QQuickWindow *>(app->engine().rootObjects().value(0));
        shown->resize(1280, 800);
        window = std::make_unique<WindowDriver>(shown, shown->contentItem(), true);
        QAccessible::setActive(true);
        return QTest::qWaitForWindowExposed(shown);
    }

    // A registered driver's profile, as a former run left it.
    bool writeRegisteredProfile() const {
        QDir().mkpath(QFileInfo(profileFile()).path());
        QFile file(profileFile());
        return file.open(QIODevice::WriteOnly) &&
               file.write(QJsonDocument(registeredProfile()).toJson()) > 0;
    }
    static QJsonObject registeredProfile() {
        return QJsonObject{
            {u"registered"_qs, true},        {u"role"_qs, u"Водитель"_qs},
            {u"entityType"_qs, u"Физическое лицо"_qs}, {u"name"_qs, u"Алишер"_qs},
            {u"surname"_qs, u"Каримов"_qs},  {u"patronymic"_qs, u""_qs},
            {u"companyName"_qs, u""_qs},     {u"taxId"_qs, u""_qs},
            {u"registrationNumber"_qs, u""_qs}, {u"legalAddress"_qs, u""_qs},
            {u"contactPerson"_qs, u""_qs},   {u"email"_qs, u""_qs},
            {u"primaryPhone"_qs, u"+998901234567"_qs}, {u"secondPhone"_qs, u""_qs},
            {u"thirdPhone"_qs, u""_qs},      {u"messengers"_qs, QJsonArray{u"Telegram"_qs}},
            {u"logoPath"_qs, u""_qs},        {u"vehicleCount"_qs, 1},
            {u"vehicleTypes"_qs, QJsonArray{u"Тент"_qs}}, {u"vehicleType"_qs, u"Тент"_qs},
            {u"maxPayloadTons"_qs, 22},      {u"maxVolumeCubicMeters"_qs, 86},
        };
    }

    QString profileFile() const { return dir.filePath(u"appdata/KESTRUN Driver/driver_profile.json"_qs); }
    QString feedCopyFile() const { return dir.filePath(u"files/live_cargoes_cache.json"_qs); }
    QJsonObject profile() const {
        QFile file(profileFile());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    // The requests of the service's log to `path`, oldest first.
    QList<QJsonObject> requestsTo(const QString &path) const {
        QList<QJsonObject> found;
        for (const QJsonValue &request : service->requests())
            if (request[u"path"].toString().section(u'?', 0, 0) == path)
                found.append(request.toObject());
        return found;
    }

    // --- Through the window, as a keyboard and mouse user

    bool shown(const char *name) const { return window->shown(name); }
    QString text(const char *name) const { return window->text(name); }
    // The text of part `part` of the first `count` cards, top to bottom, reached with Tab from the
    // search button as a keyboard user goes down the list (the list makes only the cards near the
    // view); the cards' unbreakable spaces read as spaces.
    QStringList cardTexts(const char *part, int count) {
        QStringList texts;
        QList<QQuickItem *> read;
        if (!tabTo("searchButton"))
            return texts;
        for (int card = 0; card < count; ++card) {
            int step = 0;
            do
                window->pressKey(Qt::Key_Tab);
            while (window->focused() != u"cargoCard" && ++step < 10);
            QQuickItem *focused = window->window()->activeFocusItem();
            auto *found = focused ? focused->findChild<QQuickItem *>(QLatin1String(part)) : nullptr;
            // Also when Tab came round to a card already read.
            if (window->focused() != u"cargoCard" || !found || read.contains(focused))
                break;
            read.append(focused);
            texts.append(found->property("text").toString().replace(QChar(0x00A0), u' '));
        }
        return texts;
    }
    // Tabs until `name` holds the focus; the screen scrolls the focused control into view.
    bool tabTo(const char *name) {
        for (int step = 0; step < 150 && window->focused() != QLatin1String(name); ++step)
            window->pressKey(Qt::Key_Tab);
        return window->focused() == QLatin1String(name);
    }
    // Clicks the control once it is in view (reached by Tab when it is not) and still: a page may be
    // sliding in.
    bool click(const char *name) {
        QQuickItem *control = window->item(name);
        if (!control || !control->isVisible() || !QTest::qWaitFor([&] { return inView(control); }, 1000)) {
            if (!tabTo(name))
                return false;
            control = window->item(name);
            if (!QTest::qWaitFor([&] { return inView(control); }, 3000))
                return false;
        }
        QTest::qWait(300); // the column's scroll animation ends
        if (!inView(control))
            return false;
        window->click(name);
        return true;
    }
    // Replaces the text of a field: reached by Tab, all selected, typed anew.
    bool type(const char *name, const QString &text) {
        if (!tabTo(name))
            return false;
        QTest::keyClick(window->window(), Qt::Key_A, Qt::ControlModifier);
        window->typeText(text);
        return window->text(name) == text;
    }
    // Steps a drop-down with the arrow keys until it shows `option`.
    bool choose(const char *name, const QString &option) {
        if (!tabTo(name))
            return false;
        QQuickItem *box = window->item(name);
        for (int step = 0; step < 300 && box->property("displayText").toString() != option; ++step)
            window->pressKey(step < 150 ? Qt::Key_Down : Qt::Key_Up);
        return box->property("displayText").toString() == option;
    }
    // Toggles a chip reached by Tab with the space bar.
    bool toggle(const char *name) {
        if (!tabTo(name))
            return false;
        const bool before = window->item(name)->property("checked").toBool();
        window->pressKey(Qt::Key_Space);
        return window->item(name)->property("checked").toBool() != before;
    }
    bool dialogOpen(const char *name) const {
        QObject *dialog = findDialog(name);
        return dialog && dialog->property("opened").toBool();
    }

    QTemporaryDir dir;
    std::unique_ptr<ReferenceService> service;
    KestrunDriverAppOptions options;
    std::unique_ptr<KestrunDriverApp> app;
    std::unique_ptr<WindowDriver> window;

private:
    const QByteArray appData_;
    const QByteArray tmpDir_;
    static void restore(const char *name, const QByteArray &value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    bool inView(QQuickItem *control) const {
        const QRectF placed = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        return control->isVisible() && placed.top() >= 0 && placed.left() >= 0 &&
               placed.bottom() <= window->window()->height() && placed.right() <= window->window()->width();
    }
    QObject *findDialog(const char *name) const {
        for (QObject *root : app->engine().rootObjects())
            if (QObject *found = root->findChild<QObject *>(QLatin1String(name)))
                return found;
        return nullptr;
    }
};

} // namespace

class JourneysEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        prepareKestrunUi();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    // A newcomer registers, finds offers near and along a route, reports one, sends feedback and
    // deletes the account.
    void newDriverFromRegistrationToDeletion() {
        RunningApplication run;
        QVERIFY(!run.service->baseUrl().isEmpty());
        QVERIFY(run.launch());
        auto &w = *run.window;

        // First start: no profile, the registration.
        QTRY_VERIFY(run.shown("registrationScreen"));
        QTRY_COMPARE(run.requestsTo(u"/api/v1/telemetry/first-launch"_qs).size(), 1);
        QVERIFY(run.choose("registration-role", u"Водитель"_qs));
        QVERIFY(run.choose("registration-entity-type", u"Физическое лицо"_qs));
        QVERIFY(run.type("registration-surname", u"Каримов"_qs));
        QVERIFY(run.type("registration-name", u"Алишер"_qs));
        QVERIFY(run.type("registration-patronymic", u"Рустамович"_qs));
        QVERIFY(run.type("registration-phone1", u"+998 90 123 45 67"_qs));
        QVERIFY(run.toggle("registration-messenger-Telegram"));
        QVERIFY(run.toggle("registration-messenger-WhatsApp"));
        QVERIFY(run.type("registration-vehicleCount", u"1"_qs));
        QVERIFY(run.toggle("registration-vehicle-0")); // "Тент"
        QCOMPARE(w.item("registration-vehicle-0")->property("text").toString(), u"Тент"_qs);
        w.screenshot(u"tour/01-registration"_qs);

        // The SMS code, as the service sent it, typed into the verification view.
        QVERIFY(run.click("registration-submit"));
        QTRY_VERIFY(run.shown("phoneVerification"));
        QCOMPARE(w.focused(), u"phone-verification-code"_qs);
        w.screenshot(u"tour/02-verification"_qs);
        const QStringList codes = run.service->verificationCodes(u"+998 90 123 45 67"_qs);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().size(), 6);
        w.typeText(codes.first());
        QVERIFY(run.click("verification-confirm"));

        // The search screen with the fresh feed; the driver lets it use the position.
        QTRY_VERIFY_WITH_TIMEOUT(run.shown("searchScreen"), 10000);
        const QJsonObject registered = run.profile();
        QCOMPARE(registered[u"registered"].toBool(), true);
        QCOMPARE(registered[u"role"].toString(), u"Водитель"_qs);
        QCOMPARE(registered[u"messengers"].toArray(), (QJsonArray{u"Telegram"_qs, u"WhatsApp"_qs}));
        const QList<QJsonObject> registrations = run.requestsTo(u"/api/v1/clients/register"_qs);
        QCOMPARE(registrations.size(), 1);
        QCOMPARE(registrations.first()[u"status"].toInt(), 200);
        QTRY_VERIFY_WITH_TIMEOUT(run.dialogOpen("consentDialog"), 10000);
        QVERIFY(run.click("consentYes"));
        QTRY_COMPARE_WITH_TIMEOUT(run.text("locationMessage"),
                                  u"Грузы отсортированы от ближайшей погрузки к вашей геопозиции."_qs, 15000);
        QTRY_VERIFY(run.text("statusChip").endsWith(u" вариантов · сервер"));
        QVERIFY(run.text("dateLine").startsWith(u"Данные обновлены: "));
        // Nearest pickup first: Tashkent itself, though the feed lists an Almaty offer first, and the
        // distances grow down the list. The cards start below the form: the list is scrolled to them,
        // as a driver scrolls, so that the list makes them.
        QMetaObject::invokeMethod(w.item("resultList"), "positionViewAtIndex", Q_ARG(int, 0),
                                  Q_ARG(int, 1 /*Beginning*/));
        QTRY_VERIFY(w.item("cargoCard"));
        const QStringList pickups = run.cardTexts("pickupLine", 4);
        QVERIFY2(pickups.value(0).startsWith(u"До погрузки в Ташкент: "), qPrintable(pickups.join(u" | ")));
        QList<int> distances;
        for (const QString &line : pickups)
            distances.append(line.section(u": "_qs, -1).section(u' ', 0, 0).toInt());
        QVERIFY2(distances.size() == 4 && std::is_sorted(distances.begin(), distances.end()),
                 qPrintable(pickups.join(u" | ")));
        QVERIFY(run.tabTo("cargoCard")); // the list scrolled to the first card
        w.screenshot(u"tour/03-nearby"_qs);

        // A route search typed into the form.
        QVERIFY(run.choose("pickupCountry", u"Узбекистан"_qs));
        QVERIFY(run.choose("pickupCity", u"Ташкент"_qs));
        QVERIFY(run.type("pickupRadius", u"50"_qs));
        QVERIFY(run.choose("vehicleType", u"Тент"_qs));
        QVERIFY(run.type("payload", u"20,5"_qs));
        QVERIFY(run.type("volume", u"86"_qs));
        QVERIFY(run.choose("deliveryCountry", u"Россия"_qs));
        QVERIFY(run.choose("deliveryCity", u"Москва"_qs));
        QVERIFY(run.type("deliveryRadius", u"100"_qs));
        QVERIFY(run.click("searchButton"));
        QTRY_COMPARE(run.text("countLine"), u"Найдено: 3"_qs);
        QCOMPARE(run.text("statusChip"), u"3 вариантов · сервер"_qs);
        QVERIFY(run.tabTo("cargoCard"));
        w.screenshot(u"tour/04-route-search"_qs);
        // The truck is kept in the profile.
        QTRY_COMPARE(run.profile()[u"maxPayloadTons"].toDouble(), 20.5);
        QCOMPARE(run.profile()[u"maxVolumeCubicMeters"].toDouble(), 86.0);
        QCOMPARE(run.profile()[u"vehicleType"].toString(), u"Тент"_qs);
        QCOMPARE(run.profile()[u"registered"].toBool(), true);

        // A report of the first offer: that card goes, the others stay, the service has the reason.
        // The cards tell the offers apart by their contacts (+998 90 111 22 <id % 100 + 10>).
        const QStringList contactsBefore = run.cardTexts("contactLine", 4);
        QCOMPARE(contactsBefore.size(), 3);
        QVERIFY(run.tabTo("searchButton"));
        QVERIFY(run.tabTo("reportButton")); // the first card's
        w.pressKey(Qt::Key_Space);
        QTRY_VERIFY(run.dialogOpen("reportDialog"));
        w.screenshot(u"tour/05-report"_qs);
        const QString reason = run.text("reportReason0");
        QVERIFY(run.click("reportReason0"));
        QTRY_COMPARE(run.text("countLine"), u"Найдено: 2"_qs);
        const QList<QJsonObject> reports = run.requestsTo(u"/api/v1/cargoes/report"_qs);
        QCOMPARE(reports.size(), 1);
        const QJsonObject report = QJsonDocument::fromJson(reports.first()[u"body"].toString().toUtf8()).object();
        QCOMPARE(report[u"reason"].toString(), reason);
        const QString reportedContact =
            u"Контакт: +998 90 111 22 %1"_qs.arg(report[u"cargoId"].toString().toInt() % 100 + 10);
        QCOMPARE(contactsBefore.first(), reportedContact);
        QStringList contactsLeft = contactsBefore;
        contactsLeft.removeFirst();
        QCOMPARE(run.cardTexts("contactLine", 4), contactsLeft);

        // The account, then feedback with a suggestion.
        QVERIFY(run.click("accountButton"));
        QTRY_VERIFY(run.shown("accountScreen"));
        QCOMPARE(run.text("primaryPhone"), u"+998 90 123 45 67"_qs);
        w.screenshot(u"tour/06-account"_qs);
        QVERIFY(run.click("feedbackButton"));
        QTRY_VERIFY(run.shown("feedbackScreen"));
        QVERIFY(run.click("verdict_needs_changes"));
        QTRY_VERIFY(run.dialogOpen("suggestionDialog"));
        QVERIFY(run.type("suggestionField", u"Добавьте фильтр по цене"_qs));
        QVERIFY(run.click("saveSuggestionButton"));
        QTRY_VERIFY(!run.dialogOpen("suggestionDialog"));
        QVERIFY(run.choose("ratingSelect", u"4 / 5"_qs));
        w.screenshot(u"tour/07-feedback"_qs);
        QVERIFY(run.click("sendButton"));
        QTRY_COMPARE(run.requestsTo(u"/api/v1/clients/feedback"_qs).size(), 1);
        const QJsonObject feedback =
            QJsonDocument::fromJson(run.requestsTo(u"/api/v1/clients/feedback"_qs).first()[u"body"].toString().toUtf8())
                .object();
        QCOMPARE(feedback[u"category"].toString(), u"needs_changes"_qs);
        QCOMPARE(feedback[u"message"].toString(), u"Добавьте фильтр по цене"_qs);
        QCOMPARE(feedback[u"rating"].toInt(), 4);

        // The page closes once sent. Deletion: back to the registration, the profile file gone.
        QTRY_VERIFY(!run.shown("feedbackScreen"));
        QVERIFY(run.shown("accountScreen"));
        QVERIFY(run.click("deleteButton"));
        QTRY_VERIFY(run.dialogOpen("deleteDialog"));
        w.screenshot(u"tour/08-delete"_qs);
        QVERIFY(run.click("confirmDeleteButton"));
        QTRY_VERIFY_WITH_TIMEOUT(run.shown("registrationScreen"), 10000);
        QCOMPARE(run.requestsTo(u"/api/v1/clients/delete"_qs).size(), 1);
        QVERIFY(!QFile::exists(run.profileFile()));
        w.screenshot(u"tour/09-registration-again"_qs);
    }

    // The service dies mid-session: the next reload falls back to the saved copy, and once it is
    // back the following reload is the service's again. Meanwhile a reader on a thread of its own
    // reads the copy as fast as it can: whenever it reads, the copy is whole. The generated feed is
    // large (a copy of megabytes), so a write lasts long enough to be caught half done.
    void serviceDiesAndComesBack() {
        RunningApplication run({}, 20000);
        QVERIFY(run.writeRegisteredProfile());
        run.options.feedReloadPeriod = 1500ms;
        QVERIFY(run.launch());
        CopyReader reader(run.feedCopyFile());

        QTRY_VERIFY_WITH_TIMEOUT(run.shown("searchScreen"), 10000);
        // Asked once the first load is in, since the application folder keeps no consent; until it
        // is answered every reload's suggestion waits on it. "Не сейчас" keeps none.
        QTRY_VERIFY_WITH_TIMEOUT(run.dialogOpen("consentDialog"), 30000);
        QVERIFY(run.click("consentNo"));
        // Some offers, as the service's or the copy's.
        const QRegularExpression fromService(u"^[1-9][0-9]* вариантов · сервер$"_qs);
        const QRegularExpression fromCopy(u"^[1-9][0-9]* вариантов · сохранённые$"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(fromService.match(run.text("statusChip")).hasMatch(), 30000);
        QVERIFY(run.text("dateLine").startsWith(u"Данные обновлены: "));
        QTRY_VERIFY_WITH_TIMEOUT(reader.writes() >= 2, 30000); // written again by a reload

        run.service->stop();
        QTRY_VERIFY_WITH_TIMEOUT(fromCopy.match(run.text("statusChip")).hasMatch(), 30000);
        QVERIFY2(run.text("dateLine").startsWith(u"Сохранённые данные: "), qPrintable(run.text("dateLine")));

        QVERIFY(run.service->restart());
        const int writtenBefore = reader.writes();
        QTRY_VERIFY_WITH_TIMEOUT(fromService.match(run.text("statusChip")).hasMatch(), 30000);
        QVERIFY(run.text("dateLine").startsWith(u"Данные обновлены: "));
        QVERIFY(!run.requestsTo(u"/api/v1/cargoes"_qs).isEmpty()); // the service's own log, since it came back
        QTRY_VERIFY_WITH_TIMEOUT(reader.writes() > writtenBefore, 30000);
        const QStringList torn = reader.stop();
        QVERIFY2(torn.isEmpty(), qPrintable(torn.join(u"; ")));
        qInfo("The copy was read whole %d times while it was written %d times", reader.reads(),
              reader.writes());
    }

    // An offered update comes first, even before the registration; the stand-in installer is really
    // started with the four switches; an offer withdrawn gives the registration back at the next check.
    void offeredUpdate() {
        RunningApplication run({u"--offer-update"_qs, u"1.0.17"_qs});
        run.options.updateCheckPeriod = 1s;
        QVERIFY(run.launch());
        QTRY_VERIFY_WITH_TIMEOUT(run.shown("appUpdateScreen"), 10000);
        QVERIFY(!run.shown("registrationScreen"));
        QVERIFY(run.click("installButton"));
        const QString installerLog = run.dir.filePath(u"tmp/kestrun-installer.log"_qs);
        const auto logged = [&] {
            QFile log(installerLog);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).trimmed() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!logged().isEmpty(), 15000);
        QCOMPARE(logged(),
                 u"KESTRUN Driver stand-in installer /VERYSILENT /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS "
                 u"/RESTARTAPPLICATIONS"_qs);
        QVERIFY(run.shown("appUpdateScreen"));

        QCOMPARE(run.service->postJson(u"/dev/update-offer"_qs, {{u"latestVersion"_qs, u""_qs}}), 200);
        QTRY_VERIFY_WITH_TIMEOUT(run.shown("registrationScreen"), 10000);
        QVERIFY(!run.shown("appUpdateScreen"));
    }

    // A profile file that cannot be read: the load-failure page; "Повторить" once it is mended.
    void unreadableProfileThenRetry() {
        RunningApplication run;
        // A folder where the file should be: unreadable for any user, root included.
        QVERIFY(QDir().mkpath(run.profileFile()));
        QVERIFY(run.launch());
        QTRY_VERIFY_WITH_TIMEOUT(run.shown("loadFailedPage"), 10000);
        QCOMPARE(run.text("cause"), u"Файл профиля повреждён или недоступен."_qs);
        QCOMPARE(run.text("retryButton"), u"Повторить"_qs);
        // Pressed before the file is mended, the file is read again and a new page comes back.
        const QPointer<QQuickItem> firstPage = run.window->item("loadFailedPage");
        QVERIFY(run.click("retryButton"));
        QTRY_VERIFY(run.shown("loadFailedPage") && run.window->item("loadFailedPage") != firstPage);
        QVERIFY(QDir(run.profileFile()).removeRecursively());
        QVERIFY(run.writeRegisteredProfile());
        QVERIFY(run.click("retryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(run.shown("searchScreen"), 10000);
        QCOMPARE(run.profile(), RunningApplication::registeredProfile()); // left as it was mended
    }
};

QTEST_MAIN(JourneysEndToEndTest)
#include "journeys_e2e_test.moc"
