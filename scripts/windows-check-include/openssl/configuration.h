// The OpenSSL headers are Debian's (scripts/windows-compile-check links them), whose configuration
// is Linux x86_64's. Win64 is LLP64: its long has 32 bits, so the bignum word is unsigned long long.
#pragma once
#include_next <openssl/configuration.h>

#undef SIXTY_FOUR_BIT_LONG
#define SIXTY_FOUR_BIT
