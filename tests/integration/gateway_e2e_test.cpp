// tests/integration/gateway_e2e_test.cpp: the real binary in its default mode (engine beside the HTTP
// server) with the emulator as bridge. A message queued through the API goes out through the emulator and
// its row is marked "sent" with the emulator's message id; "/metrics" counts the send and the queue by
// status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "helper/encoding.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/orm/orm.hpp"
#include "support/api_client.hpp"
#include "support/gateway_process.hpp"
#include "support/image_fixtures.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

using nlohmann::json;

constexpr const char* kApiKey = "e2e0123456789abc.0123456789abcdef0123456789abcdef";

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override { folder_.SeedSettings(testsupport::QuickSendingSettings(api_.port(), kApiKey)); }

  double Metric(const std::string& series) const {
    return testsupport::MetricSample(api_.port(), kApiKey, series);
  }

  testsupport::GatewayFolder folder_;
  testsupport::GatewayApi api_{testsupport::FreeLoopbackPort(), kApiKey};
};

TEST_F(Gateway, AMessageQueuedThroughTheApiIsSentAndMarkedWithTheBridgesId) {
  testsupport::GatewayProcess program(folder_);
  ASSERT_TRUE(api_.WaitUntilServing()) << "the server never answered";
  const std::string sent_total = R"(zelvora_messages_sent_total{type="text"})";
  const std::string queued_sent = R"(zelvora_queue_messages{status="sent"})";
  EXPECT_EQ(Metric(sent_total), 0);
  const json reply = api_.QueueText("6281111111111", "Halo dari Zelvora");
  ASSERT_EQ(reply.value("code", 0), 200) << reply.dump();

  ASSERT_TRUE(testsupport::WaitForSends(folder_, 1, std::chrono::seconds(40))) << "nothing went out";
  const json sent = folder_.Journal().front();
  EXPECT_EQ(sent.value("text", ""), "Halo dari Zelvora");
  EXPECT_EQ(sent.value("to", ""), "6281111111111@s.whatsapp.net");
  // The figures move: the send is counted at once, the queue by status at the next refresh (every 5 s).
  EXPECT_TRUE(testing_support::WaitFor([&] { return Metric(sent_total) == 1; })) << Metric(sent_total);
  EXPECT_TRUE(testing_support::WaitFor([&] { return Metric(queued_sent) == 1; }, std::chrono::seconds(15)))
      << "the row was never counted as sent";

  EXPECT_TRUE(program.Running()) << "the program ended early";
  program.Kill();  // the database is then free
  appconfig::LoadForTest(folder_.config());
  ASSERT_TRUE(orm::Open().ok());
  const auto rows = orm::FindWhere(model::kMessageDelivery, {});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().TextOf("delivery_status"), "sent");
  EXPECT_EQ(rows->front().TextOf("token"), sent.value("message_id", "?"))
      << "the row keeps the WhatsApp message id";
  orm::Close();
  EXPECT_EQ(folder_.Journal().size(), 1u) << "sent exactly once";
}

// Two documents with one file name, queued together and both still pending, each reach their recipient
// with the bytes of their own link.
TEST(GatewayDocuments, TwoPendingDocumentsNamedAlikeEachSendTheirOwnBytes) {
  testsupport::GatewayFolder folder(
      std::map<std::string, std::string>{{"app.media_fetch_allow", "127.0.0.1"}});
  testsupport::GatewayApi api(testsupport::FreeLoopbackPort(), kApiKey);
  folder.SeedSettings(testsupport::QuickSendingSettings(api.port(), kApiKey));
  const std::map<std::string, std::string> bytes_for = {
      {"6281111111111@s.whatsapp.net", "%PDF-1.4\n% for the first customer\n%%EOF\n"},
      {"6282222222222@s.whatsapp.net", "%PDF-1.4\n% for the second customer, longer\n%%EOF\n"}};
  testsupport::LoopbackHttpServer host;
  host.SetReplyFor("/6281111111111.pdf", 200, bytes_for.begin()->second, "application/pdf");
  host.SetReplyFor("/6282222222222.pdf", 200, bytes_for.rbegin()->second, "application/pdf");
  testsupport::GatewayProcess program(folder);
  ASSERT_TRUE(api.WaitUntilServing()) << "the server never answered";

  // Due a few seconds from now (a UTC wall clock), so both files are stored before either is sent.
  const auto due =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(4);
  json batch = json::array();
  for (const auto* number : {"6281111111111", "6282222222222"}) {
    batch.push_back(
        {{"to", number},
         {"type", "document"},
         {"date", orm::FormatDbTime(due)},
         {"document",
          {{"link", host.Url(std::string("/") + number + ".pdf")}, {"filename", "invoice-2027-001"}}}});
  }
  const json reply = testsupport::ApiCall(api.port(), "POST", "/api/v1/messages", kApiKey, batch.dump());
  ASSERT_EQ(reply.value("code", 0), 200) << reply.dump();

  ASSERT_TRUE(testsupport::WaitForSends(folder, 2, std::chrono::seconds(40))) << "not both went out";
  for (const auto& sent : folder.Journal()) {
    const auto to = sent.value("to", "");
    SCOPED_TRACE(to);
    EXPECT_EQ(sent.value("file_name", ""), "invoice-2027-001.pdf");
    ASSERT_TRUE(bytes_for.contains(to));
    EXPECT_EQ(helper::fixtures::ReadBytes(sent.value("path", "")), bytes_for.at(to));
  }
}

// Whether `pid` still runs (a zombie waiting for its reaper does not).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A test process that dies without its destructors (an abort, a crash) takes its gateway with it.
TEST(GatewayHarness, AGatewayDiesWithATestProcessThatAborts) {
  testsupport::GatewayFolder folder;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t test_process = ::fork();
  ASSERT_GE(test_process, 0);
  if (test_process == 0) {
    ::close(pipe_fds[0]);
    auto* program = new testsupport::GatewayProcess(folder);  // never destroyed, as in an abort
    const pid_t pid = program->pid();
    // Dies only once the gateway runs (its launcher has asked for the death signal by then): a test
    // process aborts well after its gateway started, never within the microseconds of its launch.
    const auto exe = "/proc/" + std::to_string(pid) + "/exe";
    (void)testing_support::WaitFor(
        [&] {
          std::error_code ec;
          return std::filesystem::equivalent(std::filesystem::read_symlink(exe, ec),
                                             testsupport::ZelvoraBinary(), ec);
        },
        std::chrono::seconds(10));
    if (::write(pipe_fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
    ::_exit(0);  // no destructors run
  }
  ::close(pipe_fds[1]);
  pid_t gateway = 0;
  const auto got = ::read(pipe_fds[0], &gateway, sizeof gateway);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(test_process, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof gateway));
  ASSERT_GT(gateway, 0);
  const bool ended = testing_support::WaitFor([&] { return !Alive(gateway); }, std::chrono::seconds(10));
  if (!ended) ::kill(gateway, SIGKILL);
  EXPECT_TRUE(ended) << "the gateway outlived its test process";
}

// Whether the process has libvips mapped (what the first image makes it open).
bool MapsImageLibrary(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("libvips") != std::string::npos;
}

TEST_F(Gateway, TheImageLibraryIsOpenedByTheFirstImageOnly) {
  testsupport::GatewayProcess program(folder_);
  ASSERT_TRUE(api_.WaitUntilServing()) << "the server never answered";
  ASSERT_TRUE(api_.Queued("6281111111111", "text first"));
  EXPECT_FALSE(MapsImageLibrary(program.pid())) << "an idle gateway carries no image library";

  const std::string png = helper::fixtures::EncodedImage(64, 48, ".png");
  const json message = {{"to", "6281111111111"},
                        {"type", "image"},
                        {"image", {{"raw", "data:image/png;base64," + helper::Base64Encode(png)}}}};
  const json reply = testsupport::ApiCall(api_.port(), "POST", "/api/v1/messages", kApiKey, message.dump());
  ASSERT_EQ(reply.value("code", 0), 200) << reply.dump();
  EXPECT_TRUE(MapsImageLibrary(program.pid()));
  EXPECT_TRUE(program.Running());
}

}  // namespace
}  // namespace zelvora
