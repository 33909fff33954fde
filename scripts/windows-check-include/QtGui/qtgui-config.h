// Windows values of QtGui's features (see ../QtCore/qconfig.h).
#pragma once
#include_next <QtGui/qtgui-config.h>

// X11, fontconfig, AT-SPI (over D-Bus) and EGL belong to the Linux desktop; mingw-w64 has no
// Vulkan headers, so a Qt built with it has no Vulkan either.
#undef QT_FEATURE_accessibility_atspi_bridge
#define QT_FEATURE_accessibility_atspi_bridge -1
#undef QT_FEATURE_fontconfig
#define QT_FEATURE_fontconfig -1
#undef QT_FEATURE_xcb
#define QT_FEATURE_xcb -1
#undef QT_FEATURE_xcb_glx_plugin
#define QT_FEATURE_xcb_glx_plugin -1
#undef QT_FEATURE_egl
#define QT_FEATURE_egl -1
#undef QT_FEATURE_vulkan
#define QT_FEATURE_vulkan -1
