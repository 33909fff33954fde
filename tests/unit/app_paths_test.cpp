#include "platform/app_paths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class AppPathsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folders() {
        QTemporaryDir dir;
        const QString temp = dir.filePath(u"temp"_qs);
        QDir().mkpath(temp);
        qputenv("TMPDIR", temp.toUtf8());
        const QString fallback = dir.path() + u"/files/"_qs;
        QCOMPARE(apppaths::fallbackFolder(), fallback);
        QCOMPARE(apppaths::fallbackFile(u"live_cargoes_cache.json"_qs),
                 fallback + u"live_cargoes_cache.json"_qs);

        qputenv("APPDATA", "/home/u/AppData/Roaming//");
        QCOMPARE(apppaths::applicationFolder(), u"/home/u/AppData/Roaming///KESTRUN Driver/"_qs);
        QCOMPARE(apppaths::applicationFile(u"driver_profile.json"_qs),
                 u"/home/u/AppData/Roaming///KESTRUN Driver/driver_profile.json"_qs);
        // The copy of the feed stays in the fallback folder whatever APPDATA says.
        QCOMPARE(apppaths::fallbackFile(u"x"_qs), fallback + u"x"_qs);

        qputenv("APPDATA", "");
        QVERIFY(!apppaths::applicationFolder());
        QCOMPARE(apppaths::applicationFile(u"driver_profile.json"_qs), fallback + u"driver_profile.json"_qs);
        qunsetenv("APPDATA");
        QCOMPARE(apppaths::applicationFile(u"first_launch_reported.json"_qs),
                 fallback + u"first_launch_reported.json"_qs);
    }

    void rootTempFolderFallsBackToAUserFolder() {
        qputenv("TMPDIR", "/tmp");
        QTemporaryDir home;
        qputenv("XDG_CACHE_HOME", home.path().toUtf8());
        QCOMPARE(apppaths::fallbackFolder(), home.path() + u"/KESTRUN Driver/files/"_qs);
    }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "app_paths_test.moc"
