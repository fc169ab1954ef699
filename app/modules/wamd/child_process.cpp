// app/modules/wamd/child_process.cpp: spawning, feeding and reaping a child (the bridge, a trial run).
#include "modules/wamd/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

// Starts a command with its three standard streams connected to this process, feeds its stdin and
// reaps it at the end. Spawn sets up the descriptors and returns an object owning the pid and our
// three ends. The owner writes through WriteAll and reads the two output descriptors itself, then
// calls CloseStdin before Terminate, so that the child sees end of input and can exit within the
// grace period. Running and Terminate share reaped_: once it is set, the pid is not waited for
// again.
extern char** environ;

namespace zelvora::wamd {
namespace {

std::string ErrnoText(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Resetting the descriptor to -1 makes a second close harmless; otherwise it could hit an
// unrelated file that got the same number.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What any program needs to start and find its tools, locale and time zone; none of it is a secret.
constexpr std::string_view kStartVariables[] = {"PATH", "HOME",   "LANG",          "LANGUAGE",
                                                "TZ",   "TMPDIR", "SSL_CERT_FILE", "SSL_CERT_DIR"};
// The locale's parts, and the sanitizers' options of a test build (their reports need them).
constexpr std::string_view kStartPrefixes[] = {"LC_", "ASAN_", "LSAN_", "UBSAN_", "TSAN_"};

bool Kept(std::string_view name, const SpawnOptions& options) {
  if (options.inherit == Inherit::kEverything) return true;
  auto starts = [&](std::string_view prefix) { return name.starts_with(prefix); };
  return std::find(std::begin(kStartVariables), std::end(kStartVariables), name) !=
             std::end(kStartVariables) ||
         std::any_of(std::begin(kStartPrefixes), std::end(kStartPrefixes), starts) ||
         std::any_of(options.kept_prefixes.begin(), options.kept_prefixes.end(), starts);
}

// The pointers refer into `texts`, which must stay alive and unchanged until the spawn call is
// over. The closing null marks the end of the array.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const SpawnOptions& options) {
  std::vector<std::string> env;
  const auto& extra = options.extra_env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& e : extra) replaced = replaced || e.substr(0, e.find('=')) == name;
    if (!replaced && Kept(name, options)) env.emplace_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

helper::Result<std::unique_ptr<ChildProcess>> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                                  const std::vector<std::string>& extra_env) {
  return Spawn(argv, SpawnOptions{.extra_env = extra_env});
}

helper::Result<std::unique_ptr<ChildProcess>> ChildProcess::Spawn(const std::vector<std::string>& argv,
                                                                  const SpawnOptions& options) {
  if (argv.empty() || argv.front().empty()) return helper::MakeError("bad_request", "empty bridge command");
  int in_pair[2];   // [0] ours, [1] the child's stdin
  int out_pipe[2];  // [0] ours, [1] the child's stdout
  int err_pipe[2];  // [0] ours, [1] the child's stderr
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    return helper::MakeError("internal", ErrnoText("socketpair"));
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    const auto error = ErrnoText("pipe");
    ::close(in_pair[0]), ::close(in_pair[1]);
    return helper::MakeError("internal", error);
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const auto error = ErrnoText("pipe");
    ::close(in_pair[0]), ::close(in_pair[1]), ::close(out_pipe[0]), ::close(out_pipe[1]);
    return helper::MakeError("internal", error);
  }
  // Only the child's ends reach the child: dup2 clears close-on-exec on the targets 0, 1 and 2.
  ::shutdown(in_pair[0], SHUT_RD);
  ::shutdown(in_pair[1], SHUT_WR);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // Nothing else of ours reaches the child: not the HTTP listener, client connections or database files,
  // whether or not whoever opened them asked for close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  auto args = argv;
  auto env = ChildEnvironment(options);
  auto c_args = CStrings(args);
  auto c_env = CStrings(env);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pair[1]), ::close(out_pipe[1]), ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(in_pair[0]), ::close(out_pipe[0]), ::close(err_pipe[0]);
    return helper::MakeError("internal", "cannot start " + argv.front() + ": " + std::strerror(rc));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, in_pair[0], out_pipe[0], err_pipe[0]));
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  Terminate(std::chrono::milliseconds(2000));
  CloseFd(stdout_fd_);
  CloseFd(stderr_fd_);
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ChildProcess::WriteAll(std::string_view data) {
  return stdin_fd_ >= 0 && SendAll(stdin_fd_, data);
}

void ChildProcess::CloseStdin() {
  CloseFd(stdin_fd_);
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is no such child left to wait for; it counts as ended, with status 0.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    reaped_ = true;
    wait_status_ = status;
    // A wrapper may have left children in the group behind it; they go with it.
    ::kill(-pid_, SIGKILL);
    return false;
  }
  return true;
}

int ChildProcess::Terminate(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The grace period sends no signal; it checks every 10 ms whether the child has exited by
  // itself. A child already reaped skips the wait and the kill, so calling this again returns the
  // stored status at once.
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    // After SIGKILL this wait blocks until the child is collected, leaving no zombie; an
    // interrupted wait is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    wait_status_ = status;
  }
  return wait_status_;
}

}  // namespace zelvora::wamd
