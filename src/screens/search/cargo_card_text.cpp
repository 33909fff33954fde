/*
 * Builds the Russian texts of a cargo card and the search screen: route, details, source,
 * publication time, pickup and delivery lines, contact, price, per-kilometre figures, badges and
 * notices. Amounts go through _price, which groups thousands, and rates through perKmText, which
 * rounds to cents. Both economics lines stay empty when the price is below 1 or no straight-line
 * distance is known. The functions keep no state beyond the fixed list of report reasons.
 */
#include "screens/search/cargo_card_text.h"

#include <cmath>


using namespace Qt::StringLiterals;

namespace cargocard {

namespace {

// Rounds before printing with zero decimals, so the text never carries a fraction.
QString wholeNumber(double value) {
    return QString::number(roundedHalfUp(value), 'f', 0);
}

QString countryOf(const std::optional<City> &place, const std::optional<QString> &ownCountry) {
    // Every offer the store keeps is placed on both ends; the offer's own country is the fallback.
    return place ? place->country : ownCountry.value_or(QString());
}

} // namespace

QString _price(qint64 price) {
    QString digits = QString::number(price);
    // The minus sign is not counted: -1500 has four digits and becomes "-1 500", while -900 stays
    // as it is.
    const qsizetype count = digits.size() - (price < 0 ? 1 : 0);
    // Only one blank is ever inserted, so 1234567 gives "1234 567" rather than full grouping.
    if (count >= 4)
        digits.insert(digits.size() - 3, u' ');
    return digits;
}

QString _formatDateTime(const QDateTime &time) {
    return time.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

namespace {

// Two decimals after a comma, the whole part grouped as prices are: 0,54; 1 234,50.
QString perKmText(double dollarsPerKm) {
    // Works in whole cents so the two parts cannot disagree after rounding: 0.5376 rounds to 54
    // cents, which gives "0" and "54", or "0,54".
    const qint64 cents = qint64(std::llround(dollarsPerKm * 100));
    return _price(cents / 100) + u',' + QString::number(cents % 100).rightJustified(2, u'0') + u" $/км"_s;
}

} // namespace

QString tripEconomicsLine(const Cargo &cargo) {
    // A missing or zero price skips the distance lookup entirely, and the line comes back empty.
    const std::optional<int> km = cargo.price() >= 1 ? tripDistanceKm(cargo) : std::nullopt;
    if (!km)
        return {};
    QString line = u"По прямой: "_s + _price(*km) + u" км"_s;
    // At 0 km the division is skipped and only the distance is shown.
    if (*km > 0)
        line += u" · "_s + perKmText(double(cargo.price()) / *km);
    return line;
}

QString pickupEconomicsLine(const CargoMatch &match) {
    const Cargo &cargo = *match.cargo;
    const std::optional<int> km = cargo.price() >= 1 ? tripDistanceKm(cargo) : std::nullopt;
    // The combined distance must be positive to divide by it. For example, 1500 $ over 2790 km
    // plus 270 km to the pickup is 1500 / 3060 ≈ 0.49.
    if (!km || !match.pickupDistanceKm || *km + *match.pickupDistanceKm <= 0)
        return {};
    return u"С подачей: "_s + perKmText(double(cargo.price()) / (*km + *match.pickupDistanceKm));
}

QString repostBadgeText(int groupSize) {
    return u"Повтор ×"_s + QString::number(groupSize);
}

QString repostFirstText(const RepostGroup &group) {
    return u"Впервые: "_s + _formatDateTime(toLocalDateTime(group.firstPublished));
}

QString newOffersMessage(int count) {
    return u"Новых грузов в списке: "_s + QString::number(count);
}

QString routeText(const Cargo &cargo) {
    return countryOf(cargoOriginCity(cargo), cargo.originCountry()) + u", "_s + cargo.origin() + u" → "_s +
           countryOf(cargoDestinationCity(cargo), cargo.destinationCountry()) + u", "_s + cargo.destination();
}

QString detailsText(const Cargo &cargo) {
    QString text = cargo.description() + u" · "_s + wholeNumber(cargo.weightTons()) + u" т · "_s +
                   wholeNumber(cargo.volumeCubicMeters()) + u" м³ · "_s + cargo.vehicleType();
    if (cargo.temperature())
        text += u" · "_s + *cargo.temperature();
    return text;
}

QString sourceText(const Cargo &cargo) {
    return u"Источник: "_s + cargo.source() + u" · нажмите, чтобы открыть"_s;
}

QString publishedText(const Cargo &cargo) {
    return u"Последняя публикация: "_s + _formatDateTime(cargo.publishedAtLocal());
}

QString pickupLine(const CargoMatch &match) {
    const Cargo &cargo = *match.cargo;
    // Without a measured distance, the search around the pickup covered the whole country.
    if (!match.pickupDistanceKm)
        return u"Погрузка в "_s + cargo.origin() + u": поиск по всей стране"_s;
    return u"До погрузки в "_s + cargo.origin() + u": "_s + QString::number(*match.pickupDistanceKm) +
           u" км"_s;
}

QString deliveryLine(const CargoMatch &match) {
    const Cargo &cargo = *match.cargo;
    if (!match.deliveryDistanceKm)
        return u"Выгрузка в "_s + cargo.destination() + u": поиск по всей стране"_s;
    return u"От выгрузки в "_s + cargo.destination() + u" до выбранного города: "_s +
           QString::number(*match.deliveryDistanceKm) + u" км"_s;
}

QString contactLine(const Cargo &cargo) {
    // A blank contact (kept for its Telegram link) names nobody.
    if (!cargo.contact() || cargo.contact()->trimmed().isEmpty())
        return {};
    return u"Контакт: "_s + *cargo.contact();
}

bool hasPrice(const Cargo &cargo) {
    return cargo.price() >= 1;
}

QString priceText(const Cargo &cargo) {
    return hasPrice(cargo) ? _price(cargo.price()) + u" $"_s : u"Цена не указана"_s;
}

const QStringList &reportReasons() {
    static const QStringList reasons = {
        QStringLiteral("Груз уже неактуален"),
        QStringLiteral("Неверный маршрут"),
        QStringLiteral("Нет способа связи"),
        QStringLiteral("Неверные параметры груза"),
        QStringLiteral("Другое"),
    };
    return reasons;
}

} // namespace cargocard
