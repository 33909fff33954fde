#pragma once

#include <QString>
#include <optional>

// Where the application keeps its files.
namespace apppaths {

// APPDATA followed by "KESTRUN Driver" and a separator, joined as they are; none when APPDATA is
// unset or empty.
std::optional<QString> applicationFolder();

// The parent of the system's temporary folder, then "files", with a trailing separator. Where that
// would be a folder a normal user cannot write (on Linux, the root of the file system), a per-user
// folder takes its place.
QString fallbackFolder();

// `name` in the application folder, or in the fallback folder when there is none.
QString applicationFile(const QString &name);
// `name` in the fallback folder.
QString fallbackFile(const QString &name);

} // namespace apppaths
