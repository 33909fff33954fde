/*
 * Checks where the app keeps its files: the fallback folder sits beside the temporary folder,
 * APPDATA is taken verbatim for the application folder, an empty or unset APPDATA sends
 * application files to the fallback, and /tmp moves the fallback under XDG_CACHE_HOME.
 */
#include "../support/app_folders.h"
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
        setTemporaryFolder(temp);
        // With the temporary folder at D/temp, the fallback is its sibling D/files/, with native
        // separators and a trailing separator.
        const QString fallback = QDir::toNativeSeparators(dir.path() + u"/files/"_qs);
        QCOMPARE(apppaths::fallbackFolder(), fallback);
        QCOMPARE(apppaths::fallbackFile(u"live_cargoes_cache.json"_qs),
                 fallback + u"live_cargoes_cache.json"_qs);

        // Taken as it stands, trailing separators and all.
        qputenv("APPDATA", "/home/u/AppData/Roaming//");
        const QString folder = u"/home/u/AppData/Roaming//"_qs + QDir::toNativeSeparators(u"/KESTRUN Driver/"_qs);
        QCOMPARE(apppaths::applicationFolder(), folder);
        QCOMPARE(apppaths::applicationFile(u"driver_profile.json"_qs), folder + u"driver_profile.json"_qs);
        // The copy of the feed stays in the fallback folder whatever APPDATA says.
        QCOMPARE(apppaths::fallbackFile(u"x"_qs), fallback + u"x"_qs);

        // An empty APPDATA counts as none, so there is no application folder and application files
        // land in the fallback folder.
        qputenv("APPDATA", "");
        QVERIFY(!apppaths::applicationFolder());
        QCOMPARE(apppaths::applicationFile(u"driver_profile.json"_qs), fallback + u"driver_profile.json"_qs);
        qunsetenv("APPDATA");
        QCOMPARE(apppaths::applicationFile(u"first_launch_reported.json"_qs),
                 fallback + u"first_launch_reported.json"_qs);
    }

    void rootTempFolderFallsBackToAUserFolder() {
#ifdef Q_OS_WIN
        QSKIP("Windows' temporary folder is the user's own");
#endif
        // With /tmp as the temporary folder, the fallback is built under XDG_CACHE_HOME, joined
        // with forward slashes since this runs only off Windows.
        setTemporaryFolder(u"/tmp"_qs);
        QTemporaryDir home;
        qputenv("XDG_CACHE_HOME", home.path().toUtf8());
        QCOMPARE(apppaths::fallbackFolder(), home.path() + u"/KESTRUN Driver/files/"_qs);
    }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "app_paths_test.moc"
