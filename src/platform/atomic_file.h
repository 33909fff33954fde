#pragma once

#include <QString>
#include <string_view>

// Writes `bytes` to `path` so that a reader finds the old file or the new one whole: a temporary
// twin (path + ".tmp"), flushed to disk, then renamed over the old file. Creates missing folders.
// Throws StateError on failure, leaving no twin behind.
void writeFileAtomically(const QString &path, std::string_view bytes);
