// app/modules/logger/console.cpp: the console writer behind Print and Log.
#include "modules/logger/console.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zelvora::logger {
namespace {
// guards: writes to stdout and stderr, so that a line is written whole.
std::mutex console_mutex;
std::atomic<bool> verbose{false};

void WriteLine(std::FILE* stream, std::string_view line) {
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// Log lines carry caller text: its carriage returns and line feeds become blanks, so one event stays
// one line and a caller cannot forge further log lines.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}
}  // namespace

void WriteStdout(std::string_view line) {
  WriteLine(stdout, line);
}
void WriteStderr(std::string_view line) {
  WriteLine(stderr, OneLine(line));
}

std::string LogTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);  // follows TZ, which start-up sets from the time-zone setting
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

void SetVerbose(bool on) {
  verbose.store(on);
}
bool IsVerbose() {
  return verbose.load();
}

}  // namespace zelvora::logger
