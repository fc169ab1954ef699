// tests/unit/http/delivery_api_test.cpp: the outbox list and its bulk action through the real chain.
#include <gtest/gtest.h>

#include "dataapi_fixture.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/delivery/delivery.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// Exercises the message outbox: listing with paging, sorting and filters, the errors and media
// links attached to rows, and the action that withdraws pending messages. Add and AddError write
// rows straight into the tables, and the tests then read them through the HTTP API. Ids count up
// from 1 in the fresh database, so the expected ids follow directly from the order of the inserts.
class DeliveryApi : public DataApiFixture {
 protected:
  std::int64_t Add(const std::string& status, const std::string& type = "text",
                   const std::string& jid = "6281@s.whatsapp.net", const std::string& attachment = "") {
    auto id = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text(jid)},
                                                    {"delivery_status", orm::Text(status)},
                                                    {"message_type", orm::Text(type)},
                                                    {"attachment", orm::Text(attachment)}});
    EXPECT_TRUE(id.ok());
    return id.ok() ? static_cast<std::int64_t>(*id) : 0;
  }
  void AddError(std::int64_t id, const std::string& text) {
    ASSERT_TRUE(
        orm::Insert(model::kMessageError, {{"message_id", orm::Int(id)}, {"content", orm::Text(text)}}).ok());
  }
};

TEST_F(DeliveryApi, DefaultsNewestFirstAndPagingOverTheWholeTable) {
  // Odd values of i are sent and even ones pending, which gives 60 of each. At 50 per page, 120
  // rows need 3 pages, the last one with 20 rows.
  for (int i = 0; i < 120; ++i) Add(i % 2 ? "sent" : "pending");
  StartServer();
  auto page = Call("GET", "/api/v1/delivery");
  EXPECT_EQ(page["message"], "Get message delivery");
  EXPECT_EQ(page["data"]["pagination"],
            json({{"page", 1}, {"perpage", 50}, {"total_item", 120}, {"total_page", 3}}));
  EXPECT_EQ(page["data"]["items"].size(), 50u);
  EXPECT_EQ(page["data"]["items"][0]["id"], 120);
  // Values outside 1 to 100, or not numeric, fall back to the default of 50 instead of being
  // clamped to the nearest limit. A negative page becomes 1.
  for (const auto* query : {"?perpage=0", "?perpage=101", "?perpage=many&page=-3"}) {
    page = Call("GET", std::string("/api/v1/delivery") + query);
    EXPECT_EQ(page["data"]["pagination"]["perpage"], 50) << query;
    EXPECT_EQ(page["data"]["pagination"]["page"], 1) << query;
  }
  // Page 3 skips 100 rows, so ascending order starts at id 101. No row is "queued", yet 20 come
  // back: an unknown status is ignored as a filter instead of matching nothing.
  page = Call("GET", "/api/v1/delivery?page=3&perpage=50&sort=asc&delivery_status=queued");
  EXPECT_EQ(page["data"]["items"].size(), 20u);
  EXPECT_EQ(page["data"]["items"][0]["id"], 101);
  page = Call("GET", "/api/v1/delivery?delivery_status=sent&perpage=100");
  EXPECT_EQ(page["data"]["items"].size(), 60u);
  EXPECT_EQ(page["data"]["pagination"]["total_item"], 120) << "the count ignores the filters";
  page = Call("GET", "/api/v1/delivery?page=9");
  // A page past the end gives null for the items, not an empty array, so clients must handle both
  // null and a list.
  EXPECT_TRUE(page["data"]["items"].is_null());
}

TEST_F(DeliveryApi, EmptyTableSortingAndHostileSortKeys) {
  StartServer();
  // An empty table still reports one page, not zero.
  EXPECT_EQ(Call("GET", "/api/v1/delivery")["data"]["pagination"]["total_page"], 1);
  Add("sent", "text");
  Add("sent", "image");
  Add("sent", "document");
  // The key "type" sorts by message_type alphabetically, so "document" comes before "image" and
  // "text" although it was added last.
  auto page = Call("GET", "/api/v1/delivery?sort_by=type&sort=asc");
  EXPECT_EQ(page["data"]["items"][0]["message_type"], "document");
  // Both parameters carry SQL after decoding. Neither is recognised, so the list uses its default
  // order and starts with id 3.
  page = Call("GET", "/api/v1/delivery?sort_by=id%3B%20DROP%20TABLE%20x&sort=asc%20--");
  EXPECT_EQ(page["data"]["items"][0]["id"], 3) << "unknown sort keys fall back to the newest id";
  // The quote and the OR are part of the value compared with jid, so no row matches and the items
  // are null.
  EXPECT_EQ(Call("GET", "/api/v1/delivery?jid=6281%40s.whatsapp.net%27%20OR%201%3D1")["data"]["items"],
            nullptr);
}

TEST_F(DeliveryApi, ErrorsOnlyForFailedRowsAndMediaLinks) {
  const auto failed = Add("error", "image", "6281@s.whatsapp.net", "media/abc-123.jpg");
  AddError(failed, "first");
  AddError(failed, "second");
  // This row has an error stored as well, but its status is sent, so the reply must leave the
  // error out.
  const auto sent = Add("sent", "text", "6281@s.whatsapp.net", "media/x.p");
  AddError(sent, "old retry");
  StartServer();
  const auto items = Call("GET", "/api/v1/delivery?sort=asc")["data"]["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["errors"], json::parse(R"([{"type":"delivery","error_content":"first"},
                                                {"type":"delivery","error_content":"second"}])"));
  // The link keeps only the file name without its folder and extension: media/abc-123.jpg becomes
  // abc-123.
  EXPECT_EQ(items[0]["attachment"], "/api/v1/media/abc-123");
  EXPECT_TRUE(items[1]["errors"].is_null());
  EXPECT_EQ(items[1]["attachment"], "media/x.p") << "9 characters pass unchanged";
}

TEST_F(DeliveryApi, ClearPendingWithdrawsOnlyPendingRows) {
  Add("pending");
  Add("pending");
  Add("sent");
  StartServer();
  const auto reply = Call("POST", "/api/v1/message-action/clear_pending");
  EXPECT_EQ(reply,
            json({{"code", 200}, {"data", {{"action", "clear_pending"}}}, {"message", "Delivery action"}}));
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {{"delivery_status", orm::Text("deleted")}}).value(), 2);
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {{"delivery_status", orm::Text("sent")}}).value(), 1);
  // With nothing left to withdraw the action still answers the same way, so repeating it does no
  // harm.
  EXPECT_EQ(Call("POST", "/api/v1/message-action/clear_pending")["data"]["action"], "clear_pending");
  // An unknown action also answers 200; only the absent data field shows that nothing was done.
  EXPECT_EQ(Call("POST", "/api/v1/message-action/other"),
            json({{"code", 200}, {"message", "Delivery action"}}));
  EXPECT_EQ(Send("POST", "/api/v1/message-action/clear_pending", "", As::kAnonymous).status, 401);
}

}  // namespace
}  // namespace zelvora::testing
