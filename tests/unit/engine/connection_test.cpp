// The engine following the bridge's connection, true send outcomes and claim-before-send, against a real
// SQLite file and the real emulator bridge.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "engine_fixture.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/wamd/connection.hpp"
#include "state/state.hpp"

namespace zelvora::wamd::testing {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;

// Runs the engine's passes against an emulated bridge whose faults are scripted, then judges the
// result from three sides: the delivery row in SQLite, the stored sender settings and the
// emulator's journal. A test usually sets a scenario, queues rows, starts a pass and waits for a
// row to leave "pending" or for the pass to end by itself. A pass that is still running must be
// stopped and its future collected, and the stop state cleared, before the next one.
const std::string kTo = "6281111111111@s.whatsapp.net";

// Reconnects of the emulator come quickly (the base is 1 s in production).
const json kFastReconnects = {{"cmd", "reconnect_policy"}, {"base_ms", 30}, {"max_ms", 120}};

class Following : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    LinkAccount();
  }
  // The row gets only a recipient and a text. The tests rely on it starting as "pending" with
  // attempt 0.
  std::uint64_t Text(const std::string& content) {
    return InsertDelivery({{"jid", orm::Text(kTo)}, {"content", orm::Text(content)}});
  }
  std::string Status(std::uint64_t id) { return Delivery(id).TextOf("delivery_status"); }
  // Counts what the bridge was asked to do, not what was sent: a refused send leaves the journal
  // empty, so failed tries have to be counted here.
  std::size_t Requests(const std::string& command) {
    return control_.Call({{"cmd", "requests"}, {"command", command}})["requests"].size();
  }
  void WaitOnline() {
    ASSERT_TRUE(testing_support::WaitFor([&] { return Setting("sender.is_online") == "1"; }));
  }
  // Stop comes before get(), which would otherwise block on a pass with no reason to end. The stop
  // state is cleared last, once no pass is left that still has to see it. get() uses up the
  // future, so call this once per pass.
  void StopPass(std::future<std::optional<int>>& pass) {
    Stop();
    pass.get();
    ResumeAfterStop();
  }
};

// Close codes the bridge recovers from by itself: the queued row waits, then goes out with one attempt.
class RetryableDrop : public Following, public ::testing::WithParamInterface<json> {};

TEST_P(RetryableDrop, AQueuedMessageGoesOutAfterTheReconnectWithoutAnyAttemptCharged) {
  SetScenario(json::array({kFastReconnects}));
  auto pass = StartPass();
  WaitOnline();
  // The network goes down before the drop. With a 30 ms base delay the bridge could otherwise be
  // back online before the offline settings are seen.
  control_.Call({{"cmd", "network"}, {"up", false}});
  json drop = {{"cmd", "drop"}};
  // Only the parameter's type counts: a number goes out as a close code, the string case as HTTP
  // status 401.
  if (GetParam().is_string()) {
    drop["http_status"] = 401;
  } else {
    drop["code"] = GetParam();
  }
  control_.Call(drop);
  // The two settings are written one after the other: wait for both.
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return Setting("sender.is_online") == "0" && Setting("sender.status") == "offline"; }));
  // Queued only once the offline state is stored, so the row cannot slip out over the old
  // connection.
  const auto id = Text("after the drop");
  // Several failed reconnects later the row is still untouched.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Reconnect waits are capped at 120 ms, so the 400 ms above has room for about three of them.
  // Attempt 0 shows that none of them claimed the row.
  EXPECT_EQ(Delivery(id).IntOf("attempt"), 0);
  EXPECT_EQ(Status(id), "pending");

  control_.Call({{"cmd", "network"}, {"up", true}});
  // Waits for any change from "pending", not for "sent", so an error ends the wait too and shows
  // up in the checks below.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Status(id) != "pending"; }));
  StopPass(pass);
  EXPECT_EQ(Status(id), "sent");
  EXPECT_EQ(Delivery(id).IntOf("attempt"), 1);
  EXPECT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Setting("sender.is_online"), "1");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("session.json"))) << "a retryable close keeps the device";
}

INSTANTIATE_TEST_SUITE_P(CloseCodes, RetryableDrop,
                         ::testing::Values(json(408), json(428), json(500), json(503), json(515),
                                           json("http_401")));

// Close codes a reconnect cannot cure: the pass ends (a fresh bridge follows after back-off), the device
// stays.
class FinalDrop : public Following, public ::testing::WithParamInterface<int> {};

TEST_P(FinalDrop, EndsThePassWithoutTouchingTheQueue) {
  auto pass = StartPass();
  WaitOnline();
  const auto id = Text("stays queued");
  control_.Raw({{"cmd", "drop"}, {"code", GetParam()}});
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // An empty result means the pass ended without asking the process to exit. A logout gives 0
  // instead.
  EXPECT_EQ(pass.get(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("session.json")));
  // The row was queued while online, so it may go out before the drop lands. Both outcomes are
  // accepted, but if nothing was sent, no attempt may be charged.
  EXPECT_LE(Journal().size(), 1u);
  if (Journal().empty()) {
    EXPECT_EQ(Delivery(id).IntOf("attempt"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(CloseCodes, FinalDrop, ::testing::Values(403, 411, 440));

TEST_F(Following, ARefusedSendEndsErrorWithWhatsAppsReason) {
  // With times at -1 the refusal does not wear off, so an attempt count of 1 comes from the engine
  // giving up and not from a second try succeeding.
  SetScenario(json::array({{{"cmd", "nack"}, {"code", 463}, {"times", -1}}}));
  const auto id = Text("refused");
  RunPassUntil([&] { return Status(id) != "pending"; });
  EXPECT_EQ(Status(id), "error");
  EXPECT_EQ(Delivery(id).IntOf("attempt"), 1) << "a refusal is not tried again";
  EXPECT_THAT(ErrorContents(id), Contains(HasSubstr("WhatsApp refused the message (463)")));
  EXPECT_TRUE(Journal().empty());
}

TEST_F(Following, ASendWithoutServerAckInTimeCountsAsSent) {
  SetScenario(json::array({{{"cmd", "ack_timeout"}, {"times", 1}}}));
  const auto id = Text("no ack");
  RunPassUntil([&] { return Status(id) != "pending"; });
  EXPECT_EQ(Status(id), "sent");
  ASSERT_EQ(Journal().size(), 1u);
  // The message did reach the journal, only without an ack. Trying again could deliver it twice,
  // so the row is settled as sent.
  EXPECT_EQ(Journal()[0]["acked"], false);
}

TEST_F(Following, EveryResendOfARowCarriesTheRowsOwnMessageId) {
  const auto id = Text("twice at most");
  // The emulator records the message and then dies before replying, so the engine cannot know that
  // the send worked.
  SetScenario(json::array({{{"cmd", "crash"}, {"command", "send_text"}, {"stage", "after_send"}}}));
  auto pass = StartPass();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::nullopt);
  EXPECT_EQ(Delivery(id).IntOf("attempt"), 1) << "the attempt is stored before the send";

  // Clears the crash, or the next bridge would die on the same command.
  SetScenario(json::array());
  RunPassUntil([&] { return Status(id) != "pending"; });
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  const auto first_id = journal[0]["message_id"].get<std::string>();
  // The id is "3EB0" plus 18 upper-case hex digits, 22 characters in all.
  EXPECT_TRUE(std::regex_match(first_id, std::regex("3EB0[0-9A-F]{18}"))) << first_id;
  EXPECT_EQ(journal[1]["message_id"], first_id);
  EXPECT_EQ(Delivery(id).TextOf("token"), first_id);
  EXPECT_EQ(Delivery(id).IntOf("attempt"), 2);
}

// The id and attempt differ between a and b but the sid does not. If the attempt counted, each
// retry would get a new message id and a resend could not be matched to the first send.
TEST_F(Following, MessageIdsDependOnTheSidOnly) {
  wamd::Delivery a;
  a.id = 1;
  a.sid = "same-sid";
  wamd::Delivery b = a;
  b.id = 2;
  b.attempt = 4;
  wamd::Delivery c = a;
  c.sid = "other-sid";
  EXPECT_EQ(DeliveryMessageId(a), DeliveryMessageId(b));
  EXPECT_NE(DeliveryMessageId(a), DeliveryMessageId(c));
}

TEST_F(Following, ARowWithdrawnWhileItsBatchIsSentIsNeverSent) {
  // The delay leaves time to withdraw the second row before the engine gets to it.
  SetScenario(json::array({{{"cmd", "delay"}, {"command", "send_text"}, {"ms", 300}}}));
  const auto first = Text("first");
  const auto withdrawn = Text("withdrawn");
  auto pass = StartPass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Journal().size() == 1; }));
  ASSERT_TRUE(
      orm::UpdateById(model::kMessageDelivery, withdrawn, {{"delivery_status", orm::Text("deleted")}}));
  ASSERT_TRUE(testing_support::WaitFor([&] { return Status(first) == "sent"; }));
  // Gives a wrongly sent second message time to reach the journal before it is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  StopPass(pass);
  EXPECT_EQ(Journal().size(), 1u);
  EXPECT_EQ(Status(withdrawn), "deleted");
  EXPECT_EQ(Delivery(withdrawn).IntOf("attempt"), 0);
}

TEST_F(Following, AFailedSendNeverRevivesARowWithdrawnDuringIt) {
  SetScenario(
      json::array({{{"cmd", "delay"}, {"command", "send_text"}, {"ms", 400}},
                   {{"cmd", "fail"}, {"command", "send_text"}, {"code", "internal"}, {"times", -1}}}));
  const auto id = Text("withdrawn mid-send");
  auto pass = StartPass();
  // The attempt is stored before the send, so seeing 1 means the row is claimed, and the 400 ms
  // delay leaves time to withdraw it before the failure comes back.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Delivery(id).IntOf("attempt") == 1; }));
  ASSERT_TRUE(orm::UpdateById(model::kMessageDelivery, id, {{"delivery_status", orm::Text("deleted")}}));
  ASSERT_TRUE(testing_support::WaitFor([&] { return Requests("send_text") >= 1; }));
  // Twice the send delay, so a retry of the withdrawn row would show up as a second request.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const auto sends = Requests("send_text");
  StopPass(pass);
  EXPECT_EQ(Status(id), "deleted");
  EXPECT_EQ(sends, 1u);
}

TEST_F(Following, AnUploadFailureCostsAnAttemptLikeAnyFailure) {
  dir_.Write("uploads/doc.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  SetScenario(json::array(
      {{{"cmd", "fail"}, {"command", "send_document"}, {"code", "upload_failed"}, {"times", -1}}}));
  const auto id = InsertDelivery({{"jid", orm::Text(kTo)},
                                  {"message_type", orm::Text("document")},
                                  {"attachment", orm::Text("/doc.pdf")}});
  RunPassUntil([&] { return Status(id) != "pending"; });
  EXPECT_EQ(Status(id), "error");
  // Same limit as for a failing text: the sixth attempt is the last.
  EXPECT_EQ(Delivery(id).IntOf("attempt"), 6);
}

TEST_F(Following, APersonWithoutPictureIsAskedOnlyOnce) {
  const auto first = Text("one");
  const auto second = Text("two");
  auto pass = StartPass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Status(first) == "sent" && Status(second) == "sent"; }));
  // No picture is scripted, so the "none" answer to the first row must be remembered for the
  // second.
  const auto asked = Requests("profile_picture");
  StopPass(pass);
  EXPECT_EQ(asked, 1u);
}

// ---- pass back-off ----

// Final closes hold the engine: no pass connects again until the operator resumes the sender.
struct FinalClose {
  int code;
  std::string state;
  std::string reason;
};

class HeldAfterFinalClose : public Following, public ::testing::WithParamInterface<FinalClose> {};

TEST_P(HeldAfterFinalClose, NoReconnectUntilTheOperatorResumesWithOneNoticeAndALogRow) {
  // Every bridge start is counted in a file, then the emulator takes over.
  const auto script = dir_.Write("counted-bridge.sh", "echo started >> " + dir_.File("starts.txt") +
                                                          "\nexec " + testing_support::EmulatorPath() +
                                                          " --control 127.0.0.1:0 --control-file " +
                                                          port_file_ + " --phone " + kAccountPhone + "\n");
  LoadConfig({{"whatsapp.bridge_command", "/bin/sh " + script}});
  const auto starts = [&] {
    std::ifstream in(dir_.File("starts.txt"));
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  std::thread engine([] { Start(); });
  ASSERT_TRUE(testing_support::WaitFor([&] { return state::CurrentConnection().state == "online"; }));
  control_.Call({{"cmd", "drop"}, {"code", GetParam().code}});
  ASSERT_TRUE(testing_support::WaitFor([&] { return state::CurrentConnection().state == GetParam().state; }));
  EXPECT_EQ(state::CurrentConnection().reason, GetParam().reason);
  // The next pass opens a fresh bridge (to see that a device is linked) and holds without connecting; long
  // enough for a dozen passes at the engine's back-off, no other comes.
  ASSERT_TRUE(testing_support::WaitFor([&] { return starts() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(Requests("connect"), 0u);
  EXPECT_EQ(state::CurrentConnection().state, GetParam().state);
  EXPECT_EQ(Setting("sender.hold"), GetParam().state) << "a restart holds too";
  EXPECT_EQ(
      std::count_if(notices_.begin(), notices_.end(),
                    [&](const std::string& n) { return n.find(GetParam().reason) != std::string::npos; }),
      1);
  auto logged = orm::FindWhere(model::kLog, {{"location", orm::Text("modules/wamd/connection")}});
  ASSERT_TRUE(logged.ok());
  ASSERT_EQ(logged->size(), 1u);
  EXPECT_THAT((*logged)[0].TextOf("message"), HasSubstr(GetParam().reason));

  ClearConnectionHold();  // the operator resumes the sender
  const bool back = testing_support::WaitFor([&] { return state::CurrentConnection().state == "online"; });
  Stop();
  engine.join();
  ResumeAfterStop();
  EXPECT_TRUE(back);
  EXPECT_EQ(starts(), 2) << "the held bridge connects";
}

INSTANTIATE_TEST_SUITE_P(CloseCodes, HeldAfterFinalClose,
                         ::testing::Values(FinalClose{440, "replaced", "replaced by another session"},
                                           FinalClose{403, "banned",
                                                      "the account is banned or blocked by WhatsApp"},
                                           FinalClose{411, "refused",
                                                      "WhatsApp refused this companion device (multi-device "
                                                      "mismatch)"}),
                         [](const auto& info) { return info.param.state; });

TEST_F(Following, ADropShowsAsReconnectingWithTheNextAttemptThenOnline) {
  SetScenario(json::array({{{"cmd", "reconnect_policy"}, {"base_ms", 5000}, {"max_ms", 5000}}}));
  auto pass = StartPass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return state::CurrentConnection().state == "online"; }));
  const auto before = std::time(nullptr);
  control_.Call({{"cmd", "drop"}, {"code", 428}});
  ASSERT_TRUE(testing_support::WaitFor([&] { return state::CurrentConnection().state == "reconnecting"; }));
  const auto now = state::CurrentConnection();
  EXPECT_THAT(now.reason, HasSubstr("428"));
  // The bridge's delay, drawn from [0.8 step, step] of 5 s.
  EXPECT_GE(now.next_attempt_unix, before + 4);
  EXPECT_LE(now.next_attempt_unix, before + 7);
  EXPECT_TRUE(state::ConnectionJson()["next_attempt_at"].is_string());
  EXPECT_TRUE(testing_support::WaitFor([&] { return state::CurrentConnection().state == "online"; },
                                       std::chrono::seconds(10)));
  StopPass(pass);
}

TEST(PassDelay, StartsAtFiveSecondsAndDoublesUpToTenMinutes) {
  // From the first failure on, the delay is 5 s times 2^(failed - 1): 4 failures give 40 s, and 8
  // would give 640 s but are capped at 600. The case of 40 checks that a long outage stays at the
  // cap, where plain doubling would overflow an int.
  const std::vector<std::pair<int, int>> cases = {{0, 5},  {1, 5},   {2, 10},  {3, 20},  {4, 40},
                                                  {5, 80}, {6, 160}, {7, 320}, {8, 600}, {40, 600}};
  for (const auto& [failed, seconds] : cases) {
    EXPECT_EQ(detail::PassDelay(failed).count(), seconds) << failed << " failed passes";
  }
}

TEST_F(Following, AnOutageBacksPassesOffWithOneNoticeAndTheEngineKeepsRunning) {
  // A bridge that cannot start: every pass fails. Each start is counted in a file.
  const auto script =
      dir_.Write("broken-bridge.sh", "echo started >> " + dir_.File("starts.txt") + "\nexit 1\n");
  LoadConfig({{"whatsapp.bridge_command", "/bin/sh " + script}});
  std::thread engine([] { Start(); });
  // Each bridge start appends one line. Before the first start the file does not exist and the
  // count is 0.
  const auto starts = [&] {
    std::ifstream in(dir_.File("starts.txt"));
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  // Kept in a variable and checked after the join: an ASSERT here would return with the thread
  // still joinable, and its destructor would end the whole test program.
  const bool several = testing_support::WaitFor([&] { return starts() >= 4; });
  Stop();
  engine.join();
  ResumeAfterStop();
  EXPECT_TRUE(several);
  // Safe to read without a race because the engine thread has been joined. At least four starts
  // must still produce a single offline notice.
  EXPECT_EQ(
      std::count_if(notices_.begin(), notices_.end(),
                    [](const std::string& n) { return n.find("WhatsApp offline") != std::string::npos; }),
      1);
}

}  // namespace
}  // namespace zelvora::wamd::testing
