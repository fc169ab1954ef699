// app/helper/timeutil.hpp: the program's "now" in the configured time zone, and Unix seconds.
// The zone name (TimezoneString) is set at start-up from the setting app.timezone and may be changed by
// the settings API later; it is kept under a lock so that change is safe. Empty means "Asia/Jakarta".
// An unknown name is never an error: the process's local zone is used (UTC when even that is unknown).
// Thread: any.
#pragma once

#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::helper {

inline constexpr std::string_view kDefaultTimezone = "Asia/Jakarta";

using LocalTime = date::zoned_time<std::chrono::system_clock::duration>;

// The process-wide zone name ("" until set).
std::string TimezoneString();
void SetTimezoneString(std::string_view name);

// Start-up: sets TimezoneString and exports it as TZ (then tzset), so the C library's local time, the
// console's log stamps included, agree with it. Call before any other thread starts.
void ApplyTimezone(std::string_view name);

// The 425 accepted zone names (zone.tab of tzdata 2022a, then "UTC").
const std::vector<std::string>& GetTimezones();
bool IsListedTimezone(std::string_view name);

// The current time in TimezoneString's zone (see above for unknown names).
LocalTime WaktuSekarang();

// Whole seconds since 1970-01-01 UTC, and the same number in decimal.
std::int64_t UnixTimestamp();
std::string UnixTimestampString();

// The calendar day of TimezoneString's zone that holds `at`, as the UTC instants of its first second and of
// the next day's: what "today" means to the operator, for filtering times that are stored in UTC.
struct UtcSpan {
  std::chrono::sys_seconds begin;
  std::chrono::sys_seconds end;  // exclusive
};
UtcSpan LocalDayAsUtc(std::chrono::sys_seconds at);

// Unix seconds as "YYYY-MM-DD hh:mm:ss" in TimezoneString's zone: the human form of replies and settings.
std::string FormatLocalTime(std::int64_t unix_seconds);

}  // namespace zelvora::helper
