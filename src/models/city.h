#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

// A place: country and city name in Russian, coordinates in degrees (north and east positive).
struct City {
    QString country;
    QString name;
    double latitude = 0;
    double longitude = 0;

    friend bool operator==(const City &, const City &) = default;
};

// A position on the unit sphere. The squared chord between two of them grows with the great-circle
// distance, so the searches compare chords to rule places out without trigonometry.
struct UnitVector {
    double x = 0;
    double y = 0;
    double z = 0;

    double squaredChordTo(const UnitVector &other) const {
        const double dx = x - other.x, dy = y - other.y, dz = z - other.z;
        return dx * dx + dy * dy + dz * dz;
    }
};
UnitVector unitVectorOf(double latitudeDegrees, double longitudeDegrees);

// The sphere the distances are worked out on.
inline constexpr double earthDiameterKm = 12742;
// Haversine great-circle distance in kilometres on a sphere of diameter earthDiameterKm.
double haversineKm(double fromLatitude, double fromLongitude, double toLatitude, double toLongitude);

// The built-in table of known places, keyed by text compared exactly.
class CityDirectory {
public:
    struct Entry {
        QString key;
        City city;
    };

    CityDirectory();

    // In the table's order; users that show lists sort them themselves.
    const std::vector<Entry> &entries() const { return entries_; }
    int size() const { return int(entries_.size()); }
    // Position of the key in entries(), or -1.
    int indexOf(const QString &key) const { return index_.value(key, -1); }
    const City *find(const QString &key) const;
    const City &at(int index) const { return entries_[size_t(index)].city; }

private:
    std::vector<Entry> entries_;
    QHash<QString, int> index_;
};

const CityDirectory &cityDirectory();
