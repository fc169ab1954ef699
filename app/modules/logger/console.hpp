// app/modules/logger/console.hpp: the two console streams.
// Print lines go to standard output, operands joined by one blank. Log lines go to standard error with the
// local date and time ("2024/05/01 13:04:05 "). One process-wide mutex makes every line whole: lines from
// different threads never interleave. Verbose lines are gated here, in one place.
// Thread: any.
#pragma once

#include <fmt/format.h>

#include <iterator>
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

// Switched on once at start by the `verbose` flag.
void SetVerbose(bool on);
bool IsVerbose();

namespace detail {
// Operands are appended to the line being built: a request logs about ten lines, and a string per operand
// and per step was most of a line's cost.
template <typename T>
void AppendOperand(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
    if (value) out += value;  // a null text logs as nothing
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out += std::string_view(value);
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}
// The operands joined by one blank, after what `out` holds; an empty start takes no blank after it.
template <typename... Args>
void AppendJoined(std::string& out, const Args&... args) {
  const std::size_t start = out.size();
  ((out.size() == start ? AppendOperand(out, args) : (out += ' ', AppendOperand(out, args))), ...);
}
template <typename... Args>
std::string Join(const Args&... args) {
  std::string out;
  AppendJoined(out, args...);
  return out;
}

// The local date and time ("2024/05/01 13:04:05") and a blank, with room for a typical line after it.
std::string LogLineStart();
// Writes a finished log line (LogLineStart followed by the text) to stderr: WriteStderr without its copy.
void WriteLogLine(std::string line);
}  // namespace detail

// Print("Config file   :", path) -> "Config file   : /opt/zelvora/config.yaml" on stdout.
template <typename... Args>
void Print(const Args&... args) {
  WriteStdout(detail::Join(args...));
}

// Log("Time zone:", name) -> "2024/05/01 13:04:05 Time zone: Asia/Jakarta" on stderr.
template <typename... Args>
void Log(const Args&... args) {
  std::string line = detail::LogLineStart();
  detail::AppendJoined(line, args...);
  detail::WriteLogLine(std::move(line));
}

// Logf("Device registered: {}", id): a filled format instead of joined operands.
template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  std::string line = detail::LogLineStart();
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  detail::WriteLogLine(std::move(line));
}

// Verbose(...): a log line written only when the `verbose` flag is set.
template <typename... Args>
void Verbose(const Args&... args) {
  if (IsVerbose()) Log(args...);
}

}  // namespace zelvora::logger
