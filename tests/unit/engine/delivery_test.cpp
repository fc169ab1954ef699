// The delivery loop and the senders against a real SQLite file and the real emulator bridge.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine_fixture.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/home/home.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/wamd/bridge_client.hpp"
#include "modules/wamd/send_common.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::wamd::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Delivering : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    LinkAccount();
  }
  bool AllSettled(const std::vector<std::uint64_t>& ids) {
    for (auto id : ids) {
      if (Delivery(id).TextOf("delivery_status") == "pending") return false;
    }
    return true;
  }
  // The emulator started without the highest version in its environment: it speaks version 1, as a
  // version-1 bridge does.
  void UseVersionOneBridge() {
    LoadConfig(
        {{"whatsapp.bridge_command", "env -u ZELVORA_BRIDGE_PROTOCOL_MAX " + testing_support::EmulatorPath() +
                                         " --control 127.0.0.1:0 --control-file " + port_file_ +
                                         " --qr-interval-ms 20 --scenario " + dir_.File("scenario.json") +
                                         " --phone " + kAccountPhone}});
  }
};

TEST_F(Delivering, SendsDueTextsByPriorityThenIdAndMarksThemSent) {
  const auto later =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("second")}});
  const auto first = InsertDelivery({{"jid", orm::Text("6282222222222@s.whatsapp.net")},
                                     {"content", orm::Text("first")},
                                     {"priority", orm::Int(10)}});
  const auto future = InsertDelivery({{"jid", orm::Text("6283333333333@s.whatsapp.net")},
                                      {"content", orm::Text("not yet")},
                                      {"send_after_unix", orm::Int(std::time(nullptr) + 3600)}});
  RunPassUntil([&] { return AllSettled({later, first}); });

  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["text"], "first");
  EXPECT_EQ(journal[1]["text"], "second");
  for (auto [id, index] : {std::pair{first, 0}, std::pair{later, 1}}) {
    const auto row = Delivery(id);
    EXPECT_EQ(row.TextOf("delivery_status"), "sent");
    EXPECT_EQ(row.TextOf("token"), journal[index]["message_id"]);
    EXPECT_EQ(row.IntOf("in_flight"), 0);
  }
  EXPECT_EQ(Delivery(future).TextOf("delivery_status"), "pending");
  EXPECT_EQ(Setting("sender.is_online"), "1");
  EXPECT_EQ(Setting("sender.phone_number"), kAccountPhone);
}

// A row queued yesterday and settled now says so in updated_at, which "sent today" counts by.
TEST_F(Delivering, SettlingARowStampsItsUpdatedAt) {
  const auto yesterday = orm::Now() - std::chrono::hours(24);
  const auto sent = InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                    {"content", orm::Text("hello")},
                                    {"updated_at", orm::Value{yesterday}}});
  const auto failed = InsertDelivery({{"jid", orm::Text("6282222222222@s.whatsapp.net")},
                                      {"content", orm::Text("")},
                                      {"updated_at", orm::Value{yesterday}}});
  const auto before = orm::Now();
  RunPassUntil([&] { return AllSettled({sent, failed}); });
  for (const auto& [id, status] : {std::pair{sent, "sent"}, std::pair{failed, "error"}}) {
    const auto row = Delivery(id);
    EXPECT_EQ(row.TextOf("delivery_status"), status);
    const auto stamped = row.TimeOf("updated_at");
    ASSERT_TRUE(stamped.has_value());
    EXPECT_GE(*stamped, before) << status;
  }
  EXPECT_EQ(appserver::api::home::getStats("message_sent_today"), 1);
}

// With telegramlog.enabled off the operator gets no Telegram notice of a refused row; the error is recorded.
TEST_F(Delivering, NoNoticeWhenTheOperatorTurnedTelegramOff) {
  appsetting::Set("telegramlog.enabled", "0");
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("")}});
  RunPassUntil([&] { return AllSettled({id}); });
  EXPECT_THAT(ErrorContents(id), ElementsAre("content: message empty"));
  EXPECT_TRUE(notices_.empty()) << notices_.front();
}

struct InvalidRow {
  std::string name;
  // Added after a default recipient, so a case lists only the columns that matter to it.
  orm::Values values;
  std::string expected_error;  // "type: content"
};

TEST_F(Delivering, RefusesInvalidRowsWithAnErrorRecordAndANotice) {
  dir_.Write("uploads/notes.txt", "plain text, not an image");
  const std::vector<InvalidRow> cases = {
      {"UnknownType",
       {{"message_type", orm::Text("interactive")}, {"content", orm::Text("x")}},
       "content: unknown message type"},
      {"VideoWithoutItsFile",
       {{"message_type", orm::Text("video")}, {"attachment", orm::Text("/nope.mp4")}},
       "attachment: attachment not found"},
      {"EmptyText", {{"content", orm::Text("")}}, "content: message empty"},
      {"TooManyAttempts",
       {{"content", orm::Text("x")}, {"attempt", orm::Int(6)}},
       "phone_number: failed to send after 5 attempts"},
      {"ShortRecipient",
       {{"jid", orm::Text("123@s.whatsapp.net")}, {"content", orm::Text("x")}},
       "delivery: Invalid recipient / phone number: 123"},
      {"MissingAttachment",
       {{"message_type", orm::Text("image")}, {"attachment", orm::Text("/nope.jpg")}},
       "attachment: attachment not found"},
      {"NotAnImage",
       {{"message_type", orm::Text("image")}, {"attachment", orm::Text("/notes.txt")}},
       "phone_number: attachment is not an image. mime: text/plain"},
  };
  std::vector<std::uint64_t> ids;
  for (const auto& c : cases) {
    orm::Values values = {{"jid", orm::Text("6281111111111@s.whatsapp.net")}};
    values.insert(values.end(), c.values.begin(), c.values.end());
    ids.push_back(InsertDelivery(values));
  }
  RunPassUntil([&] { return AllSettled(ids); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(Delivery(ids[i]).TextOf("delivery_status"), "error");
    EXPECT_THAT(ErrorContents(ids[i]), ElementsAre(cases[i].expected_error));
  }
  EXPECT_TRUE(Journal().empty());
  ASSERT_EQ(notices_.size(), cases.size());
  EXPECT_THAT(notices_[0], HasSubstr("🔴 <b>Zelvora ERROR:</b>"));
}

TEST_F(Delivering, SendsImagesAndDocumentsFromTheUploadFolder) {
  // A 1x1 PNG and a PDF header are enough for the content sniffer.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\nIDATx\x9c"
      "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42\x60\x82",
      67);
  // The PNG holds NUL bytes, so its string is built with an explicit length of 67; without it the
  // text would end at the first NUL. The literal is split after \x9c because the "c" that follows
  // is itself a hex digit and would be read as part of the escape.
  dir_.Write("uploads/2024/01/01/pic.png", png);
  dir_.Write("uploads/2024/01/01/doc.pdf", "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
  const auto image = InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                     {"message_type", orm::Text("image")},
                                     {"attachment", orm::Text("/2024/01/01/pic.png")},
                                     {"content", orm::Text("a caption")}});
  // Same priority as the image and a higher id, so it comes second in the journal.
  const auto document = InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                        {"message_type", orm::Text("document")},
                                        {"attachment", orm::Text("/2024/01/01/doc.pdf")},
                                        {"attachment_name", orm::Text("")}});
  RunPassUntil([&] { return AllSettled({image, document}); });
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["cmd"], "send_image");
  EXPECT_EQ(journal[0]["caption"], "a caption");
  EXPECT_EQ(journal[0]["mimetype"], "image/png");
  EXPECT_EQ(journal[1]["cmd"], "send_document");
  // The row's attachment_name is empty, so the fallback name "file" is used and not the doc.pdf
  // from the path.
  EXPECT_EQ(journal[1]["file_name"], "file");
  EXPECT_EQ(journal[1]["mimetype"], "application/pdf");
  EXPECT_EQ(Delivery(image).TextOf("delivery_status"), "sent");
  EXPECT_EQ(Delivery(document).TextOf("delivery_status"), "sent");
}

TEST_F(Delivering, ChecksANumberOnceThenRemembersItAsContact) {
  appsetting::Set("whatsapp.validate_jid", "1");
  // Only this number is scripted as unregistered. The other recipient passes the check without any
  // setup.
  SetScenario(json::array({{{"cmd", "register"}, {"number", "6289999999999"}, {"registered", false}}}));
  const auto unknown =
      InsertDelivery({{"jid", orm::Text("6289999999999@s.whatsapp.net")}, {"content", orm::Text("hi")}});
  const auto known =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("hi")}});
  // A second row for the same number, to show that the contact stored for the first one is found
  // again.
  const auto again =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("again")}});
  RunPassUntil([&] { return AllSettled({unknown, known, again}); });

  const auto refused = Delivery(unknown);
  EXPECT_EQ(refused.TextOf("delivery_status"), "error");
  // The refusal is kept in two places: as text in the row's payload and as an error record that
  // names the number.
  EXPECT_THAT(refused.TextOf("payload"), HasSubstr("Number not registered on WhatsApp"));
  EXPECT_THAT(ErrorContents(unknown),
              ElementsAre("phone_number: phone number +6289999999999 not registered on whatsapp"));
  EXPECT_EQ(Delivery(known).TextOf("delivery_status"), "sent");
  EXPECT_EQ(Delivery(again).TextOf("delivery_status"), "sent");
  EXPECT_NE(Delivery(known).IntOf("contact_id"), 0);
  auto contacts = orm::Count(model::kContact, {{"jid", orm::Text("6281111111111@s.whatsapp.net")}});
  // Two sent rows for one number must share a single contact. A count of 2 would mean the second
  // row did not find the first one's contact.
  EXPECT_EQ(*contacts, 1);
}

TEST_F(Delivering, GroupTextsCarryMentionsAndAGroupThatRefusesFailsAtOnce) {
  SetScenario(json::array(
      {{{"cmd", "group"}, {"jid", "120363000000000001@g.us"}, {"name", "Team"}},
       {{"cmd", "group"}, {"jid", "120363000000000002@g.us"}, {"name", "Old"}, {"member", false}}}));
  // Only the first of the two @ numbers becomes a mention. The second, ten digits starting with 0,
  // stays plain text.
  const auto ok = InsertDelivery({{"jid", orm::Text("120363000000000001@g.us")},
                                  {"is_group", orm::Int(1)},
                                  {"content", orm::Text("hi @6281234567890123 and @0812345678")}});
  const auto refused = InsertDelivery({{"jid", orm::Text("120363000000000002@g.us")},
                                       {"is_group", orm::Int(1)},
                                       {"content", orm::Text("hello")}});
  RunPassUntil([&] { return AllSettled({ok, refused}); });
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["mentions"], json::array({"6281234567890123@s.whatsapp.net"}));
  EXPECT_EQ(Delivery(refused).TextOf("delivery_status"), "error");
  // A single error record shows that the refusal was final. A failure that is retried would go on
  // to use up the row's attempts.
  EXPECT_THAT(ErrorContents(refused), ElementsAre("delivery: not participating in that group"));
}

TEST_F(Delivering, RetriesAFailingSendSixTimesThenGivesUp) {
  SetScenario(json::array({{{"cmd", "fail"},
                            {"command", "send_text"},
                            {"code", "internal"},
                            {"message", "server error"},
                            {"times", -1}}}));
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("x")}});
  RunPassUntil([&] { return AllSettled({id}); });
  const auto row = Delivery(id);
  EXPECT_EQ(row.TextOf("delivery_status"), "error");
  EXPECT_EQ(row.IntOf("attempt"), 6);
  EXPECT_EQ(row.IntOf("in_flight"), 0) << "a failed send is not mistaken for one a crash interrupted";
  EXPECT_EQ(row.IntOf("interruptions"), 0);
  const auto errors = ErrorContents(id);
  EXPECT_THAT(errors, ::testing::Contains("delivery: server error"));
}

// A bridge that dies after WhatsApp accepted the message but before its reply: the outcome is unknown, the
// row stays pending, and the next pass sends it once more, never more.
TEST_F(Delivering, ABridgeDyingMidSendLeadsToAtMostOneMoreSend) {
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("once")}});
  SetScenario(json::array({{{"cmd", "crash"}, {"command", "send_text"}, {"stage", "after_send"}}}));
  auto pass = StartPass();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The pass ends with no exit code, which leaves the engine free to go on with a new bridge.
  EXPECT_EQ(pass.get(), std::nullopt);
  EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "pending");
  ASSERT_EQ(Journal().size(), 1u);

  // Without this the second bridge would crash in the same way after its send.
  SetScenario(json::array());
  RunPassUntil([&] { return AllSettled({id}); });
  EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "sent");
  const auto journal = Journal();
  // One entry from the send whose reply was lost and one from the resend. A third would mean the
  // row was sent again after it had settled.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(Delivery(id).TextOf("token"), journal[1]["message_id"]);
  EXPECT_EQ(journal[0]["message_id"], journal[1]["message_id"]) << "a resend carries the row's own id";
}

// What a start finds of a send a crash interrupted (the row still marked in flight).
struct InterruptedRow {
  std::string name;
  std::string status;
  std::int64_t attempt;
  std::int64_t interruptions;
  std::string expected_status;
  std::int64_t expected_attempt;  // the attempt a crash took is given back
  std::int64_t expected_interruptions;
  bool expected_error_record;
};

TEST_F(Delivering, ASendACrashInterruptedIsResentAFewTimesThenSetAsideNeverChargedAsFailed) {
  const std::vector<InterruptedRow> cases = {
      {"FirstInterruption", "pending", 1, 0, "pending", 0, 1, false},
      {"AfterTwoFailedSends", "pending", 3, 0, "pending", 2, 1, false},
      {"LastResend", "pending", 1, 2, "pending", 0, 3, false},
      {"InterruptedOnceTooOften", "pending", 1, 3, "error", 0, 4, true},
      {"SettledBeforeTheFlagWasCleared", "sent", 1, 0, "sent", 1, 0, false},
      {"WithdrawnMeanwhile", "deleted", 1, 0, "deleted", 1, 0, false},
  };
  std::vector<std::uint64_t> ids;
  for (const auto& c : cases) {
    ids.push_back(InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")},
                                  {"content", orm::Text(c.name)},
                                  {"delivery_status", orm::Text(c.status)},
                                  {"attempt", orm::Int(c.attempt)},
                                  {"interruptions", orm::Int(c.interruptions)},
                                  {"in_flight", orm::Int(1)}}));
  }
  RecoverInterruptedSends();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto row = Delivery(ids[i]);
    EXPECT_EQ(row.TextOf("delivery_status"), c.expected_status);
    EXPECT_EQ(row.IntOf("attempt"), c.expected_attempt);
    EXPECT_EQ(row.IntOf("in_flight"), 0);
    EXPECT_EQ(row.IntOf("interruptions"), c.expected_interruptions);
    const auto errors = ErrorContents(ids[i]);
    if (c.expected_error_record) {
      EXPECT_THAT(errors, ElementsAre("delivery: interrupted by restarts; may have been delivered"));
      EXPECT_THAT(row.TextOf("payload"), HasSubstr("interrupted by restarts"));
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST_F(Delivering, AStuckBridgeEndsThePassAndTheNextBridgeSends) {
  auto timing = Timing();
  // Shortens the wait for a send reply to 300 ms so that the hang is noticed well inside the 20 s
  // limit below. The other timings stay as the fixture set them.
  timing.bridge_send_timeout = std::chrono::milliseconds(300);
  SetTiming(timing);
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("x")}});
  // Queued behind the row that hangs, to show what happens to the rest of the batch.
  const auto second =
      InsertDelivery({{"jid", orm::Text("6282222222222@s.whatsapp.net")}, {"content", orm::Text("y")}});
  SetScenario(json::array({{{"cmd", "hang"}, {"command", "send_text"}, {"times", -1}}}));
  auto pass = StartPass();
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::nullopt);
  // The rest of the batch was not tried against the stuck bridge.
  EXPECT_EQ(Delivery(second).IntOf("attempt"), 0);
  // No reply came, so the outcome is unknown and the row stays queued for the next bridge.
  EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "pending");

  SetScenario(json::array());
  RunPassUntil([&] { return AllSettled({id, second}); });
  EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "sent");
  EXPECT_EQ(Delivery(second).TextOf("delivery_status"), "sent");
}

TEST_F(Delivering, ABridgeDyingWhileIdleEndsThePass) {
  auto pass = StartPass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Setting("sender.is_online") == "1"; }));
  // Nothing is queued, so no send can fail and reveal the loss. The pass has to notice the exit of
  // the bridge by itself.
  control_.Raw({{"cmd", "exit"}, {"status", 1}});
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::nullopt);
}

TEST_F(Delivering, GarbageFromTheBridgeDoesNotStopDelivery) {
  auto pass = StartPass();
  // Sent before the row is queued, so the delivery below has to work on a connection that has
  // already carried unreadable output.
  control_.Call({{"cmd", "garbage"}, {"text", "\x01\x02 not json at all"}});
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("x")}});
  ASSERT_TRUE(testing_support::WaitFor([&] { return AllSettled({id}); }, std::chrono::seconds(20)));
  // Same order as elsewhere: ask for the stop, wait for the pass, and only then allow new passes.
  Stop();
  pass.get();
  ResumeAfterStop();
  EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "sent");
}

TEST_F(Delivering, ALinkedDeviceRemovedFromThePhoneEndsTheProcessForPairing) {
  auto pass = StartPass();
  ASSERT_TRUE(testing_support::WaitFor([&] { return Setting("sender.is_online") == "1"; }));
  control_.Call({{"cmd", "logout"}});
  InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("x")}});
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Here the pass returns an exit code, 0, where a lost or stuck bridge returns none. This is what
  // ends the process and does not merely lead to the next pass.
  EXPECT_EQ(pass.get(), 0);
  // The session file goes as well, unlike after a dropped connection, so the removed device is not
  // used again.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("session.json")));
}

// A paused sender keeps its pass and its connection (a new bridge per poll would be a reconnect storm on a
// real account), sends nothing, still obeys commands, and sends on the same connection once resumed.
TEST_F(Delivering, APausedSenderKeepsItsConnectionSendsNothingAndResumes) {
  appsetting::Set("sender.pause", "1");
  const auto id =
      InsertDelivery({{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("x")}});
  auto pass = StartPass();
  ASSERT_TRUE(testing_support::WaitFor([&] {
    return control_.Call({{"cmd", "status"}}).value("connected", false);
  }));
  const auto connected_at = control_.Call({{"cmd", "status"}}).value("last_connected_at", json());
  // Many paused polls later (an engine second is a few milliseconds here) the first pass is still running.
  EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the pause ended the pass";
  EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "pending");

  appsetting::Set("sender.pause", "0");
  EXPECT_TRUE(testing_support::WaitFor([&] { return Delivery(id).TextOf("delivery_status") == "sent"; }));
  EXPECT_EQ(control_.Call({{"cmd", "status"}}).value("last_connected_at", json()), connected_at)
      << "it reconnected";
  EXPECT_EQ(pass.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  appsetting::Set("sender.pause", "1");
  appsetting::Set("command.close_app", "1");
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pass.get(), std::optional<int>(1)) << "a paused sender still obeys commands";
}

TEST_F(Delivering, ShortCodesAreRenderedFromTheRowsVariables) {
  const auto id = InsertDelivery(
      {{"jid", orm::Text("6281111111111@s.whatsapp.net")}, {"content", orm::Text("Hello {name}")}});
  // Two metadata records, both tied to the row by rel_id: a flag saying that it has variables, and
  // the variables as a JSON object. Both are stored before the pass starts, or the text could go
  // out unrendered.
  for (const auto& [key, value] :
       {std::pair{"has_var", "true"}, std::pair{"variables", R"({"name":"Ana"})"}}) {
    ASSERT_TRUE(orm::Insert(model::kMetadata, {{"rel_id", orm::Int(static_cast<std::int64_t>(id))},
                                               {"meta_type", orm::Text("delivery")},
                                               {"meta_key", orm::Text(key)},
                                               {"value", orm::Text(value)}})
                    .ok());
  }
  RunPassUntil([&] { return AllSettled({id}); });
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["text"], "Hello Ana");
}

// Serves one fixed body to every GET on a loopback port, counting requests (a stand-in for WhatsApp's CDN).
class PictureServer {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back, so parallel test
  // runs do not collide. The thread starts last because it uses the listening socket at once.
  explicit PictureServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // On Linux, closing the socket does not wake a thread blocked in accept, but shutdown does.
  // Without it the join could wait forever.
  ~PictureServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pp/1.jpg"; }
  int requests() const { return requests_; }

 private:
  // Handles one client at a time and ends when accept fails, which is how the destructor stops it.
  void Serve() {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      // The request is read but not looked at, since every path gets the same reply. One read is
      // enough for a short GET.
      char buffer[4096];
      (void)!::read(client, buffer, sizeof buffer);
      ++requests_;
      // The length and "Connection: close" tell the client where the body ends, so it does not
      // wait for more data on a socket that is about to be closed.
      const auto reply =
          "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      (void)!::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  // Raised on the server thread and read by the test, hence atomic.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(Delivering, FetchesTheProfilePictureOfAPersonOnce) {
  // Declared first in the test so that it outlives the pass that downloads from it.
  PictureServer server("jpeg bytes");
  const std::string jid = "6281111111111@s.whatsapp.net";
  SetScenario(json::array({{{"cmd", "picture"}, {"jid", jid}, {"url", server.Url()}, {"id", "pic-42"}}}));
  ASSERT_TRUE(
      orm::Insert(model::kRecipient, {{"jid", orm::Text(jid)}, {"phone", orm::Text("6281111111111")}}).ok());
  // Two rows for one person, each of which could trigger a download.
  const auto first = InsertDelivery({{"jid", orm::Text(jid)}, {"content", orm::Text("one")}});
  const auto second = InsertDelivery({{"jid", orm::Text(jid)}, {"content", orm::Text("two")}});
  RunPassUntil([&] { return AllSettled({first, second}); });
  const auto path = ProfilePicturePath(jid);
  // The path is built from the phone number, the part of the jid before the @. What follows the
  // dash is left open here.
  EXPECT_TRUE(path.starts_with(dir_.File("profile") + "/uploads/profile/6281111111111-")) << path;
  EXPECT_EQ(testsupport::ReadFileText(path), "jpeg bytes");
  EXPECT_EQ(server.requests(), 1) << "the stored picture is not fetched again";
  auto recipient = orm::FindFirst(model::kRecipient, {{"jid", orm::Text(jid)}});
  ASSERT_TRUE(recipient.ok() && recipient->has_value());
  // The recipient row keeps WhatsApp's id of the picture and not the file path or the URL.
  EXPECT_EQ((*recipient)->TextOf("photo"), "pic-42");
}

TEST_F(Delivering, PostsTheOutboxHookWithTheGroupName) {
  // The hook needs both the config entry and the stored setting, so the test turns on both.
  LoadConfig({{"webhook.send_outbox_hook", "true"}});
  appsetting::Set("webhook.enabled", "1");
  SetScenario(json::array({{{"cmd", "group"}, {"jid", "120363000000000001@g.us"}, {"name", "Team"}}}));
  std::vector<std::string> posted;
  SetOutboxHook(
      [&](const std::string& phone, const std::string&, const std::string& group, const wamd::Delivery& row) {
        // Joins the three values under test into one string: the account's own phone, the group
        // and the row's status. The status has to read "sent", so the hook must run after the
        // outcome is set on the row.
        posted.push_back(phone + "|" + group + "|" + row.delivery_status);
      });
  const auto id = InsertDelivery({{"jid", orm::Text("120363000000000001@g.us")},
                                  {"is_group", orm::Int(1)},
                                  {"content", orm::Text("hello team")}});
  RunPassUntil([&] { return AllSettled({id}); });
  // The lambda holds a reference to the local "posted", so the hook must be removed before the
  // test returns.
  SetOutboxHook(nullptr);
  appsetting::Set("webhook.enabled", "0");
  // The group shows up as "Team", its scripted name, and not as its jid. Comparing the whole list
  // also proves that the hook ran exactly once.
  EXPECT_EQ(posted, (std::vector<std::string>{std::string(kAccountPhone) + "|Team|sent"}));
}

TEST_F(Delivering, AVersionOneBridgeRefusesWhatNeedsVersionTwoAndSendsTheRest) {
  UseVersionOneBridge();
  const std::string to = "6281111111111@s.whatsapp.net";
  const auto poll = InsertDelivery(
      {{"jid", orm::Text(to)},
       {"message_type", orm::Text("poll")},
       {"content", orm::Text("Lunch?")},
       {"details", orm::Text(R"({"name":"Lunch?","options":["Rice","Noodles"],"selectable_count":1})")}});
  const auto reply =
      InsertDelivery({{"jid", orm::Text(to)},
                      {"content", orm::Text("answer")},
                      {"details", orm::Text(R"({"context":{"message_id":"X1","target":{"id":"X1","chat":")" +
                                            to + R"(","from_me":false}}})")}});
  const auto text = InsertDelivery({{"jid", orm::Text(to)}, {"content", orm::Text("plain")}});
  RunPassUntil([&] { return AllSettled({poll, reply, text}); });

  EXPECT_EQ(Delivery(text).TextOf("delivery_status"), "sent");
  for (const auto& [id, kind] : {std::pair{poll, "poll"}, std::pair{reply, "reply"}}) {
    SCOPED_TRACE(kind);
    const auto row = Delivery(id);
    EXPECT_EQ(row.TextOf("delivery_status"), "error");
    EXPECT_EQ(row.IntOf("attempt"), 0);  // never tried: retrying would not change the bridge
    EXPECT_EQ(ErrorContents(id), std::vector<std::string>{"delivery: " + NeedsProtocolText(kind)});
  }
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["text"], "plain");
}

// Rows as the structured intake writes them go out through the version-2 commands, with what they refer
// to resolved when they are sent: our rows by the id they went out with, received messages as stored.
TEST_F(Delivering, SendsTheNewerKindsThroughTheVersionTwoCommands) {
  const std::string to = "6281111111111@s.whatsapp.net";
  dir_.Write("uploads/2024/01/01/note.ogg", std::string("OggS\0\x02", 6) + std::string(64, '\0'));
  dir_.Write("uploads/2024/01/01/clip.mp4", helper::fixtures::Mp4Header());
  // An extended WebP header of a 512x512 canvas, animated.
  dir_.Write("uploads/2024/01/01/wave.webp",
             std::string("RIFF\x40\0\0\0WEBPVP8X\x0a\0\0\0\x02\0\0\0\xff\x01\0\xff\x01\0", 30) +
                 std::string(34, '\0'));
  const auto kind = [&](const char* type, const json& details, const std::string& content = "",
                        const std::string& attachment = "") {
    orm::Values values = {{"jid", orm::Text(to)},
                          {"message_type", orm::Text(type)},
                          {"content", orm::Text(content)},
                          {"details", orm::Text(details.dump())}};
    if (!attachment.empty()) values.push_back({"attachment", orm::Text(attachment)});
    return InsertDelivery(values);
  };
  const auto text = InsertDelivery({{"jid", orm::Text(to)}, {"content", orm::Text("original")}});
  const json ours = {{"row_id", text}, {"chat", to}, {"from_me", true}, {"text", "original"}};
  const json theirs = {{"id", "THEIRMSG01"}, {"chat", to}, {"from_me", false}, {"text", "their text"}};
  const std::vector<std::uint64_t> ids = {
      text,
      kind("voice", {{"voice", true}, {"seconds", 3}}, "", "/2024/01/01/note.ogg"),
      kind("location", {{"latitude", -6.175}, {"longitude", 106.827}, {"name", "Monas"}, {"address", ""}}),
      kind("poll", {{"name", "Lunch?"}, {"options", {"Rice", "Noodles"}}, {"selectable_count", 1}}, "Lunch?"),
      kind("contacts", {{"contacts", {{{"name", {{"formatted_name", "Ani"}}}, {"phones", json::array()}}}}}),
      kind("video", {{"caption", "look"}}, "look", "/2024/01/01/clip.mp4"),
      kind("sticker", {{"animated", true}}, "", "/2024/01/01/wave.webp"),
      kind("reaction", {{"message_id", "x"}, {"emoji", "👍"}, {"target", ours}}),
      kind("edit", {{"message_id", "x"}, {"text", "fixed"}, {"target", ours}}, "fixed"),
      kind("revoke", {{"message_id", "x"}, {"target", ours}}),
      InsertDelivery(
          {{"jid", orm::Text(to)},
           {"content", orm::Text("answer")},
           {"details",
            orm::Text(json{{"context", {{"message_id", "THEIRMSG01"}, {"target", theirs}}}}.dump())}}),
  };
  RunPassUntil([&] { return AllSettled(ids); });
  for (const auto id : ids) {
    EXPECT_EQ(Delivery(id).TextOf("delivery_status"), "sent")
        << id << ": " << ::testing::PrintToString(ErrorContents(id));
  }
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), ids.size());
  const std::string text_id = Delivery(text).TextOf("token");
  EXPECT_EQ(journal[1]["cmd"], "send_audio");
  EXPECT_EQ(journal[1]["kind"], "voice");
  EXPECT_EQ(journal[1]["mimetype"], "audio/ogg; codecs=opus");
  EXPECT_EQ(journal[1]["seconds"], 3);
  EXPECT_EQ(journal[2]["kind"], "location");
  EXPECT_EQ(journal[2]["latitude"], -6.175);
  EXPECT_EQ(journal[3]["kind"], "poll");
  EXPECT_EQ(journal[3]["options"], json({"Rice", "Noodles"}));
  EXPECT_EQ(journal[4]["kind"], "contacts");
  EXPECT_EQ(journal[4]["contacts"][0]["name"], "Ani");
  EXPECT_EQ(journal[5]["kind"], "video");
  EXPECT_EQ(journal[5]["mimetype"], "video/mp4");
  EXPECT_EQ(journal[5]["caption"], "look");
  EXPECT_EQ(journal[6]["kind"], "sticker");
  EXPECT_EQ(journal[6]["animated"], true);
  EXPECT_EQ(journal[7]["kind"], "reaction");
  EXPECT_EQ(journal[7]["target"]["id"], text_id);
  EXPECT_EQ(journal[8]["kind"], "edit");
  EXPECT_EQ(journal[8]["target"]["id"], text_id);
  EXPECT_EQ(journal[8]["text"], "fixed");
  EXPECT_EQ(journal[9]["kind"], "revoke");
  EXPECT_EQ(journal[9]["target"]["id"], text_id);
  EXPECT_EQ(journal[9]["target"]["from_me"], true);
  EXPECT_EQ(journal[10]["kind"], "text");
  EXPECT_EQ(journal[10]["quoted"]["id"], "THEIRMSG01");
  EXPECT_EQ(journal[10]["quoted"]["text"], "their text");
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(Delivery(ids[i]).TextOf("token"), journal[i]["message_id"]);
}

// A row that refers to one of ours waits for it without being charged, and fails once that one failed.
TEST_F(Delivering, ARowReferringToOneOfOursWaitsForItAndFailsWithIt) {
  const std::string to = "6281111111111@s.whatsapp.net";
  const auto later = InsertDelivery({{"jid", orm::Text(to)},
                                     {"content", orm::Text("tomorrow")},
                                     {"send_after_unix", orm::Int(std::time(nullptr) + 3600)}});
  const auto failed = InsertDelivery(
      {{"jid", orm::Text(to)}, {"content", orm::Text("x")}, {"delivery_status", orm::Text("error")}});
  const auto target = [&](std::uint64_t row) {
    return json{
        {"message_id", "x"}, {"emoji", "👍"}, {"target", {{"row_id", row}, {"chat", to}, {"from_me", true}}}}
        .dump();
  };
  const auto waiting = InsertDelivery({{"jid", orm::Text(to)},
                                       {"message_type", orm::Text("reaction")},
                                       {"details", orm::Text(target(later))}});
  const auto orphan = InsertDelivery({{"jid", orm::Text(to)},
                                      {"message_type", orm::Text("reaction")},
                                      {"details", orm::Text(target(failed))}});
  const auto plain = InsertDelivery({{"jid", orm::Text(to)}, {"content", orm::Text("now")}});
  RunPassUntil([&] { return AllSettled({orphan, plain}); });
  EXPECT_EQ(Delivery(plain).TextOf("delivery_status"), "sent");
  EXPECT_EQ(Delivery(orphan).TextOf("delivery_status"), "error");
  EXPECT_EQ(ErrorContents(orphan),
            std::vector<std::string>{"content: the message it refers to was not sent"});
  EXPECT_EQ(Delivery(waiting).TextOf("delivery_status"), "pending");
  EXPECT_EQ(Delivery(waiting).IntOf("attempt"), 0);
  ASSERT_EQ(Journal().size(), 1u);
}

TEST(ContactCards, AreWrittenAsVcardsWithTheirFieldsEscaped) {
  const json card =
      json::parse(R"({"name":{"formatted_name":"Ani; the boss","first_name":"Ani","last_name":"S, Jr"},
    "phones":[{"phone":"+62 812-0000","type":"CELL;X=1","wa_id":"6281200000000"},{"phone":"021 555","type":""}],
    "emails":[{"email":"ani@example.com","type":"WORK"}],"org":{"company":"PT X\nY","title":""},
    "urls":[{"url":"https://example.com/a,b","type":"HOME"}]})");
  EXPECT_EQ(detail::WriteVcard(card),
            "BEGIN:VCARD\nVERSION:3.0\n"
            "N:S\\, Jr;Ani;;;\n"
            "FN:Ani\\; the boss\n"
            "ORG:PT X\\nY\n"
            "TEL;type=CELLX1;waid=6281200000000:+62 812-0000\n"
            "TEL:021 555\n"
            "EMAIL;type=WORK:ani@example.com\n"
            "URL;type=HOME:https://example.com/a\\,b\n"
            "END:VCARD");
}

}  // namespace
}  // namespace zelvora::wamd::testing
