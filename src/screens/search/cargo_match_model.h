#pragma once

#include "services/cargo_search.h"
#include "services/offer_marks.h"

#include <memory>

#include <QAbstractListModel>
#include <qqmlintegration.h>

// The result list: one row per match, each card's texts as roles, worked out only for the rows a
// view asks for, so a list of 50,000 matches costs nothing until it is scrolled.
class CargoMatchModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("held by the search screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        CargoIdRole = Qt::UserRole + 1,
        RouteRole,
        DetailsRole,
        SourceRole,
        PublishedRole,
        PickupLineRole,
        DeliveryLineRole,
        ContactLineRole,
        HasPriceRole,
        PriceTextRole,
        SourceUrlRole,
        // The badges' texts, empty for none: "Новый"; "Повтор ×N" and the group's "Впервые: …".
        NewBadgeRole,
        RepostBadgeRole,
        RepostFirstRole,
        // The straight-line economics, empty for none: "По прямой: …", "С подачей: …".
        TripEconomicsRole,
        PickupEconomicsRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(matches_.size()); }
    const CargoMatchList &matches() const { return matches_; }
    // The offer of a row, or none for a row that is not there.
    CargoPtr cargoAt(int row) const;

    // Replaces the whole list, with the marks of the offers it was made from; the rows both lists
    // have are told as changed.
    void setMatches(CargoMatchList matches, std::shared_ptr<const OfferMarks> marks = {});
    // The marks worked out again for the same offers (after a report hid some).
    void setMarks(std::shared_ptr<const OfferMarks> marks);
    // Rows whose offer is new.
    int newCount() const;
    const std::shared_ptr<const OfferMarks> &marks() const { return marks_; }
    // Removes every match whose offer has this id, keeping the others' order; answers how many went.
    int removeCargo(qint64 cargoId);

Q_SIGNALS:
    void countChanged();

private:
    CargoMatchList matches_;
    std::shared_ptr<const OfferMarks> marks_ = std::make_shared<const OfferMarks>();
};
