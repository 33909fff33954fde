// The result list's rows and the card texts they carry.
#include "../unit/cargo_fixtures.h"
#include "screens/search/cargo_card_text.h"
#include "screens/search/cargo_match_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Copies the fixture offer and inserts each given key over it, so a test names only the fields it
// cares about; for a repeated key the later pair wins.
CargoPtr cargo(std::initializer_list<std::pair<QString, QJsonValue>> changes) {
    QJsonObject object = fixtures::offer();
    for (const auto &[key, value] : changes)
        object.insert(key, value);
    return fixtures::cargo(object);
}

// Reads one role of one row; a row past the end gives an invalid index and so an invalid value.
QVariant role(const CargoMatchModel &model, int row, CargoMatchModel::Role role) {
    return model.data(model.index(row), role);
}

// Collects the cargo id of every row in model order, which lets whole lists be compared at once.
QList<qint64> ids(const CargoMatchModel &model) {
    QList<qint64> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(role(model, row, CargoMatchModel::CargoIdRole).toLongLong());
    return result;
}

} // namespace

class CargoMatchModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Prices are in dollars, and zero means no price is given. Thousands are split off by one
    // blank only: 1234567 becomes "1234 567", not "1 234 567".
    void price_data() {
        QTest::addColumn<qint64>("price");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << qint64(0) << u"Цена не указана"_qs << false;
        QTest::newRow("three digits") << qint64(950) << u"950 $"_qs << true;
        QTest::newRow("nine hundred") << qint64(900) << u"900 $"_qs << true;
        QTest::newRow("four digits") << qint64(1500) << u"1 500 $"_qs << true;
        QTest::newRow("five digits") << qint64(12000) << u"12 000 $"_qs << true;
        QTest::newRow("one blank only") << qint64(1234567) << u"1234 567 $"_qs << true;
        QTest::newRow("one dollar") << qint64(1) << u"1 $"_qs << true;
    }
    // Each row holds one match with no pickup or delivery distance; both the price text and the
    // flag that shows it are checked.
    void price() {
        QFETCH(qint64, price);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        CargoMatchModel model;
        // A match is the cargo, then the distance to the pickup, then the distance from the
        // delivery, each optional.
        model.setMatches({{cargo({{u"price"_qs, price}}), std::nullopt, std::nullopt}});
        QCOMPARE(role(model, 0, CargoMatchModel::PriceTextRole).toString(), text);
        QCOMPARE(role(model, 0, CargoMatchModel::HasPriceRole).toBool(), shown);
    }

    // Ташкент → Москва is 2 791 km in a straight line (haversine on the fixture's coordinates).
    void tripEconomics_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<int>("pickupKm"); // -1: none
        QTest::addColumn<QString>("trip");
        QTest::addColumn<QString>("withPickup");
        // 1500 / 2791 ≈ 0.537, shown as 0,54 with a comma; with no pickup distance the second line
        // is empty.
        QTest::newRow("price, no pickup distance")
            << QJsonObject{{u"price"_qs, 1500}} << -1 << u"По прямой: 2 791 км · 0,54 $/км"_qs << QString();
        // The pickup distance is added before dividing: 1500 / (2791 + 300) = 1500 / 3091 ≈ 0.485,
        // shown as 0,49.
        QTest::newRow("300 km to the pickup") << QJsonObject{{u"price"_qs, 1500}} << 300
                                             << u"По прямой: 2 791 км · 0,54 $/км"_qs
                                             << u"С подачей: 0,49 $/км"_qs;
        // 2500 / 2791 ≈ 0.896 gives 0,90. A pickup distance of zero still produces the second
        // line, with the same figure.
        QTest::newRow("pickup distance 0") << QJsonObject{{u"price"_qs, 2500}} << 0
                                           << u"По прямой: 2 791 км · 0,90 $/км"_qs
                                           << u"С подачей: 0,90 $/км"_qs;
        // 1 / 2791 ≈ 0.00036 rounds to 0,00 and is still shown.
        QTest::newRow("a price of 1") << QJsonObject{{u"price"_qs, 1}} << 10
                                      << u"По прямой: 2 791 км · 0,00 $/км"_qs << u"С подачей: 0,00 $/км"_qs;
        // 3900000 / 2791 ≈ 1397.349 gives 1 397,35, so the per-km figure gets a thousands blank
        // too.
        QTest::newRow("thousands per km") << QJsonObject{{u"price"_qs, 3900000}} << -1
                                          << u"По прямой: 2 791 км · 1 397,35 $/км"_qs << QString();
        // Without a price neither line appears, even with a pickup distance.
        QTest::newRow("no price") << QJsonObject{{u"price"_qs, QJsonValue::Null}} << 300 << QString() << QString();
        // One missing coordinate means no straight-line distance, so both lines are empty.
        QTest::newRow("a coordinate missing")
            << QJsonObject{{u"price"_qs, 1500}, {u"destinationLongitude"_qs, QJsonValue::Null}} << 300
            << QString() << QString();
        // Equal coordinates give 0 km and no per-km part, as there is nothing to divide by. With
        // the pickup it becomes 1500 / (0 + 20) = 75,00.
        QTest::newRow("same place both ends")
            << QJsonObject{{u"price"_qs, 1500}, {u"destination"_qs, u"Ташкент"_qs},
                           {u"destinationCountry"_qs, u"Узбекистан"_qs}, {u"destinationLatitude"_qs, 41.2995},
                           {u"destinationLongitude"_qs, 69.2401}}
            << 20 << u"По прямой: 0 км"_qs << u"С подачей: 75,00 $/км"_qs;
    }
    void tripEconomics() {
        QFETCH(QJsonObject, changes);
        QFETCH(int, pickupKm);
        QFETCH(QString, trip);
        QFETCH(QString, withPickup);
        QJsonObject object = fixtures::offer();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            object.insert(it.key(), it.value());
        CargoMatchModel model;
        model.setMatches(
            {{fixtures::cargo(object), pickupKm < 0 ? std::nullopt : std::optional(pickupKm), std::nullopt}});
        QCOMPARE(role(model, 0, CargoMatchModel::TripEconomicsRole).toString(), trip);
        QCOMPARE(role(model, 0, CargoMatchModel::PickupEconomicsRole).toString(), withPickup);
    }

    void cardTexts_data() {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<int>("pickupKm"); // -1: none
        QTest::addColumn<int>("deliveryKm");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("pickupLine");
        QTest::addColumn<QString>("deliveryLine");
        QTest::addColumn<QString>("contactLine");
        // The fixture's own offer: pickup 12 km and delivery 40 km give both distance lines.
        QTest::newRow("route search, both cities")
            << QJsonObject() << 12 << 40 << u"Узбекистан, Ташкент → Россия, Москва"_qs
            << u"Фрукты · 20 т · 82 м³ · Реф · +2..+4"_qs << u"До погрузки в Ташкент: 12 км"_qs
            << u"От выгрузки в Москва до выбранного города: 40 км"_qs << u"Контакт: +998 90 123 45 67"_qs;
        // 20.5 t rounds up to 21 and 82.4 to 82. A null temperature drops the last part of the
        // details. A pickup of 0 km is still printed, and no delivery distance gives the
        // whole-country wording.
        QTest::newRow("loading city only, no temperature, halves up")
            << QJsonObject{{u"temperature"_qs, QJsonValue::Null},
                           {u"weightTons"_qs, 20.5},
                           {u"volumeCubicMeters"_qs, 82.4},
                           {u"vehicleType"_qs, u"Тент"_qs},
                           {u"description"_qs, u"Мебель"_qs}}
            << 0 << -1 << u"Узбекистан, Ташкент → Россия, Москва"_qs << u"Мебель · 21 т · 82 м³ · Тент"_qs
            << u"До погрузки в Ташкент: 0 км"_qs << u"Выгрузка в Москва: поиск по всей стране"_qs
            << u"Контакт: +998 90 123 45 67"_qs;
        QTest::newRow("nearby suggestion, no contact")
            << QJsonObject{{u"contact"_qs, QJsonValue::Null}} << 270 << -1
            << u"Узбекистан, Ташкент → Россия, Москва"_qs << u"Фрукты · 20 т · 82 м³ · Реф · +2..+4"_qs
            << u"До погрузки в Ташкент: 270 км"_qs << u"Выгрузка в Москва: поиск по всей стране"_qs
            << QString();
        // A contact of blanks only is treated like no contact, so the contact line is empty.
        QTest::newRow("no city chosen, blank contact")
            << QJsonObject{{u"contact"_qs, u"  "_qs}} << -1 << -1
            << u"Узбекистан, Ташкент → Россия, Москва"_qs << u"Фрукты · 20 т · 82 м³ · Реф · +2..+4"_qs
            << u"Погрузка в Ташкент: поиск по всей стране"_qs << u"Выгрузка в Москва: поиск по всей стране"_qs
            << QString();
        // A directory key places the end, whatever country the offer names.
        QTest::newRow("directory country wins")
            << QJsonObject{{u"origin"_qs, u"Москва"_qs},
                           {u"originCountry"_qs, u"Казахстан"_qs},
                           {u"destination"_qs, u"Ташкент"_qs},
                           {u"destinationCountry"_qs, u"Узбекистан"_qs}}
            << -1 << -1 << u"Россия, Москва → Узбекистан, Ташкент"_qs
            << u"Фрукты · 20 т · 82 м³ · Реф · +2..+4"_qs << u"Погрузка в Москва: поиск по всей стране"_qs
            << u"Выгрузка в Ташкент: поиск по всей стране"_qs << u"Контакт: +998 90 123 45 67"_qs;
        // A city the directory does not know keeps the country the offer names.
        QTest::newRow("own place, not in the directory")
            << QJsonObject{{u"origin"_qs, u"Чирчик"_qs}} << -1 << -1
            << u"Узбекистан, Чирчик → Россия, Москва"_qs << u"Фрукты · 20 т · 82 м³ · Реф · +2..+4"_qs
            << u"Погрузка в Чирчик: поиск по всей стране"_qs << u"Выгрузка в Москва: поиск по всей стране"_qs
            << u"Контакт: +998 90 123 45 67"_qs;
    }
    void cardTexts() {
        QFETCH(QJsonObject, changes);
        QFETCH(int, pickupKm);
        QFETCH(int, deliveryKm);
        QFETCH(QString, route);
        QFETCH(QString, details);
        QFETCH(QString, pickupLine);
        QFETCH(QString, deliveryLine);
        QFETCH(QString, contactLine);
        QJsonObject object = fixtures::offer();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            object.insert(it.key(), it.value());
        CargoMatchModel model;
        // Maps -1 to no distance and keeps every other value, 0 included.
        const auto km = [](int value) { return value < 0 ? std::nullopt : std::optional(value); };
        model.setMatches({{fixtures::cargo(object), km(pickupKm), km(deliveryKm)}});
        QCOMPARE(role(model, 0, CargoMatchModel::RouteRole).toString(), route);
        QCOMPARE(role(model, 0, CargoMatchModel::DetailsRole).toString(), details);
        QCOMPARE(role(model, 0, CargoMatchModel::PickupLineRole).toString(), pickupLine);
        QCOMPARE(role(model, 0, CargoMatchModel::DeliveryLineRole).toString(), deliveryLine);
        QCOMPARE(role(model, 0, CargoMatchModel::ContactLineRole).toString(), contactLine);
        // The source line and link come unchanged from the fixture, since no row changes them.
        QCOMPARE(role(model, 0, CargoMatchModel::SourceRole).toString(),
                 u"Источник: Telegram · нажмите, чтобы открыть"_qs);
        QCOMPARE(role(model, 0, CargoMatchModel::SourceUrlRole).toString(), u"https://t.me/cargo/1"_qs);
    }

    // Local time (the tests run in Asia/Tashkent, UTC+5), with leading zeros and the year in full.
    void dates() {
        CargoMatchModel model;
        // 04:07 UTC plus the five hours of the test zone gives 09:07.
        model.setMatches(
            {{cargo({{u"publishedAt"_qs, u"2025-03-05T04:07:00Z"_qs}}), std::nullopt, std::nullopt}});
        QCOMPARE(role(model, 0, CargoMatchModel::PublishedRole).toString(),
                 u"Последняя публикация: 05.03.2025 09:07"_qs);
        // The formatter is called directly on a local time, so no zone shift applies.
        QCOMPARE(cargocard::_formatDateTime(QDateTime(QDate(2026, 12, 16), QTime(23, 59))),
                 u"16.12.2026 23:59"_qs);
    }

    void rowsFollowTheMatches() {
        CargoMatchModel model;
        // The tester checks every signal and index the model produces while the test runs, and
        // reports through QtTest.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy counts(&model, &CargoMatchModel::countChanged);
        const QHash<int, QByteArray> names = model.roleNames();
        // Every name the QML delegates bind to must be present in roleNames.
        for (const char *name : {"route", "details", "sourceLine", "published", "pickupLine", "deliveryLine",
                                 "contactLine", "hasPrice", "priceText", "sourceUrl", "cargoId"})
            QVERIFY2(names.values().contains(name), name);

        CargoMatchList matches;
        // Id 7 appears four times, and not next to each other, so a removal has to take rows from
        // several places.
        for (qint64 id : {7, 8, 7, 7, 9, 7})
            matches.push_back({cargo({{u"id"_qs, id}}), std::nullopt, std::nullopt});
        model.setMatches(matches);
        QCOMPARE(model.rowCount(), 6);
        // One countChanged for the whole new list, not one per row.
        QCOMPARE(counts.size(), 1);
        // Row 6 lies past the end: its data is invalid and cargoAt gives null, as it does for -1.
        QVERIFY(!model.data(model.index(6), CargoMatchModel::RouteRole).isValid());
        QVERIFY(!model.cargoAt(6) && !model.cargoAt(-1));

        // All four rows with id 7 go in one call, which returns how many were removed; 8 and 9
        // remain, in order.
        QCOMPARE(model.removeCargo(7), 4);
        QCOMPARE(ids(model), (QList<qint64>{8, 9}));
        QCOMPARE(counts.size(), 2);
        // Nothing matches: the call returns 0 and count is not signalled again.
        QCOMPARE(model.removeCargo(7), 0);
        QCOMPARE(counts.size(), 2);
        // The records are shared with the list they came from, not copied.
        QCOMPARE(model.cargoAt(0).get(), matches[1].cargo.get());
        model.setMatches({});
        QCOMPARE(model.rowCount(), 0);
    }

    // A new list never resets the model (a reset scrolls the list view back to its top): rows are
    // added or removed at the end and the rows both lists share are told as changed.
    void newListKeepsTheViewInPlace() {
        CargoMatchModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Each step gives the next id list and how many rows it shares with the one before, which
        // is the shorter length of the two.
        for (const auto &[next, changedRows] : std::vector<std::pair<QList<qint64>, int>>{
                 {{1, 2, 3}, 0}, {{4, 5, 6, 7, 8}, 3}, {{9, 10}, 2}, {{11, 12}, 2}, {{}, 0}}) {
            // Cleared each step, so the spy counts only this step's signals.
            changed.clear();
            CargoMatchList matches;
            for (qint64 id : next)
                matches.push_back({cargo({{u"id"_qs, id}}), std::nullopt, std::nullopt});
            model.setMatches(matches);
            QCOMPARE(ids(model), next);
            // Shared rows are reported in one dataChanged from row 0 to the last shared row: going
            // from {1,2,3} to five ids gives rows 0–2, while the two extra rows come as
            // insertions.
            QCOMPARE(changed.size(), changedRows ? 1 : 0);
            if (changedRows) {
                QCOMPARE(changed[0][0].toModelIndex().row(), 0);
                QCOMPARE(changed[0][1].toModelIndex().row(), changedRows - 1);
            }
        }
        QCOMPARE(resets.size(), 0);
    }
};

// A core application is enough here: the model is read directly, with no window.
QTEST_GUILESS_MAIN(CargoMatchModelTest)
#include "cargo_match_model_test.moc"
