#pragma once
#include <cstdint>
#include <string>

namespace tk::base {

// Whole seconds since the Unix epoch from the real-time clock; a clock set before the epoch gives 0.
std::uint64_t now_secs();

// The current time in UTC as RFC 3339 with whole seconds and "Z", e.g. 2026-01-31T09:05:07Z.
std::string format_utc_timestamp();
std::string format_utc_timestamp(std::int64_t unix_secs);

}  // namespace tk::base
