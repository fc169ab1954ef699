// Application log rows in a real SQLite database, and log shipping to a loopback receiver.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helper/timeutil.hpp"
#include "helper/urlescape.hpp"
#include "model/model.hpp"
#include "modules/logger/applog.hpp"
#include "modules/logtail/logtail.hpp"
#include "modules/orm/orm.hpp"
#include "support/configured_test.hpp"
#include "support/loopback_http.hpp"

namespace zelvora {
namespace {

using testing::ConfiguredTest;

// Checks two separate outlets for log messages. The logger functions write rows into the database
// that a test opens first, and the logtail functions post JSON records to a loopback server owned
// by the fixture. The shipping tests load the configuration before sending, then inspect the
// requests the server recorded. The escaping test at the end needs neither outlet.
class ApplicationLog : public ConfiguredTest {};

TEST_F(ApplicationLog, EachLevelWritesOneRowWithItsCategory) {
  // A fatal failure inside a helper only leaves that helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(OpenDatabase());
  logger::Info("Program started", "app", "main");
  logger::Warning("slow reply", "sendermd", "modules/wamd/send_text:W1");
  // Both kinds of quote must come back unchanged, so the text may not disturb the SQL that stores
  // it.
  logger::Error("send failed: 'quoted' \"text\"", "sendermd", "modules/wamd/send_text:E1");

  // The empty filter selects all rows. They are compared by index below, so they must come back in
  // the order written.
  const auto rows = orm::FindWhere(model::kLog, {});
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  struct Expected {
    const char* category;
    const char* type;
    const char* location;
    const char* message;
  };
  const Expected expected[] = {
      {"info", "app", "main", "Program started"},
      {"warning", "sendermd", "modules/wamd/send_text:W1", "slow reply"},
      {"error", "sendermd", "modules/wamd/send_text:E1", "send failed: 'quoted' \"text\""},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*rows)[i].TextOf("category"), expected[i].category);
    EXPECT_EQ((*rows)[i].TextOf("log_type"), expected[i].type);
    EXPECT_EQ((*rows)[i].TextOf("location"), expected[i].location);
    EXPECT_EQ((*rows)[i].TextOf("message"), expected[i].message);
  }
}

TEST_F(ApplicationLog, RowsWithoutADatabaseAreDropped) {
  orm::Close();
  logger::Error("nowhere to go", "app", "main");  // must neither throw nor crash
  // Opened only after the message was logged: a count of 0 shows the row was dropped, not held
  // back and written later.
  ASSERT_NO_FATAL_FAILURE(OpenDatabase());
  const auto count = orm::QueryInt("SELECT COUNT(*) FROM " + orm::QuoteName(orm::TableName(model::kLog)));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 0);
}

struct SwitchCase {
  const char* name;
  const char* logtail_enabled;
  const char* cluster_enabled;
  bool error_shipped;
  bool log_shipped;
};

// Joining the fixture with the parameter interface lets table tests and plain TEST_F tests share
// it; the plain ones must not call GetParam.
class LogShipping : public ConfiguredTest, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  // Takes the case as an argument so that tests without a parameter can pass their own switches.
  void Configure(const SwitchCase& c) {
    LoadConfig({{"logtail.enabled", c.logtail_enabled},
                {"cluster.enabled", c.cluster_enabled},
                {"logtail.endpoint", server_.Url("/ingest")},
                {"logtail.apikey", "Bearer secret-key"},
                {"logtail.prefix", "acme"},
                {"cluster.device_id", "7"},
                {"cluster.user_id", "42"}});
  }
  // Created anew with the fixture for each test, so request counts start at zero.
  testsupport::LoopbackHttpServer server_;
};

// Errors need both switches, but a plain line depends on cluster.enabled alone: the LogtailOff row
// ships the line and not the error.
TEST_P(LogShipping, NeedsBothSwitchesForErrors) {
  Configure(GetParam());
  logtail::SendError("db update failed");
  // Read straight after the call, so the request has to arrive before SendError returns.
  EXPECT_EQ(server_.Requests().size(), GetParam().error_shipped ? 1u : 0u);
  logtail::SendLog("plain line");
  // The server keeps the earlier request, so the counts add up: 2 for BothOn, 0 + 1 for
  // LogtailOff.
  EXPECT_EQ(server_.Requests().size(),
            (GetParam().error_shipped ? 1u : 0u) + (GetParam().log_shipped ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(Table, LogShipping,
                         ::testing::Values(SwitchCase{"BothOn", "true", "true", true, true},
                                           SwitchCase{"ClusterOff", "true", "false", false, false},
                                           SwitchCase{"LogtailOff", "false", "true", false, true},
                                           SwitchCase{"BothOff", "false", "false", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogShipping, PostsTheRecordWithTheKeyAsWritten) {
  Configure({"", "true", "true", true, true});
  // The times taken before and after the call enclose the record's dt, which avoids depending on
  // an exact second.
  const auto before = helper::UnixTimestamp();
  logtail::SendError("db update failed");
  const auto after = helper::UnixTimestamp();
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/ingest");
  // The configured key already contains "Bearer " and must be sent as it is, with no scheme added.
  EXPECT_EQ(request.Header("authorization"), "Bearer secret-key");
  EXPECT_EQ(request.Header("content-type"), "application/json");
  const auto record = nlohmann::json::parse(request.body);
  // Prefix, device and user come from Configure. Version and build are literals, so this text has
  // to change with them.
  EXPECT_EQ(record.at("message"), "ERROR | acme | device #7 | user #42 | v2.7.2 (20702) |  db update failed");
  ASSERT_TRUE(record.at("dt").is_number_integer());
  EXPECT_GE(record.at("dt").get<std::int64_t>(), before);
  EXPECT_LE(record.at("dt").get<std::int64_t>(), after);
}

TEST_F(LogShipping, InvalidUtf8IsShippedNotThrown) {
  Configure({"", "true", "true", true, true});
  // 0xC3 opens a two-byte UTF-8 sequence, but a blank follows. The JSON library's dump throws on
  // such text by default.
  logtail::SendLog("bad \xC3 byte");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(nlohmann::json::accept(server_.Requests()[0].body));
}

// In a query a blank becomes + and a real plus %2B, so the two stay distinct; multi-byte
// characters are escaped byte by byte.
TEST(QueryEscape, KeepsTheMessageIntact) {
  const std::pair<std::string, std::string> cases[] = {
      {"a&b\nc d", "a%26b%0Ac+d"},
      {"*bold* _x_ ~.-", "%2Abold%2A+_x_+~.-"},
      {"50%=?#+", "50%25%3D%3F%23%2B"},
      {"\xF0\x9F\x9F\xA2", "%F0%9F%9F%A2"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(helper::QueryEscape(text), escaped) << text;
  // In a path a blank becomes %20 instead, and an escaped slash cannot start a new segment.
  EXPECT_EQ(helper::PathSegmentEscape("123:AB-c_d/../x?y z"), "123:AB-c_d%2F..%2Fx%3Fy%20z");
}

}  // namespace
}  // namespace zelvora
