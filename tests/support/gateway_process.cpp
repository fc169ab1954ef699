// tests/support/gateway_process.cpp: see gateway_process.hpp.
#include "support/gateway_process.hpp"

#include <signal.h>

#include <thread>

#include "modules/wamd/child_process.hpp"
#include "support/api_client.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::testsupport {

// Starts the gateway as a background process, queues messages through its HTTP API and watches the
// emulator's journal for the result. The settings made here must be seeded into the folder before
// a GatewayProcess starts on it. GatewayApi then polls until the server answers and posts texts,
// while SentTexts and WaitForSends read the journal file rather than asking the process.
std::map<std::string, std::string> QuickSendingSettings(int port, const std::string& api_key) {
  return {{"whatsapp.min_sleep", "1"},      {"whatsapp.max_sleep", "1"},
          {"whatsapp.warmup_seconds", "0"}, {"server.port", std::to_string(port)},
          {"app.device_api_key", api_key},  {"app.name", "Zelvora"}};
}

GatewayProcess::GatewayProcess(const GatewayFolder& folder, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  // Through a shell only for the redirection: nobody reads the pipes of a process that runs this long.
  // setpriv makes the kernel kill the gateway when the test process dies without running this object's
  // destructor (an abort, a crash, a timeout's SIGKILL): no gateway outlives its test binary.
  std::string command = "cd '" + folder.dir().path().string() +
                        "' && exec /usr/bin/setpriv --pdeathsig KILL " + ZelvoraBinary().string() +
                        " --config " + folder.config();
  for (const auto& arg : args) command += " " + arg;
  command += " >>" + folder.dir().File("zelvora.log") + " 2>&1";
  auto child = wamd::ChildProcess::Spawn({"/bin/sh", "-c", command}, env);
  if (child.ok()) child_ = std::move(*child);
}

GatewayProcess::~GatewayProcess() {
  Kill();
}

bool GatewayProcess::Running() {
  return child_ != nullptr && child_->Running();
}

void GatewayProcess::Kill() {
  if (child_ == nullptr) return;
  ::kill(child_->pid(), SIGKILL);
  child_->Terminate(std::chrono::milliseconds(0));
}

pid_t GatewayProcess::pid() const {
  return child_ == nullptr ? -1 : child_->pid();
}

nlohmann::json GatewayApi::QueueText(const std::string& to, const std::string& text) const {
  const nlohmann::json body = {{"to", to}, {"text", {{"body", text}}}};
  return ApiCall(port_, "POST", "/api/v1/messages", api_key_, body.dump());
}

bool GatewayApi::Queued(const std::string& to, const std::string& text) const {
  const auto reply = QueueText(to, text);
  // The object check must come first, because value() throws on a null reply.
  return reply.is_object() && reply.value("code", 0) == 200;
}

bool GatewayApi::WaitUntilServing(std::chrono::seconds limit) const {
  // Any JSON object ends the wait, even one reporting an error.
  return testing_support::WaitFor([&] { return ApiCall(port_, "GET", "/api/setting", api_key_).is_object(); },
                                  limit);
}

std::multiset<std::string> SentTexts(const GatewayFolder& folder) {
  std::multiset<std::string> texts;
  // A multiset keeps duplicates, so a text sent twice shows up twice.
  for (const auto& sent : folder.Journal()) texts.insert(sent.value("text", ""));
  return texts;
}

bool WaitForSends(const GatewayFolder& folder, std::size_t count, std::chrono::seconds limit) {
  return testing_support::WaitFor([&] { return folder.Journal().size() >= count; }, limit);
}

}  // namespace zelvora::testsupport
