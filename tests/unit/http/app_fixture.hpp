// tests/unit/http/app_fixture.hpp: the program's own chain (BuildRouter) on a loopback port, over a
// fresh SQLite file with the default settings installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http_client.hpp"
#include "modules/appserver/router.hpp"
#include "server_fixture.hpp"

namespace zelvora::testing {

class AppServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the program's chain after the test changed settings (routes read some at registration).
  void StartServer();
  unsigned short port() const { return server_->port(); }

  // A browser that is signed in: the session and fingerprint cookies of the current settings.
  std::string SessionCookie() const;
  std::string ApiKey() const;

  TempFolder folder_;
  std::unique_ptr<appserver::Router> router_;
  std::unique_ptr<RunningServer> server_;
};

}  // namespace zelvora::testing
