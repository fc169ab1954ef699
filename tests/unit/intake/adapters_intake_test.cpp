// tests/unit/intake/adapters_intake_test.cpp: the vendor-compatible routes through real HTTP, checked in the
// database and the upload folder.
#include <gtest/gtest.h>

#include "helper/encoding.hpp"
#include "intake_fixture.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;
namespace fixtures = helper::fixtures;

// Sends requests in the form of several messaging vendors to a running intake server and compares
// each vendor's own reply with what reached the delivery table and the upload folder. A test makes
// its calls first and then reads the rows back by position, so the order of the requests decides
// which row is which. Refusals are checked from both sides: the reply must have the vendor's
// wording, and no row or file may be left behind.
class AdapterIntake : public IntakeServer {
 protected:
  std::string Key() const { return kApiKey; }
};

TEST_P(AdapterIntake, WrongKeysAreRefusedEachVendorsWay) {
  struct Case {
    const char* what;
    std::string method, target, body, content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The key travels differently per vendor: in the query, a bearer header, an apikey header, a
  // form field or a JSON field. The bulk case sends no key and the clickatel case an empty one.
  // The wablas routes keep HTTP status 200 and report 401 in the body alone, while the others use
  // 401 in both places.
  const std::vector<Case> cases = {
      {"wablas get", "GET", "/api/send-message?token=bad&phone=6281234567890&message=hi", "", "", {}, 200},
      {"wablas post",
       "POST",
       "/api/send-message",
       "phone=6281234567890&message=hi",
       "application/x-www-form-urlencoded",
       {{"Authorization", "Bearer bad"}},
       200},
      {"wablas bulk", "POST", "/api/v2/send-bulk/text", R"({"data":[]})", "application/json", {}, 200},
      {"woowa",
       "POST",
       "/api/send_message",
       "key=bad&phone_no=6281234567890&message=hi",
       "application/x-www-form-urlencoded",
       {},
       401},
      {"starsender",
       "POST",
       "/api/sendText?tujuan=6281234567890&message=hi",
       "",
       "",
       {{"apikey", "bad"}},
       401},
      {"wanotif",
       "POST",
       "/v1/send",
       "Apikey=bad&Phone=6281234567890&Message=hi",
       "application/x-www-form-urlencoded",
       {},
       401},
      {"woonotif",
       "POST",
       "/api/async_send_message",
       R"({"key":"bad","phone_no":"6281234567890","message":"hi"})",
       "application/json",
       {},
       401},
      {"clickatel", "GET", "/api/adapter/clickatel?apiKey=&to=6281234567890&content=hi", "", "", {}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = Call(c.method, c.target, c.body, c.content_type, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(Json(reply)["code"], 401);
    EXPECT_EQ(Json(reply)["message"], "Unauthorized");
  }
  // Apart from the bulk case, the requests carry a valid number and text, so a row here would mean
  // that a message was queued despite its key.
  EXPECT_EQ(CountOf("MessageDelivery"), 0);
}

TEST_P(AdapterIntake, TextVendorsQueueAndPreviewTheText) {
  // Longer than the 128 characters the reply shows, so a shortened preview can be told apart from
  // the full text in the database.
  const std::string long_text(200, 'x');
  auto reply = Json(Call("GET", "/api/send-message?token=" + Key() +
                                    "&phone=6281234567890,1234567&message=%20" + long_text + "%20"));
  EXPECT_EQ(reply["code"], 200);
  EXPECT_EQ(reply["message"], "An error occured");  // the later number decides
  ASSERT_EQ(reply["data"].size(), 1u);
  EXPECT_EQ(reply["data"][0]["message"], std::string(128, 'x'));
  // The refused number is reported beside the queued one and does not undo it: data still has one
  // entry.
  EXPECT_EQ(reply["error"][0],
            (json{{"id", 0}, {"phone", "1234567"}, {"message", "Phone number format invalid"}}));

  reply = Json(Call("POST", "/v1/send", "Apikey=" + Key() + "&Phone=0812-3456-7890&Message=hi",
                    "application/x-www-form-urlencoded"));
  EXPECT_EQ(reply["message"], "Success");
  EXPECT_EQ(reply["wanotif"], (json{{"status", "sent"}}));

  // Spaces around the key do not matter, and a number that already ends in @s.whatsapp.net does
  // not get the suffix a second time.
  reply = Json(Call("POST", "/api/sendText?tujuan=6281234567891@s.whatsapp.net&message=%20hey%20", "", "",
                    {{"apikey", " " + Key() + " "}}));
  EXPECT_EQ(reply["message"], "Success");

  reply = Json(Call("POST", "/api/async_send_message",
                    R"({"key":")" + Key() + R"(","phone_no":"6281234567892","message":"json"})",
                    "application/json"));
  EXPECT_EQ(reply["message"], "Success");
  // No key can be read from a broken body, yet the answer is 400 and not 401, so the parse error
  // is reported ahead of the key check.
  EXPECT_EQ(Json(Call("POST", "/api/async_send_message", "{broken", "application/json")),
            (json{{"code", 400}, {"message", "Message format error"}}));

  // The text is a single space and counts as blank once trimmed. The error value is a string that
  // itself holds JSON, not a nested object.
  reply = Json(Call("GET", "/api/send-message?token=" + Key() + "&phone=6281234567890&message=%20"));
  EXPECT_EQ(
      reply,
      (json{{"code", 400}, {"error", R"({"Message":"cannot be blank"})"}, {"message", "Validation failed"}}));

  const auto rows = Deliveries();
  // One row from each of the four accepted requests, in the order sent. The number 1234567, the
  // broken body and the blank text add none.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].TextOf("content"), long_text);  // trimmed, whole
  EXPECT_EQ(rows[1].TextOf("jid"), "62812-3456-7890@g.us");
  EXPECT_EQ(rows[2].TextOf("jid"), "6281234567891@s.whatsapp.net");
  EXPECT_EQ(rows[2].TextOf("content"), "hey");
  for (const auto& row : rows) {
    EXPECT_EQ(row.TextOf("message_type"), "text");
    EXPECT_EQ(row.TextOf("attachment"), "");
  }
}

TEST_P(AdapterIntake, ClickatellListsOnlyQueuedRecipients) {
  // The last recipient, 12, is not a valid number. It gets no row and, unlike with the other
  // vendors, no entry in the reply either.
  const auto reply =
      Call("GET", "/api/adapter/clickatel?apiKey=" + Key() + "&to=6281234567890,6281234567891,12&content=hi");
  ASSERT_EQ(reply.status, 200);
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 2u);
  // apiMessageId is the id of the delivery row written as a string, so the reply must follow the
  // order in which the rows were stored.
  EXPECT_EQ(Json(reply), (json{{"messages",
                                {{{"apiMessageId", std::to_string(rows[0].IntOf("id"))},
                                  {"accepted", true},
                                  {"to", "6281234567890"}},
                                 {{"apiMessageId", std::to_string(rows[1].IntOf("id"))},
                                  {"accepted", true},
                                  {"to", "6281234567891"}}}}}));
}

TEST_P(AdapterIntake, BulkListsQueuedAndRefusedRecipientsOfValidElements) {
  // The first element holds one good and one bad number and is split between the two lists. The
  // second has a blank phone, fails validation as a whole and appears in neither.
  const auto reply =
      Call("POST", "/api/v2/send-bulk/text",
           R"({"data":[{"phone":"6281234567890,1234567","message":"hello"},{"phone":"","message":"x"}]})",
           "application/json", {{"Authorization", "Bearer " + Key()}});
  ASSERT_EQ(reply.status, 200);
  // A refused number has the same shape as a queued one, even the status pending, so only the list
  // it stands in tells them apart.
  EXPECT_EQ(
      Json(reply),
      (json{{"code", 200},
            {"status", true},
            {"message", "successfully sent text"},
            {"data",
             {{"quota", "unlimited"},
              {"message",
               {{{"id", "_"}, {"phone", "6281234567890"}, {"message", "hello"}, {"status", "pending"}}}}}},
            {"error", {{{"id", "_"}, {"phone", "1234567"}, {"message", "hello"}, {"status", "pending"}}}}}));
  EXPECT_EQ(CountOf("MessageDelivery"), 1);
  EXPECT_EQ(CountOf("Recipient"), 0);  // the bulk path registers nobody
  EXPECT_EQ(Json(Call("POST", "/api/v2/send-bulk/text", R"({"data":"x"})", "application/json",
                      {{"Authorization", "Bearer " + Key()}})),
            (json{{"code", 400}, {"message", "Invalid request"}}));
}

TEST_P(AdapterIntake, StarsenderImageNeedsARealJpegOrPng) {
  // The boundary in the header must be the one MultipartBody writes between the parts, or the
  // server finds no file. The file name stays a.img throughout, so the outcome depends on the
  // bytes and the declared type.
  const auto upload = [&](const std::string& bytes, const std::string& type) {
    return Call("POST", "/api/sendFilesUpload?tujuan=6281234567890&message=pic",
                MultipartBody({{"file", bytes, "a.img", type}}),
                "multipart/form-data; boundary=zelvoraBoundary", {{"apikey", Key()}});
  };
  // A GIF that decodes is refused for its format, and the two garbage uploads are refused although
  // their declared types are accepted ones.
  EXPECT_EQ(Json(upload(fixtures::EncodedImage(4, 4, ".gif"), "image/gif")),
            (json{{"message", "Bad image"}}));
  EXPECT_EQ(Json(upload("garbage", "image/png")), (json{{"message", "Bad image"}}));
  EXPECT_EQ(Json(upload("garbage", "image/jpeg")), (json{{"message", "Bad image"}}));
  EXPECT_TRUE(UploadedFiles().empty());
  EXPECT_EQ(CountOf("MessageDelivery"), 0);

  EXPECT_EQ(Json(upload(fixtures::EncodedImage(20, 10, ".png"), "image/png")),
            (json{{"code", 200}, {"wanotif", {{"status", "sent"}}}}));
  const auto files = UploadedFiles();
  ASSERT_EQ(files.size(), 1u);
  // The PNG is stored under a .jpg name, and the row shows the fixed name media.jpg instead of the
  // a.img that was sent.
  EXPECT_TRUE(files[0].ends_with(".jpg"));
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("attachment"), "/" + files[0]);
  EXPECT_EQ(rows[0].TextOf("attachment_name"), "media.jpg");
  EXPECT_EQ(rows[0].TextOf("content"), "pic");
}

TEST_P(AdapterIntake, WanotifFileStoresDataUriAsSent) {
  const std::string png = fixtures::EncodedImage(640, 480, ".png");
  const std::string form = "Apikey=" + Key() + "&Phone=6281234567890&Caption=look&Body=" +
                           FormEncode("data:image/png;base64," + helper::Base64Encode(png));
  const auto reply = Call("POST", "/v1/sendfile", form, "application/x-www-form-urlencoded");
  EXPECT_EQ(Json(reply), (json{{"code", 200}, {"wanotif", {{"status", "sent"}}}}));
  const auto files = UploadedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with("-640x480.png")) << files[0];
  EXPECT_EQ(fixtures::ReadBytes((upload_dir() / files[0]).string()), png);  // unchanged bytes
  EXPECT_EQ(std::filesystem::status(upload_dir() / files[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Bytes that are not an image, and a link that never answers, leave nothing.
  testsupport::LoopbackHttpServer silent;
  silent.SetStall(true);
  for (const std::string& body :
       {"data:image/png;base64," + helper::Base64Encode("not an image"),
        // Formats libvips reads but the decoder list leaves out.
        "data:image/webp;base64," + helper::Base64Encode(fixtures::EncodedImage(8, 8, ".webp")),
        std::string("data:image/png;base64,%%%"), silent.Url("/x.png"), std::string("plain text")}) {
    SCOPED_TRACE(body);
    const auto refused =
        Call("POST", "/v1/sendfile", "Apikey=" + Key() + "&Phone=6281234567890&Body=" + FormEncode(body),
             "application/x-www-form-urlencoded");
    EXPECT_EQ(Json(refused), (json{{"code", 400}, {"message", "Bad image"}}));
  }
  EXPECT_EQ(UploadedFiles().size(), 1u);
  EXPECT_EQ(CountOf("MessageDelivery"), 1);
}

// Runs the tests above on SQLite and on MySQL, with the backend in the test name.
INSTANTIATE_TEST_SUITE_P(Backends, AdapterIntake, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
