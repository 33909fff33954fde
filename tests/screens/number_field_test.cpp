// The form's number fields: what they accept as typed and what validation says.
#include "screens/search/number_field.h"
#include "screens/search/search_screen_state.h"

#include <QTest>

class NumberFieldTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Radius takes whole numbers from 0 to 2000. Payload takes fractions from 1 to 100, and volume
    // takes fractions from 1 to 300.
    void message_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        const QString radius = u"radius"_qs, payload = u"payload"_qs, volume = u"volume"_qs;
        const QString notANumber = u"Введите число"_qs;
        QTest::newRow("radius at its top") << u"2000"_qs << radius << QString();
        QTest::newRow("radius above") << u"2001"_qs << radius << u"Допустимо: 0–2000"_qs;
        QTest::newRow("radius zero") << u"0"_qs << radius << QString();
        // A whole-number field treats any separator as not a number, rather than giving the range
        // message.
        QTest::newRow("radius with a fraction") << u"300,5"_qs << radius << notANumber;
        QTest::newRow("radius with a point") << u"300.0"_qs << radius << notANumber;
        // Blanks around the digits are ignored.
        QTest::newRow("radius, blanks around") << u" 300 "_qs << radius << QString();
        QTest::newRow("radius, many digits")
            << u"99999999999999999999999"_qs << radius << u"Допустимо: 0–2000"_qs;
        // 400 nines exceed a double's largest value of about 1.8e308, yet the answer is the range
        // message, not "not a number".
        QTest::newRow("radius, more digits than a double holds")
            << QString(400, u'9') << radius << u"Допустимо: 0–2000"_qs;
        QTest::newRow("payload zero") << u"0"_qs << payload << u"Допустимо: 1–100"_qs;
        QTest::newRow("payload 100,5") << u"100,5"_qs << payload << u"Допустимо: 1–100"_qs;
        QTest::newRow("payload at its top") << u"100"_qs << payload << QString();
        QTest::newRow("payload at its bottom") << u"1"_qs << payload << QString();
        QTest::newRow("payload with a comma") << u"22,5"_qs << payload << QString();
        QTest::newRow("payload with a point") << u"22.5"_qs << payload << QString();
        // A trailing separator is accepted: "5." reads as 5.
        QTest::newRow("trailing separator") << u"5."_qs << payload << QString();
        // ",5" reads as 0.5, below the payload's minimum of 1, so the range message appears.
        QTest::newRow("leading separator") << u",5"_qs << payload << u"Допустимо: 1–100"_qs;
        QTest::newRow("empty") << QString() << payload << notANumber;
        QTest::newRow("blanks") << u"  "_qs << payload << notANumber;
        // Two separators make the text not a number at all.
        QTest::newRow("two separators") << u"1.2,3"_qs << payload << notANumber;
        QTest::newRow("lone separator") << u","_qs << payload << notANumber;
        QTest::newRow("letters") << u"12а"_qs << payload << notANumber;
        QTest::newRow("sign") << u"-5"_qs << payload << notANumber;
        QTest::newRow("exponent") << u"1e2"_qs << payload << notANumber;
        QTest::newRow("volume above") << u"300,01"_qs << volume << u"Допустимо: 1–300"_qs;
        QTest::newRow("volume at its top") << u"300"_qs << volume << QString();
    }
    void message() {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QFETCH(QString, message);
        // Any field name other than radius or payload uses the volume rule.
        const numberfield::Rule rule = field == u"radius"    ? SearchScreenState::radiusRule
                                       : field == u"payload" ? SearchScreenState::payloadRule
                                                             : SearchScreenState::volumeRule;
        QCOMPARE(numberfield::message(text, rule), message);
        // The views get the same answer.
        QCOMPARE(NumberFieldRules().message(text, rule.minimum, rule.maximum, rule.fractionAllowed), message);
    }

    void input_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("fraction");
        QTest::addColumn<QString>("kept");
        // A fraction field keeps ASCII digits and both kinds of separator, even several of them,
        // so "12,3.4" passes the filter and fails validation later. A whole field keeps the digits
        // only.
        QTest::newRow("fraction field") << u"1a2,3.4 т"_qs << true << u"12,3.4"_qs;
        QTest::newRow("whole field") << u"1a2,3.4"_qs << false << u"1234"_qs;
        // A non-ASCII digit is dropped like any other character.
        QTest::newRow("other digits") << u"٣5"_qs << false << u"5"_qs;
        // Signs and exponent letters are dropped, so nothing but a plain unsigned number can be
        // typed.
        QTest::newRow("signs") << u"-+5e"_qs << true << u"5"_qs;
    }
    void input() {
        QFETCH(QString, typed);
        QFETCH(bool, fraction);
        QFETCH(QString, kept);
        QCOMPARE(numberfield::filterInput(typed, fraction), kept);
    }

    // A comma and a trailing point parse as a fraction, and a whole-number field rejects any
    // separator with no value.
    void value() {
        QCOMPARE(numberfield::parse(u"22,5"_qs, true), std::optional(22.5));
        QCOMPARE(numberfield::parse(u"5."_qs, true), std::optional(5.0));
        QCOMPARE(numberfield::parse(u"300"_qs, false), std::optional(300.0));
        QVERIFY(!numberfield::parse(u"3,0"_qs, false));
    }
};

QTEST_GUILESS_MAIN(NumberFieldTest)
#include "number_field_test.moc"
