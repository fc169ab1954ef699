// tests/unit/logging/plain_line_test.cpp: console lines written for journald (stream not a terminal)
// carry no terminal control.
#include <gtest/gtest.h>

#include "modules/logger/plain_line.hpp"

namespace zelvora::logger {
namespace {

// Feeds raw console lines to PlainLine and compares the text left once terminal control is
// removed.
struct PlainCase {
  std::string raw;
  std::string plain;
};
class PlainLines : public ::testing::TestWithParam<PlainCase> {};
TEST_P(PlainLines, DropTerminalControlAndKeepTheText) {
  EXPECT_EQ(PlainLine(GetParam().raw), GetParam().plain);
}
// A complete escape sequence vanishes whole, and an unterminated one is dropped up to the end of
// the line. A lone escape loses just itself, so the blanks on both sides remain as two. A line
// feed becomes a blank, which keeps one message on one line, while tabs and UTF-8 bytes stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainLines,
    ::testing::Values(PlainCase{"2024/05/01 13:04:05 Time zone: Asia/Jakarta",
                                "2024/05/01 13:04:05 Time zone: Asia/Jakarta"},
                      PlainCase{"\rSyncronizing to whatsapp server 3", "Syncronizing to whatsapp server 3"},
                      PlainCase{"\x1b[31merror\x1b[0m text", "error text"},
                      PlainCase{"\x1b[2K\x1b[1Gprogress", "progress"}, PlainCase{"a\tb", "a\tb"},
                      PlainCase{"two\nlines", "two lines"},
                      PlainCase{"bell\x07 and lone \x1b escape", "bell and lone  escape"},
                      PlainCase{"unterminated \x1b[31", "unterminated "},
                      PlainCase{"Halo \xc3\xa9\xe2\x9c\x93", "Halo \xc3\xa9\xe2\x9c\x93"}));

}  // namespace
}  // namespace zelvora::logger
