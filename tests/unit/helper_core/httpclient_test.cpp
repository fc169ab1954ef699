// The outbound HTTP calls against a real loopback receiver: bodies, headers, failures, time limits, and
// that no URL path, query or header value (where tokens live) ever reaches the log.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "helper/httpclient.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::helper {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using testsupport::LoopbackHttpServer;

constexpr std::string_view kTokenPath = "/bot123456:SECRET-token/sendMessage?chat_id=42&text=hello";
constexpr std::string_view kSecretPart = "SECRET-token";
constexpr std::string_view kAuthorization = "Bearer ship-key-SECRET-token";

// A short limit so the stall fixture ends quickly; the limit itself is what is tested, not the time.
HttpLimits ShortLimits() {
  HttpLimits limits;
  limits.timeout = std::chrono::milliseconds(500);
  return limits;
}

// A loopback port with nothing listening: a server is opened and closed again.
std::string ClosedPortUrl(std::string_view path) {
  auto server = std::make_unique<LoopbackHttpServer>();
  const auto url = server->Url(path);
  server.reset();
  return url;
}

class HttpCalls : public ::testing::Test {
 protected:
  LoopbackHttpServer server_;
};

TEST_F(HttpCalls, Post2ReturnsTheBodyWhateverTheStatus) {
  for (const int status : {200, 404, 500}) {
    server_.SetReply(status, "{\"ok\":false}", "application/json");
    auto reply = HTTPPost2(server_.Url("/hook"), R"({"chat_id":"42"})");
    ASSERT_TRUE(reply.ok()) << status << ": " << reply.error().text;
    EXPECT_EQ(*reply, "{\"ok\":false}") << status;
  }
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/hook");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  EXPECT_EQ(requests[0].body, R"({"chat_id":"42"})");
}

TEST_F(HttpCalls, PostWithAuthorizationSendsTheHeaderExactlyAsGiven) {
  server_.SetReply(202, "accepted");
  EXPECT_EQ(HTTPPostWithAuthorization(server_.Url("/ingest"), R"({"dt":1})", kAuthorization), "accepted");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("authorization"), kAuthorization);
  EXPECT_EQ(server_.Requests()[0].body, R"({"dt":1})");
}

TEST_F(HttpCalls, GetReturnsTheBodyAndKeepsThePathAndQuery) {
  server_.SetReply(500, "error page");
  EXPECT_EQ(HTTPGet(server_.Url(kTokenPath)), "error page");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_EQ(server_.Requests()[0].target, kTokenPath);
}

TEST(HttpFailures, UnreachableHostLogsOneLineWithoutTheToken) {
  const auto url = ClosedPortUrl(kTokenPath);
  CaptureStderr();
  EXPECT_EQ(HTTPGet(url), "");
  auto log = GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecretPart), std::string::npos) << log;

  CaptureStderr();
  auto reply = HTTPPost2(url, "{}");
  log = GetCapturedStderr();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text.rfind("Error post data", 0), 0u) << reply.error().text;
  EXPECT_EQ(reply.error().text.find(kSecretPart), std::string::npos) << reply.error().text;
  EXPECT_EQ(log, "") << "HTTPPost2 leaves the transport failure to its caller";

  CaptureStderr();
  EXPECT_EQ(HTTPPostWithAuthorization(url, "{}", kAuthorization), "");
  log = GetCapturedStderr();
  EXPECT_NE(log.find("Error post data"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecretPart), std::string::npos) << log;
}

TEST_F(HttpCalls, StalledReceiverEndsAtTheTimeLimit) {
  server_.SetStall(true);
  CaptureStderr();
  auto reply = HTTPPost2(server_.Url(kTokenPath), "{}", ShortLimits());
  EXPECT_EQ(HTTPGet(server_.Url(kTokenPath), ShortLimits()), "");
  EXPECT_EQ(HTTPPostWithAuthorization(server_.Url(kTokenPath), "{}", kAuthorization, ShortLimits()), "");
  const auto log = GetCapturedStderr();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text.rfind("Error post data", 0), 0u);
  EXPECT_EQ(log.find(kSecretPart), std::string::npos) << log;
  EXPECT_TRUE(server_.WaitForRequests(3)) << "every call reached the receiver before giving up";
  server_.SetStall(false);
}

TEST_F(HttpCalls, OversizedBodyIsRefused) {
  server_.SetReply(200, std::string(64 * 1024, 'x'));
  HttpLimits limits;
  limits.max_body_bytes = 1024;
  auto reply = HTTPPost2(server_.Url("/big"), "{}", limits);
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().text.find("larger than the limit"), std::string::npos) << reply.error().text;
  CaptureStderr();
  EXPECT_LE(HTTPGet(server_.Url("/big"), limits).size(), 1024u);
  EXPECT_NE(GetCapturedStderr().find("larger than the limit"), std::string::npos);
}

// A caller's URL (kPublicOnly) never reaches this host unless the operator lists the address; the
// operator's own endpoints (kAnyAddress, the default) do. A stalled receiver gives "timeout".
TEST_F(HttpCalls, PostWithHeadersKeepsCallersUrlsOffInternalAddresses) {
  struct Case {
    Reach reach;
    std::string allowed;
    std::string code;  // "" = the receiver answered
  };
  const std::vector<Case> cases{{Reach::kAnyAddress, "", ""},
                                {Reach::kPublicOnly, "", "refused"},
                                {Reach::kPublicOnly, "10.0.0.0/8, ::1", "refused"},
                                {Reach::kPublicOnly, "10.0.0.0/8, 127.0.0.1", ""}};
  std::size_t reached = 0;
  for (const auto& c : cases) {
    HttpLimits limits;
    limits.reach = c.reach;
    limits.allowed_internal = c.allowed;
    auto reply =
        HTTPPostWithHeaders(server_.Url("/hook"), "{}", {{"Content-Type", "application/json"}}, limits);
    if (c.code.empty()) {
      ASSERT_TRUE(reply.ok()) << c.allowed << ": " << reply.error().text;
      EXPECT_EQ(reply->status, 200);
      ++reached;
    } else {
      ASSERT_FALSE(reply.ok()) << c.allowed;
      EXPECT_EQ(reply.error().code, c.code);
    }
    EXPECT_EQ(server_.Requests().size(), reached) << "a refused call sends nothing";
  }
  server_.SetStall(true);
  auto stalled = HTTPPostWithHeaders(server_.Url("/hook"), "{}", {}, ShortLimits());
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().code, "timeout");
  server_.SetStall(false);
}

TEST(HttpFailures, UnusableUrlsAreRefusedBeforeAnyRequest) {
  for (const std::string url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
    CaptureStderr();
    auto reply = HTTPPost2(url, "{}");
    const auto log = GetCapturedStderr();
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_NE(log.find("Error http"), std::string::npos) << url << ": " << log;
    CaptureStderr();
    EXPECT_EQ(HTTPGet(url), "") << url;
    GetCapturedStderr();
  }
}

TEST(RedactedUrl, KeepsOnlySchemeHostAndPort) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.telegram.org/bot123:SECRET/sendMessage?text=x", "https://api.telegram.org"},
      {"http://user:SECRET@hooks.example:8080/p?q=1#f", "http://hooks.example:8080"},
      {"nonsense", "(invalid URL)"}};
  for (const auto& [url, expected] : cases) EXPECT_EQ(RedactedUrl(url), expected) << url;
}

TEST(UrlForLog, KeepsThePathAndTheQueryNamesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://hooks.example/in?token=SECRET&x=SECRET2", "https://hooks.example/in?token=***&x=***"},
      {"http://user:SECRET@hooks.example:8080/p?flag&q=SECRET#SECRET",
       "http://hooks.example:8080/p?flag&q=***"},
      {"https://hooks.example", "https://hooks.example/"},
      {"nonsense", "(invalid URL)"}};
  for (const auto& [url, expected] : cases) EXPECT_EQ(UrlForLog(url), expected) << url;
}

}  // namespace
}  // namespace zelvora::helper
