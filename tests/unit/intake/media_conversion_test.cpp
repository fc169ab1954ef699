// tests/unit/intake/media_conversion_test.cpp: media conversions of POST "/api/v1/messages" take turns, so
// that slow conversions can never hold every request worker: with every turn taken the API still answers,
// a further conversion is refused at once with nothing queued, and a turn comes free again however its
// conversion ends.
// The conversions are made slow by FfmpegThatStalls, an ffmpeg first in PATH that waits at a gate the test
// opens and then runs the real ffmpeg (or fails, or writes too much, as the case asks).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "intake_fixture.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/messagev2/conversion_turns.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// An ffmpeg that counts its starts in `started`, waits until `open` exists, then does what `mode` says:
// "fail" exits 1, "oversize" writes a result above WhatsApp's 16 MB, anything else runs the real ffmpeg.
class FfmpegThatStalls {
 public:
  FfmpegThatStalls() {
    std::string text = R"sh(#!/bin/sh
echo x >> '@/started'
while [ ! -e '@/open' ]; do sleep 0.02; done
case "$(cat '@/mode' 2>/dev/null)" in
  fail) exit 1 ;;
  oversize) for last; do :; done
    head -c 17000000 /dev/zero > "${last#file:}"; exit 0 ;;
esac
exec /usr/bin/ffmpeg "$@"
)sh";
    const std::string here = dir_.path().string();
    for (auto at = text.find("'@/"); at != std::string::npos; at = text.find("'@/", at))
      text.replace(at + 1, 1, here);
    const auto script = dir_.Write("ffmpeg", text);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "/usr/bin:/bin";
    ::setenv("PATH", (here + ":" + saved_path_).c_str(), 1);
  }
  ~FfmpegThatStalls() { ::setenv("PATH", saved_path_.c_str(), 1); }

  void Open() const { dir_.Write("open", ""); }
  void Close() const { std::filesystem::remove(dir_ / "open"); }
  void SetMode(const std::string& mode) const { dir_.Write("mode", mode); }
  std::size_t Started() const {
    std::ifstream in(dir_ / "started");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  testsupport::TempDir dir_;
  std::string saved_path_;
};

class MediaConversions : public IntakeServer {
 protected:
  void SetUp() override {
    IntakeServer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A different file per link: the same bytes fetched at once by several requests share one name.
    for (int i = 0; i < 10; ++i) {
      std::string tone = helper::fixtures::WavTone();
      tone.back() = static_cast<char>(i);
      host_.SetReplyFor("/tone" + std::to_string(i) + ".wav", 200, tone, "audio/wav");
    }
  }
  std::string VoiceNote(std::size_t link) const {
    return R"({"to":"6281234567890","type":"audio","audio":{"link":")" +
           host_.Url("/tone" + std::to_string(link) + ".wav") + R"(","voice":true}})";
  }
  HttpReply SendVoiceNote(std::size_t link = 0) { return PostJson("/api/v1/messages", VoiceNote(link)); }
  // Sends a voice note over a socket of its own and closes it once the conversion has started.
  void SendVoiceNoteAndLeave(std::size_t link) {
    const std::string body = VoiceNote(link);
    const std::string request =
        "POST /api/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Authorization: Bearer " +
        std::string(kApiKey) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::size_t started = ffmpeg_.Started();
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(testing_support::WaitFor([&] { return ffmpeg_.Started() > started; }));
    ::close(fd);
  }
  // How many conversion turns are free now (taken and given back at once).
  static std::size_t FreeTurns() {
    std::vector<appserver::api::messagev2::ConversionTurn> taken;
    while (auto turn = appserver::api::messagev2::ConversionTurn::TryTake())
      taken.push_back(std::move(*turn));
    return taken.size();
  }

  FfmpegThatStalls ffmpeg_;  // first: PATH names it before the server starts
  testsupport::LoopbackHttpServer host_;
};

TEST_P(MediaConversions, WithEveryTurnTakenTheApiAnswersAndFurtherConversionsAreRefused) {
  constexpr std::size_t kTurns = 3;
  constexpr std::size_t kRequests = 8;  // as many as the server has request workers
  appconfig::Set("app.media_conversions", static_cast<std::int64_t>(kTurns));
  std::vector<HttpReply> replies(kRequests);
  std::atomic<std::size_t> answered{0};
  std::vector<std::jthread> senders;
  for (std::size_t i = 0; i < kRequests; ++i) {
    senders.emplace_back([&, i] {
      replies[i] = SendVoiceNote(i);
      ++answered;
    });
  }
  const bool settled =
      testing_support::WaitFor([&] { return ffmpeg_.Started() == kTurns && answered == kRequests - kTurns; },
                               std::chrono::seconds(20));
  EXPECT_TRUE(settled) << ffmpeg_.Started() << " conversions running, " << answered << " requests answered";
  const HttpReply ping = Call("GET", "/api/ping");
  EXPECT_EQ(ping.status, 200) << "the API must answer while conversions hold their turns";
  EXPECT_TRUE(Deliveries().empty());
  ffmpeg_.Open();
  senders.clear();  // joins

  std::size_t queued = 0;
  for (const auto& reply : replies) {
    const json body = Json(reply);
    if (reply.status == 200) {
      EXPECT_EQ(body["code"], 200) << reply.body;
      ++queued;
      continue;
    }
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_EQ(reply.Header("Retry-After"), "5");
    EXPECT_EQ(body,
              (json{{"code", 503}, {"message", "Too many media conversions at once, try again later"}}));
  }
  EXPECT_EQ(queued, kTurns);
  // Only the converted voice notes stay: nothing of a refused request is queued, kept or listed.
  EXPECT_EQ(Deliveries().size(), kTurns);
  EXPECT_EQ(UploadedFiles().size(), kTurns);
  EXPECT_EQ(CountOf("Media"), static_cast<std::int64_t>(kTurns));
}

// A PNG sticker is converted too (libvips, no ffmpeg): with every turn held it is refused the same way.
TEST_P(MediaConversions, AStickerTakesATurnLikeAVoiceNote) {
  host_.SetReplyFor("/logo.png", 200, helper::fixtures::EncodedImage(300, 150, ".png"), "image/png");
  const std::string sticker =
      R"({"to":"6281234567890","type":"sticker","sticker":{"link":")" + host_.Url("/logo.png") + R"("}})";
  {
    std::vector<appserver::api::messagev2::ConversionTurn> held;
    while (auto turn = appserver::api::messagev2::ConversionTurn::TryTake()) held.push_back(std::move(*turn));
    const HttpReply refused = PostJson("/api/v1/messages", sticker);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.Header("Retry-After"), "5");
    EXPECT_EQ(Json(refused)["code"], 503) << refused.body;
    EXPECT_TRUE(Deliveries().empty());
    EXPECT_TRUE(UploadedFiles().empty()) << "the fetched PNG is not kept";
  }
  const HttpReply queued = PostJson("/api/v1/messages", sticker);
  EXPECT_EQ(Json(queued)["code"], 200) << queued.body;
  EXPECT_EQ(Deliveries().size(), 1u);
}

// The Cloud API's send route shares the turns and answers in its own error shape, with Retry-After.
TEST_P(MediaConversions, TheCloudRouteRefusesInItsOwnShape) {
  appsetting::Set("cloudapi.phone_number_id", "106540352242922");
  const json message = {{"messaging_product", "whatsapp"},
                        {"to", "6281234567890"},
                        {"type", "audio"},
                        {"audio", {{"link", host_.Url("/tone0.wav")}}}};
  std::vector<appserver::api::messagev2::ConversionTurn> held;
  while (auto turn = appserver::api::messagev2::ConversionTurn::TryTake()) held.push_back(std::move(*turn));
  const HttpReply refused = PostJson("/v21.0/106540352242922/messages", message.dump());
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_EQ(refused.Header("Retry-After"), "5");
  const json error = Json(refused)["error"];
  EXPECT_EQ(error["code"], 131000) << refused.body;
  EXPECT_EQ(error["error_data"]["details"], "Too many media conversions at once, try again later");
  EXPECT_TRUE(Deliveries().empty());
  EXPECT_TRUE(UploadedFiles().empty());
}

// However a conversion ends, its turn is free again, and only a converted voice note leaves anything behind.
TEST_P(MediaConversions, EveryWayOutOfAConversionGivesItsTurnBack) {
  struct Case {
    std::string name;
    std::string mode;                    // FfmpegThatStalls' mode
    std::int64_t deadline_seconds = 60;  // app.media_convert_timeout
    bool stalls = false;                 // the gate stays shut until the client left (or the deadline)
    bool client_leaves = false;
    std::string refusal{};  // the reply's message; "" when queued
  };
  const std::vector<Case> cases = {
      {.name = "converted", .mode = ""},
      {.name = "ffmpeg fails",
       .mode = "fail",
       .refusal = "An error occured: audio: the audio could not be converted (not a readable audio file)"},
      {.name = "result over the size limit",
       .mode = "oversize",
       .refusal = "An error occured: audio: the converted audio is larger than 16 MB"},
      {.name = "killed at the deadline",
       .mode = "",
       .deadline_seconds = 1,
       .stalls = true,
       .refusal =
           "An error occured: audio: the audio could not be converted: ffmpeg took longer than 1000 ms"},
      {.name = "client gone during the conversion", .mode = "", .stalls = true, .client_leaves = true},
  };
  appconfig::Set("app.media_conversions", static_cast<std::int64_t>(1));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ffmpeg_.SetMode(c.mode);
    appconfig::Set("app.media_convert_timeout", c.deadline_seconds);
    if (c.stalls) {
      ffmpeg_.Close();
    } else {
      ffmpeg_.Open();
    }
    const auto rows_before = Deliveries().size();
    const auto files_before = UploadedFiles();
    if (c.client_leaves) {
      SendVoiceNoteAndLeave(i);
      ffmpeg_.Open();
      EXPECT_TRUE(testing_support::WaitFor([] { return FreeTurns() == 1; }));
      continue;
    }
    const HttpReply reply = SendVoiceNote(i);
    const json body = Json(reply);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(FreeTurns(), 1u) << "the turn is given back before the reply";
    if (c.refusal.empty()) {
      EXPECT_EQ(body["code"], 200) << reply.body;
      EXPECT_EQ(Deliveries().size(), rows_before + 1);
      continue;
    }
    EXPECT_EQ(body, (json{{"code", 400}, {"message", c.refusal}}));
    EXPECT_EQ(Deliveries().size(), rows_before);
    EXPECT_EQ(UploadedFiles(), files_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Sqlite, MediaConversions, ::testing::Values(Backend::kSqlite), BackendName);

}  // namespace
}  // namespace zelvora::testing
