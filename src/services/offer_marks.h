#pragma once

#include "common/iso_datetime.h"
#include "models/cargo.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// Offers that are one load posted again (by several brokers, or to look fresh).
struct RepostGroup {
    int size = 0;
    Instant firstPublished{};
};

// What the cards mark beside the feed's own texts, worked out once for the offers of one load: the
// offers that were not held after the previous successful load, and the repost groups.
class OfferMarks {
public:
    OfferMarks() = default;
    // `seenBefore`: the ids held after the previous successful load, sorted ascending; none marks no
    // offer as new (the first load ever, or one served from the saved copy).
    OfferMarks(const CargoList &offers, const std::vector<qint64> *seenBefore);
    // The groups of `offers` worked out again (after some were hidden), with the new marks of `before`.
    OfferMarks(const CargoList &offers, const OfferMarks &before);

    bool isNew(const Cargo &cargo) const;
    // The offer's group when it has two offers or more, else none.
    const RepostGroup *repostGroup(const Cargo &cargo) const;
    bool empty() const { return newIds_.empty() && groupOf_.empty(); }

private:
    void group(const CargoList &offers);

    std::vector<qint64> newIds_; // sorted
    // Offers of groups of two or more, by address, with their group.
    std::vector<std::pair<const Cargo *, uint32_t>> groupOf_;
    std::vector<RepostGroup> groups_;
};

// The ids of these offers, sorted ascending and without repeats.
std::vector<qint64> sortedOfferIds(const CargoList &offers);

// The file of the ids held after the last successful load: a JSON array of numbers. A missing or
// damaged file reads as none; the write is atomic and throws FileError.
std::optional<std::vector<qint64>> readSeenOfferIds(const QString &path);
void writeSeenOfferIds(const QString &path, const std::vector<qint64> &sortedIds);
