#include "services/offer_marks.h"

#include "common/errors.h"
#include "common/json_values.h"
#include "platform/atomic_file.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace {

// A contact's digits, read in place: "+998 (90) 111-22-33" and "99890 1112233" are one number.
template <class Visit> void forEachDigit(const std::optional<QString> &contact, Visit visit) {
    if (!contact)
        return;
    for (const QChar c : *contact)
        if (c >= u'0' && c <= u'9')
            visit(c.unicode());
}

bool hasDigits(const Cargo &cargo) {
    bool any = false;
    forEachDigit(cargo.contact(), [&](char16_t) { any = true; });
    return any;
}

bool sameDigits(const std::optional<QString> &a, const std::optional<QString> &b) {
    std::u16string left;
    std::u16string right;
    forEachDigit(a, [&](char16_t d) { left += d; });
    forEachDigit(b, [&](char16_t d) { right += d; });
    return left == right;
}

// Equal for offers sameLoad() joins; none for offers that are nobody's repost.
std::optional<size_t> loadHash(const Cargo &cargo) {
    size_t seed = 0;
    bool digits = false;
    forEachDigit(cargo.contact(), [&](char16_t d) {
        seed = qHashMulti(seed, d);
        digits = true;
    });
    if (!digits) {
        if (cargo.sourceUrl().isEmpty())
            return std::nullopt;
        seed = qHash(cargo.sourceUrl(), 1);
    }
    return qHashMulti(seed, cargo.origin(), cargo.destination(), roundedHalfUp(cargo.weightTons()),
                      cargo.vehicleTypeHash());
}

} // namespace

double roundedHalfUp(double value) {
    const double floor = std::floor(value);
    const double rounded = value - floor >= 0.5 ? floor + 1 : floor;
    return rounded == 0 ? 0.0 : rounded; // no "-0"
}

bool OfferMarks::sameLoad(const Cargo &a, const Cargo &b) {
    const bool aDigits = hasDigits(a);
    const bool bDigits = hasDigits(b);
    if (aDigits != bDigits)
        return false;
    if (aDigits ? !sameDigits(a.contact(), b.contact()) : (a.sourceUrl().isEmpty() || a.sourceUrl() != b.sourceUrl()))
        return false;
    return a.origin() == b.origin() && a.destination() == b.destination() &&
           roundedHalfUp(a.weightTons()) == roundedHalfUp(b.weightTons()) && a.vehicleType() == b.vehicleType();
}

OfferMarks::OfferMarks(const CargoList &offers, const std::vector<qint64> *seenBefore) {
    if (seenBefore) {
        for (const CargoPtr &offer : offers)
            if (!std::binary_search(seenBefore->begin(), seenBefore->end(), offer->id()))
                newIds_.push_back(offer->id());
        std::sort(newIds_.begin(), newIds_.end());
        newIds_.erase(std::unique(newIds_.begin(), newIds_.end()), newIds_.end());
    }
    group(offers);
}

OfferMarks::OfferMarks(const CargoList &offers, const OfferMarks &before) : newIds_(before.newIds_) {
    group(offers);
}

void OfferMarks::group(const CargoList &offers) {
    // Each hash names its first group; a group that shares a hash with another without being the
    // same load is chained after it.
    struct Head {
        uint32_t member; // the group's first offer, which the others are compared with
        uint32_t next;   // the next group with the same hash, or none
    };
    constexpr uint32_t none = UINT32_MAX;
    std::vector<Head> heads;
    std::vector<uint32_t> groupOfOffer(offers.size(), none);
    std::vector<int> sizes;
    std::unordered_map<size_t, uint32_t> firstWithHash;
    firstWithHash.reserve(offers.size());
    for (uint32_t i = 0; i < offers.size(); ++i) {
        const std::optional<size_t> hash = loadHash(*offers[i]);
        if (!hash)
            continue;
        auto [slot, inserted] = firstWithHash.try_emplace(*hash, uint32_t(heads.size()));
        uint32_t found = none;
        if (!inserted) {
            for (uint32_t g = slot->second;; g = heads[g].next) {
                if (sameLoad(*offers[heads[g].member], *offers[i])) {
                    found = g;
                    break;
                }
                if (heads[g].next == none) {
                    heads[g].next = uint32_t(heads.size());
                    break;
                }
            }
        }
        if (found == none) {
            found = uint32_t(heads.size());
            heads.push_back({i, none});
            sizes.push_back(0);
        }
        groupOfOffer[i] = found;
        ++sizes[found];
    }

    // Only groups of two or more are kept, numbered anew.
    std::vector<uint32_t> kept(heads.size(), none);
    for (uint32_t i = 0; i < offers.size(); ++i) {
        const uint32_t g = groupOfOffer[i];
        if (g == none || sizes[g] < 2)
            continue;
        if (kept[g] == none) {
            kept[g] = uint32_t(groups_.size());
            groups_.push_back({sizes[g], offers[i]->publishedAt()});
        }
        RepostGroup &group = groups_[kept[g]];
        group.firstPublished = std::min(group.firstPublished, offers[i]->publishedAt());
        groupOf_.emplace(offers[i].get(), kept[g]);
    }
}

bool OfferMarks::isNew(const Cargo &cargo) const {
    return std::binary_search(newIds_.begin(), newIds_.end(), cargo.id());
}

const RepostGroup *OfferMarks::repostGroup(const Cargo &cargo) const {
    const auto found = groupOf_.find(&cargo);
    return found == groupOf_.end() ? nullptr : &groups_[found->second];
}

std::vector<qint64> sortedOfferIds(const CargoList &offers) {
    std::vector<qint64> ids;
    ids.reserve(offers.size());
    for (const CargoPtr &offer : offers)
        ids.push_back(offer->id());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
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
    try {
        const jsonvalues::Json ids = jsonvalues::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!ids.is_array())
            return std::nullopt;
        std::vector<qint64> read;
        read.reserve(ids.size());
        for (const jsonvalues::Json &id : ids) {
            if (!id.is_number_integer())
                return std::nullopt;
            read.push_back(id.get<qint64>());
        }
        std::sort(read.begin(), read.end());
        read.erase(std::unique(read.begin(), read.end()), read.end());
        return read;
    } catch (const std::exception &) {
        return std::nullopt;
    }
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
