// tests/unit/http/inbox_api_test.cpp: the dashboard's two-way conversations (what people wrote beside what
// was sent to them), names, read marks, contacts and per-day counts, on SQLite and on MariaDB, through the
// real chain; the pure pieces (states, patterns, links) as tables.
#include <gtest/gtest.h>

#include "dataapi_fixture.hpp"
#include "model/model.hpp"
#include "modules/inbox/inbox.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

constexpr const char* kBudi = "6281111111111@s.whatsapp.net";
constexpr const char* kCitra = "6283333333333@s.whatsapp.net";
constexpr const char* kShop = "120363000000000001@g.us";
constexpr const char* kOnlySent = "6284444444444@s.whatsapp.net";

orm::Value At(const std::string& text) {
  return orm::Value{*orm::ParseDbTime(text)};
}

class InboxApi : public BackendApiFixture {
 protected:
  // An inbound message as the inbound handler records it (the event JSON in payload).
  void Wrote(const std::string& chat, const std::string& text, const std::string& at,
             const std::string& push_name, const std::string& participant = "",
             const std::string& attachment = "", const std::string& type = "text", orm::Values extra = {}) {
    json key = {{"remoteJid", chat}, {"fromMe", false}, {"id", "IN" + std::to_string(++serial_)}};
    if (!participant.empty()) key["participant"] = participant;
    json message = {{"conversation", text}};
    if (type == "document")
      message = {{"documentMessage", {{"fileName", "invoice.pdf"}, {"title", "invoice"}}}};
    const json event = {{"key", key}, {"message", message}, {"pushName", push_name}};
    orm::Values values = {{"sid", orm::Text(key["id"])},
                          {"jid", orm::Text(chat)},
                          {"is_group", orm::Flag(chat.ends_with("@g.us"))},
                          {"content", orm::Text(text)},
                          {"attachment", orm::Text(attachment)},
                          {"payload", orm::Text(event.dump())},
                          {"message_type", orm::Text(type)},
                          {"inbox_status", orm::Text("received")},
                          {"created_at", At(at)}};
    values.insert(values.end(), extra.begin(), extra.end());
    ASSERT_TRUE(orm::Insert(model::kInbox, values).ok());
  }
  std::int64_t Sent(const std::string& jid, const std::string& text, const std::string& at,
                    const std::string& status, orm::Values extra = {}) {
    orm::Values values = {{"jid", orm::Text(jid)},
                          {"content", orm::Text(text)},
                          {"delivery_status", orm::Text(status)},
                          {"token", orm::Text("WA" + text)},
                          {"created_at", At(at)},
                          {"updated_at", At(at)}};
    values.insert(values.end(), extra.begin(), extra.end());
    auto id = orm::Insert(model::kMessageDelivery, values);
    EXPECT_TRUE(id.ok());
    return id.ok() ? static_cast<std::int64_t>(*id) : 0;
  }
  static std::string Url(std::string jid) {
    const auto at = jid.find('@');
    return jid.replace(at, 1, "%40");
  }
  int serial_ = 0;
};

TEST_P(InboxApi, ConversationsHoldBothDirectionsNamedLatestFirstWithUnreadAndSearch) {
  Wrote(kBudi, "halo", "2027-01-03 08:00:00", "Budi");
  Sent(kBudi, "Halo Budi", "2027-01-03 08:05:00", "sent");
  Wrote(kCitra, "pesanan saya? 50%", "2027-01-03 08:10:00", "Citra");  // nobody answered her
  Wrote(kCitra, "halo?", "2027-01-03 08:11:00", "Citra");
  Wrote(kShop, "siapa jaga toko", "2027-01-03 07:00:00", "Sari", "6282222222222@s.whatsapp.net");
  Sent(kOnlySent, "promo", "2027-01-02 09:00:00", "pending");
  ASSERT_TRUE(inbox::RememberGroupName(kShop, "Toko Grup").ok());
  ASSERT_TRUE(inbox::RememberGroupName(kShop, "Toko Grup").ok()) << "a second time changes nothing";
  ASSERT_TRUE(
      orm::Insert(model::kContact, {{"jid", orm::Text(kBudi)}, {"push_name", orm::Text("Budi Santoso")}})
          .ok());
  StartServer();

  auto reply = Call("GET", "/api/v2/inbox/conversations");
  ASSERT_EQ(reply["code"], 200) << reply;
  const auto& list = reply["data"]["conversations"];
  ASSERT_EQ(list.size(), 4u) << list;
  EXPECT_EQ(list[0], json({{"jid", kCitra},
                           {"is_group", false},
                           {"phone", "6283333333333"},
                           {"name", "Citra"},
                           {"unread", 2},
                           {"last_text", "halo?"},
                           {"last_type", "text"},
                           {"last_direction", "in"},
                           {"last_at", "2027-01-03T08:11:00Z"}}));
  EXPECT_EQ(list[1]["name"], "Budi Santoso") << "the contact list beats the push name";
  EXPECT_EQ(list[1]["last_direction"], "out");
  EXPECT_EQ(list[1]["unread"], 1);
  EXPECT_EQ(list[2]["jid"], kShop);
  EXPECT_EQ(list[2]["name"], "Toko Grup");
  EXPECT_EQ(list[2]["is_group"], true);
  EXPECT_EQ(list[3]["jid"], kOnlySent);
  EXPECT_EQ(list[3]["name"], "");

  struct Case {
    const char* search;
    std::vector<std::string> jids;
  };
  for (const auto& c : std::vector<Case>{{"toko", {kShop}},
                                         {"santoso", {kBudi}},
                                         {"62844", {kOnlySent}},
                                         {"%25", {}},  // "%" is no wildcard
                                         {"_", {}},
                                         {"'%20OR%201=1--", {}}}) {
    const auto found = Call("GET", std::string("/api/v2/inbox/conversations?search=") + c.search);
    std::vector<std::string> jids;
    for (const auto& item : found["data"]["conversations"]) jids.push_back(item["jid"]);
    EXPECT_EQ(jids, c.jids) << c.search;
  }
  EXPECT_EQ(Call("GET", "/api/v2/inbox/conversations?limit=1&offset=1")["data"]["conversations"][0]["jid"],
            kBudi);

  const auto marked = Call("POST", "/api/v2/inbox/conversations/" + Url(kCitra) + "/read");
  EXPECT_EQ(marked["data"]["marked"], 2);
  const auto after = Call("GET", "/api/v2/inbox/conversations")["data"]["conversations"];
  EXPECT_EQ(after[0]["unread"], 0);
  EXPECT_EQ(after[1]["unread"], 1) << "another chat keeps its mark";
}

TEST_P(InboxApi, ThreadMergesDirectionsInTimeWithSendersAttachmentsAndTheLifeOfEachMessage) {
  Wrote(kShop, "siapa jaga toko", "2027-01-03 08:00:00", "Sari", "6282222222222@s.whatsapp.net",
        "/2027/01/03/inbox_IN1.jpg", "image");
  const auto queued = Sent(kShop, "queued", "2027-01-03 08:01:00", "pending");
  Sent(kShop, "read", "2027-01-03 08:02:00", "sent",
       {{"delivered_at", At("2027-01-03 08:03:00")}, {"read_at", At("2027-01-03 08:04:00")}});
  Sent(kShop, "delivered", "2027-01-03 08:05:00", "sent", {{"delivered_at", At("2027-01-03 08:06:00")}});
  const auto failed = Sent(kShop, "failed", "2027-01-03 08:07:00", "error");
  ASSERT_TRUE(
      orm::Insert(model::kMessageError, {{"message_id", orm::Int(failed)}, {"content", orm::Text("first")}})
          .ok());
  ASSERT_TRUE(orm::Insert(model::kMessageError,
                          {{"message_id", orm::Int(failed)}, {"content", orm::Text("not on WhatsApp")}})
                  .ok());
  Wrote(kShop, "", "2027-01-03 08:08:00", "Dewi", "6285555555555@s.whatsapp.net", "/2027/01/03/inbox_IN2.pdf",
        "document");
  Wrote(kBudi, "another chat", "2027-01-03 08:09:00", "Budi");
  StartServer();

  const auto reply = Call("GET", "/api/v2/inbox/conversations/" + Url(kShop));
  ASSERT_EQ(reply["code"], 200) << reply;
  const auto& messages = reply["data"]["messages"];
  std::vector<std::string> order;
  for (const auto& m : messages)
    order.push_back(m["direction"].get<std::string>() + ":" + m["state"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"in:unread", "out:queued", "out:read", "out:delivered",
                                             "out:failed", "in:unread"}));
  EXPECT_EQ(messages[0]["sender"], "6282222222222@s.whatsapp.net");
  EXPECT_EQ(messages[0]["sender_name"], "Sari");
  EXPECT_EQ(messages[0]["attachment_url"], "/download/v1/2027/01/03/inbox_IN1.jpg");
  EXPECT_EQ(messages[0]["thumbnail_url"], "/media/thumbnail/2027/01/03/inbox_IN1.jpg");
  EXPECT_EQ(messages[1]["id"], queued);
  EXPECT_EQ(messages[1]["sent_at"], nullptr);
  EXPECT_EQ(messages[2]["whatsapp_id"], "WAread");
  EXPECT_EQ(messages[2]["sent_at"], "2027-01-03T08:02:00Z");
  EXPECT_EQ(messages[2]["delivered_at"], "2027-01-03T08:03:00Z");
  EXPECT_EQ(messages[2]["read_at"], "2027-01-03T08:04:00Z");
  EXPECT_EQ(messages[4]["failed_reason"], "not on WhatsApp") << "the latest recorded error";
  EXPECT_EQ(messages[5]["attachment_name"], "invoice.pdf");
  EXPECT_EQ(messages[5]["thumbnail_url"], "") << "a document has no picture";
  EXPECT_EQ(reply["data"]["conversation"]["unread"], 2);
  EXPECT_FALSE(reply["data"]["more"]);

  const auto page =
      Call("GET", "/api/v2/inbox/conversations/" + Url(kShop) + "?limit=2&before=2027-01-03T08:07:00Z");
  ASSERT_EQ(page["data"]["messages"].size(), 2u);
  EXPECT_EQ(page["data"]["messages"][0]["text"], "read");
  EXPECT_EQ(page["data"]["messages"][1]["text"], "delivered");
  EXPECT_TRUE(page["data"]["more"]);
  EXPECT_EQ(Call("GET", "/api/v2/inbox/conversations/6289999")["data"]["messages"], json::array())
      << "bare digits are a person; no messages is an empty thread";
}

// A kind's own fields and the quoted message reach the thread; an edit or a deletion for everyone is marked
// on the message only when its own writer made it (a deletion also when the account did).
TEST_P(InboxApi, KindsRepliesEditsAndDeletionsReachTheThread) {
  const std::string sari = "6282222222222@s.whatsapp.net";
  const std::string dewi = "6285555555555@s.whatsapp.net";
  Wrote(kShop, "jam berapa buka?", "2027-01-03 08:00:00", "Sari", sari);  // IN1
  const std::string poll = R"({"name":"Lunch?","options":["Rice","Noodles"],"selectable_count":1})";
  Wrote(kShop, "Lunch?", "2027-01-03 08:01:00", "Dewi", dewi, "", "poll",
        {{"details", orm::Text(poll)}, {"reply_to", orm::Text("IN1")}});  // IN2
  Wrote(kBudi, "elsewhere", "2027-01-03 08:02:00", "Budi");               // IN3

  const auto at = [](const char* text) { return *orm::ParseDbTime(text); };
  const auto edit = [&](const std::string& id, std::vector<std::string> by, const char* text,
                        const char* when) {
    return inbox::ApplyRevision({.jid = kShop,
                                 .message_id = id,
                                 .made_by = std::move(by),
                                 .edited_text = text,
                                 .at = at(when)})
        .value();
  };
  const auto revoke = [&](const std::string& jid, const std::string& id, std::vector<std::string> by,
                          bool by_account) {
    return inbox::ApplyRevision({.jid = jid,
                                 .message_id = id,
                                 .made_by = std::move(by),
                                 .by_account = by_account,
                                 .edited_text = std::nullopt,
                                 .at = at("2027-01-03 08:10:00")})
        .value();
  };
  EXPECT_EQ(edit("IN1", {dewi}, "forged", "2027-01-03 08:04:00"), 0) << "only the writer edits";
  EXPECT_EQ(edit("IN1", {"99887766@lid", "6282222222222:3@s.whatsapp.net"}, "jam berapa tutup?",
                 "2027-01-03 08:05:00"),
            1)
      << "any of the writer's addresses, from any device";
  EXPECT_EQ(edit("IN1", {sari}, "older edit, late", "2027-01-03 08:03:00"), 0);
  EXPECT_EQ(revoke(kShop, "IN2", {sari}, false), 0) << "only the writer or the account deletes";
  EXPECT_EQ(revoke(kShop, "IN2", {"6281234567890@s.whatsapp.net"}, true), 1);
  EXPECT_EQ(revoke(kShop, "IN2", {dewi}, false), 0) << "the first deletion's time stays";
  EXPECT_EQ(revoke(kShop, "IN3", {"6281111111111@s.whatsapp.net"}, false), 0) << "another chat's message";
  EXPECT_EQ(revoke(kShop, "NOPE", {dewi}, false), 0);
  StartServer();

  const auto messages = Call("GET", "/api/v2/inbox/conversations/" + Url(kShop))["data"]["messages"];
  ASSERT_EQ(messages.size(), 2u) << messages;
  EXPECT_EQ(messages[0]["message_type"], "text");
  EXPECT_EQ(messages[0]["text"], "jam berapa buka?") << "the text as it arrived stays";
  EXPECT_EQ(messages[0]["edited"], json({{"text", "jam berapa tutup?"}, {"at", "2027-01-03T08:05:00Z"}}));
  EXPECT_EQ(messages[0]["details"], nullptr);
  EXPECT_EQ(messages[0]["context"], nullptr);
  EXPECT_EQ(messages[0]["revoked_at"], nullptr);
  EXPECT_EQ(messages[1]["message_type"], "poll");
  EXPECT_EQ(messages[1]["details"], json::parse(poll));
  EXPECT_EQ(messages[1]["context"], json({{"message_id", "IN1"}}));
  EXPECT_EQ(messages[1]["revoked_at"], "2027-01-03T08:10:00Z");
  EXPECT_EQ(messages[1]["edited"], nullptr);
}

TEST_P(InboxApi, RefusedValuesAnswer400AndChangeNothing) {
  Wrote(kBudi, "halo", "2027-01-03 08:00:00", "Budi");
  StartServer();
  for (const auto* target :
       {"/api/v2/inbox/conversations?limit=0", "/api/v2/inbox/conversations?limit=201",
        "/api/v2/inbox/conversations?offset=-1", "/api/v2/inbox/conversations?limit=ten",
        "/api/v2/inbox/conversations/not-an-address", "/api/v2/inbox/conversations/%40s.whatsapp.net",
        "/api/v2/inbox/conversations/a%40b%40c", "/api/v2/inbox/conversations/62811%40x?before=yesterday",
        "/api/v2/inbox/contacts?limit=1000", "/api/v2/inbox/daily?days=32", "/api/v2/inbox/daily?days=0"}) {
    const auto reply = Call("GET", target);
    EXPECT_EQ(reply["code"], 400) << target << reply;
    EXPECT_EQ(reply["message"], "Validation error") << target;
  }
  const std::string long_search(101, 'a');
  EXPECT_EQ(Call("GET", "/api/v2/inbox/conversations?search=" + long_search)["code"], 400);
  EXPECT_EQ(Call("POST", "/api/v2/inbox/conversations/a%0Ab%40s.whatsapp.net/read")["code"], 400);
  EXPECT_EQ(orm::Count(model::kInbox, {{"inbox_status", orm::Text("received")}}).value(), 1);
  EXPECT_EQ(Call("GET", "/api/v2/inbox/conversations", "", As::kAnonymous)["code"], 401);
}

TEST_P(InboxApi, ContactsListPeopleAndGroupsFromEverySource) {
  ASSERT_TRUE(
      orm::Insert(model::kContact, {{"jid", orm::Text(kBudi)}, {"busines_name", orm::Text("Toko Budi")}})
          .ok());
  ASSERT_TRUE(inbox::RememberGroupName(kShop, "Arisan").ok());
  ASSERT_TRUE(
      orm::Insert(model::kRecipient, {{"jid", orm::Text(kOnlySent)}, {"phone", orm::Text("6284444444444")}})
          .ok());
  Wrote(kCitra, "halo", "2027-01-03 08:00:00", "Citra");
  StartServer();
  const auto contacts = Call("GET", "/api/v2/inbox/contacts")["data"]["contacts"];
  std::vector<std::string> names;
  for (const auto& c : contacts)
    names.push_back(c["name"].get<std::string>() + "|" + c["jid"].get<std::string>());
  // Sorted by a listed name, else by the address (a push name is read per page, after the sort).
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Citra|6283333333333@s.whatsapp.net", "|6284444444444@s.whatsapp.net",
                       "Arisan|120363000000000001@g.us", "Toko Budi|6281111111111@s.whatsapp.net"}));
  EXPECT_EQ(Call("GET", "/api/v2/inbox/contacts?search=aris")["data"]["contacts"][0]["is_group"], true);
}

TEST_P(InboxApi, DailyCountsFollowTheZonesMidnight) {
  // Asia/Jakarta is UTC+7: 17:30 UTC on the 2nd is half past midnight on the 3rd there.
  Wrote(kBudi, "late", "2027-01-02 16:59:59", "Budi");
  Wrote(kBudi, "early", "2027-01-02 17:30:00", "Budi");
  Sent(kBudi, "a", "2027-01-03 01:00:00", "sent");
  Sent(kBudi, "b", "2027-01-03 02:00:00", "error");
  Sent(kBudi, "c", "2027-01-03 02:00:00", "pending");
  Sent(kBudi, "old", "2026-12-20 02:00:00", "sent");
  const auto now = std::chrono::sys_days{std::chrono::year{2027} / 1 / 3} + std::chrono::hours(5);
  auto days = inbox::DailyCounts(3, "Asia/Jakarta", now);
  ASSERT_TRUE(days.ok()) << days.error().text;
  ASSERT_EQ(days->size(), 3u);
  EXPECT_EQ((*days)[0].day, "2027-01-01");
  EXPECT_EQ((*days)[1].day, "2027-01-02");
  EXPECT_EQ((*days)[1].inbound, 1);
  EXPECT_EQ((*days)[2].day, "2027-01-03");
  EXPECT_EQ((*days)[2].inbound, 1);
  EXPECT_EQ((*days)[2].sent, 1);
  EXPECT_EQ((*days)[2].failed, 1);
  auto utc = inbox::DailyCounts(1, "No/Such_Zone", now);
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ((*utc)[0].day, "2027-01-03") << "an unknown zone counts in UTC";
  EXPECT_EQ((*utc)[0].inbound, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, InboxApi, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

TEST(InboxPieces, OutboundStates) {
  struct Case {
    const char* status;
    bool delivered, read;
    const char* state;
  };
  for (const auto& c : std::vector<Case>{{"pending", false, false, "queued"},
                                         {"pending", true, true, "queued"},
                                         {"sent", false, false, "sent"},
                                         {"sent", true, false, "delivered"},
                                         {"sent", true, true, "read"},
                                         {"sent", false, true, "read"},
                                         {"error", true, true, "failed"},
                                         {"deleted", false, false, "deleted"}}) {
    EXPECT_EQ(inbox::OutboundStateName(inbox::OutboundStateOf(c.status, c.delivered, c.read)), c.state)
        << c.status << c.delivered << c.read;
  }
}

TEST(InboxPieces, PatternsAndLinks) {
  EXPECT_EQ(inbox::ContainsPattern("a%b_c!"), "%a!%b!_c!!%");
  EXPECT_EQ(inbox::ContainsPattern(""), "%%");
  struct Case {
    const char* stored;
    const char* type;
    const char* download;
    const char* thumbnail;
  };
  for (const auto& c :
       std::vector<Case>{{"/2027/01/03/inbox_X.jpg", "image", "/download/v1/2027/01/03/inbox_X.jpg",
                          "/media/thumbnail/2027/01/03/inbox_X.jpg"},
                         {"/2027/01/03/a.pdf", "document", "/download/v1/2027/01/03/a.pdf", ""},
                         {"", "image", "", ""},
                         {"/2027/01/../x.jpg", "image", "", ""},
                         {"/2027/01/03/../x.jpg", "image", "", ""},
                         {"/2027/01/03/a/b.jpg", "image", "", ""},
                         {"2027/01/03/x.jpg", "image", "", ""},
                         {"https://example.test/x.jpg", "image", "", ""},
                         {"/ab/01/03/x.jpg", "image", "", ""}}) {
    EXPECT_EQ(inbox::DownloadLink(c.stored), c.download) << c.stored;
    EXPECT_EQ(inbox::ThumbnailLink(c.stored, c.type), c.thumbnail) << c.stored;
  }
}

}  // namespace
}  // namespace zelvora::testing
