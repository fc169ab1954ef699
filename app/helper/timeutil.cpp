// app/helper/timeutil.cpp: zone lookup with a local fallback.
#include "helper/timeutil.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace zelvora::helper {
namespace {

// Keeps one process-wide zone name and converts instants to local time with it. WaktuSekarang and
// FormatLocalTime copy the name under the lock, put the default in place of an empty one, and call
// ResolveZone after the lock is released. ApplyTimezone also changes the C library's zone, which
// SetTimezoneString leaves alone.
std::mutex timezone_mutex;  // guards timezone_name
std::string timezone_name;

// The zone to show times in: the named one, else the process's local zone, else UTC.
const date::time_zone* ResolveZone(std::string name) {
  if (name.empty()) name = kDefaultTimezone;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
  }
  return date::locate_zone("UTC");
}

}  // namespace

std::string TimezoneString() {
  std::lock_guard lock(timezone_mutex);
  return timezone_name;
}

void SetTimezoneString(std::string_view name) {
  std::lock_guard lock(timezone_mutex);
  timezone_name = name;
}

void ApplyTimezone(std::string_view name) {
  SetTimezoneString(name);
  // setenv needs a terminated string, which a view does not promise. For an empty name TZ gets the
  // default while the stored name stays empty.
  const std::string value(name.empty() ? kDefaultTimezone : name);
  ::setenv("TZ", value.c_str(), 1);
  ::tzset();
}

bool IsListedTimezone(std::string_view name) {
  const auto& zones = GetTimezones();
  return std::find(zones.begin(), zones.end(), name) != zones.end();
}

LocalTime WaktuSekarang() {
  return LocalTime(ResolveZone(TimezoneString()), std::chrono::system_clock::now());
}

UtcSpan LocalDayAsUtc(std::chrono::sys_seconds at) {
  const auto* zone = ResolveZone(TimezoneString());
  const auto day = date::floor<date::days>(zone->to_local(at));
  // A zone may skip its midnight (a daylight-saving jump): the day then opens at the jump's instant.
  const auto open = [zone](date::local_days local) {
    return date::floor<std::chrono::seconds>(zone->to_sys(local, date::choose::earliest));
  };
  return {open(day), open(day + date::days{1})};
}

std::int64_t UnixTimestamp() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  return duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string UnixTimestampString() {
  return std::to_string(UnixTimestamp());
}

std::string FormatLocalTime(std::int64_t unix_seconds) {
  const date::zoned_seconds local(ResolveZone(TimezoneString()),
                                  date::sys_seconds{std::chrono::seconds{unix_seconds}});
  return date::format("%Y-%m-%d %H:%M:%S", local);
}

}  // namespace zelvora::helper
