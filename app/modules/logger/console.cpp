// app/modules/logger/console.cpp: the console writer behind Print and Log.
// When a stream is not a terminal (journald, a file, a pipe) every line is written as PlainLine gives it.
#include "modules/logger/console.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "modules/logger/plain_line.hpp"

namespace zelvora::logger {
namespace {
std::atomic<bool> verbose{false};

// Lines bound for one stream. Whoever finds no write in progress writes everything pending, looping until
// nothing is left; a line arriving meanwhile joins the next write instead of waiting for its own. Under
// load many request threads' lines go out in one system call, in the order they were logged; an idle
// caller writes its own line before returning, as before.
struct Combiner {
  std::mutex mutex;  // guards: pending, writing
  std::string pending;
  bool writing = false;
};
Combiner& CombinerFor(std::FILE* stream) {
  static Combiner out;
  static Combiner err;
  return stream == stdout ? out : err;
}

// Whether each stream is a terminal, asked once: the answer does not change while the process runs.
bool IsTerminal(std::FILE* stream) {
  static const bool out = isatty(STDOUT_FILENO) == 1;
  static const bool err = isatty(STDERR_FILENO) == 1;
  return stream == stdout ? out : err;
}

// Background writing (serving processes): lines are appended to a buffer and one thread writes them,
// sleeping a millisecond after each write so that everything logged meanwhile goes out in one system call
// per stream. A logging thread never waits for the console. Never destroyed: threads may log until the
// process ends; Flush (also at exit) writes what is left.
struct Background {
  std::mutex mutex;  // guards: out, err, idle
  std::condition_variable wake;
  std::string out;
  std::string err;
  bool idle = false;       // the writer waits for lines (a new line must wake it)
  std::mutex write_mutex;  // held while writing: a Flush comes after the write in progress
  // The texts being written (guarded by write_mutex), swapped with out/err so that both pairs keep their
  // room and a busy process appends lines without growing a fresh buffer every millisecond.
  std::string writing_out;
  std::string writing_err;
};
std::atomic<Background*> g_background{nullptr};

void WriteAll(std::FILE* stream, const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Empties a written buffer; one grown by a burst gives its memory back.
void Recycle(std::string& written) {
  constexpr std::size_t kKeptRoom = 64 * 1024;
  if (written.capacity() > kKeptRoom) {
    std::string().swap(written);
  } else {
    written.clear();
  }
}

// Takes what is pending and writes it; the caller holds neither lock.
void WritePending(Background& background) {
  std::lock_guard writing(background.write_mutex);
  {
    std::lock_guard lock(background.mutex);
    background.writing_out.swap(background.out);
    background.writing_err.swap(background.err);
  }
  WriteAll(stdout, background.writing_out);
  WriteAll(stderr, background.writing_err);
  Recycle(background.writing_out);
  Recycle(background.writing_err);
}

void RunBackground(Background& background) {
  for (;;) {
    {
      std::unique_lock lock(background.mutex);
      background.idle = true;
      background.wake.wait(lock, [&] { return !background.out.empty() || !background.err.empty(); });
      background.idle = false;
    }
    WritePending(background);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Drops what PlainLine drops, in place.
void MakePlain(std::string& line) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      // CSI "ESC [ parameters final-byte" (colours, cursor moves): skipped whole. A lone ESC goes too.
      if (i + 1 < line.size() && line[i + 1] == '[') {
        i += 2;
        while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e)) ++i;
      }
      continue;
    }
    if (c == '\t' || c >= 0x20)
      line[kept++] = static_cast<char>(c);
    else if (c == '\n')
      line[kept++] = ' ';  // one record per line in the journal
  }
  line.resize(kept);
}

void WriteLine(std::FILE* stream, std::string line) {
  if (!IsTerminal(stream)) MakePlain(line);
  // The line feed joins the text before the write: stderr is unbuffered, so each call is a system call.
  line += '\n';
  if (Background* background = g_background.load(std::memory_order_acquire)) {
    bool wake = false;
    {
      std::lock_guard lock(background->mutex);
      (stream == stdout ? background->out : background->err) += line;
      wake = std::exchange(background->idle, false);
    }
    if (wake) background->wake.notify_one();
    return;
  }
  Combiner& combiner = CombinerFor(stream);
  std::unique_lock lock(combiner.mutex);
  combiner.pending += line;
  if (combiner.writing) return;  // the thread writing now takes this line with its next write
  combiner.writing = true;
  std::string batch;
  while (!combiner.pending.empty()) {
    batch.clear();
    batch.swap(combiner.pending);
    lock.unlock();
    WriteAll(stream, batch);
    lock.lock();
  }
  combiner.writing = false;
}

// Log lines carry caller text: its carriage returns and line feeds become blanks, so one event stays
// one line and a caller cannot forge further log lines.
void MakeOneLine(std::string& text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
}

// "2024/05/01 13:04:05": the local date and time prefix of log lines.
std::string_view TimestampText() {
  // Formatted once per second and thread: the local-time conversion takes the C library's lock.
  thread_local std::time_t formatted_second = -1;
  thread_local char text[32];
  thread_local std::size_t length = 0;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != formatted_second) {
    std::tm local{};
    localtime_r(&now, &local);  // follows TZ, which start-up sets from the time-zone setting
    length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    formatted_second = now;
  }
  return {text, length};
}
}  // namespace

std::string PlainLine(std::string_view line) {
  std::string out(line);
  MakePlain(out);
  return out;
}

void WriteStdout(std::string_view line) {
  WriteLine(stdout, std::string(line));
}
void WriteStderr(std::string_view line) {
  detail::WriteLogLine(std::string(line));
}

namespace detail {
std::string LogLineStart() {
  constexpr std::size_t kTypicalLine = 120;
  std::string line;
  line.reserve(kTypicalLine);
  line += TimestampText();
  line += ' ';
  return line;
}

void WriteLogLine(std::string line) {
  MakeOneLine(line);
  WriteLine(stderr, std::move(line));
}
}  // namespace detail

void WriteInBackground() {
  if (g_background.load()) return;
  auto* background = new Background();  // NOLINT: lives as long as the process
  std::thread([background] { RunBackground(*background); }).detach();
  g_background.store(background, std::memory_order_release);
  std::atexit(Flush);
}

void Flush() {
  if (Background* background = g_background.load(std::memory_order_acquire)) WritePending(*background);
}

void SetVerbose(bool on) {
  verbose.store(on);
}
bool IsVerbose() {
  return verbose.load();
}

}  // namespace zelvora::logger
