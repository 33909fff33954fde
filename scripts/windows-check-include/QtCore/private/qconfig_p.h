// Windows values of QtCore's private features, which Qt's private QML headers read: mingw-w64 has
// no <alloca.h>; alloca comes from <malloc.h> there.
#pragma once
#include_next <QtCore/private/qconfig_p.h>

#undef QT_FEATURE_alloca_h
#define QT_FEATURE_alloca_h -1
#undef QT_FEATURE_alloca_malloc_h
#define QT_FEATURE_alloca_malloc_h 1
