// The profile file reader and the decoders of the account and update replies on arbitrary bytes:
// they answer or throw one of the program's errors, never crash; a profile that loads is written
// back and read again unchanged; nothing the parser accepts nests deeper than jsonvalues::maxDepth.
#include "common/errors.h"
#include "models/app_update_info.h"
#include "models/driver_profile.h"
#include "models/phone_verification_challenge.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {
// How deep arrays and objects nest in a parsed value, found without recursion.
int depthOf(const jsonvalues::Json &root) {
    int deepest = 0;
    std::vector<std::pair<const jsonvalues::Json *, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const jsonvalues::Json &child : *value)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        const DriverProfile profile = DriverProfile::fromJson(text);
        if (!(DriverProfile::fromJson(profile.toJson()) == profile))
            std::abort();
        (void)profile.displayName();
    } catch (const KestrunError &) {
    }
    try {
        const jsonvalues::Json reply = jsonvalues::parse(text);
        if (depthOf(reply) > jsonvalues::maxDepth)
            std::abort();
        try {
            (void)PhoneVerificationChallenge::fromJson(reply);
        } catch (const FormatError &) {
        }
        try {
            const AppUpdateInfo info = AppUpdateInfo::fromJson(reply);
            (void)info.installerFileName();
            (void)info.resolvedDownloadUri(QStringLiteral("https://api.example/api"));
        } catch (const FormatError &) {
        }
        if (const jsonvalues::Json *error = jsonvalues::find(reply, "error"))
            (void)jsonvalues::textForm(*error).trimmed();
        // Whatever parses is shallow enough to be written out again.
        (void)jsonvalues::textForm(reply);
    } catch (const FormatError &) {
    }
    return 0;
}
