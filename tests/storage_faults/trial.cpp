// tests/storage_faults/trial.cpp: see trial.hpp.
#include "storage_faults/trial.hpp"

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "helper/random.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/intake/delivery_queue.hpp"
#include "modules/orm/orm.hpp"
#include "modules/wamd/delivery.hpp"
#include "support/config_yaml.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::testing::faults {
namespace {

namespace fs = std::filesystem;

constexpr char kDatabase[] = "zelvora.db";
// A trial that has not ended by then is stuck (a hang is a failure too, not a wait without end).
constexpr std::chrono::seconds kTrialDeadline{60};
// Settings the workload writes: among them the allow list whose loss the program must never hide.
constexpr const char* kWrittenKeys[] = {"server.use_ip_whitelist", "server.ip_whitelist", "sender.pause"};
// A text long enough for overflow pages, so commits touch pages beyond the leaf of the row.
const std::string kLongContent(3000, 'x');

void LoadConfigFor(const fs::path& folder) {
  const std::string path = (folder / "config.yaml").string();
  testsupport::WriteFileText(
      path, testsupport::DottedKeysToYaml({{"app.timezone", "Asia/Jakarta"},
                                           {"database.connection", "sqlite"},
                                           {"database.file_path", (folder / kDatabase).string()},
                                           {"database.prefix", "zlv_"}}));
  appconfig::LoadForTest(path);
}

// ---- the child ----

// Lines down the pipe: what the program reported as done, as it happened.
class Journal {
 public:
  explicit Journal(int fd) : fd_(fd) {}
  template <typename... Parts>
  void Line(const Parts&... parts) {
    std::ostringstream out;
    ((out << parts << ' '), ...);
    std::string text = out.str();
    text.back() = '\n';
    for (std::size_t at = 0; at < text.size();) {  // one line is far below PIPE_BUF: written whole
      const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

struct ChildState {
  int step = 0;
  std::vector<std::uint64_t> unsent;  // committed deliveries not updated yet
};

bool IntakeCommit(Journal& journal, ChildState& state) {
  intake::WriteRequest request;
  // Mostly small requests; every fifth a burst larger than one write of the file system (128 KiB).
  const int rows = state.step % 5 == 4 ? 60 : 1 + state.step % 3;
  for (int i = 0; i < rows; ++i) {
    intake::NewDelivery delivery;
    delivery.sid = helper::UUIDv4();  // random keys: the index pages split and rebalance
    delivery.jid = "6281200" + std::to_string(state.step * 10 + i) + "@s.whatsapp.net";
    delivery.message_type = "text";
    delivery.content =
        state.step % 4 == 0 || rows > 3 ? kLongContent : "message " + std::to_string(state.step);
    request.deliveries.push_back({delivery, {{"context", "step " + std::to_string(state.step), "text"}}});
    request.registrations.push_back({delivery.jid, delivery.content.substr(0, 20)});
  }
  auto ids = intake::CommitRequest(request);
  if (!ids) return false;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    journal.Line('Q', (*ids)[i], request.deliveries[i].delivery.sid, request.deliveries[i].meta.size());
    state.unsent.push_back((*ids)[i]);
  }
  return true;
}

// The engine's writes around a send: the attempt claimed, then "sent" with the message id.
bool DeliveryUpdate(Journal& journal, ChildState& state) {
  if (state.unsent.empty()) return true;
  const std::uint64_t id = state.unsent.front();
  auto row = wamd::RereadPending(id);
  if (!row || !wamd::ClaimAttempt(*row)) return false;
  row->delivery_status = "sent";
  row->token = wamd::DeliveryMessageId(*row);
  if (!wamd::SaveDelivery(*row)) return false;
  journal.Line('S', id, row->token);
  state.unsent.erase(state.unsent.begin());
  return true;
}

void SettingsWrite(Journal& journal, const std::string& key, const std::string& value) {
  journal.Line('k', key, value);  // before: a crash in the write leaves either value
  appsetting::Set(key, value);
  journal.Line('K', key, value);
}

bool Checkpoint(int step) {
  orm::CheckpointWhenIdle();  // what the writer does in its pauses (only once the log is long)
  // TRUNCATE also empties the log file: the truncate path.
  return orm::Query(step % 2 == 0 ? "PRAGMA main.wal_checkpoint(PASSIVE)"
                                  : "PRAGMA main.wal_checkpoint(TRUNCATE)")
      .ok();
}

void RunWorkloadStep(Journal& journal, ChildState& state) {
  (void)IntakeCommit(journal, state);
  if (state.step % 2 == 1) (void)DeliveryUpdate(journal, state);
  if (state.step % 3 == 2) {
    const char* key = kWrittenKeys[(state.step / 3) % std::size(kWrittenKeys)];
    SettingsWrite(journal, key, "v" + std::to_string(state.step));
  }
  if (state.step % 4 == 3) (void)Checkpoint(state.step);
  ++state.step;
}

[[noreturn]] void RunChild(const fs::path& folder, const Workload& workload, const std::optional<Plan>& plan,
                           int fd) {
  Journal journal(fd);
  LoadConfigFor(folder);
  appsetting::ResetForTest();
  if (auto opened = orm::Open(); !opened) {
    journal.Line('R', "open");
    ::_exit(1);
  }
  // A small page cache spills a large transaction's pages into the log before its commit, as a larger
  // transaction does with the program's cache: the path where written frames are read back.
  (void)orm::Query("PRAGMA main.cache_size=" + std::to_string(workload.cache_pages));
  for (const char* key : kWrittenKeys) journal.Line('I', key, appsetting::GetString(key));
  ChildState state;
  // Without a plan: armed with one that never fires, so the counts start here too.
  Arm(plan.value_or(Plan{.nth = std::numeric_limits<std::int64_t>::max()}));
  for (int i = 0; i < workload.steps; ++i) RunWorkloadStep(journal, state);
  const Counts counts = CountsSinceArm();
  Disarm();
  journal.Line('C', counts.writes, counts.syncs, counts.truncates, counts.injected);
  // Space again: each kind of write must work without a restart.
  if (!IntakeCommit(journal, state)) journal.Line('R', "intake commit after the fault");
  if (!DeliveryUpdate(journal, state)) journal.Line('R', "delivery update after the fault");
  for (const char* key : kWrittenKeys) SettingsWrite(journal, key, std::string("final-") + key);
  if (!Checkpoint(1)) journal.Line('R', "checkpoint after the fault");
  orm::Close();
  journal.Line('E');
  ::_exit(0);
}

// ---- the parent ----

struct Reported {
  struct Queued {
    std::uint64_t id;
    std::string sid;
    std::int64_t meta;
  };
  std::vector<Queued> queued;
  std::map<std::uint64_t, std::string> sent;               // id -> token
  std::map<std::string, std::string> initial;              // key -> value before the workload
  std::map<std::string, std::set<std::string>> attempted;  // key -> every value written or begun
  std::map<std::string, std::string> last_done;            // key -> value of the last write that returned
  Counts counts;
  std::vector<std::string> recovery_failures;
  bool clean_end = false;
};

void Parse(const std::string& text, Reported& out) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    char kind = 0;
    in >> kind;
    if (kind == 'Q') {
      Reported::Queued q{};
      in >> q.id >> q.sid >> q.meta;
      out.queued.push_back(q);
    } else if (kind == 'S') {
      std::uint64_t id = 0;
      in >> id >> out.sent[id];
    } else if (kind == 'I' || kind == 'k' || kind == 'K') {
      std::string key, value;
      in >> key;
      std::getline(in >> std::ws, value);
      if (kind == 'I') out.initial[key] = value;
      if (kind == 'k') out.attempted[key].insert(value);
      if (kind == 'K') out.last_done[key] = value;
    } else if (kind == 'C') {
      in >> out.counts.writes >> out.counts.syncs >> out.counts.truncates >> out.counts.injected;
    } else if (kind == 'R') {
      std::string what;
      std::getline(in >> std::ws, what);
      out.recovery_failures.push_back(what);
    } else if (kind == 'E') {
      out.clean_end = true;
    }
  }
}

// The child's journal until it ends (or the deadline passes: then it is killed).
std::string Collect(pid_t child, int fd, bool& timed_out) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kTrialDeadline;
  char buf[4096];
  timed_out = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;  // every writer closed: the child has ended
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

void VerifyNextStart(const fs::path& folder, const Reported& reported, std::int64_t setting_rows,
                     std::vector<std::string>& failures) {
  LoadConfigFor(folder);
  appsetting::ResetForTest();
  if (auto opened = orm::Open(); !opened) {
    failures.push_back("the next start cannot open the file: " + opened.error().text);
    return;
  }
  auto check = orm::QueryColumn("PRAGMA integrity_check");
  if (!check || check->size() != 1 || check->front() != "ok") {
    std::string text = check ? "" : check.error().text;
    if (check)
      for (const auto& line : *check) text += line + "; ";
    failures.push_back("integrity_check: " + text);
  }
  if (auto migrated = orm::MigrateSchema(); !migrated)
    failures.push_back("schema upkeep: " + migrated.error().text);
  for (const auto& q : reported.queued) {
    auto row = orm::FindById(model::kMessageDelivery, q.id);
    if (!row || !row->has_value() || (**row).TextOf("sid") != q.sid) {
      failures.push_back("committed delivery " + std::to_string(q.id) + " is missing");
      continue;
    }
    auto meta =
        orm::Count(model::kMetadata, {{"meta_type", orm::Text("delivery")}, {"rel_id", orm::Int(q.id)}});
    if (!meta || *meta != q.meta)
      failures.push_back("metadata of delivery " + std::to_string(q.id) + " is missing");
  }
  for (const auto& [id, token] : reported.sent) {
    auto row = orm::FindById(model::kMessageDelivery, id);
    if (!row || !row->has_value() || (**row).TextOf("delivery_status") != "sent" ||
        (**row).TextOf("token") != token)
      failures.push_back("the sent state of delivery " + std::to_string(id) + " is lost");
  }
  auto rows = orm::Count(model::kSetting);
  if (!rows || *rows != setting_rows)
    failures.push_back("setting rows: " + (rows ? std::to_string(*rows) : rows.error().text) + " of " +
                       std::to_string(setting_rows));
  for (const auto& [key, initial] : reported.initial) {
    auto stored =
        orm::QueryColumn("SELECT setting_value FROM " + orm::QuoteName(orm::TableName(model::kSetting)) +
                             " WHERE setting_key = ?",
                         {orm::Text(key)});
    if (!stored || stored->size() != 1) {
      failures.push_back("setting " + key + " is gone");
      continue;
    }
    const std::string& value = stored->front();
    const auto attempted = reported.attempted.find(key);
    const bool known =
        value == initial || (attempted != reported.attempted.end() && attempted->second.count(value));
    if (!known) failures.push_back("setting " + key + " holds a value never written: " + value);
    const auto last = reported.last_done.find(key);
    if (reported.clean_end && last != reported.last_done.end() && value != last->second)
      failures.push_back("setting " + key + " lost its last write: " + value + " instead of " + last->second);
  }
  if (auto settings = appsetting::GetString("app.name"); settings == "<nil>")
    failures.push_back("the settings store comes up empty");
  orm::Close();
}

}  // namespace

Template PrepareTemplate(const fs::path& folder) {
  fs::create_directories(folder);
  LoadConfigFor(folder);
  appsetting::ResetForTest();
  if (orm::Open() && orm::MigrateSchema()) appsetting::PrepareSettings();
  orm::Close();
  return {folder};
}

TrialResult RunTrial(const Template& from, const fs::path& folder, const Workload& workload,
                     const std::optional<Plan>& plan) {
  TrialResult result;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* suffix : {"", "-wal"}) {
    const fs::path source = from.folder / (std::string(kDatabase) + suffix);
    if (fs::exists(source)) fs::copy_file(source, folder / source.filename());
  }
  std::int64_t setting_rows = 0;
  {
    LoadConfigFor(folder);
    if (orm::Open()) {
      auto count = orm::Count(model::kSetting);
      if (count) setting_rows = *count;
    }
    orm::Close();
  }
  int fds[2];
  if (::pipe(fds) != 0) return {false, {}, {"no pipe"}};
  const pid_t child = ::fork();
  if (child < 0) return {false, {}, {"no fork"}};
  if (child == 0) {
    ::close(fds[0]);
    RunChild(folder, workload, plan, fds[1]);
  }
  ::close(fds[1]);
  bool timed_out = false;
  const std::string text = Collect(child, fds[0], timed_out);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (timed_out) result.failures.push_back("the trial hung");
  result.crashed = WIFEXITED(status) && WEXITSTATUS(status) == kCrashExitStatus;
  if (!result.crashed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    result.failures.push_back("the child ended with status " + std::to_string(status));
  Reported reported;
  Parse(text, reported);
  result.counts = reported.counts;
  for (const auto& what : reported.recovery_failures) result.failures.push_back("no recovery: " + what);
  VerifyNextStart(folder, reported, setting_rows, result.failures);
  return result;
}

}  // namespace zelvora::testing::faults
