// Windows values of QtNetwork's features (see ../QtCore/qconfig.h).
#pragma once
#include_next <QtNetwork/qtnetwork-config.h>

// Unix interface lookups, SCTP and GSSAPI are Linux's; Windows authenticates with SSPI and has
// the Schannel TLS backend.
#undef QT_FEATURE_getifaddrs
#define QT_FEATURE_getifaddrs -1
#undef QT_FEATURE_ipv6ifname
#define QT_FEATURE_ipv6ifname -1
#undef QT_FEATURE_sctp
#define QT_FEATURE_sctp -1
#undef QT_FEATURE_gssapi
#define QT_FEATURE_gssapi -1
#undef QT_FEATURE_sspi
#define QT_FEATURE_sspi 1
#undef QT_NO_SSPI
#undef QT_FEATURE_schannel
#define QT_FEATURE_schannel 1
