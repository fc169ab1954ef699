// The engine's small rules: mentions, address parsing, payload errors, version floor, typing speed,
// warm-up length.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "state/state.hpp"

namespace zelvora::wamd::testing {
namespace {

using nlohmann::json;

// Checks the engine's small rules, mostly with tables of input and expected result. The first
// tests call free functions directly and need no environment. The later ones use EngineFixture,
// because their rules read stored settings: a test stores a value, calls the function that applies
// it, then reads the setting, the shared state or the printed text. The last test runs a whole
// pass and inspects the commands the emulator received.
TEST(GetMentions, TakesEightToSixteenDigitsNotStartingWithZero) {
  // The second number has ten digits, an allowed length, and is dropped for its leading zero
  // alone.
  EXPECT_EQ(GetMentions("hi @6281234567890 and @0812345678"),
            (std::vector<std::string>{"6281234567890@s.whatsapp.net"}));
  EXPECT_TRUE(GetMentions("@1234567").empty());
  EXPECT_EQ(GetMentions("@12345678"), (std::vector<std::string>{"12345678@s.whatsapp.net"}));
  // Seventeen digits give nothing at all; the run is not cut down to its first sixteen.
  EXPECT_TRUE(GetMentions("@12345678901234567").empty());
  // Repeated numbers are kept, so a caller that needs unique addresses must remove duplicates
  // itself.
  EXPECT_EQ(GetMentions("@62811111111 @62811111111"),
            (std::vector<std::string>{"62811111111@s.whatsapp.net", "62811111111@s.whatsapp.net"}));
}

TEST(GetMentions, AHugeRunOfDigitsIsScannedNotRecursedInto) {
  // A queued group text like this used to overflow the stack and end the process at every restart.
  const std::string text = "hi @" + std::string(300000, '9') + " and @6281234567890@" + std::string(5, '@');
  // The 300000 nines exceed sixteen digits and yield nothing, yet scanning goes on to the valid
  // number. An @ directly after that number does not spoil it, and the bare @ signs that follow
  // add nothing.
  EXPECT_EQ(GetMentions(text), (std::vector<std::string>{"6281234567890@s.whatsapp.net"}));
}

TEST(ParseJid, PhoneNumbersGroupsAndRefusals) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // A bare number loses its plus sign and gets the user server, while an address that already
  // names a server stays as it is. An empty server or a second @ is refused.
  for (const auto& c : std::vector<Case>{{"+6281234", "6281234@s.whatsapp.net"},
                                         {"6281234", "6281234@s.whatsapp.net"},
                                         {"120363000000000001@g.us", "120363000000000001@g.us"},
                                         {"123@newsletter", "123@newsletter"},
                                         {"6281234@", std::nullopt},
                                         {"a@b@c", std::nullopt}}) {
    const auto parsed = parseJID(c.in);
    // Stops at a mismatch, so *c.out below is read only when it holds a value.
    ASSERT_EQ(parsed.has_value(), c.out.has_value()) << c.in;
    if (parsed) {
      EXPECT_EQ(parsed->String(), *c.out) << c.in;
    }
  }
}

TEST(AddErrorToPayload, AppendsToTheErrorsListAndRepairsOtherShapes) {
  struct Case {
    std::string payload;
    std::string expected;
  };
  // Text that is not a JSON object is replaced by a new object. A string under errors becomes the
  // first list element, and other keys such as b survive.
  for (const auto& c : std::vector<Case>{
           {"", R"({"errors":["e"]})"},
           {"not json", R"({"errors":["e"]})"},
           {"[1]", R"({"errors":["e"]})"},
           {R"({"b":1,"errors":["old"]})", R"({"b":1,"errors":["old","e"]})"},
           {R"({"errors":"old"})", R"({"errors":["old","e"]})"},
       }) {
    // This is a plain TEST, so Delivery names the engine's type; inside an EngineFixture test it
    // would name the member function.
    Delivery row;
    row.payload = c.payload;
    EXPECT_EQ(AddErrorToPayload("e", row), c.expected) << c.payload;
  }
}

TEST_F(EngineFixture, CheckWAVersionRaisesOnlyOldVersions) {
  struct Case {
    std::int64_t major, minor, patch;
    std::int64_t want_major, want_minor, want_patch;
  };
  // The floor is 2.3000.1014908476. In the second row only the minor part is raised, and the
  // higher patch 2000000000 stays. In the third the major part is too low, so minor 3500 becomes
  // 3000 as well, and patch 5 is lifted to the floor.
  for (const auto& c : std::vector<Case>{{2, 3000, 1014908476, 2, 3000, 1014908476},
                                         {2, 2999, 2000000000, 2, 3000, 2000000000},
                                         {1, 3500, 5, 2, 3000, 1014908476}}) {
    appsetting::Set("whatsapp.version_major", std::to_string(c.major));
    appsetting::Set("whatsapp.version_minor", std::to_string(c.minor));
    appsetting::Set("whatsapp.version_patch", std::to_string(c.patch));
    CheckWAVersion();
    EXPECT_EQ(appsetting::GetInt("whatsapp.version_major"), c.want_major);
    EXPECT_EQ(appsetting::GetInt("whatsapp.version_minor"), c.want_minor);
    EXPECT_EQ(appsetting::GetInt("whatsapp.version_patch"), c.want_patch);
  }
}

TEST_F(EngineFixture, TypingSpeedBelowOneMeansSix) {
  for (const auto& [stored, speed] :
       std::vector<std::pair<std::string, double>>{{"0", 6}, {"-3", 6}, {"12", 12}}) {
    appsetting::Set("whatsapp.typing_speed", stored);
    // Storing the setting is not enough: this call copies it into state::TypeSpeed, turning 0 and
    // -3 into 6.
    prepareSettings();
    EXPECT_EQ(state::TypeSpeed.load(), speed) << stored;
  }
}

// Length over speed, but never minutes: a 3,000-character text at speed 6 would hold the queue 8 minutes.
TEST(TypingSeconds, LengthOverSpeedUpToFifteenSeconds) {
  struct Case {
    std::size_t length;
    double speed;
    double seconds;
  };
  for (const auto& c : std::vector<Case>{{60, 6, 10},
                                         {0, 6, 0},
                                         {300, 100, 3},
                                         {90, 6, 15},
                                         {3000, 6, 15},
                                         {3000000, 1, 15},
                                         {10, 0, 15}}) {
    EXPECT_DOUBLE_EQ(TypingSeconds(c.length, c.speed), c.seconds) << c.length << " at " << c.speed;
  }
}

TEST_F(EngineFixture, WarmUpLastsAtLeastTenSeconds) {
  // The countdown starts one below the length: a stored 3 is raised to 10 and prints 9 but not 10,
  // while 15 prints 14 but not 15.
  for (const auto& [stored, seconds] : std::vector<std::pair<std::string, int>>{{"3", 10}, {"15", 15}}) {
    appsetting::Set("whatsapp.warmup_seconds", stored);
    ::testing::internal::CaptureStdout();
    delaySingkronisasi();
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Syncronizing to whatsapp server " + std::to_string(seconds - 1)), std::string::npos);
    EXPECT_EQ(out.find("Syncronizing to whatsapp server " + std::to_string(seconds)), std::string::npos);
    EXPECT_EQ(state::SenderStatus(), "syncronize");
  }
}

TEST_F(EngineFixture, TypingSimulationShowsComposingBeforeTheSend) {
  // With a linked session the pass can send at once instead of waiting for pairing.
  LinkAccount();
  appsetting::Set("whatsapp.simulate_typing", "1");
  appsetting::Set("whatsapp.typing_speed", "6");
  prepareSettings();
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("hello")}});
  json requests;
  RunPassUntil([&] {
    if (Delivery(id).TextOf("delivery_status") != "sent") return false;
    // Fetched while the pass still runs, because the emulator goes away with it. Waiting for sent
    // first makes sure the list already includes the send.
    requests = control_.Call({{"cmd", "requests"}})["requests"];
    return true;
  });
  std::vector<std::string> around_send;
  // If the delivery was never sent, requests is still null; iterating it does nothing, and the
  // comparison below fails with an empty list.
  for (const auto& r : requests) {
    const auto cmd = r.value("cmd", std::string());
    if (cmd == "presence" || cmd == "chat_presence") around_send.push_back(cmd + ":" + r.value("state", ""));
    if (cmd == "send_text") around_send.push_back(cmd);
  }
  // Typing is closed and presence withdrawn before the text goes out, so the send comes last.
  EXPECT_EQ(around_send,
            (std::vector<std::string>{"presence:available", "chat_presence:composing", "chat_presence:paused",
                                      "presence:unavailable", "send_text"}));
  appsetting::Set("whatsapp.simulate_typing", "0");
  prepareSettings();
}

}  // namespace
}  // namespace zelvora::wamd::testing
