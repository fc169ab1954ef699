// tests/unit/http/backend_api_test.cpp: the data API's own SQL (counters, the newest row per chat, paging,
// the bulk withdrawal, duplicate triggers) on SQLite and on MariaDB, through the real chain.
#include <gtest/gtest.h>

#include <date/tz.h>

#include "dataapi_fixture.hpp"
#include "model/model.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/orm/orm.hpp"
#include "support/scoped_timezone.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

class DataApiOnBackend : public BackendApiFixture {
 protected:
  void Add(const std::string& jid, const std::string& status, const std::string& send_after) {
    ASSERT_TRUE(
        orm::Insert(model::kMessageDelivery, {{"jid", orm::Text(jid)},
                                              {"delivery_status", orm::Text(status)},
                                              {"send_after", orm::Value{*orm::ParseDbTime(send_after)}}})
            .ok());
  }
  void AddSentAt(orm::Time updated_at) {
    ASSERT_TRUE(orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("6281@s.whatsapp.net")},
                                                      {"delivery_status", orm::Text("sent")},
                                                      {"updated_at", orm::Value{updated_at}}})
                    .ok());
  }
};

// The UTC instant at which today began in `zone`, worked out here from the zone database.
orm::Time LocalMidnightAsUtc(const std::string& zone) {
  const auto* tz = date::locate_zone(zone);
  const auto day = date::floor<date::days>(tz->to_local(orm::Now()));
  return date::floor<std::chrono::seconds>(tz->to_sys(day, date::choose::earliest));
}

// A row sent a second after the operator's midnight counts as sent today, one sent a second before does
// not, whatever the UTC date is: "today" is the configured zone's day, while the rows keep UTC times.
TEST_P(DataApiOnBackend, SentTodayIsTheDayOfTheConfiguredZone) {
  StartServer();
  const auto table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  for (const std::string zone : {"Asia/Jakarta", "Pacific/Kiritimati", "America/Los_Angeles", "UTC"}) {
    SCOPED_TRACE(zone);
    testsupport::ScopedTimezone configured(zone);
    ASSERT_TRUE(orm::Exec("DELETE FROM " + table).ok());
    const auto midnight = LocalMidnightAsUtc(zone);
    AddSentAt(midnight - std::chrono::seconds(1));
    AddSentAt(midnight + std::chrono::seconds(1));
    EXPECT_EQ(Call("GET", "/api/feeds")["data"]["stats"]["message_sent_today"], 1);
    EXPECT_EQ(appserver::HomeStats()["stats_sent_today"], 1);
  }
}

TEST_P(DataApiOnBackend, ClearPendingStampsTheWithdrawalInUtc) {
  testsupport::ScopedTimezone configured("Asia/Jakarta");
  Add("6281@s.whatsapp.net", "pending", "2026-12-01 10:00:00");
  StartServer();
  const auto before = orm::Now();
  Call("POST", "/api/v1/message-action/clear_pending");
  const auto after = orm::Now();
  auto rows = orm::FindWhere(model::kMessageDelivery, {{"delivery_status", orm::Text("deleted")}});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const auto stamped = rows->front().TimeOf("updated_at");
  ASSERT_TRUE(stamped.has_value());
  EXPECT_GE(*stamped, before);
  EXPECT_LE(*stamped, after);
}

TEST_P(DataApiOnBackend, CountersLatestPerChatPagingAndWithdrawal) {
  Add("6281@s.whatsapp.net", "sent", "2026-12-01 10:00:00");
  Add("6281@s.whatsapp.net", "pending", "2026-12-01 09:00:00");
  Add("6282@s.whatsapp.net", "error", "2026-12-01 12:00:00");
  Add("6282@s.whatsapp.net", "pending", "2026-12-01 13:00:00");
  StartServer();

  const auto feeds = Call("GET", "/api/feeds");
  EXPECT_EQ(feeds["data"]["stats"]["message_sent_today"], 1);
  EXPECT_EQ(feeds["data"]["stats"]["message_pending"], 2);
  const auto device = Call("GET", "/api/v1/device");
  // Four rows in two chats give two messages. Newest means inserted last, not the latest
  // send_after: for 6281 the pending 09:00 row wins over the sent 10:00 row added before it.
  ASSERT_EQ(device["data"]["messages"].size(), 2u);
  EXPECT_EQ(device["data"]["messages"][0]["jid"], "6282@s.whatsapp.net");
  EXPECT_EQ(device["data"]["messages"][1]["delivery_status"], "pending");

  // Chat 6282 has an error row and then a pending one. In ascending order with one row per page,
  // page 2 holds the pending row. The total stays 4 because it counts the whole table, not the
  // filtered chat.
  const auto page = Call("GET", "/api/v1/delivery?jid=6282%40s.whatsapp.net&perpage=1&page=2&sort=asc");
  ASSERT_EQ(page["data"]["items"].size(), 1u);
  EXPECT_EQ(page["data"]["items"][0]["delivery_status"], "pending");
  EXPECT_EQ(page["data"]["pagination"]["total_item"], 4);

  Call("POST", "/api/v1/message-action/clear_pending");
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {{"delivery_status", orm::Text("deleted")}}).value(), 2);
}

// A page past every row is an empty page (the offset used to wrap round to page 1, or to a negative value
// MariaDB refused with its own error text in the reply); a failing query says so without the database's text.
TEST_P(DataApiOnBackend, ListsPastTheLastPageAreEmptyAndFailuresHideTheDatabase) {
  Add("6281@s.whatsapp.net", "sent", "2026-12-01 10:00:00");
  Add("6282@s.whatsapp.net", "sent", "2026-12-01 11:00:00");
  StartServer();
  for (const auto* query :
       {"/api/v1/delivery?page=9223372036854775807", "/api/v1/delivery?page=9223372036854775807&perpage=100",
        "/api/v1/delivery?page=184467440737095517&perpage=50",
        "/api/v1/media?page=9223372036854775807&limit=9223372036854775807"}) {
    const auto page = Call("GET", query);
    EXPECT_EQ(page["code"], 200) << query << page.dump();
    EXPECT_TRUE(page["data"]["items"].is_null()) << query << page.dump();
  }
  const auto threads = Call("GET", "/api/v1/messages?page=9223372036854775807&perpage=10&single=1");
  EXPECT_EQ(threads["data"]["total"], 0) << threads.dump();

  const auto table = orm::QuoteName(orm::TableName(model::kMessageDelivery));
  const auto moved = orm::QuoteName(orm::TableName(model::kMessageDelivery) + "_moved");
  ASSERT_TRUE(orm::Exec("ALTER TABLE " + table + " RENAME TO " + moved, {}).ok());
  const auto failed = Call("GET", "/api/v1/delivery");
  ASSERT_TRUE(orm::Exec("ALTER TABLE " + moved + " RENAME TO " + table, {}).ok());
  EXPECT_EQ(failed, json({{"code", 400}, {"message", "Error querying: database error"}}));
}

TEST_P(DataApiOnBackend, RulesKeepTriggersUnique) {
  StartServer();
  const json rule = {{"title", "t"},
                     {"description", "d"},
                     {"trigger_text", "promo"},
                     {"response_action", "forward"},
                     {"response_template", "x"},
                     {"recipient", "sender"},
                     {"status", "draft"}};
  const auto created = Call("POST", "/api/v1/autoresponse", rule.dump());
  ASSERT_EQ(created["code"], 200) << created.dump();
  auto again = rule;
  // The padded trigger must collide with "promo", so the uniqueness check has to compare trimmed
  // text.
  again["trigger_text"] = " promo ";
  EXPECT_EQ(Call("POST", "/api/v1/autoresponse", again.dump())["message"], "Trigger text exists");
  EXPECT_EQ(Call("GET", "/api/v1/autoresponse")["data"][0]["status"], "draft");
}

INSTANTIATE_TEST_SUITE_P(Backends, DataApiOnBackend, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
