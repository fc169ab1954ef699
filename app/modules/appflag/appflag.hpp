// app/modules/appflag/appflag.hpp: the command-line flags.
// Parsed once at start; afterwards the values are process-wide and read-only (Get() hands out a const view).
// Thread: Parse runs on the start thread before any other thread exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvora::appflag {

struct Flags {
  std::string config = "config.yaml";
  std::string mode = "default";
  bool verbose = false;
  bool version = false;
  bool reset = false;
  bool install = false;
  bool update = false;
  bool upgrade = false;
  bool ping = false;
  std::string set_option_key;
  std::string set_option_value;
  bool update_last_restart = false;  // accepted for old service files; no effect
  bool login_with_otp = false;
  std::string phone;
  std::int64_t delete_message = 0;
  bool reset_template = false;
};

// Parses argv. On --help prints the usage and exits 0; on an unknown flag or a bad value prints the
// parser's message and exits with the parser's status. Stores the result for Get().
const Flags& Parse(int argc, const char* const* argv);

// The parsed flags (defaults before Parse runs; tests may Set them).
const Flags& Get();
void Set(const Flags& flags);

// The generated usage text, as --help prints it.
std::string Usage();

}  // namespace zelvora::appflag
