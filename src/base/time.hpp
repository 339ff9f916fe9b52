#pragma once
#include <cstdint>
#include <string>

namespace tk::base {

// Whole seconds since the Unix epoch from the real-time clock; a clock set before the epoch gives 0.
std::uint64_t now_secs();

// Holds now_secs() at a fixed value for as long as it lives, so that tests of expiry rules do not race the
// real clock. Only one may live at a time.
class PinnedNow {
public:
    explicit PinnedNow(std::uint64_t secs);
    ~PinnedNow();
    PinnedNow(const PinnedNow&) = delete;
    PinnedNow& operator=(const PinnedNow&) = delete;
    void set(std::uint64_t secs);
    void advance(std::uint64_t secs);
};

// The current time in UTC as RFC 3339 with whole seconds and "Z", e.g. 2026-01-31T09:05:07Z.
std::string format_utc_timestamp();
std::string format_utc_timestamp(std::int64_t unix_secs);

}  // namespace tk::base
