// tests/unit/http/live_test.cpp: the live-update channel and recipient registration against a real
// SQLite file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "model/model.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/recipients.hpp"
#include "state/state.hpp"

namespace zelvora::testing {
namespace {

// Checks what a WebSocket client receives on publication and what registering a recipient writes
// to its row. The live test inserts deliveries first, starts the server, and then publishes by
// hand, so the expected counts follow from the inserted rows alone. The recipient tests call the
// registration function directly and read the row back through the ORM, with no server started.
// The preview test needs no fixture, as it works on strings only.
class LiveUpdates : public AppServerFixture {};

TEST_F(LiveUpdates, RefreshRequestReachesOpenSocketWithCounts) {
  ASSERT_TRUE(orm::Insert(model::kMessageDelivery, {{"delivery_status", orm::Text("pending")}}).ok());
  ASSERT_TRUE(orm::Insert(model::kMessageDelivery, {{"delivery_status", orm::Text("sent")}}).ok());
  StartServer();
  std::string error;
  const WsClient::Headers signed_in = {{"Cookie", SessionCookie()}};
  auto idle = WsClient::Connect(port(), "/ws/updates", &error, signed_in);
  ASSERT_TRUE(idle) << error;
  EXPECT_EQ(idle->ReadText(3), std::nullopt);  // no refresh request yet: nothing is sent
  auto early = WsClient::Connect(port(), "/ws/updates", &error, signed_in);
  ASSERT_TRUE(early) << error;
  // What the publisher job does each period after a refresh request (later than the socket's
  // connection time, which only newer publications pass).
  state::Publish(state::CurrentPublication().WsTimestamp + 100, "updates", appserver::HomeStats());
  const auto frame = early->ReadText(10);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(
      *frame,
      R"({"data":{"stats_error":0,"stats_pending":1,"stats_sent":1,"stats_sent_today":1,"stats_total":2},"type":"updates"})");
}

TEST(RecipientPreview, KeepsAtMost128Characters) {
  EXPECT_EQ(utils::PreviewOf(std::string(200, 'a')), std::string(128, 'a'));
  EXPECT_EQ(utils::PreviewOf(std::string(100, 'a')), std::string(100, 'a'));
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";  // 130 two-byte characters
  // The limit counts characters, not bytes: 130 characters are cut to 128, which at two bytes each
  // makes 256. A cut at 128 bytes would keep only 64 of them.
  EXPECT_EQ(utils::PreviewOf(wide).size(), 256u);
  std::string few;
  for (int i = 0; i < 50; ++i) few += "\xF0\x9F\x98\x80";  // 200 bytes, 50 characters: kept whole
  EXPECT_EQ(utils::PreviewOf(few), few);
}

class Recipients : public AppServerFixture {};

TEST_F(Recipients, UpsertRefreshesOnlyItsOwnColumns) {
  utils::RecipientRecord first;
  utils::RegisterNewRecipient("6281234@s.whatsapp.net", "hello", first);
  ASSERT_GT(first.id, 0u);
  EXPECT_EQ(first.phone, "6281234");
  EXPECT_EQ(first.recipient_type, "individual");
  // Plants values that registration would not produce itself, so the second call shows which
  // columns it touches. The old timestamps also rule out an accidental match within the same
  // second.
  ASSERT_TRUE(
      orm::Exec("UPDATE " + orm::QuoteName(orm::TableName(model::kRecipient)) +
                    " SET flagged = 1, on_whatsapp = 0, name = 'Budi', created_at = '2020-01-01 00:00:00', "
                    "updated_at = '2020-01-01 00:00:00' WHERE id = ?",
                {orm::Int(static_cast<std::int64_t>(first.id))})
          .ok());
  utils::RecipientRecord second;
  utils::RegisterNewRecipient("6281234@s.whatsapp.net", std::string(200, 'x'), second);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(*orm::Count(model::kRecipient), 1);
  // The first dereference opens the query result, the second the optional row.
  const auto row = **orm::FindById(model::kRecipient, first.id);
  // The preview follows the newer message, cut from 200 to 128 characters, while the planted
  // flagged, on_whatsapp, name and created_at values must survive.
  EXPECT_EQ(row.TextOf("preview"), std::string(128, 'x'));
  EXPECT_EQ(row.IntOf("flagged"), 1);
  EXPECT_EQ(row.IntOf("on_whatsapp"), 0);
  EXPECT_EQ(row.TextOf("name"), "Budi");
  EXPECT_EQ(row.TextOf("created_at"), "2020-01-01 00:00:00");
  EXPECT_NE(row.TextOf("updated_at"), "2020-01-01 00:00:00");
  EXPECT_EQ(row.IntOf("total_message"), 0);
}

TEST_F(Recipients, GroupJidStoresDigitsAndGroupType) {
  utils::RecipientRecord group;
  utils::RegisterNewRecipient("120363025@g.us", "hi", group);
  const auto row = **orm::FindById(model::kRecipient, group.id);
  EXPECT_EQ(row.TextOf("phone"), "120363025");
  EXPECT_EQ(row.TextOf("recipient_type"), "group");
}

}  // namespace
}  // namespace zelvora::testing
