/*
 * Tests reading one offer. Cargo::fromJson parses text and throws FormatError whose message quotes
 * the offending key. Cargo::tryFromJson reads an already-open simdjson object and reports the
 * error through a pointer, so a caller can go on with the next array element. The city directory
 * and cargoOriginCity and cargoDestinationCity turn an offer's names into places. Inputs start
 * from fixtures::offer, with raw number text spliced in where exact digits matter.
 */
#include "cargo_fixtures.h"
#include "common/errors.h"
#include "models/cargo.h"
#include "models/city.h"

#include <QTest>
#include <simdjson.h>

using fixtures::offer;
using fixtures::text;

// QTest needs a metatype to use std::string as a data column.
Q_DECLARE_METATYPE(std::string)

namespace {
// The error of a rejected object, or an empty text when it was accepted.
QString rejection(const std::string &json) {
    try {
        Cargo::fromJson(json);
        return {};
    } catch (const FormatError &error) {
        return error.message();
    }
}

// Works on a copy, so the fixture stays unchanged and calls can be nested.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value) {
    object.insert(key, value);
    return object;
}

QJsonObject without(QJsonObject object, const QString &key) {
    object.remove(key);
    return object;
}
} // namespace

class CargoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsEveryField() {
        const Cargo cargo = Cargo::fromJson(text(offer()));
        QCOMPARE(cargo.id(), 1);
        QCOMPARE(cargo.origin(), u"Ташкент"_qs);
        QCOMPARE(cargo.destination(), u"Москва"_qs);
        QCOMPARE(cargo.description(), u"Фрукты"_qs);
        QCOMPARE(cargo.weightTons(), 20.0);
        QCOMPARE(cargo.volumeCubicMeters(), 82.0);
        QCOMPARE(cargo.vehicleType(), u"Реф"_qs);
        QCOMPARE(cargo.price(), 2500);
        // 09:00Z compared as 14:00 local assumes the test machine's zone is five hours ahead of
        // UTC.
        QCOMPARE(cargo.publishedAtLocal(), QDateTime(QDate(2026, 12, 16), QTime(14, 0), Qt::LocalTime));
        QCOMPARE(cargo.temperature(), u"+2..+4"_qs);
        QCOMPARE(cargo.contact(), u"+998 90 123 45 67"_qs);
        QCOMPARE(cargo.source(), u"Telegram"_qs);
        QCOMPARE(cargo.sourceUrl(), u"https://t.me/cargo/1"_qs);
        QCOMPARE(cargo.originCountry(), u"Узбекистан"_qs);
        QCOMPARE(cargo.destinationCountry(), u"Россия"_qs);
        QCOMPARE(cargo.originLatitude(), 41.2995);
        QCOMPARE(cargo.originLongitude(), 69.2401);
        QCOMPARE(cargo.destinationLatitude(), 55.7558);
        QCOMPARE(cargo.destinationLongitude(), 37.6173);
    }

    void conversions() {
        // Fractions truncate toward zero: 12.9 gives 12, -12.9 gives -12 and -0.5 gives 0. A
        // missing or null price reads as 0.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"price"_qs, "12.9"}})).price(), 12);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"price"_qs, "-12.9"}})).price(), -12);
        QCOMPARE(Cargo::fromJson(text(without(offer(), u"price"_qs))).price(), 0);
        QCOMPARE(Cargo::fromJson(text(with(offer(), u"price"_qs, QJsonValue::Null))).price(), 0);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "7.0"}})).id(), 7);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "9223372036854775807"}})).id(),
                 std::numeric_limits<qint64>::max());
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "-9223372036854775808"}})).id(),
                 std::numeric_limits<qint64>::min());
        // The whole part is taken exactly, beyond what a double holds.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "9223372036854775807.9"}})).id(),
                 std::numeric_limits<qint64>::max());
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "-9223372036854775808.9"}})).id(),
                 std::numeric_limits<qint64>::min());
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "12345678901234567890e-1"}})).id(),
                 Q_INT64_C(1234567890123456789));
        // The exponent applies to the exact digits: 0.000123e4 is 1.23, giving 1.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "0.000123e4"}})).id(), 1);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "-0.5"}})).id(), 0);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"price"_qs, "2.5E3"}})).price(), 2500);
        // An exponent too small for a double underflows to 0 instead of being rejected.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"price"_qs, "1e-400"}})).price(), 0);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"weightTons"_qs, "20"}})).weightTons(), 20.0);
        // A whole number too large for 64 bits is still a number; as a weight it is a double.
        QCOMPARE(
            Cargo::fromJson(text(offer(), {{u"weightTons"_qs, "123456789012345678901234"}})).weightTons(),
            1.2345678901234568e23);

        // Null optional fields read as empty, and so do absent ones below.
        const Cargo bare = Cargo::fromJson(text(offer(), {{u"temperature"_qs, "null"},
                                                          {u"contact"_qs, "null"},
                                                          {u"originCountry"_qs, "null"},
                                                          {u"originLatitude"_qs, "null"}}));
        QVERIFY(!bare.temperature() && !bare.contact() && !bare.originCountry() && !bare.originLatitude());
        const Cargo absent = Cargo::fromJson(
            text(without(without(offer(), u"destinationCountry"_qs), u"destinationLongitude"_qs)));
        QVERIFY(!absent.destinationCountry() && !absent.destinationLongitude());

        // Texts are kept as received, not trimmed; unknown keys are ignored.
        QCOMPARE(Cargo::fromJson(text(with(with(offer(), u"origin"_qs, u"  Ташкент "_qs), u"extra"_qs,
                                           QJsonObject{{u"a"_qs, 1}})))
                     .origin(),
                 u"  Ташкент "_qs);
        // A key that cannot be read as text (an unpaired surrogate) is no key of ours: it is ignored.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "3, \"\\ud800\": 1"}})).id(), 3);
        // Escaped keys and texts are read as their characters; a repeated key keeps its last value.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"id"_qs, "1, \"\\u0069d\": 5"}})).id(), 5);
        // The last repeated value wins even when it is null, which here empties the price to 0.
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"price"_qs, "2500, \"price\": null"}})).price(), 0);
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"price"_qs, "null, \"price\": 2500"}})).price(), 2500);
        QCOMPARE(
            Cargo::fromJson(text(offer(), {{u"source"_qs, "\"\\u0422\\u0433 \\ud83d\\ude9a\""}})).source(),
            u"Тг 🚚"_qs);
    }

    void rejectsNamingTheKey_data() {
        QTest::addColumn<std::string>("json");
        QTest::addColumn<QString>("key");
        // For each required key, missing, null and wrong-typed values are each rejected.
        for (const char *key : {"id", "origin", "destination", "description", "weightTons",
                                "volumeCubicMeters", "vehicleType", "publishedAt", "source", "sourceUrl"}) {
            const QString name = QString::fromLatin1(key);
            QTest::addRow("%s missing", key) << text(without(offer(), name)) << name;
            QTest::addRow("%s null", key) << text(with(offer(), name, QJsonValue::Null)) << name;
            QTest::addRow("%s wrong type", key) << text(with(offer(), name, QJsonArray{})) << name;
        }
        // Optional keys reject wrong types too. Integers outside qint64 are rejected, including
        // -9223372036854775808.9e1, which is about -9.2e19. publishedAt must be a real date-time
        // text (February 30 fails). 1e400 overflows a double. An unpaired surrogate spoils a text,
        // and a malformed literal is charged to its key.
        const std::pair<const char *, const char *> wrongTypes[] = {
            {"price", "\"12\""},
            {"id", "\"7\""},
            {"weightTons", "true"},
            {"temperature", "4"},
            {"contact", "998901234567"},
            {"originCountry", "{}"},
            {"destinationCountry", "[]"},
            {"originLatitude", "\"41.3\""},
            {"originLongitude", "false"},
            {"destinationLatitude", "\"NaN\""},
            {"destinationLongitude", "{\"v\":1}"},
            {"publishedAt", "\"yesterday\""},
            {"publishedAt", "1714557600"},
            {"publishedAt", "\"2024-02-30\""},
            {"id", "1e30"},
            {"id", "9223372036854775808"},
            {"id", "-9223372036854775809"},
            {"id", "-9223372036854775808.9e1"},
            {"price", "9223372036854775808.5"},
            {"price", "-1e19"},
            {"weightTons", "1e400"},
            {"origin", "\"\\ud800\""},
            {"originLatitude", "nul"},
        };
        for (const auto &[key, raw] : wrongTypes)
            QTest::addRow("%s = %s", key, raw)
                << text(offer(), {{QString::fromLatin1(key), QByteArray(raw)}}) << QString::fromLatin1(key);
    }
    void rejectsNamingTheKey() {
        QFETCH(std::string, json);
        QFETCH(QString, key);
        const QString error = rejection(json);
        // The message must name the key in double quotes, not merely contain it as a word.
        QVERIFY2(error.contains(u'"' + key + u'"'), qPrintable(error));
    }

    // Whatever the text, reading it either gives an offer or a FormatError.
    void brokenTextNeverCrashes_data() {
        QTest::addColumn<std::string>("json");
        const std::string good = text(offer());
        QTest::newRow("empty") << std::string();
        QTest::newRow("array") << std::string("[") + good + "]";
        QTest::newRow("string") << std::string("\"x\"");
        QTest::newRow("number") << std::string("5");
        QTest::newRow("null") << std::string("null");
        QTest::newRow("truncated") << good.substr(0, good.size() / 2);
        QTest::newRow("trailing content") << good + " {}";
        QTest::newRow("two objects") << good + good;
        QTest::newRow("invalid UTF-8 in a text") << text(offer(), {{u"source"_qs, "\"\xff\xfe\""}});
        QTest::newRow("bare NaN") << text(offer(), {{u"weightTons"_qs, "NaN"}});
        // 100000 nested brackets under a required text key must be rejected with an error.
        QTest::newRow("deep nesting in a key")
            << text(offer(), {{u"origin"_qs, QByteArray(100000, '[') + QByteArray(100000, ']')}});
        QTest::newRow("unbalanced nesting") << text(offer(), {{u"extra"_qs, QByteArray(5000, '[')}});
        QTest::newRow("key without value") << std::string("{\"id\":}");
        // The explicit length 9 keeps the NUL and the closing brace, which a plain C string would
        // cut off.
        QTest::newRow("NUL byte") << std::string("{\"id\":1\0}", 9);
    }
    void brokenTextNeverCrashes() {
        QFETCH(std::string, json);
        QVERIFY(!rejection(json).isEmpty());
    }

    // The same depth under an ignored key still yields the offer.
    void deepNestingInAnUnknownKeyIsStillJson() {
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        QCOMPARE(Cargo::fromJson(text(offer(), {{u"extra"_qs, deep}})).id(), 1);
    }

    // The store reads offers one after another from one array; a rejected offer, abandoned half
    // read, must not disturb the next one.
    void rejectedOfferDoesNotDisturbTheNext() {
        // Elements 1 and 3 fail (id a text, sourceUrl missing), and 2 and 4 are good. The loop
        // must keep reading after each failure, and the errors arrive in array order.
        const std::string json =
            "[" + text(offer(), {{u"id"_qs, "\"bad\""}}) + "," + text(with(offer(), u"id"_qs, 2)) + "," +
            text(without(offer(), u"sourceUrl"_qs)) + "," + text(with(offer(), u"id"_qs, 4)) + "]";
        simdjson::padded_string padded(json);
        simdjson::ondemand::parser parser;
        simdjson::ondemand::document document = parser.iterate(padded);
        QList<qint64> ids;
        QStringList errors;
        for (auto element : document.get_array()) {
            simdjson::ondemand::object object;
            QVERIFY(element.get_object().get(object) == simdjson::SUCCESS);
            QString error;
            if (auto cargo = Cargo::tryFromJson(object, &error))
                ids.append(cargo->id());
            else
                errors.append(error);
        }
        QCOMPARE(ids, (QList<qint64>{2, 4}));
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors[0].contains(u"\"id\""));
        QVERIFY(errors[1].contains(u"\"sourceUrl\""));
    }

    void directoryTable() {
        const CityDirectory &directory = cityDirectory();
        // 93 entries, all with distinct keys, with the first and last in table order.
        QCOMPARE(directory.size(), 93);
        QSet<QString> keys;
        for (const auto &entry : directory.entries())
            keys.insert(entry.key);
        QCOMPARE(keys.size(), 93);
        QCOMPARE(directory.entries().front().key, u"Бельгия — город не указан"_qs);
        QCOMPARE(directory.entries().back().key, u"Дубай"_qs);
        // An entry with no named city has "Город не указан" as display name and shares the
        // capital's coordinates, here Берлин's.
        const City *germany = directory.find(u"Германия — город не указан"_qs);
        QVERIFY(germany);
        QCOMPARE(germany->name, u"Город не указан"_qs);
        QCOMPARE(germany->latitude, directory.find(u"Берлин"_qs)->latitude);
        QCOMPARE(germany->longitude, directory.find(u"Берлин"_qs)->longitude);
        QCOMPARE(*directory.find(u"Мадрид"_qs), (City{u"Испания"_qs, u"Мадрид"_qs, 40.4168, -3.7038}));
        QCOMPARE(*directory.find(u"Кишинёв"_qs), (City{u"Молдова"_qs, u"Кишинёв"_qs, 47.0105, 28.8638}));
        // Display names are not keys, and lookup is case-sensitive.
        QVERIFY(!directory.find(u"Город не указан"_qs));
        QVERIFY(!directory.find(u"ташкент"_qs));
    }

    void placesOfAnOffer() {
        // The directory wins over the offer's own country and coordinates.
        const Cargo tashkent = Cargo::fromJson(
            text(with(with(offer(), u"originCountry"_qs, u"Казахстан"_qs), u"originLatitude"_qs, 1.0)));
        QCOMPARE(cargoOriginCity(tashkent), (City{u"Узбекистан"_qs, u"Ташкент"_qs, 41.2995, 69.2401}));

        const Cargo belgium =
            Cargo::fromJson(text(with(offer(), u"destination"_qs, u"Бельгия — город не указан"_qs)));
        QCOMPARE(cargoDestinationCity(belgium),
                 (City{u"Бельгия"_qs, u"Город не указан"_qs, 50.8503, 4.3517}));

        // Not a key (a trailing blank): the offer's own place when all three are there, else none.
        QJsonObject own = with(offer(), u"origin"_qs, u"Ташкент "_qs);
        own = with(with(own, u"originLatitude"_qs, 41.0), u"originLongitude"_qs, 69.0);
        QCOMPARE(cargoOriginCity(Cargo::fromJson(text(own))),
                 (City{u"Узбекистан"_qs, u"Ташкент "_qs, 41.0, 69.0}));
        // Removing any one of the three own values leaves the origin unresolvable.
        for (const QString key : {u"originCountry"_qs, u"originLatitude"_qs, u"originLongitude"_qs})
            QVERIFY(!cargoOriginCity(Cargo::fromJson(text(without(own, key)))));

        // Neither a key nor a country of its own: the destination cannot be resolved.
        const Cargo unnamed = Cargo::fromJson(
            text(without(with(offer(), u"destination"_qs, u"Город не указан"_qs), u"destinationCountry"_qs)));
        QVERIFY(!cargoDestinationCity(unnamed));
    }
};

QTEST_GUILESS_MAIN(CargoTest)
#include "cargo_test.moc"
