// tests/unit/intake/form_intake_test.cpp: POST/GET "/api/message" and DELETE "/api/v1/messages" through real
// HTTP, checked in the database and the upload folder.
#include <gtest/gtest.h>

#include "helper/crypto.hpp"
#include "intake_fixture.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;
namespace fixtures = helper::fixtures;

// Drives the message form and the delete route over HTTP and checks the reply, the delivery and
// recipient tables and the upload folder against each other. Most refusals still come back with
// HTTP status 200, so the tests read the code inside the JSON body. Tables with several cases run
// within one test on one database, where rows from earlier cases remain. Tests that change a
// setting put it back before they check the outcome.
class FormIntake : public IntakeServer {};

// One phone field, which may name several recipients separated by commas, and what must come of
// it. Queued and refused recipients are kept apart because the reply lists them separately.
struct RecipientCase {
  const char* phone;
  const char* type;
  const char* reply_message;                // that of the last recipient handled
  std::vector<std::string> queued_jids;     // in request order
  std::vector<std::string> refused_phones;  // in request order
  // Can differ from type: the request of type video is stored as text.
  const char* stored_type;
};

TEST_P(FormIntake, EachRecipientIsQueuedOrRefused) {
  // Spaces are dropped and a leading 0 becomes 62, so 0812 3456 7890 is queued as 6281234567890.
  // The long number without a suffix is taken for a group. Hyphens lead to a refusal here,
  // reported in the 62 form, so the number is rewritten before it is judged. An empty field counts
  // as one refused recipient, and a number given twice is queued twice. Swapping a good and a bad
  // number flips the reply message, since the last one decides.
  const std::vector<RecipientCase> cases = {
      {"0812 3456 7890", "text", "Success", {"6281234567890@s.whatsapp.net"}, {}, "text"},
      {"120363012345678901@g.us", "text", "Success", {"120363012345678901@g.us"}, {}, "text"},
      {"120363012345678901", "text", "Success", {"120363012345678901@g.us"}, {}, "text"},
      {"6281234567890, 1234567",
       "text",
       "An error occured",
       {"6281234567890@s.whatsapp.net"},
       {"1234567"},
       "text"},
      {"1234567,6281234567890", "text", "Success", {"6281234567890@s.whatsapp.net"}, {"1234567"}, "text"},
      {"0812-3456-7890", "text", "An error occured", {}, {"62812-3456-7890"}, "text"},
      {"", "text", "An error occured", {}, {""}, "text"},
      {"6281234567890,6281234567890",
       "video",
       "Success",
       {"6281234567890@s.whatsapp.net", "6281234567890@s.whatsapp.net"},
       {},
       "text"},
  };
  // Rows pile up over the cases, so this counts those already there and marks where the current
  // case begins.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("phone: ") + c.phone);
    const auto reply =
        PostMultipart("/api/message", {{"phone", c.phone}, {"type", c.type}, {"message", " Halo "}});
    ASSERT_EQ(reply.status, 200);
    const json body = Json(reply);
    EXPECT_EQ(body["code"], 200);
    EXPECT_EQ(body["message"], c.reply_message);
    // Without entries the data and error keys are missing altogether, not present as empty lists.
    EXPECT_EQ(body.contains("data"), !c.queued_jids.empty());
    EXPECT_EQ(body.contains("error"), !c.refused_phones.empty());
    for (std::size_t i = 0; i < c.refused_phones.size(); ++i) {
      EXPECT_EQ(
          body["error"][i],
          (json{{"id", 0}, {"phone", c.refused_phones[i]}, {"message", "Phone number format invalid"}}));
    }
    const auto rows = Deliveries();
    ASSERT_EQ(rows.size(), seen + c.queued_jids.size());
    for (std::size_t i = 0; i < c.queued_jids.size(); ++i) {
      const orm::Row& row = rows[seen + i];
      EXPECT_EQ(row.TextOf("jid"), c.queued_jids[i]);
      EXPECT_EQ(row.TextOf("message_type"), c.stored_type);
      EXPECT_EQ(row.TextOf("content"), " Halo ");  // exactly as received
      EXPECT_EQ(row.TextOf("delivery_status"), "pending");
      EXPECT_EQ(row.IntOf("priority"), 50);
      // Stays 0 for the group addresses ending in @g.us as well.
      EXPECT_EQ(row.IntOf("is_group"), 0);
      // No attachment was sent, yet the column is not empty: it holds the day's folder followed by
      // a slash and a dot.
      EXPECT_EQ(row.TextOf("attachment"), "/" + Today() + "/.");
      EXPECT_EQ(row.TextOf("attachment_name"), "media");
      // The entries in data follow the order of the stored rows and carry their ids.
      EXPECT_EQ(body["data"][i]["id"], row.IntOf("id"));
      EXPECT_EQ(body["data"][i]["message"], "");
    }
    seen = rows.size();
  }
  // One registration per distinct destination.
  EXPECT_EQ(CountOf("Recipient"), 2);
}

TEST_P(FormIntake, DateIsReadAsUtcAndCorrected) {
  // 25200 seconds are 7 hours, taken off the requested time: 08:00 becomes 01:00.
  appconfig::Set("whatsapp.time_minus", std::int64_t{25200});
  auto reply =
      PostForm("/api/message", "phone=6281234567890&type=text&message=hi&date=2030-01-01+08%3A00%3A00");
  // Reset before the first ASSERT, which would otherwise return from the test with the offset
  // still set.
  appconfig::Set("whatsapp.time_minus", std::int64_t{0});
  ASSERT_EQ(Json(reply)["code"], 200);
  auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].IntOf("send_after_unix"), 1893459600);  // 2030-01-01 01:00:00 UTC
  EXPECT_EQ(orm::FormatDbTime(*rows[0].TimeOf("send_after")), "2030-01-01 01:00:00");

  // A date in another layout is silently "now".
  reply = PostForm("/api/message", "phone=6281234567890&type=text&message=hi&date=01%2F01%2F2030");
  rows = Deliveries();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LT(rows[1].IntOf("send_after_unix"), 1893459600);
}

TEST_P(FormIntake, MissingFieldsAreNamedAndNothingIsWritten) {
  // The attachment arrives in a part without a name: it is no attachment.
  const auto reply = PostMultipart(
      "/api/message", {{"phone", "6281234567890"}, {"type", "image"}, {"", "bytes", "a.jpg", "image/jpeg"}});
  // The HTTP status stays 200, and the 400 appears only in the body.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  // Compared as raw text because the tabs and the key order are part of the reply. Both missing
  // fields are named at once.
  EXPECT_EQ(
      reply.body,
      "{\n\t\"code\": 400,\n\t\"message\": \"Invalid request data\",\n\t\"error\": {\n\t\t\"Attachment\": "
      "\"cannot be blank\",\n\t\t\"Message\": \"cannot be blank\"\n\t}\n}");
  // A body of another shape altogether reads as no fields.
  EXPECT_EQ(Json(Call("POST", "/api/message", "[1,2]", "application/json"))["error"].size(), 2u);
  // The phone number was valid, so a row or a registration here would mean that writing began
  // before the fields were checked.
  EXPECT_EQ(CountOf("MessageDelivery"), 0);
  EXPECT_EQ(CountOf("Recipient"), 0);
  EXPECT_TRUE(UploadedFiles().empty());
}

// One upload and the answer it must get. The attachment is a whole form part, so a case can vary
// its field name too, as the last one does with other.
struct UploadCase {
  const char* what;
  Part attachment;
  const char* type;
  const char* reply_message;  // "" : queued
};

TEST_P(FormIntake, RefusedAttachmentsLeaveNoRowAndNoFile) {
  // 600 * 1024 is 614400 bytes against a limit of 524288. The filler is no real JPEG either, so
  // getting the size message shows that size is judged before the image is decoded.
  const std::string big_jpeg(600 * 1024, '\xff');  // above the 512 KiB limit
  // An image must have both an accepted declared type and bytes that decode: the real JPEG without
  // a type fails just like the text posing as a PNG. For the docx the declared type counts, and
  // its file name does not rescue it.
  const std::vector<UploadCase> cases = {
      {"gif as image",
       {"attachment", fixtures::EncodedImage(8, 8, ".gif"), "a.gif", "image/gif"},
       "image",
       "Invalid image format"},
      {"png that does not decode",
       {"attachment", "not a png", "a.png", "image/png"},
       "image",
       "Invalid image format"},
      {"jpeg that is not one",
       {"attachment", "not a jpeg", "a.jpg", "image/jpeg"},
       "image",
       "Invalid image format"},
      {"no declared type",
       {"attachment", fixtures::EncodedImage(8, 8, ".jpg"), "a.jpg", ""},
       "image",
       "Invalid image format"},
      {"too large", {"attachment", big_jpeg, "big.jpg", "image/jpeg"}, "image", "Attachment size too large"},
      {"docx as octet-stream",
       {"attachment", "PK\x03\x04", "a.docx", "application/octet-stream"},
       "document",
       "Document format error. Format: pdf, zip, ms documents"},
      {"document without part", {"other", "x", "a.pdf", "application/pdf"}, "document", "Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = PostMultipart(
        "/api/message", {{"phone", "6281234567890"}, {"type", c.type}, {"message", "caption"}, c.attachment});
    EXPECT_EQ(Json(reply), (json{{"code", 400}, {"message", c.reply_message}}));
    // Checked after every case, since a leftover from one would otherwise be blamed on a later
    // one.
    EXPECT_EQ(CountOf("MessageDelivery"), 0);
    EXPECT_TRUE(UploadedFiles().empty());
  }
}

TEST_P(FormIntake, PngIsStoredAsJpegNamedByItsHash) {
  const auto reply =
      PostMultipart("/api/message",
                    {{"phone", "6281234567890"},
                     {"type", "image"},
                     {"message", "caption"},
                     {"attachment", fixtures::EncodedImage(40, 30, ".png", true), "photo.png", "image/png"}});
  ASSERT_EQ(Json(reply)["message"], "Success");
  const auto files = UploadedFiles();
  ASSERT_EQ(files.size(), 1u);  // the randomly named copy is gone
  const std::string stored = (upload_dir() / files[0]).string();
  const std::string bytes = fixtures::ReadBytes(stored);
  // The hash is that of the stored JPEG, not of the PNG that was uploaded, so it has to be
  // computed from the file on disk.
  EXPECT_EQ(files[0], Today() + "/" + helper::GetMD5Hash(bytes) + ".jpg");
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8");  // JPEG data
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("message_type"), "image");
  EXPECT_EQ(rows[0].TextOf("attachment"), "/" + files[0]);
  // An image row shows the fixed name media, not photo.png.
  EXPECT_EQ(rows[0].TextOf("attachment_name"), "media");
}

TEST_P(FormIntake, DocumentKeepsItsTypeExtension) {
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
  auto reply = PostMultipart("/api/message", {{"phone", "6281234567890"},
                                              {"type", "document"},
                                              {"message", "invoice"},
                                              {"attachment", pdf, "invoice.bin", "application/pdf"}});
  ASSERT_EQ(Json(reply)["message"], "Success");
  // The extension follows the declared type application/pdf and not the .bin of the file name. The
  // hash of the sent text matches, so the document is stored unchanged.
  const std::string name = helper::GetMD5Hash(pdf) + ".pdf";
  EXPECT_EQ(UploadedFiles(), std::vector<std::string>{Today() + "/" + name});
  auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("attachment"), "/" + Today() + "/" + name);
  // Documents show the stored name, hash included, where images show media.
  EXPECT_EQ(rows[0].TextOf("attachment_name"), name);

  // With an operator list the file keeps its own extension when listed, and is refused otherwise.
  appconfig::Set("whatsapp.document_extension", std::string_view("pdf, csv"));
  // The entry csv matches although the list has a space before it and the file name is in
  // capitals. The stored name keeps .CSV as sent.
  reply = PostMultipart("/api/message", {{"phone", "6281234567890"},
                                         {"type", "document"},
                                         {"message", "rows"},
                                         {"attachment", "a,b\n", "rows.CSV", "text/csv"}});
  EXPECT_EQ(Json(reply)["message"], "Success");
  // With a list set, the extension of the file name decides: exe is not listed, and the declared
  // PDF type does not help.
  reply = PostMultipart("/api/message", {{"phone", "6281234567890"},
                                         {"type", "document"},
                                         {"message", "x"},
                                         {"attachment", "MZ", "setup.exe", "application/pdf"}});
  // Emptied before the checks so that a failing one cannot leave the list in force.
  appconfig::Set("whatsapp.document_extension", std::string_view(""));
  EXPECT_EQ(Json(reply)["message"], "Document format error. Format: pdf, zip, ms documents");
  rows = Deliveries();
  // The invoice and the CSV file. The refused setup.exe added neither a row nor a file.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].TextOf("attachment"), "/" + Today() + "/" + helper::GetMD5Hash("a,b\n") + ".CSV");
  EXPECT_EQ(UploadedFiles().size(), 2u);
}

TEST_P(FormIntake, GetNeedsTheKeyAndAText) {
  EXPECT_EQ(Json(Call("GET", "/api/message?phone=6281234567890&message=hi&token=wrong")),
            (json{{"code", 401}, {"message", "Unauthorized"}}));
  // The key is right here, so the refusal comes from the text, which is a single space and counts
  // as blank.
  EXPECT_EQ(
      Json(Call("GET", std::string("/api/message?phone=6281234567890&message=%20&token=") + kApiKey)),
      (json{{"code", 400}, {"error", R"({"Message":"cannot be blank"})"}, {"message", "Validation failed"}}));
  EXPECT_EQ(CountOf("MessageDelivery"), 0);
  // The key is accepted with a space in front, and each + in the text decodes to a space.
  const auto reply = Call(
      "GET", std::string("/api/message?phone=0812345678901&type=image&message=+hi+&token=%20") + kApiKey);
  EXPECT_EQ(Json(reply)["message"], "Success");
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("message_type"), "text");  // GET queues text only
  // The outer spaces are kept, even though a text made only of spaces was refused above.
  EXPECT_EQ(rows[0].TextOf("content"), " hi ");
}

TEST_P(FormIntake, DeleteBySidAndTag) {
  // Queues m0 to m3, so that the text of the surviving row tells which one was spared.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(
        Json(PostForm("/api/message", "phone=6281234567890&type=text&message=m" + std::to_string(i)))["code"],
        200);
  }
  auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 4u);
  // The tag is written straight into the table, so only m3 belongs to batch-7.
  ASSERT_TRUE(
      orm::UpdateById(model::kMessageDelivery, rows[3].IntOf("id"), {{"commit_tag", orm::Text("batch-7")}}));

  // An empty object selects nothing and deletes nothing. It gets the same 404 as the unknown sid
  // below, while broken JSON gets 400.
  EXPECT_EQ(Json(Call("DELETE", "/api/v1/messages", "{}")),
            (json{{"code", 404}, {"message", "No message to delete"}}));
  EXPECT_EQ(Json(Call("DELETE", "/api/v1/messages", "{nope")),
            (json{{"code", 400}, {"message", "Request invalid"}}));
  EXPECT_EQ(Json(Call("DELETE", "/api/v1/messages", R"({"sid":["missing"]})"))["code"], 404);

  const std::string sid0 = rows[0].TextOf("sid"), sid1 = rows[1].TextOf("sid");
  // The number 7 among the sids is skipped and does not spoil the request. The reply lists the two
  // that were deleted.
  auto reply = Call("DELETE", "/api/v1/messages", R"({"sid":[")" + sid0 + R"(", 7, ")" + sid1 + R"("]})");
  EXPECT_EQ(Json(reply),
            (json{{"code", 200}, {"data", {{"sid", {sid0, sid1}}}}, {"message", "Messages deleted"}}));
  reply = Call("DELETE", "/api/v1/messages", R"({"tag":"batch-7"})");
  // The deleted sids come back as a list even when there is just one.
  EXPECT_EQ(Json(reply)["data"]["sid"], json::array({rows[3].TextOf("sid")}));
  rows = Deliveries();
  // m0 and m1 went by sid and m3 by tag, which leaves m2, the one that neither request named.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("content"), "m2");
}

// Repeats the tests above on SQLite and MySQL, so the replies and stored values must agree on
// both.
INSTANTIATE_TEST_SUITE_P(Backends, FormIntake, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
