// Windows values of QtCore's features (see qconfig.h beside this file).
#pragma once
#include_next <QtCore/qtcore-config.h>

// Unix-only kernel interfaces and the GLib event loop.
#undef QT_FEATURE_clock_monotonic
#define QT_FEATURE_clock_monotonic -1
#undef QT_FEATURE_eventfd
#define QT_FEATURE_eventfd -1
#undef QT_FEATURE_glib
#define QT_FEATURE_glib -1
#undef QT_FEATURE_inotify
#define QT_FEATURE_inotify -1
#undef QT_THREADSAFE_CLOEXEC
