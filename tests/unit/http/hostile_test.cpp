// tests/unit/http/hostile_test.cpp: hostile input and hostile callers against the program's real chain
// on a loopback port: requests that used to end the process, pages smuggled in as uploads, cross-site
// writes, login floods, slow clients. Each test asserts the refusal and that the server goes on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "helper/password.hpp"
#include "helper/web_request.hpp"
#include "modules/appserver/response.hpp"
#include "modules/appserver/router.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/utils/access.hpp"

namespace zelvora::testing {
namespace {

constexpr const char* kUserAgent = "Hostile/1.0";

class Hostile : public AppServerFixture {
 protected:
  void SetUp() override {
    AppServerFixture::SetUp();
    StartServer();
  }
  // The server still answers an ordinary request.
  void ExpectServing() {
    EXPECT_EQ(Fetch(port(), {.target = "/login", .headers = {{"User-Agent", kUserAgent}}}).status, 200);
  }
  // Signs the browser in through the login route; returns its cookies.
  std::string SignIn() {
    appserver::Request browser;
    browser.remote_ip = "127.0.0.1";
    browser.headers.emplace_back("User-Agent", kUserAgent);
    const nlohmann::json body = {
        {"login", "operator@example.com"}, {"password", "s3cret"}, {"csrf", helper::Csrf(browser)}};
    const auto reply =
        Fetch(port(), {.method = "POST",
                       .target = "/api/login",
                       .headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}},
                       .body = body.dump()});
    EXPECT_NE(reply.body.find("Login successfully"), std::string::npos) << reply.body;
    return SessionCookie();
  }
};

// ---- bodies without credentials: each used to be read whole into memory before any check ----

TEST_F(Hostile, AnonymousBodyOnAProtectedRouteIsRefusedFromItsHeaderAlone) {
  RawConnection client(port());
  // The header of a body near the limit, and nothing of the body: the answer cannot wait for it.
  ASSERT_TRUE(
      client.Send("POST /api/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  "Content-Type: application/json\r\nContent-Length: 4000000\r\n\r\n"));
  const auto reply = client.ReadUntil(R"("success":false})");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply;
  EXPECT_NE(reply.find(R"({"code":401,"message":"Unauthorized","success":false})"), std::string::npos);
  client.FinishAndRead();
  ExpectServing();
}

// ---- deep nesting: one small unauthenticated request used to end the process ----

TEST_F(Hostile, DeeplyNestedJsonIsRefusedAndTheServerStaysUp) {
  const std::string deep = "{\"login\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (const auto* target : {"/api/login", "/api/login-otp", "/api/send-message", "/api/v1/messages"}) {
    const auto reply =
        Fetch(port(), {.method = "POST",
                       .target = target,
                       .headers = {{"Content-Type", "application/json"}, {"Authorization", ApiKey()}},
                       .body = deep});
    EXPECT_NE(reply.status, 0) << target << ": " << reply.error;
    EXPECT_EQ(reply.body.find("Login successfully"), std::string::npos);
  }
  ExpectServing();
}

// ---- HEAD takes the same access check as GET ----

TEST_F(Hostile, HeadOnAProtectedRouteNeedsTheSameAccessAsGet) {
  for (const auto* target : {"/api/setting", "/api/device", "/api/v1/campaign"}) {
    EXPECT_EQ(Fetch(port(), {.method = "GET", .target = target}).status, 401) << target;
    EXPECT_EQ(Fetch(port(), {.method = "HEAD", .target = target}).status, 401) << target;
  }
}

// ---- stored pages on the dashboard's origin ----

struct UploadCase {
  std::string file;
  bool attachment;
};

TEST_F(Hostile, UploadsThatABrowserWouldRenderAsAPageAreServedAsAttachments) {
  const auto cookie = SignIn();
  const UploadCase cases[] = {{"page.html", true}, {"drawing.svg", true}, {"data.xml", true},
                              {"script.js", true}, {"unknown.bin", true}, {"photo.jpg", false},
                              {"photo.png", false}};
  for (const auto& c : cases) {
    folder_.Write("uploads/2026/12/15/" + c.file, "<svg onload=alert(1)><script>alert(1)</script>");
    const auto reply =
        Fetch(port(), {.target = "/uploads/2026/12/15/" + c.file, .headers = {{"Cookie", cookie}}});
    ASSERT_EQ(reply.status, 200) << c.file;
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff") << c.file;
    EXPECT_EQ(reply.Header("Content-Security-Policy"), "sandbox") << c.file;
    EXPECT_EQ(reply.Header("Content-Disposition"), c.attachment ? "attachment" : "") << c.file;
  }
}

// ---- cross-site writes riding on the session cookie ----

class CrossSite : public Hostile {
 protected:
  void SetUp() override {
    AppServerFixture::SetUp();
    appsetting::Set("app.base_url", "https://gateway.example/");
    StartServer();
  }
};

TEST_F(CrossSite, CookieWritesFromForeignPagesAreRefusedOwnPagesAndKeyCallersAreNot) {
  const auto cookie = SignIn();
  const std::string own = "http://127.0.0.1";  // the test client's Host header names no port
  const std::string message = R"({"to":"6281234567890","type":"text","text":{"body":"hi"}})";
  const auto post = [&](std::vector<std::pair<std::string, std::string>> headers, std::string type) {
    headers.emplace_back("Cookie", cookie);
    headers.emplace_back("Content-Type", type);
    return Fetch(port(),
                 {.method = "POST", .target = "/api/v1/messages", .headers = headers, .body = message});
  };
  // A foreign page's form or fetch: refused whatever the body type.
  EXPECT_EQ(post({{"Origin", "https://evil.example"}}, "text/plain").status, 403);
  EXPECT_EQ(post({{"Origin", "https://evil.example"}}, "application/json").status, 403);
  EXPECT_EQ(post({{"Origin", "null"}}, "application/json").status, 403);
  EXPECT_EQ(post({{"Referer", "https://evil.example/page"}}, "application/json").status, 403);
  // Text/plain is what a foreign page sends without a pre-flight: never read as JSON for a cookie.
  EXPECT_EQ(post({}, "text/plain").status, 403);
  // The dashboard's own pages pass.
  EXPECT_NE(post({{"Origin", own}}, "application/json").status, 403);
  EXPECT_NE(post({{"Referer", own + "/account/main"}}, "application/json").status, 403);
  // So does an origin the operator allowed (server.base_url names the dashboard behind a proxy).
  EXPECT_NE(post({{"Origin", "https://gateway.example"}}, "application/json").status, 403);
  // A key caller is not cookie-authenticated: its header already needed a pre-flight.
  EXPECT_NE(
      post({{"Origin", "https://evil.example"}, {"Authorization", ApiKey()}}, "application/json").status,
      403);
}

TEST_F(CrossSite, HeaderCredentialsNeverFallBackToTheCookieNorSwitchTheGuardOff) {
  const auto cookie = SignIn();
  const std::string message = R"({"to":"6281234567890","type":"text","text":{"body":"hi"}})";
  const auto post = [&](std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Cookie", cookie);
    headers.emplace_back("Content-Type", "application/json");
    return Fetch(port(),
                 {.method = "POST", .target = "/api/v1/messages", .headers = headers, .body = message});
  };
  // A junk Authorization header: the cookie beside it does not authenticate the request.
  EXPECT_EQ(post({{"Origin", "https://evil.example"}, {"Authorization", "Bearer junk"}}).status, 401);
  EXPECT_EQ(post({{"Authorization", "junk"}}).status, 401);
  EXPECT_EQ(
      Fetch(port(), {.target = "/api/v1/device", .headers = {{"Cookie", cookie}, {"Authorization", "x"}}})
          .status,
      401);
  // Another header does not switch the guard off for a cookie write.
  EXPECT_EQ(post({{"Origin", "https://evil.example"}, {"X-Api-Key", "junk"}}).status, 403);
  // The default CORS list names other local ports: other programs, not the dashboard.
  EXPECT_EQ(post({{"Origin", "http://localhost:3030"}}).status, 403);
  EXPECT_EQ(post({{"Origin", "http://localhost"}}).status, 403);
}

// ---- login floods ----

TEST_F(Hostile, LoginsBeyondTheBcryptSlotsGet429AtOnceWhileOtherRequestsAreServed) {
  // A realistic cost makes each check take a noticeable time, so the slots are really taken.
  appsetting::Set("app.password", *helper::HashPassword("s3cret", 12));
  std::vector<std::future<int>> logins;
  for (int i = 0; i < 8; ++i) {
    logins.push_back(std::async(std::launch::async, [this] {
      return Fetch(port(), {.method = "POST",
                            .target = "/api/login",
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"login":"operator@example.com","password":"wrong"})"})
          .status;
    }));
  }
  ExpectServing();
  int too_many = 0;
  for (auto& login : logins) {
    const int status = login.get();
    EXPECT_TRUE(status == 200 || status == 429) << status;
    too_many += status == 429;
  }
  EXPECT_GT(too_many, 0) << "eight logins at once cannot all have found a free bcrypt slot";
}

TEST_F(Hostile, RepeatedFailedLoginsFromOneAddressAreSlowedDown) {
  HttpReply last;
  for (int i = 0; i < 15 && last.status != 429; ++i) {
    last = Fetch(port(), {.method = "POST",
                          .target = "/api/login",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = R"({"login":"operator@example.com","password":"guess)" + std::to_string(i) +
                                  R"("})"});
  }
  ASSERT_EQ(last.status, 429);
  EXPECT_FALSE(last.Header("Retry-After").empty());
  EXPECT_NE(last.body.find("\"code\":429"), std::string::npos) << last.body;
}

TEST_F(Hostile, FailuresFromOtherAddressesOrForOtherNamesNeverLockTheOperatorOut) {
  const auto fail_from = [&](const std::string& address, const std::string& login) {
    const std::string body = R"({"login":")" + login + R"(","password":"guess"})";
    RawConnection client(port(), address);
    client.Send(
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
    return client.FinishAndRead();
  };
  // Guessers at many addresses, each past its free tries, and one guessing another name from the
  // operator's own address: each is slowed down...
  for (int address = 2; address <= 12; ++address) {
    std::string last;
    for (int i = 0; i < 7; ++i)
      last = fail_from("127.0.0." + std::to_string(address), "operator@example.com");
    EXPECT_TRUE(last.starts_with("HTTP/1.1 429")) << last;
  }
  std::string last;
  for (int i = 0; i < 7; ++i) last = fail_from("127.0.0.1", "intruder");
  EXPECT_TRUE(last.starts_with("HTTP/1.1 429")) << last;
  // ...and the operator still signs in.
  SignIn();
}

TEST_F(Hostile, OneBrowserHoldsAtMostThreePendingCodes) {
  appserver::Request browser;
  browser.remote_ip = "127.0.0.1";
  browser.headers.emplace_back("User-Agent", kUserAgent);
  const nlohmann::json body = {{"login", "operator@example.com"}, {"csrf", helper::Csrf(browser)}};
  const auto request_code = [&] {
    return Fetch(port(), {.method = "POST",
                          .target = "/api/login-otp",
                          .headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}},
                          .body = body.dump()});
  };
  for (int i = 0; i < 3; ++i) EXPECT_NE(request_code().body.find("\"code\":200"), std::string::npos);
  const auto refused = request_code();
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many pending codes"), std::string::npos) << refused.body;
}

// ---- slow clients ----

// A raw TCP connection to the server from a chosen loopback source address.
int ConnectFrom(const char* source, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server closed the connection within the socket's timeout: end of file, or a reset when it
// closed with our unread bytes still queued.
bool ClosedByServer(int fd) {
  char byte;
  const auto got = ::recv(fd, &byte, 1, 0);
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST(SlowClients, HalfSentRequestsCannotLockOutOthersAndAreDroppedAfterTheHeaderTime) {
  appserver::Router router;
  router.Get("/ping", [](appserver::Request&, appserver::Response& response) { response.Send(200, "pong"); });
  RunningServer server(
      router,
      {.header_timeout = std::chrono::seconds(2), .max_connections = 12, .max_connections_per_address = 4});
  ASSERT_EQ(server.error(), "");
  // One address opens far more connections than it may, each sending half a request header.
  std::vector<int> slow;
  for (int i = 0; i < 10; ++i) {
    const int fd = ConnectFrom("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    const std::string half = "GET /ping HTTP/1.1\r\nHost: x\r\n";
    ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  // The connections beyond the per-address cap are closed at once; the first four wait for their header.
  for (std::size_t i = 4; i < slow.size(); ++i) EXPECT_TRUE(ClosedByServer(slow[i])) << "connection " << i;
  // Another client is served meanwhile.
  const int other = ConnectFrom("127.0.0.2", server.port());
  ASSERT_GE(other, 0);
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(other, ping.data(), ping.size(), MSG_NOSIGNAL);
  char reply[512] = {};
  ASSERT_GT(::recv(other, reply, sizeof reply - 1, 0), 0);
  EXPECT_NE(std::string(reply).find("pong"), std::string::npos);
  ::close(other);
  // The header time ends the half-sent ones (their receive timeout of 5 s is longer than the 2 s allowed).
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ClosedByServer(slow[i])) << "connection " << i;
  for (int fd : slow) ::close(fd);
  // With them gone (their slots are freed as their coroutines end), the address is served again.
  std::string answer;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       answer != "pong" && std::chrono::steady_clock::now() < until;)
    answer = Fetch(server.port(), {.target = "/ping"}).body;
  EXPECT_EQ(answer, "pong");
}

}  // namespace
}  // namespace zelvora::testing
