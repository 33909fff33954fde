#pragma once

#include "models/cargo.h"
#include "services/cargo_search.h"
#include "services/offer_marks.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The texts of a cargo card and of the screen's dates, worked out here so the views only show them.
namespace cargocard {

// The price's digits with one blank before the last three when there are four or more:
// 900, 1 500, 12 000, 1234 567.
QString _price(qint64 price);
// day.month.year hours:minutes, two digits each and the year in full (05.03.2025 09:07); the time
// is shown as given, already local.
QString _formatDateTime(const QDateTime &time);

// "Узбекистан, Ташкент → Россия, Москва": each end's country as the city directory places it.
QString routeText(const Cargo &cargo);
// "Мебель · 20 т · 82 м³ · Тент", then " · " and the temperature when there is one.
QString detailsText(const Cargo &cargo);
QString sourceText(const Cargo &cargo);
QString publishedText(const Cargo &cargo);
QString pickupLine(const CargoMatch &match);
QString deliveryLine(const CargoMatch &match);
// "Контакт: …", or empty when the offer names no contact.
QString contactLine(const Cargo &cargo);
// Whether the card shows a price, or "Цена не указана" instead.
bool hasPrice(const Cargo &cargo);
// "1 500 $", or "Цена не указана".
QString priceText(const Cargo &cargo);

// The badges beside the route line: "Новый"; "Повтор ×3"; the repost's tooltip "Впервые: " and the
// group's earliest publication.
inline constexpr auto newBadgeText = u"Новый";
QString repostBadgeText(int groupSize);
QString repostFirstText(const RepostGroup &group);
// "Новых грузов в списке: 4", after a reload that put new offers in the list.
QString newOffersMessage(int count);

// "По прямой: 2 790 км · 0,54 $/км": the trip's straight-line length and the price per kilometre of
// it; empty without a price of at least 1 or without the four coordinates. At 0 km no price per km.
QString tripEconomicsLine(const Cargo &cargo);
// "С подачей: 0,49 $/км": the price per kilometre counting the empty run to the pickup; empty when
// the match has no pickup distance or the card no straight-line figure.
QString pickupEconomicsLine(const CargoMatch &match);

// Why a driver reports an offer, in the order offered; the chosen text is what the service gets.
const QStringList &reportReasons();

inline constexpr auto openErrorMessage = u"Не удалось открыть источник объявления";
inline constexpr auto reportSentMessage = u"Жалоба отправлена. Груз скрыт.";
inline constexpr auto reportFailedMessage = u"Не удалось отправить жалобу. Повторите позже.";

} // namespace cargocard
