// app/modules/wamd/child_process.hpp: a started child process with its three standard streams.
// RAII: the destructor closes the child's stdin (the bridge's "exit cleanly" signal), gives it a short grace
// period, then kills its whole process group and reaps it, so no bridge outlives its engine pass and no
// zombie is left. The child runs in a process group of its own so that a wrapper (a shell script, npx)
// dies together with what it started.
// stdin is one end of a socket pair rather than a pipe: writes use MSG_NOSIGNAL, so a dead child gives an
// EPIPE error instead of a SIGPIPE that would end the whole program.
// Thread: one owner; WriteAll may run beside readers of the stdout/stderr descriptors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/result.hpp"

namespace zelvora::wamd {

// What a child inherits of our environment: all of it, or only what a program needs to start (PATH, HOME,
// the locale, TZ, TMPDIR, the sanitizers' options) plus the variables of the named prefixes. Minimal keeps
// the configuration's overrides (DATABASE_PASSWORD…) and any other secret of ours out of the child.
enum class Inherit { kEverything, kMinimal };

struct SpawnOptions {
  std::vector<std::string> extra_env{};  // "NAME=value", replacing inherited ones of the same name
  Inherit inherit = Inherit::kEverything;
  std::vector<std::string> kept_prefixes{};  // with kMinimal: inherited names starting so are kept too
  std::string working_dir{};                 // empty: ours
};

// The environment a child started with `options` gets, "NAME=value" each.
std::vector<std::string> ChildEnvironment(const SpawnOptions& options);

// Writes the whole buffer to the stream socket `fd` (MSG_NOSIGNAL: a vanished peer is an error, not a
// SIGPIPE). False once the peer is gone.
bool SendAll(int fd, std::string_view data);

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no slash) with the current environment plus `extra_env`
  // (entries "NAME=value" replace inherited ones of the same name). No shell is involved.
  static helper::Result<std::unique_ptr<ChildProcess>> Spawn(const std::vector<std::string>& argv,
                                                             const std::vector<std::string>& extra_env);
  // The same with the environment and working folder of `options`.
  static helper::Result<std::unique_ptr<ChildProcess>> Spawn(const std::vector<std::string>& argv,
                                                             const SpawnOptions& options);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }

  // Writes the whole buffer to the child's stdin. False once the child closed it or died.
  bool WriteAll(std::string_view data);

  // Closes the child's stdin: a well-behaved bridge exits with status 0.
  void CloseStdin();

  // Waits up to `grace` for the child to exit, then kills its process group and reaps it. Returns the
  // wait status as waitpid reports it. Safe to call more than once.
  int Terminate(std::chrono::milliseconds grace);

  // True while the child has not been reaped and has not exited (non-blocking check).
  bool Running();

 private:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd)
      : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}

  pid_t pid_;
  int stdin_fd_;
  int stdout_fd_;
  int stderr_fd_;
  bool reaped_ = false;
  int wait_status_ = 0;
};

}  // namespace zelvora::wamd
