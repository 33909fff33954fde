// The search screen in a real (offscreen) window over its real controller: the feed from a loopback
// service, the profile in a real file, geolocation and the URL launcher decided by each case.
#include "../services/test_service.h"
#include "../support/await_task.h"
#include "../support/fake_platform.h"
#include "../unit/cargo_fixtures.h"
#include "screen_harness.h"
#include "screens/search/search_screen_state.h"
#include "services/driver_profile_store.h"

#include <QAccessibleValueInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <set>

using namespace std::chrono;
using Reply = TestService::Reply;

namespace {

// Expected both before the first load finishes and when the feed has offers but none fit the form,
// so beforeTheFirstLoad and emptyResultTexts compare against the same text.
const QString noMatches = u"Подходящих грузов нет. Увеличьте радиус или возможности машины."_qs;

// An offer from Ташкент (or `origin`) to Москва as the feed writes it; `changes` overrides fields.
QJsonObject offer(qint64 id, const QJsonObject &changes = {}) {
    // Starts from the shared fixture offer and stamps the fields the screen shows. The source link
    // is built from the id, so each offer's link differs.
    QJsonObject object = fixtures::offer();
    object.insert(u"id"_qs, id);
    object.insert(u"vehicleType"_qs, u"Тент"_qs);
    object.insert(u"sourceUrl"_qs, u"https://t.me/cargo/%1"_qs.arg(id));
    // Published an hour before the moment the test runs, so the offer is always recent;
    // badgesAndLoadProgress contrasts it with one five hours older.
    object.insert(u"publishedAt"_qs, QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate));
    // The overrides are applied last, so they win over the fields set above; for example, offer(2,
    // {{origin, Самарканд}}) keeps everything but the origin.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A registered profile with the given role and one truck type. Its 22-ton payload and 86 m³ volume
// are the capacities the form starts from once the screen reads the profile.
DriverProfile person(const QString &role) {
    DriverProfile::Fields f;
    f.registered = true;
    f.role = role;
    f.entityType = u"Физическое лицо"_qs;
    f.name = u"Алишер"_qs;
    f.surname = u"Каримов"_qs;
    f.primaryPhone = u"+998 90 123 45 67"_qs;
    f.vehicleTypes = {u"Тент"_qs};
    f.vehicleType = u"Тент"_qs;
    f.maxPayloadTons = 22;
    f.maxVolumeCubicMeters = 86;
    return DriverProfile(f);
}

// Owns one screen's whole world: a temporary directory, the loopback service, the fakes and the
// profile store. open() creates the state and the window. The service handler reads feed,
// feedTime, feedStatus and feedDelay when each request arrives, so a case may change them after
// construction and before or between calls to open().
struct Fixture {
    // Declared before profiles on purpose: members are initialised in declaration order, and the
    // store's file path comes from this directory.
    QTemporaryDir dir;
    TestService service;
    // Three offers by default; the second loads at another city, so nearby sorting and the repost
    // grouping have something to tell apart.
    QJsonArray feed{offer(1), offer(2, {{u"origin"_qs, u"Самарканд"_qs}}), offer(3)};
    // Sent back as updatedAt; chipAndDateLine expects this moment, converted to local time, on the
    // date line.
    QString feedTime = u"2026-12-16T10:00:00Z"_qs;
    // Any status other than 200 makes the feed load fail; chipAndDateLine uses 503.
    int feedStatus = 200;
    // Holds each feed reply back; beforeTheFirstLoad sets 4000 ms to keep the first load in flight
    // while it checks the loading texts.
    milliseconds feedDelay{0};
    std::shared_ptr<FakeGeolocation> geolocation = std::make_shared<FakeGeolocation>();
    std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
    // The profile lives in a real file inside the temporary directory, so each fixture starts
    // without a saved profile unless its constructor saves one.
    DriverProfileStore profiles{dir.filePath(u"driver_profile.json"_qs)};
    // Declared before the screen, so it is destroyed after it: members are destroyed in reverse
    // order, and the QML binds to this controller.
    std::unique_ptr<SearchScreenState> state;
    std::unique_ptr<ScreenHarness> screen;
    // Incremented by the account callback handed to the state; keys expects Ctrl+P to raise it to
    // exactly 1.
    int accountOpened = 0;

    // Dispatcher is the default role; an empty role saves no profile at all.
    explicit Fixture(const QString &role = u"Диспетчер"_qs) {
        // Report posts get an empty JSON object with status 200 and no delay. Every other path
        // gets the feed as a single page. Reports still count in requests(), which keys uses to
        // prove that no report was sent.
        service.setHandler([this](const TestService::Request &r) {
            if (r.path == u"/api/v1/cargoes/report")
                return Reply{.body = "{}"};
            const QJsonObject page{{u"cargoes"_qs, feed}, {u"updatedAt"_qs, feedTime}};
            return Reply{.status = feedStatus,
                         .body = QJsonDocument(page).toJson(QJsonDocument::Compact),
                         .delay = feedDelay};
        });
        // Blocks until the save completes, so the profile file exists before open() builds the
        // state that reads it.
        if (!role.isEmpty())
            awaitTask(profiles.save(person(role)));
    }
    // Opens the screen; it reads the profile and loads the feed after its first frame.
    // `inSteps`: made over several frames, as the window makes it.
    bool open(QSize size = {1280, 800}, const QString &cacheFile = {}, bool inSteps = false) {
        // Each open() builds fresh options, pointing the cargo store at the loopback service and
        // the screen at this fixture's fakes.
        SearchScreenOptions options;
        options.cargoStore.baseUrl = service.baseUrl().toString();
        // Without an explicit file, every open() on one fixture uses the same cache path. The
        // cache case of chipAndDateLine relies on this: the second screen finds the copy the first
        // one left.
        options.cargoStore.cacheFile = cacheFile.isEmpty() ? dir.filePath(u"cache.json"_qs) : cacheFile;
        // Keeps any retry after a failed load to 10 ms, so failing cases settle quickly.
        options.cargoStore.retryDelay = milliseconds(10);
        options.geolocation = geolocation;
        options.urlLauncher = launcher;
        // The account callback captures the fixture, so calls are counted in accountOpened.
        state = std::make_unique<SearchScreenState>(profiles, u"KESTRUN-0123456789ABCDEF"_qs,
                                                    [this] { ++accountOpened; }, options);
        // The QML receives the controller and the step-by-step flag as initial properties, in a
        // window of the given size.
        screen = std::make_unique<ScreenHarness>(
            u"screens/search/SearchScreen.qml"_qs,
            QVariantMap{{u"controller"_qs, QVariant::fromValue(state.get())}, {u"buildInSteps"_qs, inSteps}},
            size);
        // On a load failure the QML errors are printed and false is returned, so QVERIFY(f.open())
        // fails with the reason in the log.
        if (!screen->loaded()) {
            qWarning() << screen->errors();
            return false;
        }
        return true;
    }
    // Only says the cargo load has ended. Cases that need the whole background load finished also
    // wait on feedLoadRunning().
    bool loaded() const { return !state->loadingCargoes(); }
    QString text(const char *name) const { return screen->text(name); }
    // Clicks a control of the column, scrolled into view as the keyboard focus brings it.
    void press(const char *name) {
        // Focusing first makes the column scroll the control into view. The 50 ms wait lets that
        // scroll settle before the click lands at the control's position.
        screen->item(name)->forceActiveFocus();
        QTest::qWait(50);
        screen->click(name);
    }

    // The card of a row, made by the list when it is on screen.
    QQuickItem *card(int row) const {
        // The list creates delegates only for rows near its view, so the row is brought to the top
        // of the view (mode 1) before it is asked for.
        QQuickItem *list = screen->item("resultList");
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1 /*Beginning*/));
        // itemAtIndex leaves item null when the delegate has not been created yet; callers wrap
        // card() in QTRY_VERIFY to wait for it.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        // The delegate wraps the card, and the card is found among its children by object name;
        // its parentItem() is the delegate that cardLayout measures.
        return item ? item->findChild<QQuickItem *>(u"cargoCard"_qs) : nullptr;
    }
    QString cardText(int row, const char *name) const {
        // A missing or hidden label gives an empty string. This is how the "no contact" row
        // expects the contact line to be absent.
        QQuickItem *found = card(row)->findChild<QQuickItem *>(QLatin1String(name));
        // Numbers are held together by no-break spaces on screen; the texts are compared as read.
        return found && found->isVisible() ? found->property("text").toString().replace(QChar(0xa0), u' ')
                                           : QString();
    }
    // An item anywhere in the window, also one a Repeater made inside a dialog.
    QQuickItem *deepItem(const QString &name, QQuickItem *from = nullptr) const {
        // Starting from the window's content item reaches items outside the screen's root. The
        // search is depth-first and returns the first item with the name.
        if (!from)
            from = screen->root()->window()->contentItem();
        for (QQuickItem *child : from->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = deepItem(name, child))
                return found;
        }
        return nullptr;
    }
    void clickItem(QQuickItem *target) {
        // Clicks the centre of the item, mapped to scene coordinates, as a real mouse would.
        QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    // Found by object name under the screen's root; sourceLinks, reportDialog and the badge test
    // read its visibility and text.
    QObject *message() const { return screen->root()->findChild<QObject *>(u"transientMessage"_qs); }
};

// Expected texts are formatted from the same ISO time in local time, so comparisons hold in any
// time zone the tests run in.
QString localTime(const QString &iso) {
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString(u"dd.MM.yyyy HH:mm"_qs);
}

} // namespace

class SearchScreenViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before every case.
    void initTestCase() { ScreenHarness::prepare(); }

    // Each size gets its own fixture, so the first load is caught in flight twice.
    void beforeTheFirstLoad() {
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Fixture f(u"Водитель"_qs);
            f.feedDelay = milliseconds(4000);
            QVERIFY(f.open(size));
            // The nearby button is shown only for the driver role, so it appearing marks the
            // profile as read; the feed is still held back by the 4 s delay.
            QTRY_VERIFY(f.screen->shown("nearbyButton")); // once the profile is read
            QCOMPARE(f.text("statusChip"), u"Загружаем свежие грузы…"_qs);
            QVERIFY(!f.screen->shown("dateLine"));
            QCOMPARE(f.text("nearbyButton"), u"ЗАГРУЖАЕМ БАЗУ ГРУЗОВ…"_qs);
            // The nearby suggestion cannot start until the feed has arrived.
            QVERIFY(!f.screen->item("nearbyButton")->isEnabled());
            QCOMPARE(f.text("countLine"), u"Найдено: 0"_qs);
            QCOMPARE(f.text("emptyResultText"), noMatches);
            QCOMPARE(f.text("greeting"), u"Привет, Алишер Каримов! Тебе можем предложить такие грузы:"_qs);
            // Checked while the screen is in its loading state, at both sizes.
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
            f.screen->screenshot(u"search-before-load"_qs);
        }
    }

    // The list keeps its first card in place when the header above it grows (made in steps, a
    // message shown): a list read from its top must stay at its top, with the status in view, and
    // one read further down must not move.
    void headerGrowingKeepsTheListsTop() {
        // Twelve offers in all, so the list is taller than the window and can be read from further
        // down.
        Fixture f;
        for (int id = 4; id <= 12; ++id)
            f.feed.append(offer(id));
        // The window builds the screen over several frames, as the real window does, which is when
        // the header grows under a list already shown.
        QVERIFY(f.open({1280, 800}, {}, true)); // made in steps, as the window makes it
        QTRY_VERIFY(f.screen->shown("searchButton"));
        QTRY_VERIFY(f.loaded() && f.state->matches().size() == 12);
        QQuickItem *list = f.screen->item("resultList");
        const auto contentY = [list] { return list->property("contentY").toReal(); };
        const auto top = [list] { return list->property("originY").toReal(); };
        // The list is at its top when contentY equals originY; origin is compared rather than 0,
        // because the origin can move.
        QTRY_COMPARE(contentY(), top());
        // The load is awaited, then the 200 ms wait lets the header settle, so the height taken
        // below is the one that stays.
        QTRY_VERIFY(!f.state->feedLoadRunning());
        QTest::qWait(200); // the header as it stays

        // A long name in the greeting takes more lines: the header grows.
        QQuickItem *header = list->property("headerItem").value<QQuickItem *>();
        const qreal shorter = header->height();
        // Forty copies of the first name make the greeting wrap over more lines; search() applies
        // the name, and the header grows.
        f.state->setNameController(QString(u"Алишер "_qs).repeated(40).trimmed());
        f.state->search();
        QTRY_VERIFY(header->height() > shorter);
        const qreal taller = header->height();
        QTest::qWait(50);
        QCOMPARE(contentY(), top());
        // The status chip must not be pushed above the top edge of the list's view.
        QVERIFY(f.screen->placed("statusChip").top() >= 0);

        // Reads from row 6 at the top of the view, so the list is no longer at its top.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 6), Q_ARG(int, 1 /*Beginning*/));
        const qreal read = contentY();
        QVERIFY(read > top());
        // The scene position of a 1×1 rectangle at card 6's corner; after the header shrinks, the
        // card must be found at exactly the same place.
        const QRectF card = f.card(6)->mapRectToScene(QRectF(0, 0, 1, 1));
        f.state->setNameController(u"Алишер Каримов"_qs);
        f.state->search(); // the greeting shrinks above the cards read
        QTRY_VERIFY(header->height() < taller);
        QTest::qWait(50);
        QCOMPARE(f.card(6)->mapRectToScene(QRectF(0, 0, 1, 1)), card);
    }

    void chipAndDateLine_data() {
        QTest::addColumn<QString>("feedState");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("dateLine");
        // Built from the same timestamp as the fixture's default feedTime.
        const QString time = localTime(u"2026-12-16T10:00:00Z"_qs);
        QTest::newRow("server") << u"server"_qs << u"3 вариантов · сервер"_qs
                                << u"Данные обновлены: "_qs + time;
        QTest::newRow("saved copy") << u"cache"_qs << u"3 вариантов · сохранённые"_qs
                                    << u"Сохранённые данные: "_qs + time;
        // No date line is expected for a failed load; the empty string skips that comparison
        // below.
        QTest::newRow("failed") << u"failed"_qs << u"Не удалось загрузить грузы"_qs << QString();
    }
    void chipAndDateLine() {
        QFETCH(QString, feedState);
        QFETCH(QString, chip);
        QFETCH(QString, dateLine);
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Fixture f;
            // The first screen loads from the server and writes the cache. The screen is destroyed
            // before the state it binds, then the second open() meets a 503.
            if (feedState == u"cache") { // a first screen leaves the saved copy, the next finds no server
                QVERIFY(f.open(size));
                QTRY_VERIFY(f.loaded());
                f.screen.reset();
                f.state.reset();
            }
            // The failed case also gets 503, but its new fixture has no saved copy to fall back
            // on.
            if (feedState != u"server")
                f.feedStatus = 503;
            QVERIFY(f.open(size));
            QTRY_VERIFY(f.loaded());
            QCOMPARE(f.text("statusChip"), chip);
            // A failed load stands in a tint of its own, in the red of errors, not in the green of
            // a list that came in.
            const QColor tint = f.screen->item("statusChip")->parentItem()->property("color").value<QColor>();
            // hslHue() gives −1 for a grey, which falls in neither band. Red accepts hues 0–29 and
            // 331–359; green accepts 91–169.
            const int hue = tint.hslHue();
            const bool red = hue >= 0 && (hue < 30 || hue > 330);
            const bool green = hue > 90 && hue < 170;
            QVERIFY2(feedState == u"failed" ? red : green, qPrintable(tint.name()));
            if (!dateLine.isEmpty())
                QCOMPARE(f.text("dateLine"), dateLine);
            // The dispatcher has no nearby suggestion.
            QVERIFY(!f.screen->shown("nearbyButton") && !f.screen->shown("locationCard"));
            f.screen->screenshot(u"search-"_qs + feedState);
            // Only the loads that produced a list have a card to show.
            if (feedState != u"failed") {
                QVERIFY(f.card(0));
                QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtIndex", Q_ARG(int, 0),
                                          Q_ARG(int, 3 /*Center*/));
                f.screen->screenshot(u"search-"_qs + feedState + u"-list"_qs);
            }
        }
    }

    // The form's fields stand in three columns from 760 pixels of form width, two from 480, else one.
    void fieldColumns_data() {
        // Rows at 400, 700 and 800 lie on either side of the 480 and 760 thresholds.
        QTest::addColumn<int>("formWidth");
        QTest::addColumn<int>("columns");
        QTest::newRow("400") << 400 << 1;
        QTest::newRow("700") << 700 << 2;
        QTest::newRow("800") << 800 << 3;
    }
    void fieldColumns() {
        QFETCH(int, formWidth);
        QFETCH(int, columns);
        Fixture f;
        QVERIFY(f.open({1000, 800}));
        // The parent of the first field is the grid that holds every field of the form.
        QQuickItem *fields = f.screen->item("pickupCountryField")->parentItem();
        // The gap between window and grid, measured at 1000 pixels, is added back, so that the
        // grid ends up exactly formWidth wide.
        const int margin = 1000 - int(fields->width()); // the same at every width under the column's limit
        f.screen->resize({formWidth + margin, 800});
        QTRY_COMPARE(int(fields->width()), formWidth);
        std::set<int> lefts;
        for (const char *name : {"pickupCountryField", "pickupCityField", "pickupRadiusField"}) {
            QQuickItem *field = f.screen->item(name);
            lefts.insert(int(field->x()));
            // Columns share the width with 12-pixel gaps. For example, 700 in two columns gives
            // (700 − 12) / 2 = 344, and 800 in three gives (800 − 24) / 3 ≈ 258.67.
            QCOMPARE(field->width(), (formWidth - 12.0 * (columns - 1)) / columns);
        }
        // Three fields in two columns share one left edge, so the count of distinct left edges
        // equals the number of columns.
        QCOMPARE(int(lefts.size()), columns);
    }

    // Each limit is checked on both sides of its edge: radius 0–2000, payload 1–100, volume 1–300.
    // A decimal comma is accepted, and empty or comma-only input asks for a number.
    void validationMessages_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("radius 2000") << QByteArray("pickupRadius") << u"2000"_qs << QString();
        QTest::newRow("radius 2001") << QByteArray("deliveryRadius") << u"2001"_qs << u"Допустимо: 0–2000"_qs;
        QTest::newRow("radius 0") << QByteArray("pickupRadius") << u"0"_qs << QString();
        QTest::newRow("payload 0") << QByteArray("payload") << u"0"_qs << u"Допустимо: 1–100"_qs;
        QTest::newRow("payload 100,5") << QByteArray("payload") << u"100,5"_qs << u"Допустимо: 1–100"_qs;
        QTest::newRow("payload 100") << QByteArray("payload") << u"100"_qs << QString();
        QTest::newRow("volume empty") << QByteArray("volume") << QString() << u"Введите число"_qs;
        QTest::newRow("volume lone comma") << QByteArray("volume") << u","_qs << u"Введите число"_qs;
        QTest::newRow("volume 300") << QByteArray("volume") << u"300"_qs << QString();
        QTest::newRow("volume 300,1") << QByteArray("volume") << u"300,1"_qs << u"Допустимо: 1–300"_qs;
    }
    void validationMessages() {
        QFETCH(QByteArray, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Fixture f;
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        QQuickItem *input = f.screen->item(field.constData());
        // Select-all and Backspace clear the field's initial value before the row's text is typed.
        input->forceActiveFocus();
        QTest::keySequence(f.screen->root()->window(), QKeySequence::SelectAll);
        QTest::keyClick(f.screen->root()->window(), Qt::Key_Backspace);
        f.screen->typeText(text);
        // The row's text must pass the input filter unchanged, so the validation is what rejects
        // it.
        QCOMPARE(input->property("text").toString(), text);
        f.press("searchButton");
        const QByteArray messageName = field + "Message";
        // When no message is expected, both sides are false and the comparison passes at once.
        // When one is expected, it waits until the message is shown.
        QTRY_COMPARE(f.screen->shown(messageName.constData()) && !message.isEmpty(), !message.isEmpty());
        if (!message.isEmpty())
            QCOMPARE(f.text(messageName.constData()), message);
        // The message stays while the driver types, until the next search.
        QTest::keyClick(f.screen->root()->window(), Qt::Key_1);
        if (!message.isEmpty())
            QCOMPARE(f.text(messageName.constData()), message);
    }

    // Only digits get into a radius; a fraction field also takes "," and ".".
    void inputFilters_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // Letters, spaces, commas and dots are dropped from a radius ("1a,5.0 км" keeps 150).
        // Fraction fields keep digits and the separator ("2x2,5т" keeps 22,5).
        QTest::newRow("radius") << QByteArray("pickupRadius") << u"1a,5.0 км"_qs << u"150"_qs;
        QTest::newRow("payload") << QByteArray("payload") << u"2x2,5т"_qs << u"22,5"_qs;
        QTest::newRow("volume") << QByteArray("volume") << u"Ab86.5"_qs << u"86.5"_qs;
    }
    void inputFilters() {
        QFETCH(QByteArray, field);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Fixture f;
        QVERIFY(f.open());
        QQuickItem *input = f.screen->item(field.constData());
        input->forceActiveFocus();
        QTest::keySequence(f.screen->root()->window(), QKeySequence::SelectAll);
        QTest::keyClick(f.screen->root()->window(), Qt::Key_Backspace);
        f.screen->typeText(typed);
        QCOMPARE(input->property("text").toString(), kept);
        // The controller property behind each field must hold the same filtered text as the field
        // itself.
        const QByteArray property = field == "payload"  ? "payloadController"
                                    : field == "volume" ? "volumeController"
                                                        : "pickupRadiusController";
        QCOMPARE(f.state->property(property.constData()).toString(), kept);
    }

    // One row has no offer on the route at all; the other has three Тент offers and a form asking
    // for Реф, and the message counts them by their type.
    void emptyResultTexts_data() {
        QTest::addColumn<QString>("vehicleType");
        QTest::addColumn<QString>("text");
        QTest::newRow("no offer on the route") << u"Все"_qs << noMatches;
        QTest::newRow("other truck types")
            << u"Реф"_qs
            << u"По этому маршруту грузы есть, но для машины «Реф» подходящих нет. "
               "Нужен другой тип: Тент — 3."_qs;
    }
    void emptyResultTexts() {
        QFETCH(QString, vehicleType);
        QFETCH(QString, text);
        Fixture f;
        if (vehicleType == u"Все")
            f.feed = {offer(1, {{u"weightTons"_qs, 60}})}; // too heavy for every truck of the form
        else
            f.feed = {offer(1), offer(2), offer(3)};
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        // The truck type is chosen through the controller; the search itself still goes through
        // the button.
        f.state->chooseVehicleType(vehicleType);
        f.press("searchButton");
        QTRY_COMPARE(f.text("emptyResultText"), text);
        QVERIFY(f.screen->shown("emptyResult"));
        QCOMPARE(f.text("countLine"), u"Найдено: 0"_qs);
        // The card lies below the form: the column is scrolled to its end for the pictures.
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            f.screen->resize(size);
            QQuickItem *list = f.screen->item("resultList");
            // originY + contentHeight − height scrolls the list to its last pixel, where the
            // empty-result card sits below the form.
            list->setProperty("contentY", list->property("originY").toReal() +
                                              list->property("contentHeight").toReal() - list->height());
            f.screen->screenshot(vehicleType == u"Все" ? u"search-no-match"_qs : u"search-counts"_qs);
        }
    }

    void cardTexts_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("text");
        // Price 0 reads as not stated. 950 stays as it is, while 1500 gains a thousands separator.
        QTest::newRow("price 0") << QJsonObject{{u"price"_qs, 0}} << QByteArray("price")
                                 << u"Цена не указана"_qs;
        QTest::newRow("price 950") << QJsonObject{{u"price"_qs, 950}} << QByteArray("price") << u"950 $"_qs;
        QTest::newRow("price 1500") << QJsonObject{{u"price"_qs, 1500}} << QByteArray("price")
                                    << u"1 500 $"_qs;
        // Details join description, weight, volume, type and temperature with " · "; a null
        // temperature drops only the last part.
        QTest::newRow("temperature") << QJsonObject{} << QByteArray("details")
                                     << u"Фрукты · 20 т · 82 м³ · Тент · +2..+4"_qs;
        QTest::newRow("no temperature") << QJsonObject{{u"temperature"_qs, QJsonValue::Null}}
                                        << QByteArray("details") << u"Фрукты · 20 т · 82 м³ · Тент"_qs;
        // Markup in a description must appear literally; the textFormat check below confirms that
        // every one of these labels is plain text.
        QTest::newRow("markup shown as written")
            << QJsonObject{{u"description"_qs, u"<b>Мебель</b> <a href=\"x\">тут</a>"_qs}}
            << QByteArray("details")
            << u"<b>Мебель</b> <a href=\"x\">тут</a> · 20 т · 82 м³ · Тент · +2..+4"_qs;
        QTest::newRow("route") << QJsonObject{} << QByteArray("route")
                               << u"Узбекистан, Ташкент → Россия, Москва"_qs;
        QTest::newRow("contact") << QJsonObject{} << QByteArray("contactLine")
                                 << u"Контакт: +998 90 123 45 67"_qs;
        QTest::newRow("no contact") << QJsonObject{{u"contact"_qs, QJsonValue::Null}}
                                    << QByteArray("contactLine") << QString();
        QTest::newRow("route: loading city chosen")
            << QJsonObject{} << QByteArray("pickupLine") << u"До погрузки в Ташкент: 0 км"_qs;
        QTest::newRow("route: no unloading city")
            << QJsonObject{} << QByteArray("deliveryLine") << u"Выгрузка в Москва: поиск по всей стране"_qs;
    }
    void cardTexts() {
        QFETCH(QJsonObject, changes);
        QFETCH(QByteArray, name);
        QFETCH(QString, text);
        Fixture f;
        f.feed = {offer(1, changes)};
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        // With Ташкент chosen as the loading city, the offer from Ташкент is 0 km away. No
        // unloading city is chosen, so delivery reads as a search over the whole country.
        f.state->choosePickupCountry(u"Узбекистан"_qs);
        f.state->choosePickupCity(u"Ташкент"_qs);
        f.press("searchButton");
        // The row is searched for by name in every case, so the card must exist and the label is
        // looked up again for its text format.
        QTRY_COMPARE(f.state->matches().size(), size_t(1));
        QTRY_VERIFY(f.card(0));
        QCOMPARE(f.cardText(0, name.constData()), text);
        QQuickItem *label = f.card(0)->findChild<QQuickItem *>(QLatin1String(name));
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // The nearby suggestion's cards: the distance from the driver, no unloading city.
    void nearbyCards() {
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            // Only a driver gets the nearby suggestion; the fake geolocation's defaults let it run
            // at once.
            Fixture f(u"Водитель"_qs);
            QVERIFY(f.open(size));
            QTRY_VERIFY(f.state->nearbyShown());
            QCOMPARE(f.text("locationMessage"),
                     u"Грузы отсортированы от ближайшей погрузки к вашей геопозиции."_qs);
            QVERIFY(f.card(0));
            QCOMPARE(f.cardText(0, "pickupLine"), u"До погрузки в Ташкент: 0 км"_qs);
            QCOMPARE(f.cardText(0, "deliveryLine"), u"Выгрузка в Москва: поиск по всей стране"_qs);
            // Sorted from the nearest load, the Самарканд offer comes after the two from Ташкент,
            // in row 2.
            QVERIFY(f.cardText(2, "pickupLine").startsWith(u"До погрузки в Самарканд: "_qs));
            QVERIFY(f.cardText(2, "pickupLine").endsWith(u" км"_qs));
            QVERIFY(f.screen->shown("locationRefresh"));
            QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtBeginning");
            f.screen->screenshot(u"search-nearby"_qs);

            // With the location services off, the refresh gives the "location off" message and the
            // nearby list is withdrawn.
            f.geolocation->servicesOn = false;
            f.press("locationRefresh");
            QTRY_COMPARE(f.text("locationMessage"),
                         u"Геолокация выключена. Включите её или используйте ручной поиск."_qs);
            QVERIFY(!f.state->nearbyShown());
            f.screen->screenshot(u"search-location-off"_qs);
        }
    }

    // Cards stand side by side above 700 pixels of card width, one under the other at 700 or less.
    void cardLayout_data() {
        // A card is 32 pixels narrower than its window: 732 gives 700, which still stacks, while
        // 734 gives 702, side by side.
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("wide") << 1280 << true;
        QTest::newRow("732: card of 700") << 732 << false;
        QTest::newRow("734: card of 702") << 734 << true;
    }
    void cardLayout() {
        QFETCH(int, windowWidth);
        QFETCH(bool, sideBySide);
        Fixture f;
        QVERIFY(f.open({windowWidth, 800}));
        QTRY_VERIFY(f.loaded());
        QTRY_VERIFY(f.card(0));
        QQuickItem *card = f.card(0);
        auto top = [&](const char *name) {
            QQuickItem *item = card->findChild<QQuickItem *>(QLatin1String(name));
            return item->mapToItem(card, QPointF(0, 0));
        };
        QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtIndex", Q_ARG(int, 0),
                                  Q_ARG(int, 3 /*Center*/));
        f.screen->screenshot(u"search-cards"_qs);
        // The phone number stays on one line however narrow its column.
        const QString contact = card->findChild<QQuickItem *>(u"contactLine"_qs)->property("text").toString();
        // The phone number's groups are joined by no-break spaces in the text itself, which keeps
        // the number on one line.
        QVERIFY2(contact.endsWith(u"+998\u00a090\u00a0123\u00a045\u00a067"_qs), qPrintable(contact));
        QCOMPARE(top("route").y() == top("pickupLine").y(), sideBySide);
        QCOMPARE(top("route").y() == top("price").y(), sideBySide);
        if (sideBySide) {
            // The card's inner width is its width less 40. The pickup column starts 43% of that
            // width after the route.
            const qreal inner = card->width() - 40;
            QCOMPARE(top("pickupLine").x() - top("route").x(), inner * 0.43);
        }
        // Cards are 12 apart.
        QTRY_VERIFY(f.card(1));
        // The gap is measured between the delegates that wrap the cards.
        QQuickItem *first = f.card(0)->parentItem();
        QQuickItem *second = f.card(1)->parentItem();
        QCOMPARE(second->y() - (first->y() + first->height()), 12.0);
    }

    // The reload every five minutes leaves the driver where they were reading.
    void reloadKeepsTheScrollPosition() {
        Fixture f;
        f.feed = {};
        for (int id = 1; id <= 40; ++id)
            f.feed.append(offer(id));
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        QQuickItem *list = f.screen->item("resultList");
        // card(30) puts row 30 at the top of the view, which is the reading position kept across
        // the reload.
        QTRY_VERIFY(f.card(30));
        // What the driver sees: the card at the top of the view and how far up it starts. (The
        // list's coordinates may shift meanwhile: its origin moves when it re-estimates what is above.)
        const auto topCard = [list] {
            const qreal y = list->property("contentY").toReal();
            int row = -1;
            // The row whose delegate covers a point just inside the view's top edge.
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 1), Q_ARG(qreal, y + 1));
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
            // A missing delegate yields an offset of −1e9, so it can never equal a real position.
            return std::pair(row, item ? item->y() - y : qreal(-1e9));
        };
        const auto before = topCard();
        // Row 30 was put at the top, so the row found there should be at least 25 even if the list
        // settled a little.
        QVERIFY2(before.first >= 25, QByteArray::number(before.first));
        // The reload is awaited directly instead of waiting five minutes.
        awaitTask(f.state->_reloadCargoes());
        QCOMPARE(f.state->matches().size(), size_t(40));
        QTest::qWait(50);
        // The same row must stand at the same offset from the view's top, regardless of how the
        // list's coordinates shifted.
        QCOMPARE(topCard(), before);
    }

    // A link the launcher must not get shows the message at once; a Telegram link opens.
    void sourceLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        // https and tg links go to the launcher. mailto, file and an https link with no host never
        // reach it.
        QTest::newRow("https") << u"https://t.me/cargo/1"_qs << true;
        QTest::newRow("tg") << u"tg://resolve?domain=cargo"_qs << true;
        QTest::newRow("mail") << u"mailto:a@b.uz"_qs << false;
        QTest::newRow("file") << u"file:///etc/passwd"_qs << false;
        QTest::newRow("https without a host") << u"https:///etc/passwd"_qs << false;
    }
    void sourceLinks() {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        Fixture f;
        f.feed = {offer(1, {{u"sourceUrl"_qs, url}})};
        QVERIFY(f.open());
        QTRY_VERIFY(f.card(0));
        QQuickItem *card = f.card(0);
        // The click lands 30 pixels in from the card's right edge and 12 up from its bottom.
        const QPointF where = card->mapToScene(QPointF(card->width() - 30, card->height() - 12));
        QTest::mouseClick(card->window(), Qt::LeftButton, Qt::NoModifier, where.toPoint());
        if (opened) {
            QTRY_COMPARE(f.launcher->asked.size(), 1);
            QVERIFY(!f.message()->property("visible").toBool());
        } else {
            // Checked without waiting: the message must appear within the click's own handling.
            QVERIFY(f.message()->property("visible").toBool()); // at once
            QCOMPARE(f.message()->property("text").toString(), u"Не удалось открыть источник объявления"_qs);
            QVERIFY(f.launcher->asked.isEmpty());
        }
    }

    // Each size repeats the whole round: open the dialog, cancel it, open it again, then send a
    // reason.
    void reportDialog() {
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            Fixture f;
            QVERIFY(f.open(size));
            QTRY_VERIFY(f.card(0));
            QObject *dialog = f.screen->root()->findChild<QObject *>(u"reportDialog"_qs);
            QQuickItem *reportButton = f.card(0)->findChild<QQuickItem *>(u"reportButton"_qs);
            // The first press is made as a screen reader makes it.
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility(reportButton));
            QTRY_VERIFY(dialog->property("opened").toBool());
            QCOMPARE(dialog->property("title").toString(), u"Почему вы жалуетесь?"_qs);
            QStringList reasons;
            for (int i = 0; i < 5; ++i)
                reasons.append(f.deepItem(u"reportReason%1"_qs.arg(i))->property("text").toString());
            QCOMPARE(reasons,
                     (QStringList{u"Груз уже неактуален"_qs, u"Неверный маршрут"_qs, u"Нет способа связи"_qs,
                                  u"Неверные параметры груза"_qs, u"Другое"_qs}));
            QCOMPARE(f.deepItem(u"reportCancel"_qs)->property("text").toString(), u"Отмена"_qs);
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
            f.screen->screenshot(u"search-report-dialog"_qs);

            f.clickItem(f.deepItem(u"reportCancel"_qs)); // nothing sent, nothing changes
            QTRY_VERIFY(!dialog->property("visible").toBool());
            // Cancelling leaves all three offers in the list.
            QCOMPARE(f.state->matches().size(), size_t(3));

            // The list is moved back to its start and the report button is looked up again,
            // because the earlier pointer belongs to a delegate the list may have recreated.
            QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtBeginning");
            QTRY_VERIFY(f.card(0));
            reportButton = f.card(0)->findChild<QQuickItem *>(u"reportButton"_qs);
            QTest::mouseClick(
                reportButton->window(), Qt::LeftButton, Qt::NoModifier,
                reportButton->mapToScene(QPointF(reportButton->width() / 2, reportButton->height() / 2))
                    .toPoint());
            QTRY_VERIFY(dialog->property("opened").toBool());
            f.clickItem(f.deepItem(u"reportReason1"_qs));
            // Sending a reason hides the offer: the matches drop from three to two.
            QTRY_COMPARE(f.state->matches().size(), size_t(2));
            QTRY_COMPARE(f.message()->property("text").toString(), u"Жалоба отправлена. Груз скрыт."_qs);
            QCOMPARE(f.text("countLine"), u"Найдено: 2"_qs);
        }
    }

    // By keyboard alone: the dialog opens on its first reason, and once the report hides the card
    // the focus is on the offer that took its place (on the search button when none is left).
    void reportByKeyboard() {
        Fixture f;
        // Two offers, so the first report leaves one card to take the focus and the second leaves
        // none.
        f.feed = {offer(1), offer(2)};
        QVERIFY(f.open());
        QTRY_VERIFY(f.card(0));
        QObject *dialog = f.screen->root()->findChild<QObject *>(u"reportDialog"_qs);
        for (const QString &next : {u"cargoCard"_qs, u"searchButton"_qs}) {
            QQuickItem *reportButton = f.card(0)->findChild<QQuickItem *>(u"reportButton"_qs);
            // Tab focus, as the keyboard would bring it, before Space presses the button.
            reportButton->forceActiveFocus(Qt::TabFocusReason);
            f.screen->pressKey(Qt::Key_Space);
            QTRY_VERIFY(dialog->property("opened").toBool());
            QTRY_COMPARE(f.screen->focused(), u"reportReason0"_qs);
            // Space on the first reason sends the report.
            f.screen->pressKey(Qt::Key_Space);
            QTRY_COMPARE(f.message()->property("text").toString(), u"Жалоба отправлена. Груз скрыт."_qs);
            QTRY_COMPARE(f.screen->focused(), next);
            if (next == u"cargoCard") {
                QCOMPARE(f.screen->root()->window()->activeFocusItem(), f.card(0));
                // The focused card must show the offer now in row 0 of the model, the one that
                // took the hidden card's place.
                QCOMPARE(f.cardText(0, "route"), f.state->matchModel()->data(f.state->matchModel()->index(0),
                                                                             CargoMatchModel::RouteRole));
            }
        }
    }

    // Return and Enter on a focused card open its source, on its report button open the dialog, on
    // a reason send the report: as Space does and as every button on Windows does.
    void cardsTakeReturnAndEnter_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void cardsTakeReturnAndEnter() {
        QFETCH(int, key);
        // The row's key arrives as an int and is turned back into a Qt::Key for the presses.
        const auto pressed = Qt::Key(key);
        Fixture f;
        f.feed = {offer(1), offer(2)};
        QVERIFY(f.open());
        QTRY_VERIFY(f.card(0));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByKey(f.card(0), pressed));
        // The key on the card itself opens its source through the launcher.
        QTRY_COMPARE(f.launcher->asked.size(), 1);
        QObject *dialog = f.screen->root()->findChild<QObject *>(u"reportDialog"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(
            f.screen->pressByKey(f.card(0)->findChild<QQuickItem *>(u"reportButton"_qs), pressed));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTRY_COMPARE(f.screen->focused(), u"reportReason0"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByKey(f.deepItem(u"reportReason0"_qs), pressed));
        QTRY_COMPARE(f.message()->property("text").toString(), u"Жалоба отправлена. Груз скрыт."_qs);
        // The report sent by the key leaves one of the two offers.
        QCOMPARE(f.state->matches().size(), size_t(1));
        // The search button must take the same key.
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByKey("searchButton", pressed));
    }

    void consentDialog_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("line");
        // Declining and clicking outside the dialog give the same line; only allowing leads to the
        // nearby list.
        QTest::newRow("not now") << u"consentNo"_qs
                                 << u"Геолокация не используется. Доступен ручной поиск грузов."_qs;
        QTest::newRow("click outside")
            << QString() << u"Геолокация не используется. Доступен ручной поиск грузов."_qs;
        QTest::newRow("allow") << u"consentYes"_qs
                               << u"Грузы отсортированы от ближайшей погрузки к вашей геопозиции."_qs;
    }
    void consentDialog() {
        QFETCH(QString, answer);
        QFETCH(QString, line);
        Fixture f(u"Водитель"_qs);
        // A denied permission makes the screen ask for consent through its own dialog.
        f.geolocation->permission = LocationPermission::Denied;
        QVERIFY(f.open());
        QObject *dialog = f.screen->root()->findChild<QObject *>(u"consentDialog"_qs);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), u"Использовать геолокацию?"_qs);
        QCOMPARE(f.text("locationMessage"), u"Определяем ваше местоположение…"_qs);
        QCOMPARE(f.text("consentNo"), u"Не сейчас"_qs);
        QCOMPARE(f.text("consentYes"), u"Разрешить"_qs);
        // The focus starts on the allow button.
        QTRY_COMPARE(f.screen->focused(), u"consentYes"_qs);
        if (answer == u"consentNo") {
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
            f.screen->screenshot(u"search-consent-dialog"_qs);
            // In the "not now" row only, the dialog must stay open when the window shrinks to
            // 800×600.
            f.screen->resize({800, 600});
            QVERIFY(dialog->property("opened").toBool());
            f.screen->screenshot(u"search-consent-dialog"_qs);
        }
        if (answer.isEmpty())
            QTest::mouseClick(f.screen->root()->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        else
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility(answer.toLatin1().constData()));
        QTRY_COMPARE(f.text("locationMessage"), line);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The platform is asked for permission once, and only after an explicit allow.
        QCOMPARE(f.geolocation->permissionRequests, answer == u"consentYes" ? 1 : 0);
    }

    // The feed in four pages, the last three slow: the bar under the chip runs while the load does,
    // without a value before the first page and with the share of pages read after. A reload by F5
    // marks the offer that came since; the same load posted twice carries "Повтор ×2" with the
    // group's first publication. Screen readers hear the badges with the route, and the bar's value.
    void badgesAndLoadProgress() {
        Fixture f;
        // Five hours before now, so offer 3 is the older post of the pair with offer 1.
        const QString earlier = QDateTime::currentDateTimeUtc().addSecs(-5 * 3600).toString(Qt::ISODate);
        // Four pages: offers 1 and 2, offer 3, offer 5, and offer 6, whose 12-ton weight keeps it
        // from matching offer 1's load.
        QList<QJsonArray> pages{{offer(1), offer(2, {{u"origin"_qs, u"Самарканд"_qs}})},
                                {offer(3, {{u"publishedAt"_qs, earlier}, {u"sourceUrl"_qs, u"https://t.me/b/3"_qs}})},
                                {offer(5, {{u"origin"_qs, u"Навои"_qs}})},
                                {offer(6, {{u"origin"_qs, u"Андижан"_qs}, {u"weightTons"_qs, 12}})}};
        // Captured by reference in the handler, so raising it later slows every page after the
        // first on the next load.
        milliseconds slowPages{0};
        f.service.setHandler([&](const TestService::Request &r) {
            // A missing page parameter gives 0, and QList::value(−1) returns an empty array
            // instead of failing.
            const int n = QUrlQuery(r.query).queryItemValue(u"page"_qs).toInt();
            const QJsonObject page{{u"cargoes"_qs, pages.value(n - 1)},
                                   {u"totalPages"_qs, int(pages.size())},
                                   {u"updatedAt"_qs, f.feedTime}};
            return Reply{.body = QJsonDocument(page).toJson(QJsonDocument::Compact),
                         .delay = n > 1 ? slowPages : milliseconds(0)};
        });
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        QTRY_VERIFY(!f.state->feedLoadRunning());
        QVERIFY(!f.screen->shown("loadProgress"));
        QTRY_VERIFY(f.card(0));
        // Looks up the current row of an offer by id and returns its card, or null when the offer
        // is not shown.
        const auto cardOf = [&](qint64 id) -> QQuickItem * {
            const CargoMatchList &shown = f.state->matches();
            for (size_t row = 0; row < shown.size(); ++row)
                if (shown[row].cargo->id() == id)
                    return f.card(int(row));
            return nullptr;
        };
        // 1 and 3 are one load (the same contact, route, weight and type); nothing is new yet.
        for (qint64 id : {1, 3}) {
            QQuickItem *card = cardOf(id);
            QVERIFY(card);
            // Both posts of the group carry the count, and the tooltip names the group's first
            // publication, the earlier one.
            QCOMPARE(card->findChild<QQuickItem *>(u"repostBadge"_qs)->property("text").toString(), u"Повтор ×2"_qs);
            QCOMPARE(card->findChild<QQuickItem *>(u"repostBadge"_qs)->property("toolTip").toString(),
                     u"Впервые: "_qs + localTime(earlier));
            QVERIFY(!card->findChild<QQuickItem *>(u"newBadge"_qs)->isVisible());
        }
        QVERIFY(!cardOf(2)->findChild<QQuickItem *>(u"repostBadge"_qs)->isVisible());

        // F5: the bar comes, first without a value.
        pages.append(QJsonArray{offer(7, {{u"origin"_qs, u"Фергана"_qs}})});
        slowPages = milliseconds(700);
        QQuickItem *bar = f.screen->item("loadProgress");
        QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtBeginning");
        QTest::keyClick(f.screen->root()->window(), Qt::Key_F5);
        QTRY_VERIFY(f.screen->shown("loadProgress"));
        // Just after the bar appears, it is either still indeterminate or already has a value,
        // depending on how fast the first page came back.
        QVERIFY(bar->property("indeterminate").toBool() || bar->property("value").toDouble() > 0);
        QTRY_VERIFY(!bar->property("indeterminate").toBool());
        // After the fast first page of five, one page out of five has been read: 1 / 5 = 0.2.
        QCOMPARE(bar->property("value").toDouble(), 0.2);
        QAccessibleInterface *barNode = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(barNode && barNode->valueInterface());
        QCOMPARE(barNode->valueInterface()->currentValue().toDouble(), 0.2);
        QCOMPARE(barNode->text(QAccessible::Name), u"Загрузка грузов"_qs);
        // 0.2 is read out as "20 %".
        QCOMPARE(barNode->text(QAccessible::Value), u"20 %"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
        f.screen->screenshot(u"search-load-progress"_qs);
        f.screen->resize({800, 600});
        QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtBeginning");
        f.screen->screenshot(u"search-load-progress"_qs);
        f.screen->resize({1280, 800});
        // Four slow pages take about 4 × 700 = 2800 ms, well under the 10 s allowed.
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->feedLoadRunning(), 10000);
        QVERIFY(!f.screen->shown("loadProgress"));

        // Only offer 7 arrived since the previous load, so the message counts one.
        QTRY_COMPARE(f.message()->property("text").toString(), u"Новых грузов в списке: 1"_qs);
        QTRY_VERIFY(cardOf(7));
        QQuickItem *fresh = cardOf(7);
        QVERIFY(fresh->findChild<QQuickItem *>(u"newBadge"_qs)->isVisible());
        QCOMPARE(fresh->findChild<QQuickItem *>(u"newBadge"_qs)->property("text").toString(), u"Новый"_qs);
        // The badge text follows the route in the card's accessible name.
        QCOMPARE(QAccessible::queryAccessibleInterface(fresh)->text(QAccessible::Name),
                 u"Узбекистан, Фергана → Россия, Москва, Новый"_qs);
        QCOMPARE(QAccessible::queryAccessibleInterface(cardOf(3))->text(QAccessible::Name),
                 u"Узбекистан, Ташкент → Россия, Москва, Повтор ×2"_qs);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
        // The new card at the bottom of the window, the reposts above it.
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            f.screen->resize(size);
            QVERIFY(cardOf(7));
            // The list is moved so that its last row is at the bottom of the view (mode 3 is
            // labelled End here).
            QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtIndex",
                                      Q_ARG(int, f.state->matches().size() - 1), Q_ARG(int, 3 /*End*/));
            f.screen->screenshot(u"search-badges"_qs);
        }
    }

    // The straight-line figures under the price, read with the card; "Обратный груз" shows the
    // offers near the destination under a card naming it, and "Вернуться к списку" the list at the
    // place it was read; the sort drop-down reorders the cards and says its choice.
    void economicsBackhaulAndSorting() {
        // Prices run 1100 to 2200. Each contact differs, so none of the twelve are grouped as
        // reposts of one load.
        Fixture f;
        f.feed = {};
        for (int id = 1; id <= 12; ++id)
            f.feed.append(offer(id, {{u"price"_qs, 1000 + 100 * id},
                                     {u"contact"_qs, u"+998 90 000 00 %1"_qs.arg(id, 2, 10, QChar(u'0'))}}));
        // Loads at Москва for the way back.
        f.feed.append(offer(20, {{u"origin"_qs, u"Москва"_qs}, {u"originCountry"_qs, u"Россия"_qs},
                                 {u"originLatitude"_qs, 55.7558}, {u"originLongitude"_qs, 37.6173},
                                 {u"destination"_qs, u"Ташкент"_qs}, {u"destinationCountry"_qs, u"Узбекистан"_qs},
                                 {u"destinationLatitude"_qs, 41.2995}, {u"destinationLongitude"_qs, 69.2401},
                                 {u"price"_qs, 900}}));
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        QTRY_VERIFY(f.card(0));
        const qint64 firstPrice = f.state->matches().front().cargo->price();
        // Price per straight-line kilometre to two decimals, with a comma. For example, 1100 /
        // 2791 ≈ 0.394 reads as "0,39".
        const QString trip =
            u"По прямой: 2 791 км · "_qs + QString::number(firstPrice / 2791.0, 'f', 2).replace(u'.', u',') + u" $/км"_qs;
        QCOMPARE(f.cardText(0, "tripEconomics"), trip);
        // Screen readers hear the figures in the card's description.
        QVERIFY(QAccessible::queryAccessibleInterface(f.card(0))->text(QAccessible::Description).contains(trip));
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            f.screen->resize(size);
            QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtIndex", Q_ARG(int, 0),
                                      Q_ARG(int, 1 /*Beginning*/));
            f.screen->screenshot(u"search-economics"_qs);
        }
        // The narrow card (800 wide window): every line inside the card.
        QQuickItem *narrow = f.card(0);
        for (const char *line : {"price", "tripEconomics", "contactLine", "backhaulButton"}) {
            QQuickItem *item = narrow->findChild<QQuickItem *>(QLatin1String(line));
            const QRectF inCard = item->mapRectToItem(narrow, QRectF(0, 0, item->width(), item->height()));
            // Each line must stay within the card's left, right and bottom edges.
            QVERIFY2(inCard.left() >= 0 && inCard.right() <= narrow->width() && inCard.bottom() <= narrow->height(),
                     line);
        }
        f.screen->resize({1280, 800});

        // The sort drop-down, open, then "Цена ↓".
        QQuickItem *list = f.screen->item("resultList");
        QTRY_VERIFY(f.card(2));
        QQuickItem *sort = f.screen->item("sortOrder");
        sort->forceActiveFocus(); // scrolled into view, as the keyboard brings it
        QTest::qWait(100);
        // The default order is named in the drop-down's accessible value.
        QCOMPARE(QAccessible::queryAccessibleInterface(sort)->text(QAccessible::Value), u"Как нашлось"_qs);
        // The list is opened as a screen reader opens it.
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("sortOrder", "listOpened"));
        QTRY_VERIFY(sort->property("popup").value<QObject *>()->property("opened").toBool());
        f.screen->screenshot(u"search-sort-open"_qs);
        QTest::keyClick(f.screen->root()->window(), Qt::Key_Escape);
        f.screen->resize({800, 600});
        sort->forceActiveFocus();
        QTest::qWait(100);
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("sortOrder", "listOpened"));
        f.screen->screenshot(u"search-sort-open"_qs);
        QTest::keyClick(f.screen->root()->window(), Qt::Key_Escape);
        f.screen->resize({1280, 800});
        f.state->chooseSort(u"Цена ↓"_qs);
        QTRY_COMPARE(QAccessible::queryAccessibleInterface(sort)->text(QAccessible::Value), u"Цена ↓"_qs);
        // Under price descending, offer 12 at 2200 comes first.
        QCOMPARE(f.state->matches().front().cargo->id(), 12);

        // Back-haul from the fifth card, read further down; then back to the same place.
        QTRY_VERIFY(f.card(5));
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 5), Q_ARG(int, 1 /*Beginning*/));
        QTest::qWait(50);
        const qreal readAt = list->property("contentY").toReal();
        // More than 500 pixels down proves the list really was read away from its top.
        QVERIFY(readAt > 500);
        f.clickItem(f.card(5)->findChild<QQuickItem *>(u"backhaulButton"_qs));
        QTRY_VERIFY(f.screen->shown("backhaulCard"));
        QCOMPARE(f.text("backhaulTitle"), u"Грузы рядом с выгрузкой: Москва"_qs);
        QCOMPARE(f.text("backhaulBack"), u"Вернуться к списку"_qs);
        // Found nearest to Москва first, shown by price as chosen; the offer itself left out.
        QCOMPARE(f.state->matches().size(), size_t(12));
        // The found list is ordered by distance to Москва, so the Москва offer comes first there,
        // while the shown list keeps the chosen price order.
        QCOMPARE(f.state->foundMatches().front().cargo->id(), 20);
        QCOMPARE(f.state->matches().front().cargo->id(), 12);
        for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
            f.screen->resize(size);
            QQuickItem *card = f.screen->item("backhaulCard");
            card->forceActiveFocus();
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 3 /*End*/));
            f.screen->screenshot(u"search-backhaul"_qs);
        }
        f.screen->resize({1280, 800});
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 3 /*End*/));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility("backhaulBack"));
        QTRY_VERIFY(!f.screen->shown("backhaulCard"));
        // Back to the list, all thirteen offers are shown again and the list returns to where it
        // was read.
        QCOMPARE(f.state->matches().size(), size_t(13));
        QTRY_COMPARE(list->property("contentY").toReal(), readAt);
    }

    // Return or Enter in a field of the form searches as the button does, with its validation;
    // Ctrl+F brings the form's first field back into view with the focus; Ctrl+R reloads; Ctrl+P
    // opens the account; Esc closes a dialog as no answer.
    void keys() {
        // Thirty offers with distinct contacts, so the list is long and no offers are grouped.
        Fixture f;
        f.feed = {};
        for (int id = 1; id <= 30; ++id)
            f.feed.append(offer(id, {{u"contact"_qs, u"+998 90 000 00 %1"_qs.arg(id, 2, 10, QChar(u'0'))}}));
        QVERIFY(f.open());
        QTRY_VERIFY(f.loaded());
        QQuickWindow *window = f.screen->root()->window();

        QQuickItem *payload = f.screen->item("payload");
        payload->forceActiveFocus();
        QTest::keySequence(window, QKeySequence::SelectAll);
        // Select-all followed by typing replaces the field. 0 fails the payload limit, and Return
        // searches with validation.
        f.screen->typeText(u"0"_qs);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(f.text("payloadMessage"), u"Допустимо: 1–100"_qs);
        QTest::keySequence(window, QKeySequence::SelectAll);
        f.screen->typeText(u"21"_qs);
        QQuickItem *name = f.screen->item("nameField");
        name->forceActiveFocus();
        QTest::keySequence(window, QKeySequence::SelectAll);
        f.screen->typeText(u"Бахтиёр"_qs);
        // Keypad Enter is sent as Key_Enter with the keypad modifier.
        QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
        // The search saves the form to the profile file; QTRY re-reads the file until the new name
        // is there.
        QTRY_COMPARE(awaitTask(f.profiles.load())->name(), u"Бахтиёр"_qs);
        QCOMPARE(awaitTask(f.profiles.load())->maxPayloadTons(), 21.0);
        // The valid 21 removes the earlier limit message.
        QVERIFY(!f.screen->shown("payloadMessage") || f.text("payloadMessage") != u"Допустимо: 1–100"_qs);
        // A drop-down with its list closed leaves Return to the form too.
        QQuickItem *type = f.screen->item("vehicleType");
        type->forceActiveFocus();
        // The search is recognised by the state's change signal.
        QSignalSpy searched(f.state.get(), &SearchScreenState::stateChanged);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!searched.isEmpty());

        QTRY_VERIFY(f.card(25));
        QQuickItem *list = f.screen->item("resultList");
        // Row 25 was brought into view, so the list is far below the form.
        QVERIFY(list->property("contentY").toReal() > 1000);
        QTest::keySequence(window, QKeySequence(u"Ctrl+F"_qs));
        QTRY_COMPARE(f.screen->focused(), u"nameField"_qs);
        QTRY_VERIFY(list->property("contentY").toReal() < 400);

        // The feed is a single page here, so a reload by Ctrl+R adds exactly one request.
        const int before = int(f.service.requests().size());
        QTest::keySequence(window, QKeySequence(u"Ctrl+R"_qs));
        QTRY_COMPARE(int(f.service.requests().size()), before + 1);
        QTRY_VERIFY(!f.state->feedLoadRunning());

        QTest::keySequence(window, QKeySequence(u"Ctrl+P"_qs));
        // Checked without waiting: the shortcut calls the account callback at once.
        QCOMPARE(f.accountOpened, 1);

        QTRY_VERIFY(f.card(0));
        f.card(0)->findChild<QQuickItem *>(u"reportButton"_qs)->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Space);
        QObject *dialog = f.screen->root()->findChild<QObject *>(u"reportDialog"_qs);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // A short wait gives a report post time to show up before the requests are counted.
        QTest::qWait(100);
        QCOMPARE(f.service.requests().size(), before + 1); // no report sent
        QCOMPARE(f.state->matches().size(), size_t(30));
    }

    // A screen reader presses every control as a click does; each has a name; Tab goes in reading order.
    void accessibility() {
        Fixture f(u"Водитель"_qs);
        // With the location services off, the location card stays on screen with its refresh
        // control.
        f.geolocation->servicesOn = false; // the location card keeps its refresh control
        QVERIFY(f.open());
        QTRY_VERIFY(f.screen->shown("locationCard"));
        QTRY_VERIFY(f.card(0));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unnamedControls());
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->unexposedValues());
        // Tab goes in reading order, the cards after the form.
        f.screen->item("accountButton")->forceActiveFocus();
        // Only the first eighteen names of the chain are compared, up to the first card's buttons.
        const QStringList chain = f.screen->tabChain();
        const QStringList reading{
            u"accountButton"_qs,  u"nearbyButton"_qs, u"locationRefresh"_qs, u"nameField"_qs,
            u"pickupCountry"_qs,  u"pickupCity"_qs,   u"pickupRadius"_qs,    u"vehicleType"_qs,
            u"payload"_qs,        u"volume"_qs,       u"deliveryCountry"_qs, u"deliveryCity"_qs,
            u"deliveryRadius"_qs, u"searchButton"_qs, u"sortOrder"_qs,       u"cargoCard"_qs,
            u"reportButton"_qs,   u"backhaulButton"_qs};
        QCOMPARE(chain.mid(0, reading.size()), reading);
        QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtBeginning");
        // Pressing the account button this way raises accountOpened.
        for (const char *button : {"accountButton", "nearbyButton", "locationRefresh", "searchButton"})
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility(button));
        QTRY_VERIFY(f.card(0));
        KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility(f.card(0)));
        KESTRUN_VERIFY_NO_PROBLEM(
            f.screen->pressByAccessibility(f.card(0)->findChild<QQuickItem *>(u"reportButton"_qs)));
        // Answers the report dialog that the press above opened, with an empty reason, before the
        // drop-downs are tried.
        f.state->answerReportReason(QString());
        QMetaObject::invokeMethod(f.screen->item("resultList"), "positionViewAtBeginning");
        for (const char *select :
             {"pickupCountry", "pickupCity", "vehicleType", "deliveryCountry", "deliveryCity"}) {
            // Each drop-down is opened as a screen reader opens it, then closed with Escape before
            // the next one.
            KESTRUN_VERIFY_NO_PROBLEM(f.screen->pressByAccessibility(select, "listOpened"));
            QTest::keyClick(f.screen->root()->window(), Qt::Key_Escape);
        }
    }
};

// The class is declared in this .cpp with Q_OBJECT, so its moc output is included at the end.
QTEST_MAIN(SearchScreenViewTest)
#include "search_screen_view_test.moc"
