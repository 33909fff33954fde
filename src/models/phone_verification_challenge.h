#pragma once

#include "common/json_values.h"

#include <QString>
#include <chrono>

// The reply to starting a phone verification.
struct PhoneVerificationChallenge {
    bool verificationRequired = false;
    QString challengeId;
    QString maskedPhone;
    std::chrono::seconds resendAfter{0};

    // Throws FormatError when "verificationRequired" is no boolean or "resendAfter" no number.
    static PhoneVerificationChallenge fromJson(const jsonvalues::Json &reply);
};
