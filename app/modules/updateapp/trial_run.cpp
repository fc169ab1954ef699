// app/modules/updateapp/trial_run.cpp: a downloaded program is started once before it replaces ours.
// A release built against a library this machine lacks (a newer allocator, a newer libc) is refused here
// rather than installed, which would leave the service unable to start at all.
// The trial runs `<program> --config <own file> --version` in a throw-away folder beside the program (the
// same file system and mount options as the installed file will have), with a configuration of its own
// (an SQLite file in that folder) and a minimal environment, so it never opens this installation's
// configuration or database, not even through the environment's configuration overrides.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "helper/files.hpp"
#include "modules/logger/console.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "modules/wamd/child_process.hpp"

namespace zelvora::updateapp {
namespace {

namespace fs = std::filesystem;

// A `--version` run opens an empty SQLite file, brings its schema up and prints one line: seconds at most,
// even on a slow disk. A program still running after this is no program that starts.
constexpr std::chrono::seconds kTrialTime{60};
constexpr std::size_t kMaxLoggedOutput = 300;

// The first line the program wrote (its banner, or the loader's complaint), bounded for the log.
std::string FirstLine(int fd) {
  char buffer[kMaxLoggedOutput];
  const auto got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return "";
  std::string text(buffer, static_cast<std::size_t>(got));
  return text.substr(0, text.find('\n'));
}

// Removes the trial folder whatever happens to the run.
struct TrialFolder {
  fs::path path;
  ~TrialFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

helper::Status TryStart(std::string_view program, const std::string& runtime_path) {
  std::string pattern = (fs::path(runtime_path).parent_path() / ".zelvora-trial-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return helper::MakeError("io", "cannot make a folder for the trial run beside " + runtime_path);
  const TrialFolder folder{pattern};
  const auto trial = folder.path / "zelvora";
  if (auto written = helper::WriteFileReplacing(trial.string(), program); !written) return written;
  std::error_code ec;
  fs::permissions(trial, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return helper::MakeError("io", "cannot make the trial program executable: " + ec.message());
  const auto config = folder.path / "trial-run.yaml";
  const std::string yaml = "database:\n  connection: sqlite\n  file_path: \"" +
                           (folder.path / "trial.db").string() + "\"\n  prefix: \"\"\n";
  if (auto written = helper::WriteFileReplacing(config.string(), yaml); !written) return written;

  auto child = wamd::ChildProcess::Spawn(
      {trial.string(), "--config", config.string(), "--version"},
      wamd::SpawnOptions{.inherit = wamd::Inherit::kMinimal, .working_dir = folder.path.string()});
  if (!child) return helper::MakeError("does_not_start", child.error().text);
  (*child)->CloseStdin();
  const int status = (*child)->Terminate(kTrialTime);
  const std::string said = FirstLine((*child)->stdout_fd());
  const std::string complained = FirstLine((*child)->stderr_fd());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    logger::Log("New program starts:", said);
    return {};
  }
  const std::string how = WIFEXITED(status)     ? "ended with status " + std::to_string(WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                : "did not end";
  return helper::MakeError("does_not_start",
                           "the new program " + how + (complained.empty() ? "" : ": " + complained));
}

}  // namespace zelvora::updateapp
