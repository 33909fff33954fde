#pragma once

#include <QString>
#include <QStringList>
#include <string>

// Every field of a profile, in the order of the profile file.
struct DriverProfileFields {
    bool registered = false;
    QString role;
    QString entityType;
    QString name;
    QString surname;
    QString patronymic;
    QString companyName;
    QString taxId;
    QString registrationNumber;
    QString legalAddress;
    QString contactPerson;
    QString email;
    QString primaryPhone;
    QString secondPhone;
    QString thirdPhone;
    QStringList messengers;
    QString logoPath;
    qint64 vehicleCount = 0;
    QStringList vehicleTypes;
    QString vehicleType;
    double maxPayloadTons = 0;
    double maxVolumeCubicMeters = 0;

    friend bool operator==(const DriverProfileFields &, const DriverProfileFields &) = default;
};

// The user of this machine: who they are, how to reach them, their fleet and the truck the cargo
// search filters by. Immutable; changed only through copyWith.
class DriverProfile {
public:
    using Fields = DriverProfileFields;
    // The four search values are always given; the rest take the defaults of Fields.
    DriverProfile(QString name, QString vehicleType, double maxPayloadTons, double maxVolumeCubicMeters,
                  Fields others = {});
    explicit DriverProfile(Fields fields) : f_(std::move(fields)) {}

    const Fields &fields() const { return f_; }
    bool registered() const { return f_.registered; }
    const QString &role() const { return f_.role; }
    const QString &entityType() const { return f_.entityType; }
    const QString &name() const { return f_.name; }
    const QString &surname() const { return f_.surname; }
    const QString &companyName() const { return f_.companyName; }
    const QString &primaryPhone() const { return f_.primaryPhone; }
    const QStringList &vehicleTypes() const { return f_.vehicleTypes; }
    const QString &vehicleType() const { return f_.vehicleType; }
    double maxPayloadTons() const { return f_.maxPayloadTons; }
    double maxVolumeCubicMeters() const { return f_.maxVolumeCubicMeters; }

    // A company's name as it stands, else name and surname joined by one blank, empty parts left out.
    QString displayName() const;
    DriverProfile copyWith(const QString &name, const QString &vehicleType, double maxPayloadTons,
                           double maxVolumeCubicMeters) const;

    // The profile file's text: one compact UTF-8 JSON object, keys in field order, Cyrillic as is,
    // whole tonnes and cubic metres written with a fraction (22.0).
    std::string toJson() const;
    // Reads that text; a missing or null key takes its default. Throws JsonSyntaxError when the
    // text is not JSON, and FormatError when it is not UTF-8, its top value is not an object or a
    // value has the wrong type.
    static DriverProfile fromJson(std::string_view text);

    friend bool operator==(const DriverProfile &, const DriverProfile &) = default;

private:
    Fields f_;
};
