#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <qqmlintegration.h>

// The rules of the form's number fields, apart from any window so they are tested on their own.
namespace numberfield {

struct Rule {
    int minimum = 0;
    int maximum = 0;
    bool fractionAllowed = false;
};

// The value of the field's text: digits with at most one separator ("," or "."), at least one digit,
// blanks at both ends ignored; a separator only where a fraction is allowed. None otherwise.
std::optional<double> parse(const QString &text, bool fractionAllowed);

// The message under the field when the form validates, empty when the field is valid:
// "Введите число" for text that is no number, "Допустимо: a–b" outside the bounds (both allowed).
QString message(const QString &text, const Rule &rule);

// The text with every character the field does not take dropped (digits only, and "," or "." where
// a fraction is allowed), for typed and pasted input alike.
QString filterInput(const QString &text, bool fractionAllowed);

} // namespace numberfield

// The same rules for the views.
class NumberFieldRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString message(const QString &text, int minimum, int maximum, bool fractionAllowed) const {
        return numberfield::message(text, {minimum, maximum, fractionAllowed});
    }
    Q_INVOKABLE QString filterInput(const QString &text, bool fractionAllowed) const {
        return numberfield::filterInput(text, fractionAllowed);
    }
};
