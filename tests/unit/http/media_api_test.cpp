// tests/unit/http/media_api_test.cpp: the media library through the real chain: raw-body uploads, the paged
// list, one item, removal, thumbnails kept on disk, previews, hostile paths and access.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <vector>

#include "dataapi_fixture.hpp"
#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/images.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/media_links.hpp"
#include "support/image_fixtures.hpp"

namespace zelvora::testing {
namespace {

namespace fs = std::filesystem;
using helper::fixtures::EncodedImage;
using nlohmann::json;

// The smallest bytes libmagic names application/pdf, padded to `size`.
std::string PdfOfSize(std::size_t size) {
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // resize also cuts, so size must be at least the 15 bytes of the header for the result to stay a
  // PDF.
  pdf.resize(size, ' ');
  return pdf;
}

std::size_t FilesBelow(const fs::path& folder) {
  std::size_t count = 0;
  // Only regular files count, so dated folders left empty after a removal do not disturb the
  // totals. The iterator throws if the folder is missing, which is why SetUp creates it.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) ++count;
  return count;
}

class MediaApi : public DataApiFixture {
 protected:
  void SetUp() override {
    DataApiFixture::SetUp();
    // The server is not started here: tests that need rows or links in place first add them and
    // then call StartServer.
    fs::create_directories(uploads());
  }
  fs::path uploads() const { return folder_.path() / "uploads"; }
  json Upload(const std::string& bytes, As as = As::kApiKey) {
    // The content type says nothing about the file, so the server has to detect the type from the
    // bytes.
    return json::parse(Send("POST", "/api/v1/media", bytes, as, "application/octet-stream").body, nullptr,
                       false);
  }
  // The list item of an uploaded file.
  json Uploaded(const std::string& bytes) {
    const auto reply = Upload(bytes);
    EXPECT_EQ(reply["code"], 200) << reply.dump();
    // The upload reply names the id but not the stored path, so a second request fetches the item
    // with its url, _id and name.
    return Call("GET", "/api/v1/media/" + reply["data"]["id"].get<std::string>())["data"];
  }
  void AddRow(const std::string& sid, const std::string& file_path) {
    // Writes the row alone, with no file on disk, which is enough for listing and access tests and
    // lets a test store a path that no upload would produce.
    ASSERT_TRUE(orm::Insert(model::kMedia, {{"sid", orm::Text(sid)},
                                            {"file_type", orm::Text("image")},
                                            {"file_name", orm::Text(fs::path(file_path).filename().string())},
                                            {"file_path", orm::Text(file_path)}})
                    .ok());
  }
};

TEST_F(MediaApi, UploadStoresImagesAsJpegUnderTheDetectedNameAndDocumentsUnchanged) {
  StartServer();
  // An empty kib leaves file_size unchecked, because the size of a re-encoded image depends on the
  // encoder. For the PDF both sizes are rounded down: 3000000 / 1024 = 2929.7 gives "2929", and
  // 3000000 / 1048576 = 2.86 gives "2 MB".
  struct Case {
    std::string bytes, mimetype, type, extension, filesize, kib;
    bool reencoded;
  };
  const Case cases[] = {
      {EncodedImage(40, 30, ".png", true), "image/png", "image", ".png", "0 MB", "", true},
      {EncodedImage(40, 30, ".gif"), "image/gif", "image", ".gif", "0 MB", "", true},
      {PdfOfSize(3'000'000), "application/pdf", "document", ".pdf", "2 MB", "2929", false},
  };
  for (const auto& c : cases) {
    const auto reply = Upload(c.bytes);
    ASSERT_EQ(reply["code"], 200) << c.mimetype << reply.dump();
    EXPECT_EQ(reply["message"], "Media uploaded");
    const auto sid = reply["data"]["id"].get<std::string>();
    EXPECT_EQ(reply["data"]["filename"], sid + c.extension);
    EXPECT_EQ(reply["data"]["filesize"], c.filesize);

    const auto row = orm::FindFirst(model::kMedia, {{"sid", orm::Text(sid)}});
    ASSERT_TRUE(row.ok() && row->has_value()) << c.mimetype;
    const auto& r = **row;
    EXPECT_EQ(r.TextOf("mimetype"), c.mimetype);
    EXPECT_EQ(r.TextOf("file_type"), c.type);
    EXPECT_EQ(r.TextOf("file_name"), sid + c.extension);
    // A raw body carries no file name, so the recorded one is made up from the type and extension,
    // such as image.png.
    EXPECT_EQ(r.TextOf("uploaded_filename"), c.type + c.extension);
    EXPECT_EQ(r.TextOf("section"), "attachment");
    EXPECT_EQ(r.TextOf("media_status"), "publish");
    if (!c.kib.empty()) {
      EXPECT_EQ(r.TextOf("file_size"), c.kib);
    }
    const auto path = r.TextOf("file_path");
    EXPECT_TRUE(path.starts_with("/") && path.ends_with("/" + sid + c.extension)) << path;
    // The leading slash has to go: joining a path with an absolute one discards the left side, and
    // the read would miss the upload folder.
    const auto stored = helper::fixtures::ReadBytes((uploads() / path.substr(1)).string());
    if (c.reencoded) {
      // The name keeps the detected extension while the content is JPEG, so a stored .png or .gif
      // must not be judged by its name.
      EXPECT_TRUE(stored.starts_with("\xFF\xD8\xFF")) << "stored as JPEG data: " << c.mimetype;
      EXPECT_EQ(helper::fixtures::Decode(stored).width, 40);
    } else {
      EXPECT_EQ(stored, c.bytes);
    }
  }
}

TEST_F(MediaApi, RefusedUploadsLeaveNeitherRowNorFile) {
  StartServer();
  // The first three fail as input and share one message; the last two are recognised, and their
  // message names the detected type. The oversized PNG claims 60000 * 60000 = 3.6 billion pixels,
  // which must be turned down rather than decoded.
  const struct {
    std::string bytes, message;
  } cases[] = {
      {"", "Invalid input data"},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><script>alert(1)</script></svg>)",
       "Invalid input data"},
      {helper::fixtures::PngClaimingSize(60000, 60000), "Invalid input data"},
      {helper::fixtures::LegacyWordDocument(), "An error occured: application/msword not allowed"},
      {helper::fixtures::UnknownBinary(), "An error occured: application/octet-stream not allowed"},
  };
  for (const auto& c : cases) {
    const auto reply = Upload(c.bytes);
    EXPECT_EQ(reply["code"], 400) << c.message;
    EXPECT_EQ(reply["message"], c.message);
  }
  // Checked once after the loop, so a row or file left behind by any of the five uploads shows up
  // here.
  EXPECT_EQ(orm::Count(model::kMedia).value(), 0);
  EXPECT_EQ(FilesBelow(uploads()), 0u);
}

TEST_F(MediaApi, EveryApiRouteRefusesAnonymousCallers) {
  StartServer();
  // With an existing item, a 401 on GET or DELETE cannot be mistaken for an answer about a missing
  // one.
  AddRow("known", "/2026/12/15/known.png");
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/api/v1/media"},
                                                        {"GET", "/api/v1/media"},
                                                        {"GET", "/api/v1/media/known"},
                                                        {"DELETE", "/api/v1/media/known"}}) {
    EXPECT_EQ(Send(method, target, method == "POST" ? "%PDF-1.4\n" : "", As::kAnonymous).status, 401)
        << target;
  }
  // The refused DELETE left the row and the refused POST added none.
  EXPECT_EQ(orm::Count(model::kMedia).value(), 1);
  EXPECT_EQ(FilesBelow(uploads()), 0u);
  // The same list opens for a session, so the refusals above were about the caller and not the
  // route.
  EXPECT_EQ(Call("GET", "/api/v1/media", "", As::kSession)["data"]["pagination"]["total"], 1);
}

TEST_F(MediaApi, ListPagesInTheDatabaseWithNormalisedQueries) {
  // Inserted in order into an empty table, so row i has id i; the page checks below depend on
  // that.
  for (int i = 1; i <= 30; ++i)
    AddRow("sid-" + std::to_string(i), "/2026/12/15/f" + std::to_string(i) + ".png");
  StartServer();
  auto page = Call("GET", "/api/v1/media?limit=10");
  EXPECT_EQ(page["code"], 200);
  EXPECT_EQ(page["message"], "Api v1");
  // The requested limit of 10 is raised to 24, and 30 rows at 24 per page make 2 pages. Sorting
  // falls back to descending by id, so id 30 comes first.
  EXPECT_EQ(page["data"]["pagination"], json({{"total", 30},
                                              {"page", 1},
                                              {"limit", 24},
                                              {"sort", "desc"},
                                              {"sort_by", "id"},
                                              {"page_total", 2}}));
  ASSERT_EQ(page["data"]["items"].size(), 24u);
  EXPECT_EQ(page["data"]["items"][0]["id"], 30);
  const auto item = page["data"]["items"][0];
  EXPECT_EQ(item["_id"], "sid-30");
  EXPECT_EQ(item["url"], "/2026/12/15/f30.png");
  EXPECT_EQ(item["name"], "f30.png");
  EXPECT_EQ(item["type"], "image");
  EXPECT_FALSE(item["created_at"].get<std::string>().empty());

  page = Call("GET", "/api/v1/media?page=2&sort=asc&sort_by=date");
  // Page 2 in ascending order skips the first 24 rows, leaving ids 25 to 30.
  ASSERT_EQ(page["data"]["items"].size(), 6u);
  EXPECT_EQ(page["data"]["items"][0]["id"], 25);
  EXPECT_EQ(page["data"]["pagination"]["sort_by"], "date");

  // Unusable values fall back instead of causing an error: an unknown sort becomes descending,
  // page -4 becomes 1 and a limit that is no number becomes 24, while a huge limit is cut to 1000.
  // Since id 30 stays first, the text after "asc" never reached the query as a sort order.
  const struct {
    std::string query;
    std::int64_t first_id, page, limit;
  } hostile[] = {
      {"?sort=asc%3B%20DROP%20TABLE%20x&sort_by=name", 30, 1, 24},
      {"?page=-4&limit=many", 30, 1, 24},
      {"?limit=99999999", 30, 1, 1000},
  };
  for (const auto& c : hostile) {
    page = Call("GET", "/api/v1/media" + c.query);
    EXPECT_EQ(page["data"]["items"][0]["id"], c.first_id) << c.query;
    EXPECT_EQ(page["data"]["pagination"]["page"], c.page) << c.query;
    EXPECT_EQ(page["data"]["pagination"]["limit"], c.limit) << c.query;
  }
  // Page 3 lies just past the 2 pages. The second query uses the largest 64-bit page number, where
  // multiplying by the limit of 1000 to get an offset would overflow; it must still answer as an
  // ordinary page past the end.
  for (const auto* beyond : {"?page=3", "?page=9223372036854775807&limit=1000"}) {
    page = Call("GET", std::string("/api/v1/media") + beyond);
    EXPECT_EQ(page["code"], 200) << beyond;
    // A page past the end has null items, not an empty array, and clients have to cope with that.
    EXPECT_TRUE(page["data"]["items"].is_null()) << beyond;
    EXPECT_EQ(page["data"]["pagination"]["total"], 30) << beyond;
  }
}

// Like every other envelope, the media replies list their members in ascending order: code, data, message.
TEST_F(MediaApi, EnvelopesKeepTheMembersInAscendingOrder) {
  StartServer();
  const auto uploaded = Upload(EncodedImage(4, 4, ".png"));
  ASSERT_EQ(uploaded["code"], 200) << uploaded.dump();
  for (const auto& target :
       {std::string("/api/v1/media"), "/api/v1/media/" + uploaded["data"]["id"].get<std::string>()}) {
    const auto body = Send("GET", target).body;
    EXPECT_TRUE(body.starts_with(R"({"code":200,"data":)")) << target << ": " << body;
    EXPECT_TRUE(body.ends_with(R"("message":"Api v1"})")) << target << ": " << body;
  }
}

TEST_F(MediaApi, GetAndDeleteOneItemWithItsFileAndThumbnail) {
  StartServer();
  const auto item = Uploaded(EncodedImage(300, 200, ".jpg"));
  const auto sid = item["_id"].get<std::string>();
  const auto file = uploads() / item["url"].get<std::string>().substr(1);
  ASSERT_TRUE(fs::exists(file));
  ASSERT_EQ(Send("GET", "/media/thumbnail" + item["url"].get<std::string>(), "", As::kSession).status, 200);
  ASSERT_EQ(FilesBelow(uploads()), 2u) << "the image and its kept thumbnail";

  // A message still waiting for the file keeps it.
  ASSERT_TRUE(orm::Insert(model::kMessageDelivery, {{"delivery_status", orm::Text("pending")},
                                                    {"message_type", orm::Text("image")},
                                                    {"attachment", orm::Text(item["url"])}})
                  .ok());
  EXPECT_EQ(Call("DELETE", "/api/v1/media/" + sid)["code"], 409);
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(
      orm::Exec("UPDATE " + orm::TableName(model::kMessageDelivery) + " SET delivery_status = 'sent'").ok());

  const auto deleted = Call("DELETE", "/api/v1/media/" + sid);
  EXPECT_EQ(deleted["code"], 200) << deleted.dump();
  EXPECT_EQ(deleted["message"], "Media deleted");
  EXPECT_EQ(orm::Count(model::kMedia).value(), 0);
  EXPECT_EQ(FilesBelow(uploads()), 0u);
  for (const auto* method : {"GET", "DELETE"}) {
    const auto again = Call(method, "/api/v1/media/" + sid);
    EXPECT_EQ(again["code"], 404) << method;
    EXPECT_EQ(again["message"], "Media not found") << method;
  }
}

TEST_F(MediaApi, ThumbnailIsMadeOnceAndRemadeOnlyWhenTheImageChanges) {
  StartServer();
  const auto url = Uploaded(EncodedImage(400, 200, ".png"))["url"].get<std::string>();
  const auto file = uploads() / url.substr(1);
  const auto first = Send("GET", "/media/thumbnail" + url, "", As::kSession);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Content-Type"), "image/jpeg");
  EXPECT_EQ(first.Header("X-Content-Type-Options"), "nosniff");
  const auto decoded = helper::fixtures::Decode(first.body);
  EXPECT_EQ(decoded.width, 150);
  EXPECT_EQ(decoded.height, 75);

  // The image's bytes no longer decode, but it is not newer than the kept thumbnail: nothing is decoded.
  const auto written = fs::last_write_time(file);
  helper::fixtures::WriteBytes(file.string(), "not an image any more");
  fs::last_write_time(file, written);
  const auto kept = Send("GET", "/media/thumbnail" + url, "", As::kSession);
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, first.body);

  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
  const auto remade = Send("GET", "/media/thumbnail" + url, "", As::kSession);
  EXPECT_EQ(remade.status, 400);
  EXPECT_EQ(remade.body, "Failed to decode image");
}

TEST_F(MediaApi, ThumbnailAndPreviewsNeverLeaveTheUploadFolder) {
  // A decodable image beside the upload folder, a link to it inside, and a row whose path climbs out.
  helper::fixtures::WriteBytes((folder_.path() / "secret.png").string(), EncodedImage(20, 20, ".png"));
  fs::create_directories(uploads() / "2026/12/15");
  fs::create_symlink(folder_.path() / "secret.png", uploads() / "2026/12/15/link.png");
  AddRow("climber", "/../secret.png");
  AddRow("linked", "/2026/12/15/link.png");
  StartServer();
  for (const auto* target :
       {"/media/thumbnail/2026/12/15/missing.png", "/media/thumbnail/2026/12/15/link.png",
        "/media/thumbnail/2026/12/..%2F..%2F../secret.png",
        "/media/thumbnail/%2e%2e/%2e%2e/%2e%2e/secret.png", "/media/thumbnail/../../x/secret.png",
        "/media/thumbnail/2026/12/15/..%2F..%2F..%2F..%2Fsecret.png"}) {
    const auto reply = Send("GET", target, "", As::kSession);
    EXPECT_EQ(reply.Header("Content-Type"), "image/svg+xml") << target;
    EXPECT_NE(reply.body.find("#70777f"), std::string::npos) << target;
  }
  for (const auto* target :
       {"/media/preview/climber", "/media/preview/linked", "/media-preview/uploads/2026/12/15/link.png",
        "/download/v1/x/y/z/..%2Fsecret.png", "/download/v1/x/y/z/secret.png"}) {
    const auto reply = Send("GET", target, "", As::kSession);
    EXPECT_EQ(reply.body, "File not found") << target;
  }
}

TEST_F(MediaApi, PreviewsServeStoredFilesByAccessSetting) {
  StartServer();
  const auto image = Uploaded(EncodedImage(20, 10, ".jpg"));
  const auto page = Uploaded("<html><script>alert(1)</script></html>");
  const auto image_url = image["url"].get<std::string>();
  const auto stored = helper::fixtures::ReadBytes((uploads() / image_url.substr(1)).string());
  const auto name = image["name"].get<std::string>();
  const std::string routes[] = {
      "/media/preview/" + image["_id"].get<std::string>(),
      "/account/main/media/preview/" + image["_id"].get<std::string>(),
      "/media-preview/uploads" + image_url,
      "/download/v1/any/where/at/" + name,
      "/account/main/download/v1" + image_url,
      "/account/main/media-preview/uploads" + image_url,
  };
  for (const auto& target : routes)
    EXPECT_EQ(Send("GET", target, "", As::kAnonymous).body, "Unauthorized!")
        << target << " is private by default";
  appsetting::Set("server.access_media_preview", "public");
  for (const auto& target : routes) {
    const auto reply = Send("GET", target, "", As::kAnonymous);
    EXPECT_EQ(reply.body, stored) << target << " is public when the operator says so";
    EXPECT_EQ(reply.Header("Content-Type"), "image/jpeg") << target;
  }
  const auto html = Send("GET", "/media/preview/" + page["_id"].get<std::string>(), "", As::kAnonymous);
  EXPECT_EQ(html.Header("Content-Disposition"), "attachment") << "a caller's page is saved, never shown";
  EXPECT_EQ(html.Header("Content-Security-Policy"), "sandbox");
  EXPECT_EQ(Send("GET", "/media/preview/unknown", "", As::kAnonymous).body, "File not found");

  appsetting::Set("server.access_media_preview", "login");
  for (const auto& target : routes) {
    EXPECT_EQ(Send("GET", target, "", As::kAnonymous).body, "Unauthorized!") << target;
    EXPECT_EQ(Send("GET", target, "", As::kSession).body, stored) << target;
    EXPECT_EQ(Send("GET", target, "", As::kApiKey).body, stored) << target;
  }
}

// A webhook receiver has no session: the link it gets opens that one file, on every dated route, until it
// expires; a changed file name, expiry or signature opens nothing.
TEST_F(MediaApi, SignedLinksOpenOneFileUntilTheyExpire) {
  StartServer();
  const auto image_url = Uploaded(EncodedImage(20, 10, ".jpg"))["url"].get<std::string>();
  const auto other_url = Uploaded(EncodedImage(10, 10, ".jpg"))["url"].get<std::string>();
  const auto stored = helper::fixtures::ReadBytes((uploads() / image_url.substr(1)).string());
  const auto signed_link = utils::SignMediaLink("/download/v1" + image_url, image_url.substr(1));
  const auto query = signed_link.substr(signed_link.find('?'));
  for (const auto& target : {signed_link, "/media-preview/uploads" + image_url + query,
                             "/account/main/download/v1" + image_url + query})
    EXPECT_EQ(Send("GET", target, "", As::kAnonymous).body, stored) << target;
  EXPECT_EQ(Send("GET", "/media/thumbnail" + image_url + query, "", As::kAnonymous).Header("Content-Type"),
            "image/jpeg");

  const auto expires = query.substr(query.find('=') + 1, query.find('&') - query.find('=') - 1);
  const auto signature = query.substr(query.rfind('=') + 1);
  const auto key = appsetting::GetString("server.media_link_key");
  const auto past = std::to_string(std::time(nullptr) - 1);
  const auto past_signature = helper::HexLower(helper::HmacSha256(key, image_url.substr(1) + "\n" + past));
  for (const auto& target :
       {"/download/v1" + other_url + query, "/download/v1" + image_url,
        "/download/v1" + image_url + "?expires=" + std::to_string(std::stoll(expires) + 1) +
            "&signature=" + signature,
        "/download/v1" + image_url + "?expires=" + expires + "&signature=" + std::string(64, '0'),
        "/download/v1" + image_url + "?expires=" + past + "&signature=" + past_signature,
        "/media/preview/" + image_url.substr(image_url.rfind('/') + 1) + query})
    EXPECT_EQ(Send("GET", target, "", As::kAnonymous).body, "Unauthorized!") << target;
}

// A file that does not decode is decoded once per version: asking again answers from memory until the
// file changes; files above the size cap are never decoded.
TEST_F(MediaApi, ThumbnailFailuresAreRememberedAndLargeFilesNotDecoded) {
  StartServer();
  const auto png = EncodedImage(40, 40, ".png");
  const auto url = Uploaded(png)["url"].get<std::string>();
  const auto file = uploads() / url.substr(1);
  const auto written = fs::last_write_time(file) + std::chrono::seconds(10);
  helper::fixtures::WriteBytes(file.string(), std::string(png.size(), 'x'));  // same size, no image
  fs::last_write_time(file, written);
  EXPECT_EQ(Send("GET", "/media/thumbnail" + url, "", As::kSession).body, "Failed to decode image");
  // The image is back under the same time and size: the remembered failure answers.
  helper::fixtures::WriteBytes(file.string(), png);
  fs::last_write_time(file, written);
  EXPECT_EQ(Send("GET", "/media/thumbnail" + url, "", As::kSession).body, "Failed to decode image");
  fs::last_write_time(file, written + std::chrono::seconds(1));
  EXPECT_EQ(Send("GET", "/media/thumbnail" + url, "", As::kSession).Header("Content-Type"), "image/jpeg");

  const auto large = uploads() / "2026/12/16/large.png";
  fs::create_directories(large.parent_path());
  helper::fixtures::WriteBytes(large.string(), png);
  fs::resize_file(large, 33 * 1024 * 1024);  // a real PNG header followed by 33 MB
  const auto reply = Send("GET", "/media/thumbnail/2026/12/16/large.png", "", As::kSession);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Failed to decode image");
}

// While every decode turn is taken, a thumbnail that needs decoding answers 503 at once instead of piling
// up decodes; a kept thumbnail is still served, and the image decodes once a turn is free again.
TEST_F(MediaApi, ThumbnailsAnswerBusyWhileEveryDecodeTurnIsTaken) {
  StartServer();
  const auto kept_url = Uploaded(EncodedImage(30, 30, ".png"))["url"].get<std::string>();
  ASSERT_EQ(Send("GET", "/media/thumbnail" + kept_url, "", As::kSession).Header("Content-Type"),
            "image/jpeg");
  const auto url = Uploaded(EncodedImage(40, 20, ".png"))["url"].get<std::string>();
  {
    std::vector<helper::DecodeTurn> turns;
    for (int i = 0; i < helper::kMaxConcurrentDecodes; ++i) {
      auto turn = helper::DecodeTurn::Take(std::chrono::seconds(5));
      ASSERT_TRUE(turn.has_value());
      turns.push_back(std::move(*turn));
    }
    const auto busy = Send("GET", "/media/thumbnail" + url, "", As::kSession);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "Server busy");
    EXPECT_EQ(busy.Header("Retry-After"), "1");
    EXPECT_EQ(Send("GET", "/media/thumbnail" + kept_url, "", As::kSession).Header("Content-Type"),
              "image/jpeg");
  }
  const auto made = Send("GET", "/media/thumbnail" + url, "", As::kSession);
  EXPECT_EQ(made.status, 200) << "a busy answer is not remembered as a failure";
  EXPECT_EQ(made.Header("Content-Type"), "image/jpeg");
}

// The same library on each database backend.
class MediaOnBackend : public BackendApiFixture {
 protected:
  void SetUp() override {
    BackendApiFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so this one has to check for it
    // before touching the backend's configuration.
    if (IsSkipped()) return;
    fs::create_directories(dir_.File("uploads"));
    // Points the server at the folder made just above, and has to happen before the test calls
    // StartServer.
    LoadConfig({{"app.upload_folder", dir_.File("uploads")}});
  }
};

TEST_P(MediaOnBackend, UploadListGetDelete) {
  StartServer();
  std::vector<std::string> sids;
  for (const auto& bytes : {EncodedImage(30, 30, ".png"), PdfOfSize(4096), EncodedImage(10, 10, ".jpg")}) {
    const auto reply =
        SendAs(server_->port(), "POST", "/api/v1/media", bytes, As::kApiKey, "application/octet-stream");
    const auto body = json::parse(reply.body, nullptr, false);
    ASSERT_EQ(body["code"], 200) << reply.body;
    sids.push_back(body["data"]["id"]);
  }
  // Ascending order lists the files as uploaded, so index 1 is the PDF; its 4096 bytes are
  // reported as 4 units of 1024.
  auto page = Call("GET", "/api/v1/media?sort=asc");
  ASSERT_EQ(page["data"]["items"].size(), 3u);
  EXPECT_EQ(page["data"]["items"][1]["_id"], sids[1]);
  EXPECT_EQ(page["data"]["items"][1]["size"], "4");
  EXPECT_EQ(page["data"]["items"][1]["type"], "document");
  EXPECT_EQ(page["data"]["pagination"]["page_total"], 1);
  EXPECT_EQ(Call("GET", "/api/v1/media/" + sids[0])["data"]["mimetype"], "image/png");
  EXPECT_EQ(Call("DELETE", "/api/v1/media/" + sids[0])["code"], 200);
  // With no sort given the newest comes first, so after the first upload is deleted the third one
  // leads.
  page = Call("GET", "/api/v1/media");
  ASSERT_EQ(page["data"]["items"].size(), 2u);
  EXPECT_EQ(page["data"]["items"][0]["_id"], sids[2]);
  // Three uploads less one deletion leave 2 files; no thumbnail is requested in this test, so none
  // adds to the count.
  EXPECT_EQ(FilesBelow(dir_.File("uploads")), 2u);
}

// Runs the whole test once for SQLite and once for MySQL, so both have to give the same order,
// sizes and counts.
INSTANTIATE_TEST_SUITE_P(Backends, MediaOnBackend, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
