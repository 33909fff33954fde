/*
 * Reads the reply to starting a phone verification, treating every key as optional: an absent key
 * leaves false, empty text or zero seconds. Only verificationRequired is type-checked here; the
 * other values go through the jsonvalues helpers.
 */
#include "models/phone_verification_challenge.h"

#include "common/errors.h"

using jsonvalues::Json;

PhoneVerificationChallenge PhoneVerificationChallenge::fromJson(const Json &reply) {
    PhoneVerificationChallenge challenge;
    if (const Json *required = jsonvalues::find(reply, "verificationRequired")) {
        if (!required->is_boolean())
            throw FormatError(QStringLiteral("\"verificationRequired\" is not a boolean"));
        challenge.verificationRequired = required->get<bool>();
    }
    if (const Json *id = jsonvalues::find(reply, "challengeId"))
        challenge.challengeId = jsonvalues::textForm(*id);
    if (const Json *masked = jsonvalues::find(reply, "maskedPhone"))
        challenge.maskedPhone = jsonvalues::textForm(*masked);
    if (const Json *resend = jsonvalues::find(reply, "resendAfter"))
        challenge.resendAfter = std::chrono::seconds(jsonvalues::truncatedInteger(*resend, "resendAfter"));
    return challenge;
}
