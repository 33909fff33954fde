#include "services/offer_marks.h"

#include "common/json_syntax.h"
#include "platform/atomic_file.h"

#include <QFile>
#include <algorithm>
#include <limits>
#include <simdjson.h>

namespace {

void sortWithoutRepeats(std::vector<qint64> &ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The slots of an open-addressing table for `entries`: a power of two, at most half full.
size_t tableSlots(size_t entries) {
    size_t slots = 16;
    while (slots < entries * 2)
        slots *= 2;
    return slots;
}

} // namespace

OfferMarks::OfferMarks(const CargoList &offers, const std::vector<qint64> *seenBefore) {
    if (seenBefore) {
        // A flat set of the ids seen: one probe per offer instead of a search through them all.
        constexpr qint64 empty = std::numeric_limits<qint64>::min();
        const size_t capacity = tableSlots(seenBefore->size());
        std::vector<qint64> seen(capacity, empty);
        const auto slotOf = [&](qint64 id) {
            size_t at = size_t(id * 0x9e3779b97f4a7c15) & (capacity - 1);
            while (seen[at] != empty && seen[at] != id)
                at = (at + 1) & (capacity - 1);
            return at;
        };
        bool emptyIdSeen = false; // the one id the set cannot hold
        for (const qint64 id : *seenBefore) {
            if (id == empty)
                emptyIdSeen = true;
            else
                seen[slotOf(id)] = id;
        }
        for (const CargoPtr &offer : offers) {
            const qint64 id = offer->id();
            const bool wasSeen = id == empty ? emptyIdSeen : seen[slotOf(id)] == id;
            if (!wasSeen)
                newIds_.push_back(id);
        }
        sortWithoutRepeats(newIds_);
    }
    group(offers);
}

OfferMarks::OfferMarks(const CargoList &offers, const OfferMarks &before) : newIds_(before.newIds_) {
    group(offers);
}

void OfferMarks::group(const CargoList &offers) {
    constexpr uint32_t none = UINT32_MAX;
    // Open addressing over the offers' repost keys, each slot naming a group by its first offer:
    // flat, with no allocation per offer and no text read, for a feed of 50,000 offers per load.
    struct Head {
        Cargo::RepostKey key;
        int size;
    };
    std::vector<Head> heads;
    heads.reserve(offers.size());
    const size_t capacity = tableSlots(offers.size());
    std::vector<uint32_t> slots(capacity, none);
    std::vector<uint32_t> groupOfOffer(offers.size(), none);
    for (uint32_t i = 0; i < offers.size(); ++i) {
        const Cargo::RepostKey &key = offers[i]->repostKey();
        if (key.hash == 0)
            continue;
        size_t at = key.hash & (capacity - 1);
        while (slots[at] != none && heads[slots[at]].key != key)
            at = (at + 1) & (capacity - 1);
        if (slots[at] == none) {
            slots[at] = uint32_t(heads.size());
            heads.push_back({key, 0});
        }
        groupOfOffer[i] = slots[at];
        ++heads[slots[at]].size;
    }

    // Only groups of two or more are kept, numbered anew.
    std::vector<uint32_t> kept(heads.size(), none);
    for (uint32_t i = 0; i < offers.size(); ++i) {
        const uint32_t g = groupOfOffer[i];
        if (g == none || heads[g].size < 2)
            continue;
        if (kept[g] == none) {
            kept[g] = uint32_t(groups_.size());
            groups_.push_back({heads[g].size, offers[i]->publishedAt()});
        }
        RepostGroup &group = groups_[kept[g]];
        group.firstPublished = std::min(group.firstPublished, offers[i]->publishedAt());
        groupOf_.emplace_back(offers[i].get(), kept[g]);
    }
    std::sort(groupOf_.begin(), groupOf_.end());
}

bool OfferMarks::isNew(const Cargo &cargo) const {
    return std::binary_search(newIds_.begin(), newIds_.end(), cargo.id());
}

const RepostGroup *OfferMarks::repostGroup(const Cargo &cargo) const {
    const auto found = std::lower_bound(groupOf_.begin(), groupOf_.end(), &cargo,
                                        [](const auto &entry, const Cargo *c) { return entry.first < c; });
    return found == groupOf_.end() || found->first != &cargo ? nullptr : &groups_[found->second];
}

std::vector<qint64> sortedOfferIds(const CargoList &offers) {
    std::vector<qint64> ids;
    ids.reserve(offers.size());
    for (const CargoPtr &offer : offers)
        ids.push_back(offer->id());
    sortWithoutRepeats(ids);
    return ids;
}

std::optional<std::vector<qint64>> readSeenOfferIds(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Ids of a whole feed take a few hundred kilobytes; anything far larger is not this file.
    if (file.size() > (qint64(64) << 20))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Read before a load answers: tens of thousands of numbers, read without a document tree once
    // the whole text is known to be one JSON value.
    const std::string_view text(bytes.constData(), size_t(bytes.size()));
    if (!isJsonText(text))
        return std::nullopt;
    const simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::array ids;
    if (parser.iterate(padded).get(document) || document.get_array().get(ids))
        return std::nullopt;
    std::vector<qint64> read;
    for (auto id : ids) {
        int64_t value = 0;
        if (id.get_int64().get(value))
            return std::nullopt;
        read.push_back(value);
    }
    sortWithoutRepeats(read);
    return read;
}

void writeSeenOfferIds(const QString &path, const std::vector<qint64> &sortedIds) {
    std::string text;
    text.reserve(sortedIds.size() * 8 + 2);
    text += '[';
    for (size_t i = 0; i < sortedIds.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(sortedIds[i]);
    }
    text += ']';
    writeFileAtomically(path, text);
}
