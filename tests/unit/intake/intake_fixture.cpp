// tests/unit/intake/intake_fixture.cpp
#include "intake_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <date/tz.h>

#include "../http/server_fixture.hpp"
#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/appserver/api/adapters/adapters.hpp"
#include "modules/appserver/api/message/message.hpp"
#include "modules/appserver/api/messagev2/messagev2.hpp"
#include "modules/appserver/router.hpp"
#include "modules/appsetting/appsetting.hpp"

namespace zelvora::testing {

namespace message = appserver::api::message;

std::string MultipartBody(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& part : parts) {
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

struct IntakeServer::Server {
  appserver::Router router;
  std::unique_ptr<RunningServer> running;
};

void IntakeServer::SetUp() {
  DatabaseFixture::SetUp();
  if (IsSkipped()) return;
  std::filesystem::create_directories(upload_dir());
  LoadConfig({{"app.upload_folder", upload_dir().string()}, {"app.media_download_timeout", "2"}});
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
  appserver::api::adapters::SetRouter(router);
  server_->running = std::make_unique<RunningServer>(router);
  ASSERT_TRUE(server_->running->error().empty()) << server_->running->error();
  port_ = server_->running->port();
}

void IntakeServer::TearDown() {
  server_.reset();
  DatabaseFixture::TearDown();
}

HttpReply IntakeServer::Call(const std::string& method, const std::string& target, const std::string& body,
                             const std::string& content_type,
                             std::vector<std::pair<std::string, std::string>> headers) {
  HttpCall call;
  call.method = method;
  call.target = target;
  call.body = body;
  call.headers = std::move(headers);
  if (!content_type.empty()) call.headers.emplace_back("Content-Type", content_type);
  return Fetch(port_, call);
}

HttpReply IntakeServer::PostMultipart(const std::string& target, const std::vector<Part>& parts) {
  return Call("POST", target, MultipartBody(parts), "multipart/form-data; boundary=zelvoraBoundary");
}

HttpReply IntakeServer::PostForm(const std::string& target, const std::string& form_body) {
  return Call("POST", target, form_body, "application/x-www-form-urlencoded");
}

HttpReply IntakeServer::PostJson(const std::string& target, const std::string& json) {
  return Call("POST", target, json, "application/json", {{"Authorization", std::string("Bearer ") + kApiKey}});
}

nlohmann::json IntakeServer::Json(const HttpReply& reply) {
  return nlohmann::json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
}

std::vector<orm::Row> IntakeServer::Deliveries() {
  auto rows = orm::FindWhere(model::kMessageDelivery, {});
  return rows ? *rows : std::vector<orm::Row>{};
}

std::vector<orm::Row> IntakeServer::MetadataOf(std::int64_t delivery_id) {
  auto rows = orm::FindWhere(model::kMetadata, {{"rel_id", orm::Int(delivery_id)}});
  return rows ? *rows : std::vector<orm::Row>{};
}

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
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), upload_dir()).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string IntakeServer::Today() {
  return date::format("%Y/%m/%d", date::floor<date::days>(helper::WaktuSekarang().get_local_time()));
}

struct MediaHost::Impl {
  appserver::Router router;
  std::unique_ptr<RunningServer> running;
};

MediaHost::MediaHost(std::string body, std::string content_type) : impl_(std::make_unique<Impl>()) {
  impl_->router.Get("/*", [body, content_type](appserver::Request&, appserver::Response& response) {
    response.Send(200, body, content_type);
  });
  impl_->running = std::make_unique<RunningServer>(impl_->router);
}

MediaHost::~MediaHost() = default;

std::string MediaHost::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->running->port()) + path;
}

SilentHost::SilentHost() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);  // the kernel completes handshakes; nobody ever reads or answers
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

SilentHost::~SilentHost() { ::close(listener_); }

std::string SilentHost::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zelvora::testing
