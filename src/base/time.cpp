/*
 * Tells the time in whole seconds and formats it as UTC text. One atomic value shared by the
 * process can replace the clock: PinnedNow writes it, now_secs looks at it first, and the
 * formatter without an argument follows through now_secs.
 */
#include "base/time.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tk::base {

namespace {
// -1: the real clock.
std::atomic<std::int64_t> g_pinned{-1};
}  // namespace

PinnedNow::PinnedNow(std::uint64_t secs) { set(secs); }
// Goes back to the real clock, not to an earlier pin, so two overlapping objects would disturb
// each other.
PinnedNow::~PinnedNow() { g_pinned.store(-1); }
void PinnedNow::set(std::uint64_t secs) { g_pinned.store(static_cast<std::int64_t>(secs)); }
void PinnedNow::advance(std::uint64_t secs) { g_pinned.fetch_add(static_cast<std::int64_t>(secs)); }

std::uint64_t now_secs() {
    // Zero counts as a pinned time.
    if (auto pinned = g_pinned.load(); pinned >= 0) return static_cast<std::uint64_t>(pinned);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string format_utc_timestamp(std::int64_t unix_secs) {
    std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string format_utc_timestamp() { return format_utc_timestamp(static_cast<std::int64_t>(now_secs())); }

}  // namespace tk::base
