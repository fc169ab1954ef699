// tests/unit/http/threads_api_test.cpp: conversations and recipients through the real chain.
#include <gtest/gtest.h>

#include <functional>

#include "dataapi_fixture.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// Seeds delivery rows straight into the table, then reads or resends them over HTTP, so a test can
// pick states such as sent, pending or error without sending anything.
class ThreadsApi : public DataApiFixture {
 protected:
  // Returns the new row id, which tests put into URLs and linked rows. A failed insert marks the
  // test as failed but lets it run on with id 0.
  std::int64_t Add(const std::string& jid, const std::string& status, const std::string& content,
                   const std::string& sid = "") {
    auto id = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text(jid)},
                                                    {"sid", orm::Text(sid)},
                                                    {"delivery_status", orm::Text(status)},
                                                    {"content", orm::Text(content)},
                                                    {"send_after", orm::Value{orm::Now()}}});
    EXPECT_TRUE(id.ok());
    return id.ok() ? static_cast<std::int64_t>(*id) : 0;
  }
};

TEST_F(ThreadsApi, ListValidatesAndFilters) {
  Add("6281@s.whatsapp.net", "sent", "halo dunia");
  // Added after "halo dunia" for the same jid. The list shows one entry per jid, so three rows
  // give a total of 2, and this later text is the one shown, cut from 200 to 128 characters.
  Add("6281@s.whatsapp.net", "sent", std::string(200, 'y'));
  Add("6282@s.whatsapp.net", "sent", "halo juga");
  StartServer();
  // A page size that is too small is an error here, whereas the recipient messages below raise
  // theirs silently.
  EXPECT_EQ(Call("GET", "/api/v1/messages?perpage=5")["error"],
            json({{"perpage", {"Minimum list shoud be 10"}}}));
  EXPECT_EQ(Call("GET", "/api/v1/messages?sortby=content")["error"],
            json({{"sort_by", {"Invalid filter data"}}}));
  auto list = Call("GET", "/api/v1/messages");
  ASSERT_EQ(list["data"]["total"], 2);
  for (const auto& entry : list["data"]["messages"])
    if (entry["jid"] == "6281@s.whatsapp.net") {
      EXPECT_EQ(entry["message_content"].get<std::string>().size(), 128u);
      EXPECT_EQ(entry["phone"], "6281");
    }
  // The jid filter drops the other "halo" row, and the search drops the long one. %40 is the
  // encoded @ sign.
  list = Call("GET", "/api/v1/messages?single=1&jid=6281%40s.whatsapp.net&search=halo");
  ASSERT_EQ(list["data"]["total"], 1);
  EXPECT_EQ(list["data"]["messages"][0]["message_content"], "halo dunia");
  // A page far past the rows is an empty page, not an overflowing offset.
  list = Call("GET", "/api/v1/messages?perpage=100&page=9223372036854775807");
  EXPECT_EQ(list["code"], 200);
  // The total is 0 on this page even though two conversations exist.
  EXPECT_EQ(list["data"]["total"], 0);
}

TEST_F(ThreadsApi, SingleByIdOrSidAndResendNeverDuplicatesAQueuedRow) {
  const auto sent = Add("6281@s.whatsapp.net", "sent", "one", "11111111-2222-4333-8444-555555555555");
  const auto queued = Add("6281@s.whatsapp.net", "pending", "two", "66666666-2222-4333-8444-555555555555");
  StartServer();
  EXPECT_EQ(Call("GET", "/api/v1/messages/000" + std::to_string(sent))["data"]["content"], nullptr);
  EXPECT_EQ(Call("GET", "/api/v1/messages/000" + std::to_string(sent))["data"]["message_content"], "one");
  EXPECT_EQ(Call("GET", "/api/v1/messages/66666666-2222-4333-8444-555555555555")["data"]["id"], queued);
  EXPECT_EQ(Call("GET", "/api/v1/messages/999")["message"], "Message not found");

  auto first = Call("POST", "/api/v1/messages/" + std::to_string(sent) + "/resend");
  auto second = Call("POST", "/api/v1/messages/" + std::to_string(sent) + "/resend");
  ASSERT_EQ(first["message"], "Message queued") << first.dump();
  EXPECT_NE(first["data"]["id"], second["data"]["id"]);
  // Each copy is a message of its own: its own sid (hence its own WhatsApp message id), found by it alone.
  const std::string first_sid = first["data"]["_id"];
  EXPECT_NE(first_sid, "11111111-2222-4333-8444-555555555555");
  EXPECT_NE(first_sid, second["data"]["_id"].get<std::string>());
  EXPECT_EQ(Call("GET", "/api/v1/messages/" + first_sid)["data"]["id"], first["data"]["id"]);
  EXPECT_EQ(Call("GET", "/api/v1/messages/11111111-2222-4333-8444-555555555555")["data"]["id"], sent);
  auto copies = orm::FindWhere(model::kMessageDelivery,
                               {{"delivery_status", orm::Text("pending")}, {"content", orm::Text("one")}});
  ASSERT_EQ(copies->size(), 2u);
  EXPECT_NE(copies->at(0).TextOf("commit_tag"), copies->at(1).TextOf("commit_tag"));

  EXPECT_EQ(Call("POST", "/api/v1/messages/" + std::to_string(queued) + "/resend")["message"],
            "Message is still queued");
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {{"content", orm::Text("two")}}).value(), 1);
  EXPECT_EQ(Call("POST", "/api/v1/messages/" + std::to_string(sent) + "/delete")["message"],
            "Action not available");
  EXPECT_EQ(Call("POST", "/api/v1/messages/abc/resend")["message"], "record not found");
}

TEST_F(ThreadsApi, AResentCopyStartsItsOwnLifeAndTheSingleFormSaysWhereTheOriginalStands) {
  const auto read = Add("6281@s.whatsapp.net", "sent", "seen");
  ASSERT_TRUE(orm::UpdateById(model::kMessageDelivery, static_cast<std::uint64_t>(read),
                              {{"delivered_at", orm::Value{*orm::ParseDbTime("2027-01-03 08:01:00")}},
                               {"read_at", orm::Value{*orm::ParseDbTime("2027-01-03 08:02:00")}},
                               {"read_status", orm::Int(1)}})
                  .ok());
  StartServer();
  const auto single = Call("GET", "/api/v1/messages/" + std::to_string(read))["data"];
  EXPECT_EQ(single["state"], "read");
  EXPECT_EQ(single["read_at"], "2027-01-03T08:02:00Z");
  EXPECT_TRUE(single["sent_at"].is_string());
  EXPECT_EQ(single["failed_reason"], "");

  const auto copy = Call("POST", "/api/v1/messages/" + std::to_string(read) + "/resend")["data"]["id"];
  auto row = orm::FindById(model::kMessageDelivery, copy.get<std::uint64_t>());
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_TRUE((*row)->IsNull("delivered_at")) << "the original's receipts are not the copy's";
  EXPECT_TRUE((*row)->IsNull("read_at"));
  EXPECT_EQ((*row)->IntOf("read_status"), 0);
  EXPECT_EQ(Call("GET", "/api/v1/messages/" + std::to_string(copy.get<std::int64_t>()))["data"]["state"],
            "queued");
}

// Every reply that names a stored attachment gives a link that opens the file for the API key holder.
TEST_F(ThreadsApi, EveryAttachmentLinkOpensTheFile) {
  const std::string bytes = "\xff\xd8\xff\xe0 a stored picture";
  folder_.Write("uploads/2027/01/03/photo.jpg", bytes);
  const std::string base_url = "http://gateway.test:3030";
  appsetting::Set("app.base_url", base_url);
  auto recipient = orm::Insert(model::kRecipient, {{"jid", orm::Text("6281@s.whatsapp.net")}});
  ASSERT_TRUE(recipient.ok());
  auto image = orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("6281@s.whatsapp.net")},
                                                     {"message_type", orm::Text("image")},
                                                     {"delivery_status", orm::Text("sent")},
                                                     {"attachment", orm::Text("/2027/01/03/photo.jpg")},
                                                     {"send_after", orm::Value{orm::Now()}}});
  ASSERT_TRUE(image.ok());
  StartServer();
  const auto id = std::to_string(*image);
  struct Link {
    std::string reply;
    std::string target;
    std::function<json(const json&)> pick;
  };
  const std::vector<Link> links = {
      {"thread list", "/api/v1/messages",
       [](const json& r) { return r["data"]["messages"][0]["thumbnail"]; }},
      {"single thread", "/api/v1/messages/" + id, [](const json& r) { return r["data"]["attachment"]; }},
      {"device", "/api/v1/device", [](const json& r) { return r["data"]["messages"][0]["thumbnail"]; }},
      {"delivery list", "/api/v1/delivery",
       [](const json& r) { return r["data"]["items"][0]["attachment"]; }},
      {"recipient messages", "/api/v2/thread/recipients/" + std::to_string(*recipient) + "/messages",
       [](const json& r) { return r["data"]["items"][0]["attachment"]; }},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.reply);
    const auto value = link.pick(Call("GET", link.target));
    ASSERT_TRUE(value.is_string()) << value.dump();
    auto path = value.get<std::string>();
    if (path.starts_with(base_url)) path.erase(0, base_url.size());
    EXPECT_EQ(path, "/uploads/2027/01/03/photo.jpg");
    const auto opened = Send("GET", path);
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.body, bytes);
  }
}

TEST_F(ThreadsApi, RecipientsAndTheirMessages) {
  auto id = orm::Insert(model::kRecipient, {{"jid", orm::Text("6281@s.whatsapp.net")},
                                            {"phone", orm::Text("6281")},
                                            {"flagged", orm::Int(1)},
                                            {"photo", orm::Text("stale.jpg")}});
  ASSERT_TRUE(id.ok());
  // Inserted before the sent row so that ascending order puts it first. Its id links the error
  // record below to this message.
  const auto failed = Add("6281@s.whatsapp.net", "error", "x");
  ASSERT_TRUE(
      orm::Insert(model::kMessageError, {{"message_id", orm::Int(failed)}, {"content", orm::Text("boom")}})
          .ok());
  Add("6281@s.whatsapp.net", "sent", "y");
  StartServer();
  const auto list = Call("GET", "/api/v2/thread/recipients");
  ASSERT_EQ(list["data"]["total"], 1);
  EXPECT_EQ(list["data"]["recipients"][0]["photo"], "") << "a missing picture file gives no photo";
  EXPECT_EQ(list["data"]["recipients"][0]["flagged"], true);

  const auto base = "/api/v2/thread/recipients/" + std::to_string(*id);
  const auto messages = Call("GET", base + "/messages?limit=5&sort=asc");
  // The requested 5 is raised to 24, so both rows fit on one page.
  EXPECT_EQ(messages["data"]["pagination"]["limit"], 24);
  EXPECT_EQ(messages["data"]["pagination"]["total"], 2);
  EXPECT_EQ(messages["data"]["pagination"]["page_total"], 1);
  EXPECT_EQ(messages["data"]["items"][0]["errors"][0]["content"], "boom");
  // A message without errors still carries an empty array, not null.
  EXPECT_EQ(messages["data"]["items"][1]["errors"], json::array());
  EXPECT_EQ(Call("GET", "/api/v2/thread/recipients/99/messages")["message"], "Not found");
  // Neither a huge page nor a huge page size overflows the offset or the page count: the page is held to
  // the last one whose offset fits, so with the largest page size every row is on page 1.
  struct Extreme {
    const char* query;
    std::size_t rows;
  };
  for (const auto& [query, rows] :
       {Extreme{"?page=9223372036854775807", 0}, Extreme{"?limit=9223372036854775807&page=2", 2}}) {
    const auto page = Call("GET", base + "/messages" + query);
    EXPECT_EQ(page["code"], 200) << query;
    EXPECT_EQ(page["data"]["items"].size(), rows) << query;
    // Rounding up as (total + limit - 1) / limit would overflow with the largest limit; two rows
    // must still count as one page.
    EXPECT_EQ(page["data"]["pagination"]["page_total"], 1) << query;
  }

  EXPECT_EQ(Call("POST", base + "/clear-flag")["message"], "Flag cleared");
  // Read back through the list to show that the flag was changed in storage, not just
  // acknowledged.
  EXPECT_EQ(Call("GET", "/api/v2/thread/recipients")["data"]["recipients"][0]["flagged"], false);
}

}  // namespace
}  // namespace zelvora::testing
