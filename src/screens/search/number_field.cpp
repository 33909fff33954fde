/*
 * Reads and checks the text of the form's number fields: parse takes only digits with at most one
 * comma or point, message turns its result and a Rule's bounds into the text shown under the
 * field, and filterInput drops what a field cannot take as it is typed or pasted.
 */
#include "screens/search/number_field.h"

#include <limits>

namespace numberfield {

std::optional<double> parse(const QString &text, bool fractionAllowed) {
    const QString trimmed = text.trimmed();
    int digits = 0;
    int separators = 0;
    for (const QChar c : trimmed) {
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u',' || c == u'.')
            ++separators;
        else
            return std::nullopt;
    }
    // Example: "1,5" has 2 digits and 1 separator, read only where a fraction is allowed; "," has
    // no digit and is refused.
    if (digits == 0 || separators > (fractionAllowed ? 1 : 0))
        return std::nullopt;
    bool ok = false;
    QString normalised = trimmed;
    const double value = normalised.replace(u',', u'.').toDouble(&ok);
    // Digits with one separator fail to read only when they are too many for a double.
    return ok ? value : std::numeric_limits<double>::infinity();
}

QString message(const QString &text, const Rule &rule) {
    const std::optional<double> value = parse(text, rule.fractionAllowed);
    if (!value)
        return QStringLiteral("Введите число");
    // Both bounds are allowed; an infinite value from parse is always above the maximum.
    if (*value < rule.minimum || *value > rule.maximum)
        return QStringLiteral("Допустимо: %1–%2").arg(rule.minimum).arg(rule.maximum);
    return {};
}

QString filterInput(const QString &text, bool fractionAllowed) {
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if ((c >= u'0' && c <= u'9') || (fractionAllowed && (c == u',' || c == u'.')))
            kept.append(c);
    return kept;
}

} // namespace numberfield
