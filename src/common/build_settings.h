#pragma once

#include <QString>
#include <QUrl>
#include <chrono>

// What varies between builds comes from two build-time settings; everything else is a constant here.
namespace buildsettings {

namespace raw {
extern const char *const serverBaseUrl;
extern const char *const errorReportingKey;
} // namespace raw

inline constexpr auto windowTitle = "KESTRUN Driver";
inline constexpr auto platformName = "windows";
inline constexpr auto appVersion = "1.0.16";
inline constexpr int buildNumber = 17;
inline constexpr auto reportEnvironment = "production";
// A fixed text, older than appVersion on purpose: it is not computed from the version.
inline constexpr auto reportRelease = "kestrun-driver@1.0.14+15";
inline constexpr auto builtInServerAddress = "https://api.kestrun.uz";
// How often the search screen reloads the feed, and the gate asks for an update.
inline constexpr std::chrono::seconds feedReloadPeriod{300};
inline constexpr std::chrono::seconds updateCheckPeriod{600};

// The configured SERVER_BASE_URL, as built in.
QString serverBaseUrlSetting();
// The configured ERROR_REPORTING_KEY, as built in (not trimmed).
QString errorReportingKeySetting();

// The base address for a configured value: trimmed, trailing slashes removed; blank selects the
// built-in address.
QString serverBaseUrlFrom(const QString &configured);

// The service's web pages stay on the built-in host whatever base address a build is given.
QUrl privacyPolicyPage();
QUrl accountDeletionPage();

} // namespace buildsettings

// The base every service puts in front of its endpoint paths.
QString defaultServerBaseUrl();
