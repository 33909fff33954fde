/*
 * Checks how a configured server address becomes the base URL. serverBaseUrlFrom trims surrounding
 * blanks and drops trailing slashes, and falls back to the built-in address for empty or
 * blank-only input. The default base URL must equal that function applied to the stored setting.
 */
#include "common/build_settings.h"

#include <QTest>

class BuildSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The fallback applies only to empty or blank-only input. Text made only of slashes yields
    // empty text, not the built-in address, and slashes inside the path are kept.
    void serverBaseUrl_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        const QString builtIn = QString::fromLatin1(buildsettings::builtInServerAddress);
        QTest::newRow("blanks and three trailing slashes")
            << u"  https://api.example.test/v2///  "_qs << u"https://api.example.test/v2"_qs;
        QTest::newRow("no trailing slash unchanged")
            << u"http://127.0.0.1:8080"_qs << u"http://127.0.0.1:8080"_qs;
        QTest::newRow("only blanks gives the built-in address") << u" \t "_qs << builtIn;
        QTest::newRow("empty gives the built-in address") << QString() << builtIn;
        QTest::newRow("only slashes gives empty text") << u"///"_qs << QString();
        QTest::newRow("inner slashes stay") << u"https://h/a//b/"_qs << u"https://h/a//b"_qs;
    }
    void serverBaseUrl() {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        QCOMPARE(buildsettings::serverBaseUrlFrom(configured), expected);
    }

    // The built-in address must already be in final form, absolute https with no trailing slash,
    // so passing it through serverBaseUrlFrom leaves it unchanged.
    void builtInAddressIsAbsoluteHttpsWithoutTrailingSlash() {
        const QString builtIn = QString::fromLatin1(buildsettings::builtInServerAddress);
        QVERIFY(builtIn.startsWith(u"https://"));
        QVERIFY(!builtIn.endsWith(u'/'));
        QCOMPARE(defaultServerBaseUrl(),
                 buildsettings::serverBaseUrlFrom(buildsettings::serverBaseUrlSetting()));
    }
};

QTEST_GUILESS_MAIN(BuildSettingsTest)
#include "build_settings_test.moc"
