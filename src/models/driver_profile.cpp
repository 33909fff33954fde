/*
 * Builds, copies and names driver profiles, and turns them into the profile file's JSON text and
 * back. Both directions go through forEachText for the fourteen text keys, so reading and writing
 * pair each key with the same field. The other keys are handled one by one around that walk.
 * fromJson fills a Fields value and hands it to the Fields constructor, while copyWith keeps every
 * field except the four search values.
 */
#include "models/driver_profile.h"

#include "common/errors.h"
#include "common/json_values.h"

using jsonvalues::Json;

DriverProfile::DriverProfile(QString name, QString vehicleType, double maxPayloadTons,
                             double maxVolumeCubicMeters, Fields others)
    : f_(std::move(others)) {
    f_.name = std::move(name);
    f_.vehicleType = std::move(vehicleType);
    f_.maxPayloadTons = maxPayloadTons;
    f_.maxVolumeCubicMeters = maxVolumeCubicMeters;
}

QString DriverProfile::displayName() const {
    // A legal entity shows companyName even when it is empty; any other entityType, an empty one
    // included, falls to the personal name, so name "A" with an empty surname gives "A" with no
    // trailing blank.
    if (f_.entityType == u"Юридическое лицо")
        return f_.companyName;
    QStringList parts;
    for (const QString &part : {f_.name, f_.surname})
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(u' ');
}

DriverProfile DriverProfile::copyWith(const QString &name, const QString &vehicleType, double maxPayloadTons,
                                      double maxVolumeCubicMeters) const {
    return DriverProfile(name, vehicleType, maxPayloadTons, maxVolumeCubicMeters, f_);
}

namespace {

Json textList(const QStringList &list) {
    // Starting from Json::array() makes an empty list come out as [] rather than null.
    Json array = Json::array();
    for (const QString &text : list)
        array.push_back(text.toStdString());
    return array;
}

// Each key of the file with its field, in the file's order.
template <class Fields, class Visitor> void forEachText(Fields &f, Visitor &&visit) {
    // Templated on Fields so the same list serves the const fields in toJson and the writable ones
    // in fromJson.
    visit("role", f.role);
    visit("entityType", f.entityType);
    visit("name", f.name);
    visit("surname", f.surname);
    visit("patronymic", f.patronymic);
    visit("companyName", f.companyName);
    visit("taxId", f.taxId);
    visit("registrationNumber", f.registrationNumber);
    visit("legalAddress", f.legalAddress);
    visit("contactPerson", f.contactPerson);
    visit("email", f.email);
    visit("primaryPhone", f.primaryPhone);
    visit("secondPhone", f.secondPhone);
    visit("thirdPhone", f.thirdPhone);
}

QStringList readList(const Json &object, const char *key) {
    // An absent key gives an empty list; a present value that is not an array throws FormatError
    // naming the key.
    const Json *value = jsonvalues::find(object, key);
    if (!value)
        return {};
    if (!value->is_array())
        throw FormatError(QStringLiteral("\"%1\" is not an array").arg(QLatin1String(key)));
    QStringList list;
    for (const Json &element : *value)
        list.append(jsonvalues::textForm(element));
    return list;
}

double readNumber(const Json &object, const char *key, double fallback) {
    // Only an absent key yields fallback; a present value that is not a JSON number, such as the
    // string "22", throws instead of being converted.
    const Json *value = jsonvalues::find(object, key);
    if (!value)
        return fallback;
    if (!value->is_number())
        throw FormatError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(key)));
    return value->get<double>();
}

} // namespace

std::string DriverProfile::toJson() const {
    const Fields &f = f_;
    Json json;
    json["registered"] = f.registered;
    forEachText(f, [&](const char *key, const QString &text) { json[key] = text.toStdString(); });
    json["messengers"] = textList(f.messengers);
    json["logoPath"] = f.logoPath.toStdString();
    json["vehicleCount"] = f.vehicleCount;
    json["vehicleTypes"] = textList(f.vehicleTypes);
    json["vehicleType"] = f.vehicleType.toStdString();
    json["maxPayloadTons"] = f.maxPayloadTons;
    json["maxVolumeCubicMeters"] = f.maxVolumeCubicMeters;
    // Indent -1 gives compact output, ensure_ascii false leaves non-ASCII characters unescaped,
    // and the replace handler substitutes U+FFFD for invalid UTF-8 instead of throwing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DriverProfile DriverProfile::fromJson(std::string_view text) {
    const Json json = jsonvalues::parse(text);
    if (!json.is_object())
        throw FormatError(QStringLiteral("Profile is not a JSON object"));
    // Starts from the defaults of Fields, so each key left out keeps its default, except the three
    // search values given their own fallbacks below.
    Fields f;
    if (const Json *value = jsonvalues::find(json, "registered")) {
        if (!value->is_boolean())
            throw FormatError(QStringLiteral("\"registered\" is not a boolean"));
        f.registered = value->get<bool>();
    }
    forEachText(f, [&](const char *key, QString &field) {
        if (const Json *value = jsonvalues::find(json, key))
            field = jsonvalues::string(*value, key);
    });
    f.messengers = readList(json, "messengers");
    if (const Json *value = jsonvalues::find(json, "logoPath"))
        f.logoPath = jsonvalues::string(*value, "logoPath");
    if (const Json *value = jsonvalues::find(json, "vehicleCount"))
        f.vehicleCount = jsonvalues::truncatedInteger(*value, "vehicleCount");
    f.vehicleTypes = readList(json, "vehicleTypes");
    const Json *vehicleType = jsonvalues::find(json, "vehicleType");
    f.vehicleType = vehicleType ? jsonvalues::string(*vehicleType, "vehicleType") : QStringLiteral("Все");
    // These fallbacks differ from the zeros in Fields, so a file without these keys does not read
    // back equal to DriverProfile(Fields{}).
    f.maxPayloadTons = readNumber(json, "maxPayloadTons", 22);
    f.maxVolumeCubicMeters = readNumber(json, "maxVolumeCubicMeters", 86);
    return DriverProfile(std::move(f));
}
