// FILETIME values, the store's clock: 100-nanosecond ticks since
// 1601-01-01 UTC, as the platform counts them. The one place that knows
// how that calendar sits against the Unix one.
#pragma once

#include <chrono>
#include <cstdint>

namespace messaging {

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;
inline constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
static_assert(kFileTimeUnixEpoch % kFileTimeTicksPerSecond == 0, "the epoch is a whole second");

inline std::int64_t NowAsFileTime()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kFileTimeUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

// Whole seconds since the Unix epoch, rounded down; defined for every
// stored value, however far out of range.
inline constexpr std::int64_t UnixSecondsOfFileTime(std::int64_t fileTime)
{
    std::int64_t seconds = fileTime / kFileTimeTicksPerSecond;
    if (fileTime % kFileTimeTicksPerSecond < 0)
        --seconds;
    return seconds - kFileTimeUnixEpoch / kFileTimeTicksPerSecond;
}

}  // namespace messaging
