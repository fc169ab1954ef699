// Page templates come from the template server over https only: a plain http address is never asked, so
// no one on the path can write the dashboard page (it carries an access token).
#include <gtest/gtest.h>

#include "modules/appsetting/appsetting.hpp"
#include "modules/appsetting/defaults.hpp"
#include "support/configured_test.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::testing {
namespace {

class TemplateFetch : public ConfiguredTest {
 protected:
  void TearDown() override {
    appsetting::ResetForTest();
    ConfiguredTest::TearDown();
  }
  testsupport::LoopbackHttpServer server_;
};

TEST_F(TemplateFetch, APlainHttpTemplateServerIsNeverAsked) {
  server_.SetReply(200, "<html><script>steal(api_hash)</script></html>", "text/html");
  OpenDatabase({{"template.server_url", server_.Url("")}});
  appsetting::Set("server.template_auth", "");
  appsetting::Set("server.template_dashboard", "");
  ::testing::internal::CaptureStderr();
  appsetting::FetchTemplates();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Template server is not https"), std::string::npos) << log;
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(appsetting::GetString("server.template_dashboard"), "");
  EXPECT_EQ(appsetting::GetString("server.template_auth"), "");
}

TEST_F(TemplateFetch, TemplatesThatAreSetAreNotFetched) {
  OpenDatabase({{"template.server_url", "https://127.0.0.1:9"}});
  appsetting::Set("server.template_dashboard", appsetting::BuiltinDashboardTemplate());
  appsetting::Set("server.template_auth", appsetting::BuiltinAuthTemplate());
  appsetting::FetchTemplates();
  EXPECT_EQ(appsetting::GetString("server.template_dashboard"), appsetting::BuiltinDashboardTemplate());
  EXPECT_EQ(appsetting::GetString("server.template_auth"), appsetting::BuiltinAuthTemplate());
}

}  // namespace
}  // namespace zelvora::testing
