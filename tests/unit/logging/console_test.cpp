// Background console writing: a lone line reaches the stream without anything else happening, and every
// line logged before the process exits is written, each thread's lines in their order. Run in a child
// process: background writing cannot be switched off again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "modules/logger/console.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing {
namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 250;

// The child: stderr goes to `path`; exit code 3 when the lone line never arrives.
[[noreturn]] void LogInBackgroundThenExit(const std::string& path) {
  if (!std::freopen(path.c_str(), "w", stderr)) std::exit(2);
  logger::WriteInBackground();
  logger::Log("lone line");
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = testsupport::ReadFileText(path).find("lone line\n") != std::string::npos;
  }
  if (!seen) std::exit(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesPerThread; ++i) logger::Log("thread", t, "line", i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::exit(0);  // no Flush: exit itself must write what is pending
}

TEST(ConsoleInBackground, ALoneLineArrivesAndEveryLineBeforeExitIsWrittenInOrder) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child is a fork: it writes where this test reads
  TempDir dir;
  const std::string path = dir.File("stderr.txt");
  EXPECT_EXIT(LogInBackgroundThenExit(path), ::testing::ExitedWithCode(0), "");
  const std::string text = testsupport::ReadFileText(path);
  std::vector<int> next(kThreads, 0);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "a line without its line feed";
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    int thread = -1;
    int number = -1;
    if (const auto at = line.find(" thread "); at != std::string::npos) {
      ASSERT_EQ(std::sscanf(line.c_str() + at, " thread %d line %d", &thread, &number), 2) << line;
      ASSERT_GE(thread, 0);
      ASSERT_LT(thread, kThreads);
      EXPECT_EQ(number, next[thread]) << "out of order: " << line;
      next[thread] = number + 1;
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread) << "lines lost of thread " << t;
}

TEST(LogOperands, JoinedByOneBlankAsEachPrintsItself) {
  const char* missing = nullptr;
  EXPECT_EQ(logger::detail::Join("Tag", std::string("ab12"), 3, true, 2.5), "Tag ab12 3 true 2.5");
  EXPECT_EQ(logger::detail::Join("", "after an empty start"), "after an empty start");
  EXPECT_EQ(logger::detail::Join("a", "", "b"), "a  b");
  EXPECT_EQ(logger::detail::Join("null text:", missing), "null text: ");
  EXPECT_EQ(logger::detail::Join(std::string_view("view"), 'c', -7L), "view c -7");
}

TEST(LogLine, TimestampThenTheTextOnOneLine) {
  ::testing::internal::CaptureStderr();
  logger::Log("Request body:", "{\"a\":\"line\nfeed\r\"}");
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(line.substr(0, 20),
              ::testing::MatchesRegex(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"));
  EXPECT_EQ(line.substr(std::min<std::size_t>(line.size(), 20)), "Request body: {\"a\":\"line feed \"}\n");
}

}  // namespace
}  // namespace zelvora::testing
