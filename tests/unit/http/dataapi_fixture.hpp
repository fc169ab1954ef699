// tests/unit/http/dataapi_fixture.hpp: the program's chain with JSON calls as the API key holder, a signed-in
// browser, or anonymously: on SQLite (DataApiFixture), or on each database backend (BackendApiFixture).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app_fixture.hpp"
#include "support/db_fixture.hpp"

namespace zelvora::testing {

enum class As { kApiKey, kSession, kAnonymous };

// Fresh credentials for a test: an API key, a dashboard session and its fingerprint.
void SetTestCredentials();
HttpReply SendAs(unsigned short port, const std::string& method, const std::string& target,
                 const std::string& body, As as, const std::string& content_type = "application/json");

class DataApiFixture : public AppServerFixture {
 protected:
  void SetUp() override;
  HttpReply Send(const std::string& method, const std::string& target, const std::string& body = "",
                 As as = As::kApiKey, const std::string& content_type = "application/json") {
    return SendAs(port(), method, target, body, as, content_type);
  }
  // The reply body parsed (a null document when it is not JSON).
  nlohmann::json Call(const std::string& method, const std::string& target, const std::string& body = "",
                      As as = As::kApiKey);
};

// The same chain over the backend of the test parameter (MySQL tests skip without a test server).
class BackendApiFixture : public DatabaseFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  void StartServer();
  nlohmann::json Call(const std::string& method, const std::string& target, const std::string& body = "",
                      As as = As::kApiKey);

  std::unique_ptr<appserver::Router> router_;
  std::unique_ptr<RunningServer> server_;
};

}  // namespace zelvora::testing
