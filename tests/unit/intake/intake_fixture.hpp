// tests/unit/intake/intake_fixture.hpp: the intake routes on a real loopback server over a real database
// (SQLite file, or MySQL with its own table prefix), with an upload folder of its own.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/orm/orm.hpp"
#include "support/db_fixture.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::testing {

// A reply as the client saw it.
struct HttpReply {
  int status = 0;  // 0: no reply (transport failure)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const;  // first value, "" when absent
};

inline constexpr const char* kApiKey = "u0123456789abcde.0123456789abcdef0123456789abcdef";

// One multipart/form-data part.
struct Part {
  std::string name;  // empty: a part without a name
  std::string value;
  std::string filename{};      // set: a file part
  std::string content_type{};  // the part's declared type ("": no Content-Type header)
};
std::string MultipartBody(const std::vector<Part>& parts, const std::string& boundary = "zelvoraBoundary");

// Percent-encodes every byte except unreserved characters (a form or query value).
std::string FormEncode(const std::string& value);

class IntakeServer : public DatabaseFixture {
 protected:
  IntakeServer();
  ~IntakeServer() override;
  void SetUp() override;
  void TearDown() override;

  HttpReply Call(const std::string& method, const std::string& target, const std::string& body = "",
                 const std::string& content_type = "",
                 std::vector<std::pair<std::string, std::string>> headers = {});
  HttpReply PostMultipart(const std::string& target, const std::vector<Part>& parts);
  HttpReply PostForm(const std::string& target, const std::string& form_body);
  HttpReply PostJson(const std::string& target, const std::string& json);
  static nlohmann::json Json(const HttpReply& reply);

  std::vector<orm::Row> Deliveries();
  std::vector<orm::Row> MetadataOf(std::int64_t delivery_id);
  std::int64_t CountOf(const char* record);  // "Media", "Recipient", "Metadata", "MessageDelivery"
  // Every file below the upload folder, relative to it ("2026/12/15/abc.jpg").
  std::vector<std::string> UploadedFiles();
  std::filesystem::path upload_dir() const { return dir_.path() / "uploads"; }
  // "yyyy/mm/dd" of today in the application's zone.
  static std::string Today();

  unsigned short port_ = 0;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace zelvora::testing
