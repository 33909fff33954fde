#pragma once

#include "common/iso_datetime.h"

#include <chrono>
#include <string>
#include <vector>

struct DemoFeedOptions {
    int count = 3000;
    // Publication times fall between now - maxAge and now.
    Instant now = currentInstant();
    std::chrono::seconds maxAge = std::chrono::hours(6);
    unsigned seed = 1;
    // Share of offers placed by their own name, country and coordinates instead of a directory key.
    double ownPlaceShare = 0.25;
    // Share of offers the client must not keep (no contact and a non-Telegram link, coordinates out
    // of range, a missing key, ...).
    double unusableShare = 0.0;
};

// The text of each offer, a JSON object as the service publishes it.
std::vector<std::string> generateDemoOffers(const DemoFeedOptions &options);
