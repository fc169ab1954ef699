// tests/unit/intake/structured_intake_test.cpp: POST "/api/v1/messages" through real HTTP, checked in the
// database and the upload folder, with loopback hosts standing in for media links.
#include <gtest/gtest.h>

#include "helper/encoding.hpp"
#include "intake_fixture.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;
namespace fixtures = helper::fixtures;

// Posts JSON messages to the structured route and checks each outcome in the reply, the delivery,
// metadata and media rows, and the upload folder. Send expects HTTP 200 even for refusals, so
// success or failure is read from "code" in the returned JSON. Tests with media links start their
// own loopback hosts and put those addresses into the request body, so the hosts must stay alive
// until Send returns. The suite runs once on SQLite and once on MySQL.
class StructuredIntake : public IntakeServer {
 protected:
  json Send(const std::string& body) {
    const auto reply = PostJson("/api/v1/messages", body);
    EXPECT_EQ(reply.status, 200);
    return Json(reply);
  }
  static std::string PngDataUri(int width, int height) {
    return "data:image/png;base64," + helper::Base64Encode(fixtures::EncodedImage(width, height, ".png"));
  }
};

TEST_P(StructuredIntake, SingleObjectAndOneElementArrayGiveTheSameRow) {
  const std::string message =
      R"({"to":"0812-3456-7890","text":{"body":" <b>Halo</b> &amp; bye "},"tag":"t1"})";
  // The single object goes first because rows[0] is later matched against its reply.
  const json single = Send(message);
  const json bulk = Send("[" + message + "]");
  ASSERT_EQ(single["code"], 200);
  ASSERT_EQ(bulk["code"], 200);
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The hyphens are dropped and the leading 0 gives way to 62: 0812-3456-7890 becomes
    // 6281234567890.
    EXPECT_EQ(rows[i].TextOf("jid"), "6281234567890@s.whatsapp.net");
    // Tags are removed, &amp; is decoded and the outer spaces are trimmed.
    EXPECT_EQ(rows[i].TextOf("content"), "Halo & bye");
    EXPECT_EQ(rows[i].TextOf("commit_tag"), "t1");
    // The request names no priority, so this is the default.
    EXPECT_EQ(rows[i].IntOf("priority"), 50);
    // Fields left out of the request still appear in the stored payload, as empty strings or null,
    // so its shape does not depend on the input.
    EXPECT_EQ(rows[i].TextOf("payload"),
              R"({"context_id":"","variables":null,"hook":{"webhook_url":"","header":null}})");
  }
  EXPECT_EQ(single["messages"][0], (json{{"id", rows[0].TextOf("sid")},
                                         {"type", "text"},
                                         {"to", "6281234567890@s.whatsapp.net"},
                                         {"recipient_type", "individual"},
                                         {"tag", "t1"}}));
  // nlohmann::json iterates an object in sorted key order, so this holds as long as no top-level
  // key sorts before "code". The extra row it queues does not matter, as rows was read earlier.
  EXPECT_EQ(Json(PostJson("/api/v1/messages", message)).begin().key(), "code");
}

TEST_P(StructuredIntake, EveryRecipientGetsItsRowAndMetadata) {
  // The list mixes ", " and "," as separators, so the space before the second number has to be
  // trimmed for all three to be queued.
  const json reply = Send(R"({"to":"6281234567890, 6281234567891,6281234567892","priority":7,
    "tag":"Promo Akhir Tahun!","context":"order-9","quote":"ABCD","has_var":true,"variables":{"name":"Ani"},
    "hook":{"webhook_url":"https://hooks.example/x","header":{"X-Key":"k"}},"text":{"body":"Hi {name}"}})");
  ASSERT_EQ(reply["messages"].size(), 3u);
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    // The tag is stored in a normalized form: lower case, spaces turned into hyphens, and the
    // exclamation mark dropped.
    EXPECT_EQ(row.TextOf("commit_tag"), "promo-akhir-tahun");
    EXPECT_EQ(row.IntOf("priority"), 7);
    EXPECT_EQ(row.TextOf("payload"),
              R"({"context_id":"order-9","variables":{"name":"Ani"},)"
              R"("hook":{"webhook_url":"https://hooks.example/x","header":{"X-Key":"k"}}})");
    std::vector<std::tuple<std::string, std::string, std::string>> meta;
    for (const auto& m : MetadataOf(row.IntOf("id"))) {
      EXPECT_EQ(m.TextOf("meta_type"), "delivery");
      meta.emplace_back(m.TextOf("meta_key"), m.TextOf("value"), m.TextOf("data_type"));
    }
    // The comparison includes order, so the entries must come back in this sequence for every
    // delivery. Values are stored as text with their type beside them: has_var is "true" with type
    // bool, and variables is JSON text with type string.
    EXPECT_EQ(meta, (std::vector<std::tuple<std::string, std::string, std::string>>{
                        {"context_id", "order-9", "string"},
                        {"quote", "ABCD", "string"},
                        {"has_var", "true", "bool"},
                        {"variables", R"({"name":"Ani"})", "string"}}));
  }
  EXPECT_EQ(CountOf("Recipient"), 3);
}

// The tag is checked only when the new message asks for it with "unique". The second request is
// refused, the third reuses the same tag without the flag and is queued, which leaves two rows.
TEST_P(StructuredIntake, UniqueTagsAreQueuedOnce) {
  ASSERT_EQ(Send(R"({"to":"6281234567890","tag":"batch-1","text":{"body":"a"}})")["code"], 200);
  EXPECT_EQ(Send(R"({"to":"6281234567890","tag":"batch-1","unique":true,"text":{"body":"b"}})"),
            (json{{"code", 400}, {"errors", {{"message", "Invalid input message"}}}}));
  EXPECT_EQ(Send(R"({"to":"6281234567890","tag":"batch-1","text":{"body":"c"}})")["code"], 200);
  EXPECT_EQ(CountOf("MessageDelivery"), 2);
}

TEST_P(StructuredIntake, NumericIdsWhenConfigured) {
  appconfig::Set("whatsapp.response_id_numeric", true);
  const json reply = Send(R"({"to":"6281234567890","text":{"body":"a"}})");
  // Switched back before any ASSERT can end the test, so the setting does not carry over into
  // later ones.
  appconfig::Set("whatsapp.response_id_numeric", false);
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  // The id is the row's number but still sent as a JSON string, hence to_string.
  EXPECT_EQ(reply["messages"][0]["id"], std::to_string(rows[0].IntOf("id")));
}

// what only labels a failure through SCOPED_TRACE; body is sent as it stands.
struct RefusalCase {
  const char* what;
  std::string body;
  json reply;
};

TEST_P(StructuredIntake, RefusalsWriteNothing) {
  testsupport::LoopbackHttpServer silent;
  // For the link that gets no answer; SetUp configures a media download timeout of 2, well below
  // the client's 60 seconds.
  silent.SetStall(true);
  testsupport::LoopbackHttpServer gif;
  gif.SetReply(200, fixtures::EncodedImage(4, 4, ".gif"), "image/png");  // claims PNG, sends a GIF
  // Built after both hosts because two bodies contain their addresses. In the "empty text" case
  // the script element goes together with its content, which leaves no text to send. The apk case
  // shows that the extension is matched without regard to case.
  const std::vector<RefusalCase> cases = {
      {"blank body", "  \n", {{"code", 400}, {"message", "Message data empty"}}},
      {"wrong shape",
       R"({"to":["6281234567890"]})",
       {{"code", 400}, {"message", "Failed parsing single message"}}},
      {"wrong bulk shape",
       R"([{"to":"6281234567890"},"x"])",
       {{"code", 400}, {"message", "Failed parsing bulk message"}}},
      {"not JSON", "to=6281234567890", {{"code", 400}, {"message", "Failed parsing single message"}}},
      {"8 digits only",
       R"({"to":"0812 3456","text":{"body":"a"}})",
       {{"code", 400}, {"message", "Input message empty"}}},
      {"interactive only",
       R"({"to":"6281234567890","type":"interactive","interactive":{"type":"button"}})",
       {{"code", 400}, {"message", "Invalid input data"}}},
      {"empty text",
       R"({"to":"6281234567890","text":{"body":"<script>x</script>"}})",
       {{"code", 400}, {"errors", {{"message", "Invalid input message"}}}}},
      {"apk document",
       R"({"to":"6281234567890","type":"document","document":{"link":"https://x.test/App.APK"}})",
       {{"code", 400}, {"message", "Invalid document URL"}}},
      {"not base64",
       R"({"to":"6281234567890","type":"image","image":{"raw":"data:image/png;base64,@@@@"}})",
       {{"code", 400}, {"message", "An error occured: illegal base64 data at input byte 0"}}},
      {"image link answering a GIF",
       R"({"to":"6281234567890","type":"image","image":{"link":")" + gif.Url("/a.png") + R"("}})",
       {{"code", 400}, {"message", "An error occured: Not image"}}},
      {"document link that never answers",
       R"({"to":"6281234567890","type":"document","document":{"link":")" + silent.Url("/a.pdf") + R"("}})",
       {{"code", 400}, {"errors", {{"message", "Invalid input message"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole reply is compared, so an added key would fail too. Refusals come in two shapes, a
    // top-level "message" or an "errors" object, and each case fixes which one applies.
    EXPECT_EQ(Send(c.body), c.reply);
    // The cases share one database and folder, so a leftover from one also fails those after it;
    // the first trace reported is the one to look at.
    EXPECT_EQ(CountOf("MessageDelivery"), 0);
    EXPECT_EQ(CountOf("Media"), 0);
    EXPECT_TRUE(UploadedFiles().empty());
  }
}

TEST_P(StructuredIntake, BrokenImagesEndTheRequestWithoutLeftovers) {
  testsupport::LoopbackHttpServer silent;
  silent.SetStall(true);
  // This is valid base64, so decoding succeeds and the failure comes only when the bytes are read
  // as an image.
  const std::string garbage = "data:image/png;base64," + helper::Base64Encode("definitely not an image");
  for (const std::string& image :
       {R"({"raw":")" + garbage + R"("})", R"({"link":")" + silent.Url("/a.jpg") + R"("})"}) {
    SCOPED_TRACE(image);
    // image is already a JSON object and is inserted without quotes; the final brace closes the
    // message around it.
    const json reply = Send(R"({"to":"6281234567890","type":"image","image":)" + image + "}");
    EXPECT_EQ(reply["code"], 400);
    // Only the prefix is checked, which leaves the wording of the underlying error open.
    EXPECT_TRUE(reply["message"].get<std::string>().starts_with("An error occured: ")) << reply.dump();
    EXPECT_EQ(CountOf("MessageDelivery"), 0);
    EXPECT_EQ(CountOf("Media"), 0);
    EXPECT_TRUE(UploadedFiles().empty());
  }
}

TEST_P(StructuredIntake, RawPngIsStoredOnceAsJpegForEveryRecipient) {
  const json reply = Send(R"({"to":"6281234567890,6281234567891","type":"image",
    "image":{"raw":")" + PngDataUri(64, 48) +
                          R"(","caption":" look "}})");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  const auto files = UploadedFiles();
  // Two recipients share one stored file and one Media row; only the delivery rows are made per
  // recipient.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with(Today() + "/"));
  EXPECT_TRUE(files[0].ends_with(".png"));
  // The stored name ends in .png while the content starts with the JPEG marker, so code that reads
  // these files cannot rely on the extension.
  EXPECT_EQ(fixtures::ReadBytes((upload_dir() / files[0]).string()).substr(0, 2), "\xff\xd8");  // JPEG data
  EXPECT_EQ(CountOf("Media"), 1);
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.TextOf("message_type"), "image");
    EXPECT_EQ(row.TextOf("content"), "look");
    // The path is relative to the upload folder with a slash in front, and both rows point to the
    // same file.
    EXPECT_EQ(row.TextOf("attachment"), "/" + files[0]);
    EXPECT_EQ(row.TextOf("attachment_name"), "image.png");
  }
}

TEST_P(StructuredIntake, LinkedDocumentIsStoredAndListed) {
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
  testsupport::LoopbackHttpServer host;
  host.SetReply(200, pdf, "application/pdf");
  // The link carries an escaped space, a query and an HTML-escaped ampersand, so the download has
  // to cope with all three. The requested "filename" has no extension.
  const json reply = Send(R"({"to":"6281234567890","type":"document",
    "document":{"link":")" +
                          host.Url("/files/inv%20oice.pdf?x=1&amp;y=2") + R"(","filename":"invoice-7"}})");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  // The requested name replaces the one in the link and gains .pdf, giving invoice-7.pdf in
  // today's folder.
  EXPECT_EQ(UploadedFiles(), std::vector<std::string>{Today() + "/invoice-7.pdf"});
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].TextOf("attachment"), "/" + Today() + "/invoice-7.pdf");
  EXPECT_EQ(rows[0].TextOf("attachment_name"), "invoice-7.pdf");
  EXPECT_EQ(CountOf("Media"), 1);

  // A file name that would leave the day's folder is refused: the document is simply not queued.
  EXPECT_EQ(Send(R"({"to":"6281234567890","type":"document",
    "document":{"link":")" +
                 host.Url("/a.pdf") + R"(","filename":"../../../escape"}})")["code"],
            400);
  // The one file is still the first document, so the refused request added nothing to the upload
  // folder.
  EXPECT_EQ(UploadedFiles().size(), 1u);
}

// A refused message ends the request with its own reply; the messages before it stay queued, whatever
// the refusal.
TEST_P(StructuredIntake, MessagesBeforeARefusedOneStayQueued) {
  const std::string text = R"({"to":"6281234567890","text":{"body":"before"}})";
  struct Case {
    std::string name;
    std::string refused;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"apk document",
       R"({"to":"6281234567890","type":"document","document":{"link":"https://x.test/a.apk"}})",
       "Invalid document URL"},
      {"not base64", R"({"to":"6281234567890","type":"image","image":{"raw":"data:image/png;base64,@@@@"}})",
       "An error occured: illegal base64 data at input byte 0"},
  };
  std::size_t rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = Send("[" + text + "," + c.refused + "]");
    EXPECT_EQ(reply, json({{"code", 400}, {"message", c.message}}));
    const auto stored = Deliveries();
    ASSERT_EQ(stored.size(), ++rows);
    EXPECT_EQ(stored.back().TextOf("content"), "before");
  }
}

// The JSON endpoint reads "date" as UTC and, unlike the form endpoint, adds no configured correction.
TEST_P(StructuredIntake, DateIsUtcWithoutTheFormsCorrection) {
  appconfig::Set("whatsapp.time_minus", std::int64_t{25200});
  const json reply = Send(R"({"to":"6281234567890","date":"2030-01-01 08:00:00","text":{"body":"later"}})");
  appconfig::Set("whatsapp.time_minus", std::int64_t{0});
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].IntOf("send_after_unix"), 1893484800);  // 2030-01-01 08:00:00 UTC
}

// Two documents named alike the same day are two files, each with the bytes of its own link: the second
// never takes the place of the first while the first waits to be sent. A name that already carries the
// detected extension does not get it twice.
TEST_P(StructuredIntake, DocumentsNamedAlikeKeepTheirOwnFiles) {
  const std::string first = "%PDF-1.4\n% first invoice\ntrailer\n<<>>\n%%EOF\n";
  const std::string second = "%PDF-1.4\n% second invoice, a little longer\ntrailer\n<<>>\n%%EOF\n";
  testsupport::LoopbackHttpServer host;
  host.SetReplyFor("/first.pdf", 200, first, "application/pdf");
  host.SetReplyFor("/second.pdf", 200, second, "application/pdf");
  struct Case {
    std::string link;
    std::string filename;
    std::string stored;           // below today's folder
    std::string attachment_name;  // what the recipient sees
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"/first.pdf", "invoice-2027-001.pdf", "invoice-2027-001.pdf", "invoice-2027-001.pdf", first},
      {"/second.pdf", "invoice-2027-001.pdf", "invoice-2027-001-2.pdf", "invoice-2027-001.pdf", second},
      {"/second.pdf", "invoice-2027-001", "invoice-2027-001-3.pdf", "invoice-2027-001.pdf", second},
      {"/first.pdf", "Report.PDF", "Report.PDF", "Report.PDF", first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename + " from " + c.link);
    const json reply = Send(R"({"to":"6281234567890","type":"document","document":{"link":")" +
                            host.Url(c.link) + R"(","filename":")" + c.filename + R"("}})");
    ASSERT_EQ(reply["code"], 200) << reply.dump();
    const auto row = Deliveries().back();
    EXPECT_EQ(row.TextOf("attachment"), "/" + Today() + "/" + c.stored);
    EXPECT_EQ(row.TextOf("attachment_name"), c.attachment_name);
  }
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fixtures::ReadBytes((upload_dir() / rows[i].TextOf("attachment").substr(1)).string()),
              cases[i].bytes)
        << "row " << i << " holds another document's bytes";
  }
}

// Every test above runs once per backend, so expectations such as row order and stored JSON text
// must hold on both.
INSTANTIATE_TEST_SUITE_P(Backends, StructuredIntake, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
