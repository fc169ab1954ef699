// tests/unit/intake/intake_limits_test.cpp: what one intake request may ask for, and when the bulk adapter's
// messages are due, through real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "intake_fixture.hpp"
#include "modules/intake/recipient_limit.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// Drives the recipient limit through four intake routes and checks in the database that a request
// is queued whole or not at all. Numbers builds the recipient list, and Send wraps it in the body
// format and credentials of the named route. The last test moves the process to another time zone
// to check the due time of a bulk message.
class IntakeLimits : public IntakeServer {
 protected:
  // `count` distinct valid numbers joined by ",".
  static std::string Numbers(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ",";
      // Index 0 gives 6281210000000 and index 1 gives 6281210000001. The numbers keep thirteen
      // digits for indexes below 90,000,000.
      out += "62812" + std::to_string(10000000 + i);
    }
    return out;
  }
  HttpReply Send(const std::string& route, const std::string& numbers) {
    const std::string bearer = std::string("Bearer ") + kApiKey;
    if (route == "structured") {
      return PostJson("/api/v1/messages",
                      json{{"to", numbers}, {"type", "text"}, {"text", {{"body", "hi"}}}}.dump());
    }
    // This route is called without the bearer header that the other three carry.
    if (route == "form")
      return PostForm("/api/message", "phone=" + FormEncode(numbers) + "&type=text&message=hi");
    if (route == "bulk") {
      // The nested braces make "data" an array holding one object, with the whole comma-joined
      // list in its "phone".
      const json body{{"data", {{{"phone", numbers}, {"message", "hi"}}}}};
      return Call("POST", "/api/v2/send-bulk/text", body.dump(), "application/json",
                  {{"Authorization", bearer}});
    }
    return Call("POST", "/api/send-message", "phone=" + FormEncode(numbers) + "&message=hi",
                "application/x-www-form-urlencoded", {{"Authorization", bearer}});
  }
};

TEST_P(IntakeLimits, MoreRecipientsThanTheLimitAreRefusedAndNothingIsQueued) {
  for (const std::string route : {"structured", "form", "bulk", "adapter"}) {
    const HttpReply reply = Send(route, Numbers(intake::kMaxRecipientsPerRequest + 1));
    // A refusal still travels as HTTP 200; the 400 is the "code" inside the JSON body.
    EXPECT_EQ(reply.status, 200) << route;
    const json body = Json(reply);
    EXPECT_EQ(body["code"], 400) << route << " " << reply.body;
    EXPECT_EQ(body["message"], std::string(intake::kTooManyRecipients)) << route << " " << reply.body;
    // One number too many must stop the whole request, not just the surplus, so even the first
    // recipients may leave no row.
    EXPECT_EQ(CountOf("MessageDelivery"), 0) << route;
    EXPECT_EQ(CountOf("Recipient"), 0) << route;
  }
}

TEST_P(IntakeLimits, ExactlyTheLimitIsQueued) {
  const HttpReply reply = Send("structured", Numbers(intake::kMaxRecipientsPerRequest));
  EXPECT_EQ(Json(reply)["code"], 200) << reply.body.substr(0, 200);
  EXPECT_EQ(CountOf("MessageDelivery"), static_cast<std::int64_t>(intake::kMaxRecipientsPerRequest));
  EXPECT_EQ(CountOf("Recipient"), static_cast<std::int64_t>(intake::kMaxRecipientsPerRequest));
}

// The bulk adapter's messages are due now, whatever the server's own zone (here seven hours east of UTC).
TEST_P(IntakeLimits, BulkTextIsDueNowOnAServerEastOfUtc) {
  const char* old_zone = std::getenv("TZ");
  // Copied because the pointer from getenv may become invalid once setenv changes the variable.
  const std::string saved = old_zone ? old_zone : "";
  // The server runs in this same process, so the changed zone applies to its handlers too.
  setenv("TZ", "Asia/Jakarta", 1);
  tzset();
  const std::int64_t before = std::time(nullptr);
  const HttpReply reply = Send("bulk", "6281234567890");
  const std::int64_t after = std::time(nullptr);
  // The zone is put back before the first ASSERT, which would leave the test early on failure and
  // pass Jakarta time on to later tests.
  if (old_zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_EQ(Json(reply)["code"], 200) << reply.body;
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  // Mixing up local time and UTC would shift the value by seven hours, 25200 seconds, far outside
  // the span between before and after.
  EXPECT_GE(rows[0].IntOf("send_after_unix"), before);
  EXPECT_LE(rows[0].IntOf("send_after_unix"), after);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, IntakeLimits, ::testing::Values(Backend::kSqlite), BackendName);

}  // namespace
}  // namespace zelvora::testing
