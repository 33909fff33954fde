// scripts/windows-compile-check borrows the Linux Qt's headers, which are the same for Windows
// except for the configuration headers. This one and its siblings take the Linux values and turn
// off what only a Linux (ELF, Unix) build of Qt has, so the Windows branches of Qt's headers are
// the ones the code is checked against.
#pragma once
#include_next <QtCore/qconfig.h>

// ELF-only: symbol visibility attributes and -reduce-relocations.
#undef QT_VISIBILITY_AVAILABLE
#undef QT_REDUCE_RELOCATIONS
#undef QT_FEATURE_reduce_relocations
#define QT_FEATURE_reduce_relocations -1
#undef QT_FEATURE_pkg_config
#define QT_FEATURE_pkg_config -1
