// tests/unit/intake/intake_fixture.cpp
#include "intake_fixture.hpp"

#include <date/tz.h>

#include <curl/curl.h>
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/adapters/adapters.hpp"
#include "modules/appserver/api/cloudapi/cloudapi_routes.hpp"
#include "modules/appserver/api/home/home.hpp"
#include "modules/appserver/api/message/message.hpp"
#include "modules/appserver/api/messagev2/messagev2.hpp"
#include "modules/appserver/router.hpp"
#include "modules/appserver/server.hpp"
#include "modules/appsetting/appsetting.hpp"

namespace zelvora::testing {

namespace message = appserver::api::message;

// Runs the intake routes on a loopback HTTP server inside the test process and gives the tests a
// libcurl client, plus readers for the database and the upload folder. SetUp has to finish before
// any request: it opens the database, writes the settings, registers the routes and stores the
// listening port in port_, which Call passes on. The Post helpers only shape body and headers,
// then go through Call to Fetch, whose two libcurl callbacks fill the HttpReply. Router and HTTP
// server stay together in server_ until TearDown stops and frees them.
std::string MultipartBody(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& part : parts) {
    // Names and values go in unescaped, so callers keep quotes and the boundary text out of them.
    // Part{"phone", "1"} becomes the boundary line, Content-Disposition: form-data; name="phone",
    // an empty line, then 1.
    body += "--" + boundary + "\r\nContent-Disposition: form-data";
    if (!part.name.empty()) body += "; name=\"" + part.name + "\"";
    if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
    body += "\r\n";
    if (!part.content_type.empty()) body += "Content-Type: " + part.content_type + "\r\n";
    body += "\r\n" + part.value + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

std::string FormEncode(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a negative char, a byte like 0xC3 would be invalid for isalnum
  // and would index before kHex. Here it gives 12 and 3, so "%C3".
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Members are destroyed in reverse order, so http goes before the router it was built from.
struct IntakeServer::Server {
  appserver::Router router;
  std::unique_ptr<appserver::HttpServer> http;
};

std::string HttpReply::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (appserver::IEquals(key, name)) return value;
  }
  return {};
}

namespace {

// libcurl may hand over a body in several pieces, so each is appended. Returning anything but the
// full byte count makes libcurl abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this for each header line, including the status line and the blank line at the
// end; neither has a colon in the usual form, so they are passed over.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // For a header with an empty value find_last_not_of returns npos, and npos + 1 wraps to 0, so
    // the whole remainder is erased and "" is stored.
    value.erase(value.find_last_not_of("\r\n ") + 1);
    static_cast<HttpReply*>(out)->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

// One request over loopback with libcurl; every call has a deadline so a server fault fails the test
// instead of hanging it.
HttpReply Fetch(unsigned short port, const std::string& method, const std::string& target,
                const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // A header name with nothing after the colon removes libcurl's own Expect: 100-continue, which
  // could otherwise delay larger bodies while it waits for the server's consent.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!body.empty()) {
    // libcurl keeps this pointer without copying, so body must outlive the transfer. The explicit
    // size lets bodies with zero bytes go out whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  // On a failed or timed-out transfer status stays 0, though headers and body may already hold
  // what arrived before the failure.
  if (curl_easy_perform(curl) == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.status = static_cast<int>(status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace

IntakeServer::IntakeServer() = default;
// Defined here, where Server is complete, because unique_ptr needs the full type to delete it.
IntakeServer::~IntakeServer() = default;

void IntakeServer::SetUp() {
  DatabaseFixture::SetUp();
  if (IsSkipped()) return;
  std::filesystem::create_directories(upload_dir());
  LoadConfig({{"app.upload_folder", upload_dir().string()},
              {"app.media_download_timeout", "2"},
              {"app.media_fetch_allow", "127.0.0.1"}});
  OpenAndMigrate();
  if (HasFatalFailure()) return;
  appsetting::Reload();
  appsetting::Set("app.device_api_key", kApiKey);
  appsetting::Set("server.attachment_size", "512");
  appsetting::Set("server.use_ip_whitelist", "false");
  appsetting::Set("server.use_ip_blacklist", "false");
  for (const char* vendor : {"wablas", "woowa", "starsender", "wanotifid", "woonotifcom"}) {
    appsetting::Set(std::string("api_adapter.") + vendor, "true");
  }
  server_ = std::make_unique<Server>();
  auto& router = server_->router;
  router.Post("/api/message", message::Post);
  router.Get("/api/message", message::Get);
  router.Post("/api/v1/messages", appserver::api::messagev2::SendMessage);
  router.Delete("/api/v1/messages", message::DeleteMessage);
  router.Get("/api/ping", appserver::api::home::DoPing);  // a light route: is the server still answering?
  appserver::api::adapters::SetRouter(router);
  appserver::api::cloudapi::SetRouter(router);
  appserver::ServerOptions options;
  options.host = "127.0.0.1";
  server_->http = std::make_unique<appserver::HttpServer>(router, options);
  auto listening = server_->http->Listen();
  ASSERT_TRUE(listening.ok()) << listening.error().text;
  server_->http->Start();
  port_ = server_->http->Port();
}

void IntakeServer::TearDown() {
  // GoogleTest also calls TearDown after a skipped or failed SetUp, so either pointer may be null.
  // The server stops before the base fixture takes down its part.
  if (server_ && server_->http) server_->http->Stop();
  server_.reset();
  DatabaseFixture::TearDown();
}

HttpReply IntakeServer::Call(const std::string& method, const std::string& target, const std::string& body,
                             const std::string& content_type,
                             std::vector<std::pair<std::string, std::string>> headers) {
  if (!content_type.empty()) headers.emplace_back("Content-Type", content_type);
  return Fetch(port_, method, target, body, headers);
}

HttpReply IntakeServer::PostMultipart(const std::string& target, const std::vector<Part>& parts) {
  // This boundary must equal the default argument of MultipartBody, or the server could not split
  // the body.
  return Call("POST", target, MultipartBody(parts), "multipart/form-data; boundary=zelvoraBoundary");
}

HttpReply IntakeServer::PostForm(const std::string& target, const std::string& form_body) {
  return Call("POST", target, form_body, "application/x-www-form-urlencoded");
}

HttpReply IntakeServer::PostJson(const std::string& target, const std::string& json) {
  return Call("POST", target, json, "application/json",
              {{"Authorization", std::string("Bearer ") + kApiKey}});
}

nlohmann::json IntakeServer::Json(const HttpReply& reply) {
  return nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
}

std::vector<orm::Row> IntakeServer::Deliveries() {
  // A failed query looks the same as an empty table here, so tests should expect a definite number
  // of rows.
  auto rows = orm::FindWhere(model::kMessageDelivery, {});
  return rows ? *rows : std::vector<orm::Row>{};
}

std::vector<orm::Row> IntakeServer::MetadataOf(std::int64_t delivery_id) {
  auto rows = orm::FindWhere(model::kMetadata, {{"rel_id", orm::Int(delivery_id)}});
  return rows ? *rows : std::vector<orm::Row>{};
}

// An unknown record name or a failed count gives -1, which cannot pass for an expected 0.
std::int64_t IntakeServer::CountOf(const char* record) {
  for (const model::Table* table :
       {&model::kMessageDelivery, &model::kMedia, &model::kRecipient, &model::kMetadata}) {
    if (table->record == record) {
      auto count = orm::Count(*table);
      return count ? *count : -1;
    }
  }
  return -1;
}

std::vector<std::string> IntakeServer::UploadedFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(upload_dir())) {
    if (entry.is_regular_file())
      files.push_back(std::filesystem::relative(entry.path(), upload_dir()).string());
  }
  // Directory iteration has no defined order; sorting makes whole-list comparisons stable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string IntakeServer::Today() {
  return date::format("%Y/%m/%d", date::floor<date::days>(helper::WaktuSekarang().get_local_time()));
}

}  // namespace zelvora::testing
