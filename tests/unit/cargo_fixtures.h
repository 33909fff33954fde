#pragma once

#include "models/cargo.h"
#include "services/cargo_search.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

// Offers for tests, written as the feed writes them and read through Cargo::fromJson.
namespace fixtures {

inline QJsonObject offer() {
    return QJsonObject{
        {u"id"_qs, 1},
        {u"origin"_qs, u"Ташкент"_qs},
        {u"destination"_qs, u"Москва"_qs},
        {u"description"_qs, u"Фрукты"_qs},
        {u"weightTons"_qs, 20},
        {u"volumeCubicMeters"_qs, 82},
        {u"vehicleType"_qs, u"Реф"_qs},
        {u"price"_qs, 2500},
        {u"publishedAt"_qs, u"2026-12-16T09:00:00Z"_qs},
        {u"temperature"_qs, u"+2..+4"_qs},
        {u"contact"_qs, u"+998 90 123 45 67"_qs},
        {u"source"_qs, u"Telegram"_qs},
        {u"sourceUrl"_qs, u"https://t.me/cargo/1"_qs},
        {u"originCountry"_qs, u"Узбекистан"_qs},
        {u"destinationCountry"_qs, u"Россия"_qs},
        {u"originLatitude"_qs, 41.2995},
        {u"originLongitude"_qs, 69.2401},
        {u"destinationLatitude"_qs, 55.7558},
        {u"destinationLongitude"_qs, 37.6173},
    };
}

// The object's text, with the values of `raw` written verbatim (for numbers like 7.0 or 1e400 that
// QJsonDocument would rewrite).
inline std::string text(QJsonObject object, const QMap<QString, QByteArray> &raw = {}) {
    for (auto it = raw.begin(); it != raw.end(); ++it)
        object.insert(it.key(), QStringLiteral("@raw:%1@").arg(it.key()));
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    for (auto it = raw.begin(); it != raw.end(); ++it)
        json.replace(QStringLiteral("\"@raw:%1@\"").arg(it.key()).toUtf8(), it.value());
    return json.toStdString();
}

inline CargoPtr cargo(const QJsonObject &object) {
    return std::make_shared<const Cargo>(Cargo::fromJson(text(object)));
}

// The offers' ids of matches, in their order and sorted.
inline QList<qint64> ids(const CargoMatchList &matches) {
    QList<qint64> result;
    for (const CargoMatch &match : matches)
        result.append(match.cargo->id());
    return result;
}
inline QList<qint64> sortedIds(const CargoMatchList &matches) {
    QList<qint64> result = ids(matches);
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace fixtures
