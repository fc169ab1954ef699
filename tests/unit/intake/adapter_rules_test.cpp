// tests/unit/intake/adapter_rules_test.cpp: the vendor adapters' request and reply shapes, without a server.
#include <gtest/gtest.h>

#include "modules/appserver/api/adapters/bulk_text.hpp"
#include "modules/appserver/api/adapters/clickatel_reply.hpp"

namespace adapters = zelvora::appserver::api::adapters;

namespace {

// Checks the bulk-text parser, its validator and two reply writers as plain functions, with
// literal strings in and fixed text out. ParseBulkText judges the shape of the JSON, and a missing
// or null part becomes an empty field that Validate reports afterwards. The reply tests compare
// exact text, so key order, tabs and spacing count as part of the format.
TEST(BulkText, ParsesElementsInOrder) {
  const auto parsed =
      adapters::ParseBulkText(R"({"data":[{"phone":"0812","message":"a"},{"phone":"x"},null]})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].phone, "0812");
  EXPECT_EQ((*parsed)[1].message, "");
  EXPECT_EQ(adapters::Validate((*parsed)[1]), (zelvora::intake::FieldErrors{{"message", "cannot be blank"}}));
  // The null element survives parsing with nothing filled in, so it gives two errors where the
  // element with a phone gave one.
  EXPECT_EQ(adapters::Validate((*parsed)[2]).size(), 2u);
}

TEST(BulkText, WrongShapesAreOneRefusal) {
  // A number where text belongs, as in 62812, is refused and not converted.
  for (const char* body : {"", "{", "[]", R"({"data":{}})", R"({"data":[1]})",
                           R"({"data":[{"phone":62812}]})", R"({"data":[{"message":["a"]}]})"}) {
    const auto parsed = adapters::ParseBulkText(body);
    ASSERT_FALSE(parsed.ok()) << body;
    EXPECT_EQ(parsed.error().text, "Invalid request");
  }
}

TEST(BulkText, ReplyListsSuccessAndOnlyNonEmptyFailures) {
  EXPECT_EQ(
      adapters::BulkTextReplyJson({{"_", "62812345678", "hi", "pending"}}, {}),
      "{\n\t\"code\": 200,\n\t\"status\": true,\n\t\"message\": \"successfully sent text\",\n\t\"data\": "
      "{\n\t\t\"quota\": \"unlimited\",\n\t\t\"message\": [\n\t\t\t{\n\t\t\t\t\"id\": \"_\",\n\t\t\t\t"
      "\"phone\": \"62812345678\",\n\t\t\t\t\"message\": \"hi\",\n\t\t\t\t\"status\": \"pending\"\n\t\t\t}"
      "\n\t\t]\n\t}\n}");
  // With nothing queued, message is null and not an empty array.
  const auto none = adapters::BulkTextReplyJson({}, {{"_", "1", "x", "pending"}});
  EXPECT_NE(none.find("\"message\": null"), std::string::npos);
  EXPECT_NE(none.find("\"error\": ["), std::string::npos);
}

TEST(Clickatel, OneItemPerQueuedRecipientOrNull) {
  EXPECT_EQ(adapters::ClickatelReplyJson({{12, "6281234567890", ""}, {13, "6281234567891", ""}}),
            R"({"messages":[{"apiMessageId":"12","accepted":true,"to":"6281234567890"},)"
            R"({"apiMessageId":"13","accepted":true,"to":"6281234567891"}]})");
  EXPECT_EQ(adapters::ClickatelReplyJson({}), R"({"messages":null})");
}

}  // namespace
