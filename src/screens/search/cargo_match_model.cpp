/*
 * Serves a list of cargo matches to a view, one row per match, with each card text worked out on
 * demand by the cargocard helpers from the match or its offer, and the badge texts taken from a
 * shared OfferMarks. setMatches and removeCargo keep the view's row indexes in step by announcing
 * removals, changes and insertions in the same order the storage changes. countChanged is emitted
 * only when the row count moves. marks_ starts as an empty OfferMarks and both setters swap a null
 * pointer for an empty one, so data and newCount dereference it unchecked.
 */
#include "screens/search/cargo_match_model.h"

#include "screens/search/cargo_card_text.h"

#include <algorithm>

int CargoMatchModel::rowCount(const QModelIndex &parent) const {
    // A list has no children, so any valid parent answers 0 rows.
    return parent.isValid() ? 0 : count();
}

QVariant CargoMatchModel::data(const QModelIndex &index, int role) const {
    // Rejects indexes with a parent, from another model or past the last row, so the row read
    // below lies within matches_.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CargoMatch &match = matches_[size_t(index.row())];
    // Each match must carry an offer: cargo is dereferenced unchecked here and in newCount and
    // removeCargo.
    const Cargo &cargo = *match.cargo;
    switch (role) {
    case CargoIdRole:
        return cargo.id();
    // The display role gives the route text too, for views that read only DisplayRole.
    case Qt::DisplayRole:
    case RouteRole:
        return cargocard::routeText(cargo);
    case DetailsRole:
        return cargocard::detailsText(cargo);
    case SourceRole:
        return cargocard::sourceText(cargo);
    case PublishedRole:
        return cargocard::publishedText(cargo);
    case PickupLineRole:
        return cargocard::pickupLine(match);
    case DeliveryLineRole:
        return cargocard::deliveryLine(match);
    case ContactLineRole:
        return cargocard::contactLine(cargo);
    case HasPriceRole:
        return cargocard::hasPrice(cargo);
    case PriceTextRole:
        return cargocard::priceText(cargo);
    case SourceUrlRole:
        return cargo.sourceUrl();
    case NewBadgeRole:
        // The badge roles answer an empty string rather than an invalid QVariant when no mark
        // applies, so a delegate tests only the text.
        return marks_->isNew(cargo) ? QString::fromUtf16(cargocard::newBadgeText) : QString();
    case RepostBadgeRole: {
        const RepostGroup *group = marks_->repostGroup(cargo);
        return group ? cargocard::repostBadgeText(group->size) : QString();
    }
    case TripEconomicsRole:
        return cargocard::tripEconomicsLine(cargo);
    case PickupEconomicsRole:
        return cargocard::pickupEconomicsLine(match);
    case RepostFirstRole: {
        const RepostGroup *group = marks_->repostGroup(cargo);
        return group ? cargocard::repostFirstText(*group) : QString();
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> CargoMatchModel::roleNames() const {
    return {
        {CargoIdRole, "cargoId"},           {RouteRole, "route"},
        {DetailsRole, "details"},           {SourceRole, "sourceLine"},
        {PublishedRole, "published"},       {PickupLineRole, "pickupLine"},
        {DeliveryLineRole, "deliveryLine"}, {ContactLineRole, "contactLine"},
        {HasPriceRole, "hasPrice"},         {PriceTextRole, "priceText"},
        {SourceUrlRole, "sourceUrl"},       {NewBadgeRole, "newBadge"},
        {RepostBadgeRole, "repostBadge"},   {RepostFirstRole, "repostFirst"},
        {TripEconomicsRole, "tripEconomics"}, {PickupEconomicsRole, "pickupEconomics"},
    };
}

CargoPtr CargoMatchModel::cargoAt(int row) const {
    // A negative or past-the-end row answers nullptr, so a caller holding a row from an older list
    // gets no offer rather than another row.
    return row >= 0 && row < count() ? matches_[size_t(row)].cargo : nullptr;
}

// Told as rows removed or added and the rest changed, not as a reset: a reset sends the list view
// back to its top, which every reload would do to a driver reading further down.
void CargoMatchModel::setMatches(CargoMatchList matches, std::shared_ptr<const OfferMarks> marks) {
    marks_ = marks ? std::move(marks) : std::make_shared<const OfferMarks>();
    const int before = count();
    const int after = int(matches.size());
    // Example: 5 rows replaced by 3 removes rows 3 to 4, then tells rows 0 to 2 as changed; 3
    // replaced by 5 tells 0 to 2 as changed, then inserts 3 to 4.
    if (after < before) {
        beginRemoveRows({}, after, before - 1);
        matches_.erase(matches_.begin() + after, matches_.end());
        endRemoveRows();
    }
    const int kept = std::min(before, after);
    // The head of the new list is moved over the existing rows in place; those moved-from entries
    // are never read again, as the insert below takes only the tail.
    std::move(matches.begin(), matches.begin() + kept, matches_.begin());
    if (kept > 0)
        Q_EMIT dataChanged(index(0), index(kept - 1));
    if (after > before && before == 0) {
        // Into an empty list the whole one is taken over, not copied: tens of thousands of rows.
        beginInsertRows({}, 0, after - 1);
        matches_ = std::move(matches);
        endInsertRows();
    } else if (after > before) {
        beginInsertRows({}, before, after - 1);
        // Only the matches past the old length are moved in.
        matches_.insert(matches_.end(), std::make_move_iterator(matches.begin() + before),
                        std::make_move_iterator(matches.end()));
        endInsertRows();
    }
    if (after != before)
        Q_EMIT countChanged();
}

void CargoMatchModel::setMarks(std::shared_ptr<const OfferMarks> marks) {
    marks_ = marks ? std::move(marks) : std::make_shared<const OfferMarks>();
    // Only the three mark roles are told, since no other role reads marks_.
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {NewBadgeRole, RepostBadgeRole, RepostFirstRole});
}

int CargoMatchModel::newCount() const {
    // Walks every row on each call, asking the marks about each offer.
    return int(std::count_if(matches_.begin(), matches_.end(),
                             [&](const CargoMatch &match) { return marks_->isNew(*match.cargo); }));
}

int CargoMatchModel::removeCargo(qint64 cargoId) {
    int removed = 0;
    // From the end, a run of neighbouring rows at a time, so the rows above keep their indexes.
    for (int row = count() - 1; row >= 0;) {
        if (matches_[size_t(row)].cargo->id() != cargoId) {
            --row;
            continue;
        }
        // Walks up to the first row of the run: with the id on rows 7, 8 and 9, first becomes 7,
        // one removal of 3 rows is told, and the scan resumes at row 6.
        int first = row;
        while (first > 0 && matches_[size_t(first - 1)].cargo->id() == cargoId)
            --first;
        beginRemoveRows({}, first, row);
        matches_.erase(matches_.begin() + first, matches_.begin() + row + 1);
        endRemoveRows();
        removed += row - first + 1;
        row = first - 1;
    }
    // Told once, after every run is gone.
    if (removed)
        Q_EMIT countChanged();
    return removed;
}
