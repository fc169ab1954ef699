// tests/unit/intake/structured_kinds_test.cpp: the newer kinds through POST "/api/v1/messages" over real
// HTTP: the rows and details they queue, the messages they refer to, their media fetched from loopback
// hosts and converted (ffmpeg, libvips), and every refusal leaving nothing behind.
#include <gtest/gtest.h>

#include "helper/media_convert.hpp"
#include "helper/mimetype.hpp"
#include "intake_fixture.hpp"
#include "model/model.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;
namespace fixtures = helper::fixtures;

constexpr const char* kTo = "6281234567890@s.whatsapp.net";

class StructuredKinds : public IntakeServer {
 protected:
  json Send(const std::string& body) {
    const auto reply = PostJson("/api/v1/messages", body);
    EXPECT_EQ(reply.status, 200);
    return Json(reply);
  }
  static json DetailsOf(const orm::Row& row) { return json::parse(row.TextOf("details")); }
  // A text of ours, queued (and, with a token, as the delivery loop leaves it once sent).
  orm::Row QueueOurText(const std::string& to, const std::string& token = "") {
    const json reply = Send(R"({"to":")" + to + R"(","text":{"body":"original"}})");
    EXPECT_EQ(reply["code"], 200) << reply.dump();
    auto row = Deliveries().back();
    if (!token.empty()) {
      EXPECT_TRUE(orm::UpdateById(model::kMessageDelivery, static_cast<std::uint64_t>(row.IntOf("id")),
                                  {{"token", orm::Text(token)}, {"delivery_status", orm::Text("sent")}})
                      .ok());
    }
    return row;
  }
  void StoreInbound(const std::string& id, const std::string& chat, const std::string& participant) {
    json key = {{"remoteJid", chat}, {"fromMe", false}, {"id", id}};
    if (!participant.empty()) key["participant"] = participant;
    ASSERT_TRUE(orm::Insert(model::kInbox, {{"sid", orm::Text(id)},
                                            {"jid", orm::Text(chat)},
                                            {"is_group", orm::Int(participant.empty() ? 0 : 1)},
                                            {"content", orm::Text("their text")},
                                            {"payload", orm::Text(json{{"key", key}}.dump())},
                                            {"message_type", orm::Text("text")}})
                    .ok());
  }
};

TEST_P(StructuredKinds, EachKindQueuesItsDetailsForEveryRecipient) {
  const json reply = Send(R"([
    {"to":"6281234567890,6281234567891","type":"location",
     "location":{"latitude":-6.175,"longitude":106.827,"name":"Monas","address":"Jakarta"}},
    {"to":"6281234567890","type":"poll","poll":{"name":"Lunch?","options":["Rice","Noodles"],"selectable_count":2}},
    {"to":"6281234567890","type":"contacts","contacts":[{"name":{"formatted_name":"Ani"},
      "phones":[{"phone":"+6281200000000","wa_id":"6281200000000"}]}]}])");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  ASSERT_EQ(reply["messages"].size(), 4u);
  EXPECT_EQ(reply["messages"][0]["type"], "location");
  EXPECT_EQ(reply["messages"][2]["type"], "poll");
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(rows[i].TextOf("message_type"), "location");
    EXPECT_EQ(rows[i].TextOf("content"), "");
    EXPECT_EQ(
        DetailsOf(rows[i]),
        (json{{"latitude", -6.175}, {"longitude", 106.827}, {"name", "Monas"}, {"address", "Jakarta"}}));
  }
  EXPECT_EQ(rows[2].TextOf("content"), "Lunch?");
  EXPECT_EQ(DetailsOf(rows[2]),
            (json{{"name", "Lunch?"}, {"options", {"Rice", "Noodles"}}, {"selectable_count", 2}}));
  EXPECT_EQ(DetailsOf(rows[3])["contacts"][0]["phones"][0]["wa_id"], "6281200000000");
  for (const auto& row : rows) EXPECT_EQ(row.TextOf("delivery_status"), "pending");
}

TEST_P(StructuredKinds, TargetsAreOurRowsOrReceivedMessages) {
  const auto pending = QueueOurText("6281234567890");
  const auto sent = QueueOurText("6281234567890", "3EB0AAAAAAAAAAAAAAAAAA");
  StoreInbound("FROMTHEIRPHONE01", kTo, "");
  StoreInbound("INGROUP01", "120363000000000001@g.us", "6281111111111@s.whatsapp.net");

  const json reply = Send(R"([
    {"to":"6281234567890","type":"reaction","reaction":{"message_id":")" +
                          pending.TextOf("sid") +
                          R"(","emoji":"👍"}},
    {"to":"6281234567890","type":"edit","edit":{"message_id":"3EB0AAAAAAAAAAAAAAAAAA","text":"fixed"}},
    {"to":"6281234567890","type":"reaction","reaction":{"message_id":"FROMTHEIRPHONE01","emoji":"🙏"}},
    {"to":"120363000000000001@g.us","type":"reaction","reaction":{"message_id":"INGROUP01","emoji":""}},
    {"to":"6281234567890","text":{"body":"answer"},"context":{"message_id":"FROMTHEIRPHONE01"}},
    {"to":"6281234567890","text":{"body":"plain"},"context":"order-9"}])");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(DetailsOf(rows[2])["target"],
            (json{{"row_id", pending.IntOf("id")}, {"chat", kTo}, {"from_me", true}, {"text", "original"}}));
  EXPECT_EQ(rows[3].TextOf("content"), "fixed");
  EXPECT_EQ(DetailsOf(rows[3])["target"]["row_id"], sent.IntOf("id"));
  EXPECT_EQ(DetailsOf(rows[4])["target"],
            (json{{"id", "FROMTHEIRPHONE01"}, {"chat", kTo}, {"from_me", false}, {"text", "their text"}}));
  EXPECT_EQ(DetailsOf(rows[5])["target"]["participant"], "6281111111111@s.whatsapp.net");
  EXPECT_EQ(DetailsOf(rows[5])["emoji"], "");
  // A reply of the three first kinds stays that kind, with its quoted message in the details.
  EXPECT_EQ(rows[6].TextOf("message_type"), "text");
  EXPECT_EQ(DetailsOf(rows[6])["context"]["message_id"], "FROMTHEIRPHONE01");
  EXPECT_EQ(DetailsOf(rows[6])["context"]["target"]["from_me"], false);
  // The caller's context text keeps its meaning, and such a row stores no details at all.
  EXPECT_TRUE(rows[7].IsNull("details"));
  EXPECT_NE(rows[7].TextOf("payload").find(R"("context_id":"order-9")"), std::string::npos);
}

struct Refusal {
  std::string what;
  std::string body;
  std::string message;
};

TEST_P(StructuredKinds, RefusedEntriesQueueNothing) {
  const auto ours = QueueOurText("6281234567890", "3EB0BBBBBBBBBBBBBBBBBB");
  const auto failed = QueueOurText("6281234567890");
  ASSERT_TRUE(orm::UpdateById(model::kMessageDelivery, static_cast<std::uint64_t>(failed.IntOf("id")),
                              {{"delivery_status", orm::Text("error")}})
                  .ok());
  StoreInbound("THEIRS01", kTo, "");
  testsupport::LoopbackHttpServer host;
  host.SetReplyFor("/clip.3gp", 200,
                   std::string("\0\0\0\x18"
                               "ftyp3gp4\0\0\0\0isom3gp4\0\0\0\x08"
                               "free",
                               32),
                   "video/3gpp");
  host.SetReplyFor("/clip.mp4", 200, fixtures::Mp4Header(), "video/mp4");
  host.SetReplyFor("/note.txt", 200, "just words, no sound", "text/plain");
  host.SetReplyFor("/big.webp", 200,
                   std::string("RIFF\x20\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\xff\x03\0\xff\x03\0", 30),
                   "image/webp");
  const std::string to = R"("to":"6281234567890,6281234567891",)";
  const std::vector<Refusal> cases = {
      {"bad poll", "{" + to + R"("type":"poll","poll":{"name":"Q","options":["a"]}})",
       "poll.options: must be a list of 2 to 12 options"},
      {"latitude", "{" + to + R"("type":"location","location":{"latitude":91,"longitude":0}})",
       "location.latitude: must lie between -90 and 90"},
      {"reaction to nothing",
       "{" + to + R"("type":"reaction","reaction":{"message_id":"NOSUCH","emoji":"👍"}})",
       "reaction.message_id: no message sent or received has this id"},
      // The first destination is fine, the second is another chat: nothing is queued for either.
      {"reaction in another chat",
       "{" + to + R"("type":"reaction","reaction":{"message_id":"3EB0BBBBBBBBBBBBBBBBBB","emoji":"👍"}})",
       "reaction.message_id: that message belongs to another chat"},
      {"edit of a received message",
       R"({"to":"6281234567890","type":"edit","edit":{"message_id":"THEIRS01","text":"x"}})",
       "edit.message_id: only a message this account sent can be edited"},
      {"revoke of another's message outside a group",
       R"({"to":"6281234567890","type":"revoke","revoke":{"message_id":"THEIRS01"}})",
       "revoke.message_id: another's message can be deleted for everyone only in a group"},
      {"revoke of a failed row",
       R"({"to":"6281234567890","type":"revoke","revoke":{"message_id":")" + failed.TextOf("sid") + R"("}})",
       "revoke.message_id: that message of ours was never sent"},
      {"reply to nothing", R"({"to":"6281234567890","text":{"body":"hi"},"context":{"message_id":"NOSUCH"}})",
       "context.message_id: no message sent or received has this id"},
      {"reply without id", R"({"to":"6281234567890","text":{"body":"hi"},"context":{}})",
       "context.message_id: is required"},
      {"video that is no MP4",
       R"({"to":"6281234567890","type":"video","video":{"link":")" + host.Url("/clip.3gp") + R"("}})",
       "video: must be an MP4 video (the file is video/3gpp)"},
      {"voice note that is no audio",
       R"({"to":"6281234567890","type":"audio","audio":{"voice":true,"link":")" + host.Url("/note.txt") +
           R"("}})",
       "audio: must be an audio file (the file is text/plain)"},
      {"sticker too large",
       R"({"to":"6281234567890","type":"sticker","sticker":{"link":")" + host.Url("/big.webp") + R"("}})",
       "sticker: a WebP sticker must be at most 512x512 pixels"},
      {"video replying to nothing",
       R"({"to":"6281234567890","type":"video","video":{"link":")" + host.Url("/clip.mp4") +
           R"("},"context":{"message_id":"NOSUCH"}})",
       "context.message_id: no message sent or received has this id"},
      {"media id unknown", R"({"to":"6281234567890","type":"video","video":{"id":"no-such-media"}})",
       "video.id: no media has this id"},
  };
  const auto rows_before = CountOf("MessageDelivery");
  const auto files_before = UploadedFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(c.body), (json{{"code", 400}, {"message", "An error occured: " + c.message}}));
    EXPECT_EQ(CountOf("MessageDelivery"), rows_before);
    EXPECT_EQ(CountOf("Media"), 0);
    EXPECT_EQ(UploadedFiles(), files_before);
  }
}

TEST_P(StructuredKinds, VoiceNotesAndStickersAreConvertedBeforeTheyAreQueued) {
  testsupport::LoopbackHttpServer host;
  host.SetReplyFor("/tone.wav", 200, fixtures::WavTone(), "audio/wav");
  host.SetReplyFor("/logo.png", 200, fixtures::EncodedImage(300, 150, ".png"), "image/png");
  host.SetReplyFor("/clip.mp4", 200, fixtures::Mp4Header(), "video/mp4");
  const json reply = Send(R"([
    {"to":"6281234567890,6281234567891","type":"audio","audio":{"link":")" +
                          host.Url("/tone.wav") +
                          R"(","voice":true}},
    {"to":"6281234567890","type":"sticker","sticker":{"link":")" +
                          host.Url("/logo.png") + R"("}},
    {"to":"6281234567890","type":"video","video":{"link":")" +
                          host.Url("/clip.mp4") + R"(","caption":"<b>look</b>"}}])");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 4u);
  // Fetched and converted once for both recipients; the WAV itself is not kept.
  EXPECT_EQ(rows[0].TextOf("message_type"), "voice");
  EXPECT_EQ(rows[0].TextOf("attachment"), rows[1].TextOf("attachment"));
  const auto voice = (upload_dir() / rows[0].TextOf("attachment").substr(1)).string();
  EXPECT_TRUE(voice.ends_with(".ogg"));
  EXPECT_EQ(fixtures::ReadBytes(voice).substr(0, 4), "OggS");
  EXPECT_NE(fixtures::ReadBytes(voice).find("OpusHead"), std::string::npos);
  EXPECT_EQ(DetailsOf(rows[0]), (json{{"voice", true}, {"seconds", 1}}));

  EXPECT_EQ(rows[2].TextOf("message_type"), "sticker");
  const auto sticker = fixtures::ReadBytes((upload_dir() / rows[2].TextOf("attachment").substr(1)).string());
  const auto info = helper::ReadWebpInfo(sticker);
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ(info->width, 512);
  EXPECT_EQ(info->height, 512);
  EXPECT_EQ(DetailsOf(rows[2]), (json{{"animated", false}}));

  EXPECT_EQ(rows[3].TextOf("content"), "look");
  EXPECT_EQ(DetailsOf(rows[3]), (json{{"caption", "look"}}));
  // The voice note, the sticker and the video: three files, each listed; neither the WAV nor the PNG stays.
  EXPECT_EQ(UploadedFiles().size(), 3u);
  EXPECT_EQ(CountOf("Media"), 3);
}

// A fetched file that is converted or refused, and then removed, was the request's own copy: a message
// queued from the same link keeps its file (both were once one file named by its bytes).
TEST_P(StructuredKinds, AConvertedOrRefusedFetchLeavesTheFileOfAnotherMessageFromTheSameLink) {
  testsupport::LoopbackHttpServer host;
  host.SetReplyFor("/logo.png", 200, fixtures::EncodedImage(300, 150, ".png"), "image/png");
  const std::string link = host.Url("/logo.png");
  const json image = Send(R"({"to":"6281234567890","type":"image","image":{"link":")" + link + R"("}})");
  ASSERT_EQ(image["code"], 200) << image.dump();
  const auto image_file = upload_dir() / Deliveries().back().TextOf("attachment").substr(1);
  ASSERT_TRUE(std::filesystem::exists(image_file)) << image_file;
  const json sticker =
      Send(R"({"to":"6281234567890","type":"sticker","sticker":{"link":")" + link + R"("}})");
  ASSERT_EQ(sticker["code"], 200) << sticker.dump();
  EXPECT_TRUE(std::filesystem::exists(image_file)) << "the queued image's file is still there to be sent";
  EXPECT_EQ(UploadedFiles().size(), 2u) << "the image and the sticker; the sticker's original is gone";

  // The same for a link refused as an image: the document queued from it keeps its file.
  host.SetReplyFor("/terms.pdf", 200, "%PDF-1.4\n%%EOF\n", "application/pdf");
  const std::string pdf = host.Url("/terms.pdf");
  const json document =
      Send(R"({"to":"6281234567890","type":"document","document":{"link":")" + pdf + R"("}})");
  ASSERT_EQ(document["code"], 200) << document.dump();
  const auto document_file = upload_dir() / Deliveries().back().TextOf("attachment").substr(1);
  const json not_image = Send(R"({"to":"6281234567890","type":"image","image":{"link":")" + pdf + R"("}})");
  EXPECT_NE(not_image["code"], 200) << not_image.dump();
  EXPECT_TRUE(std::filesystem::exists(document_file)) << "the queued document's file is still there";
}

// A row referring to one of ours never overtakes it, so it never waits at the head of the queue.
TEST_P(StructuredKinds, ARowReferringToOursIsQueuedNoSoonerThanIt) {
  const json later = Send(R"({"to":"6281234567890","priority":80,"date":"2031-01-01 00:00:00",
    "text":{"body":"later"}})");
  ASSERT_EQ(later["code"], 200) << later.dump();
  const std::string sid = later["messages"][0]["id"];
  const json reply = Send(R"([{"to":"6281234567890","priority":-5,"type":"reaction",
    "reaction":{"message_id":")" +
                          sid + R"(","emoji":"👍"}},
    {"to":"6281234567890","priority":-5,"text":{"body":"unrelated"}}])");
  ASSERT_EQ(reply["code"], 200) << reply.dump();
  const auto rows = Deliveries();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].IntOf("priority"), 80);
  EXPECT_EQ(rows[1].IntOf("send_after_unix"), rows[0].IntOf("send_after_unix"));
  EXPECT_EQ(rows[2].IntOf("priority"), -5) << "a message without targets keeps its own priority";
}

INSTANTIATE_TEST_SUITE_P(Backends, StructuredKinds, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
