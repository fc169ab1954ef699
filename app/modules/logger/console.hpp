// app/modules/logger/console.hpp: the two console streams.
// Print lines go to standard output, operands joined by one blank. Log lines go to standard error with the
// local date and time ("2024/05/01 13:04:05 "). One process-wide mutex makes every line whole: lines from
// different threads never interleave. Verbose lines are gated here, in one place.
// Thread: any.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

namespace zelvora::logger {

// Writes one whole line (a line feed is appended) to stdout or stderr under the console lock.
void WriteStdout(std::string_view line);
void WriteStderr(std::string_view line);

// From now on lines are written by a background thread, many in one system call, shortly after they are
// logged (serving processes; short commands write each line at once). Flush writes what is pending; it
// runs at exit too, so only a crash can drop the last millisecond of lines.
void WriteInBackground();
void Flush();

// "2024/05/01 13:04:05": the local date and time prefix of log lines.
std::string LogTimestamp();

// Switched on once at start by the `verbose` flag.
void SetVerbose(bool on);
bool IsVerbose();

namespace detail {
template <typename T>
std::string Operand(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else {
    return fmt::format("{}", value);
  }
}
template <typename... Args>
std::string Join(const Args&... args) {
  std::string out;
  ((out.empty() ? out += Operand(args) : (out += ' ', out += Operand(args))), ...);
  return out;
}
}  // namespace detail

// Print("Config file   :", path) -> "Config file   : /opt/zelvora/config.yaml" on stdout.
template <typename... Args>
void Print(const Args&... args) {
  WriteStdout(detail::Join(args...));
}

// Log("Time zone:", name) -> "2024/05/01 13:04:05 Time zone: Asia/Jakarta" on stderr.
template <typename... Args>
void Log(const Args&... args) {
  WriteStderr(LogTimestamp() + " " + detail::Join(args...));
}

// Logf("Device registered: {}", id): a filled format instead of joined operands.
template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  WriteStderr(LogTimestamp() + " " + fmt::format(format, std::forward<Args>(args)...));
}

// Verbose(...): a log line written only when the `verbose` flag is set.
template <typename... Args>
void Verbose(const Args&... args) {
  if (IsVerbose()) Log(args...);
}

}  // namespace zelvora::logger
