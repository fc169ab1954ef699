// tests/support/run_program.hpp: runs a program to completion and captures what it printed.
// Used by the tests that drive the real `zelvora` binary through its one-shot flags.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zelvora::testsupport {

struct ProgramRun {
  int exit_status = -1;  // the exit status, or 128 + signal when a signal ended it
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProgramOptions {
  std::filesystem::path working_dir;             // empty: the test's own
  std::map<std::string, std::string> extra_env;  // added to (or replacing in) the test's environment
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // then the program is killed
};

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// A loopback port that was free a moment ago, for a program that binds it itself.
int FreeLoopbackPort();

// The built program files.
std::filesystem::path ZelvoraBinary();
std::filesystem::path EmulatorBinary();

}  // namespace zelvora::testsupport
