// tests/unit/http/login_test.cpp: dashboard sign-in by password and by one-time code, pages and sign-out,
// over loopback HTTP against the program's chain.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "helper/web_request.hpp"
#include "model/model.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/api/authrouter/authrouter.hpp"
#include "modules/appserver/web/page_headers.hpp"
#include "modules/appserver/web/templates.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "support/loopback_http.hpp"

namespace zelvora::testing {
namespace {

// Signs in to a running server the way a browser would and compares the replies, mostly as exact
// JSON text. The Login fixture computes the form token in the test process, posts JSON with a
// matching User-Agent, and reads one-time codes straight from the database. The password and code
// tests share one stored session, the app.web_session setting, which sign-in replaces and sign-out
// empties. Many replies carry their outcome in the JSON code field, so a refused password still
// arrives with HTTP status 200.
constexpr const char* kUserAgent = "TestBrowser/1.0";

class Login : public AppServerFixture {
 protected:
  void SetUp() override {
    // The base fixture must be set up before the server starts; after this, each test in the suite
    // has a listening port.
    AppServerFixture::SetUp();
    StartServer();
  }
  // The form token of this test's browser (loopback address, fixed User-Agent).
  static std::string FormToken(const std::string& user_agent = kUserAgent) {
    appserver::Request request;
    // The token depends on the request it is made from, so this must be the address that Fetch
    // connects from, and the User-Agent must equal the one Post sends. Otherwise the server's own
    // token differs and valid logins fail on csrf.
    request.remote_ip = "127.0.0.1";
    request.headers.emplace_back("User-Agent", user_agent);
    return helper::Csrf(request);
  }
  HttpReply Post(const std::string& target, const nlohmann::json& body,
                 const std::string& user_agent = kUserAgent, const std::string& cookie = "") {
    HttpCall call{.method = "POST",
                  .target = target,
                  .headers = {{"Content-Type", "application/json"}, {"User-Agent", user_agent}},
                  .body = body.dump()};
    // An empty cookie sends no Cookie header at all, rather than an empty one.
    if (!cookie.empty()) call.headers.emplace_back("Cookie", cookie);
    return Fetch(port(), call);
  }
  static nlohmann::json Json(const HttpReply& reply) {
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing
    // from the parser.
    return nlohmann::json::parse(reply.body, nullptr, false);
  }
  // Requests a code; returns its token (sid) and reads the code from the database.
  std::pair<std::string, std::string> RequestCode() {
    const auto reply =
        Json(Post("/api/login-otp", {{"login", "operator@example.com"}, {"csrf", FormToken()}}));
    EXPECT_EQ(reply["code"], 200) << reply.dump();
    const auto sid = reply["data"]["token"].get<std::string>();
    // The token handed to the browser is the row's _id, which is how the test finds the code
    // without any mail being read.
    auto row = orm::FindFirst(model::kLoginOtp, {{"_id", orm::Text(sid)}});
    EXPECT_TRUE(row.ok() && row->has_value());
    return {sid, (*row)->TextOf("code")};
  }
};

// One row of the table below; good_csrf picks between the real form token and the text "x".
struct PasswordCase {
  std::string login;
  std::string password;
  bool good_csrf;
  std::string expected;
};
// Inheriting from Login gives each case its own SetUp, and so its own server start.
class PasswordLogin : public Login, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordLogin, AWrongNameAndAWrongPasswordGetTheSameAnswer) {
  const auto& c = GetParam();
  const auto reply =
      Post("/api/login",
           {{"login", c.login}, {"password", c.password}, {"csrf", c.good_csrf ? FormToken() : "x"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, c.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordLogin,
    ::testing::Values(PasswordCase{"operator@example.com", "wrong", true,
                                   R"({"code":404,"errors":{"login":["Username atau password salah"]}})"},
                      PasswordCase{"someone", "s3cret", true,
                                   R"({"code":404,"errors":{"login":["Username atau password salah"]}})"},
                      PasswordCase{"someone", "wrong", true,
                                   R"({"code":404,"errors":{"login":["Username atau password salah"]}})"},
                      PasswordCase{"operator@example.com", "s3cret", false,
                                   R"({"code":404,"errors":{"csrf":["CSRF token invalid"]}})"},
                      PasswordCase{"x", "y", false,
                                   R"({"code":404,"errors":{"csrf":["CSRF token invalid"],)"
                                   R"("login":["Username atau password salah"]}})"}));

TEST_F(Login, PasswordLoginStartsTheOnlySessionAndLogoutEndsIt) {
  const auto reply =
      Post("/api/login", {{"login", "operator@example.com"}, {"password", "s3cret"}, {"csrf", FormToken()}});
  const auto body = Json(reply);
  EXPECT_EQ(body["code"], 200);
  EXPECT_EQ(body["message"], "Login successfully");
  EXPECT_EQ(body["data"]["api_key"], ApiKey());
  const auto session = utils::SettingOrEmpty("app.web_session");
  EXPECT_EQ(reply.Header("Set-Cookie"),
            "_rivoza_token=" + session + "; Max-Age=604800; Path=/; HttpOnly; SameSite=Lax");
  const auto browser_a = SessionCookie();
  EXPECT_EQ(Fetch(port(), {.target = "/", .headers = {{"Cookie", browser_a}}}).Header("Location"),
            "/account/main");

  // Browser B signs in: browser A is signed out.
  Post("/api/login", {{"login", "operator@example.com"}, {"password", "s3cret"}, {"csrf", FormToken()}});
  EXPECT_EQ(Fetch(port(), {.target = "/account/main", .headers = {{"Cookie", browser_a}}}).Header("Location"),
            "/login/");
  EXPECT_EQ(Post("/api/login", {}, kUserAgent, SessionCookie()).body,
            R"({"code":400,"message":"Already logged in","success":false})");

  // A link or an image on any page cannot sign the operator out: only POST does.
  const auto current = utils::SettingOrEmpty("app.web_session");
  for (const std::string method : {"GET", "HEAD", "DELETE"}) {
    const auto refused =
        Fetch(port(), {.method = method, .target = "/api/logout", .headers = {{"Cookie", SessionCookie()}}});
    EXPECT_EQ(refused.status, 200) << method;
    if (method != "HEAD") {
      EXPECT_EQ(refused.body, R"({"code":405,"message":"Method Not Allowed","success":false})") << method;
    }
    EXPECT_EQ(refused.Header("Allow"), "POST") << method;
    EXPECT_EQ(utils::SettingOrEmpty("app.web_session"), current) << method;
  }
  const auto logout =
      Fetch(port(), {.method = "POST", .target = "/api/logout", .headers = {{"Cookie", SessionCookie()}}});
  EXPECT_EQ(logout.body, R"({"code":200,"message":"Logged out successfully"})");
  EXPECT_EQ(utils::SettingOrEmpty("app.web_session"), "");
  const auto again = Fetch(port(), {.method = "POST", .target = "/api/logout"});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, R"({"code":401,"message":"Unauthorized","success":false})");
}

TEST_F(Login, PagesRedirectWithoutSessionAndServeTheShellWithOne) {
  EXPECT_EQ(Fetch(port(), {.target = "/"}).Header("Location"), "/login/");
  EXPECT_EQ(Fetch(port(), {.target = "/account/main/message/123"}).Header("Location"), "/login/");
  const auto shell =
      Fetch(port(), {.target = "/account/main/setting", .headers = {{"Cookie", SessionCookie()}}});
  EXPECT_EQ(shell.status, 200);
  EXPECT_NE(shell.body.find("2.7.2"), std::string::npos);
  const auto login_page = Fetch(port(), {.target = "/login", .headers = {{"User-Agent", kUserAgent}}});
  EXPECT_EQ(login_page.status, 200);
  EXPECT_NE(login_page.body.find(FormToken()), std::string::npos);
  EXPECT_EQ(login_page.Headers("Set-Cookie").size(), 2u);  // endpoint and fingerprint
  // Both pages carry a token: never cached, never framed, scripts only from known places.
  for (const auto* page : {&shell, &login_page}) {
    EXPECT_EQ(page->Header("Cache-Control"), "no-store");
    EXPECT_EQ(page->Header("X-Frame-Options"), "DENY");
    EXPECT_NE(page->Header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(page->Header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  }
}

TEST(PagePolicy, AllowsOwnAndAssetsScriptsAndExactlyTheInlineScriptsRendered) {
  const std::string html = R"(<script type="module" src="https://cdn.example/a.js"></script>)"
                           "<SCRIPT>var a=1;</SCRIPT><p>text</p>";
  EXPECT_EQ(appserver::web::PagePolicy(html, "https://cdn.example/assets/"),
            "script-src 'self' https://cdn.example 'sha256-gaaMFNHZyRta8zB2VHkWLMP4tMxJ+d8v3dTW7nw2r6M='; "
            "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
  // A relative assets address adds no origin; a page without inline scripts no hash.
  EXPECT_EQ(
      appserver::web::PagePolicy("<p>x</p>", "/"),
      "script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
}

TEST_F(Login, AMissingApplicationBuildGivesAPageThatSaysHowToBuildIt) {
  const auto empty = folder_.path() / "no-build";
  appsetting::Set("server.assets_dir", empty.string());
  // The sign-in page for a stranger, the dashboard for a signed-in browser.
  const std::vector<std::pair<std::string, std::string>> visits = {{"/login", ""},
                                                                   {"/account/main", SessionCookie()}};
  for (const auto& [target, cookie] : visits) {
    const auto page = Fetch(port(), {.target = target, .headers = {{"Cookie", cookie}}});
    EXPECT_EQ(page.status, 503) << target;
    EXPECT_NE(page.body.find("The dashboard application is not built"), std::string::npos) << target;
    EXPECT_NE(page.body.find("npm ci"), std::string::npos) << target;
    EXPECT_EQ(page.body.find(empty.string()), std::string::npos) << target;
  }
  // Assets from another host: the gateway cannot know, and serves the shell.
  appsetting::Set("server.assets_url", "https://assets.example.test/");
  EXPECT_EQ(Fetch(port(), {.target = "/login"}).status, 200);
}

TEST_F(Login, ATemplateThatCannotBeReadAnswers500WithoutTheServerPath) {
  const auto missing = (folder_.path() / "no-templates").string();
  appserver::web::ConfigureTemplates(missing, appserver::web::TemplateReload::kNever);
  const auto page = Fetch(port(), {.target = "/no/such/page"});
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.body.find(missing), std::string::npos);
  EXPECT_EQ(page.body.find("404.html"), std::string::npos);
}

TEST_F(Login, OneTimeCodeSignsInOnceAndOnlyTheSameBrowser) {
  auto [sid, code] = RequestCode();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of("123456789"), std::string::npos);
  // The other browser sends a form token valid for its own User-Agent, so the refusal comes from
  // the code lookup and not from csrf. The success that follows shows that this attempt did not
  // use up the code.
  EXPECT_EQ(Post("/api/login-otp/" + sid, {{"code", code}, {"csrf", FormToken("Other/2")}}, "Other/2").body,
            R"({"code":404,"message":"Code not found"})");
  EXPECT_EQ(Post("/api/login-otp/" + sid, {{"code", code}, {"csrf", FormToken()}}).body,
            R"({"code":200,"message":"Success"})");
  // The same request that just succeeded now finds nothing, since a code is spent by its first
  // use.
  EXPECT_EQ(Post("/api/login-otp/" + sid, {{"code", code}, {"csrf", FormToken()}}).body,
            R"({"code":404,"message":"Code not found"})");
}

// The code goes to the Bot API address the deployment configured (telegramlog.api_url), like every notice.
TEST_F(Login, TheOneTimeCodeGoesToTheConfiguredBotApi) {
  testsupport::LoopbackHttpServer telegram;
  telegram.SetReply(200, R"({"ok":true})", "application/json");
  appconfig::Set("telegramlog.api_url", telegram.Url("/relay/"));
  appsetting::Set("telegramlog.bot_token", "123:abc");
  appsetting::Set("telegramlog.user_id", "42");
  const auto [sid, code] = RequestCode();
  appconfig::Set("telegramlog.api_url", "");
  ASSERT_TRUE(telegram.WaitForRequests(1));
  const auto sent = telegram.Requests().front();
  EXPECT_EQ(sent.target, "/relay/bot123:abc/sendMessage");
  const auto body = nlohmann::json::parse(sent.body, nullptr, false);
  EXPECT_EQ(body.value("chat_id", ""), "42");
  EXPECT_NE(body.value("text", "").find("<b>" + code + "</b>"), std::string::npos) << sent.body;
}

TEST_F(Login, AtMostFiveWrongTriesEvenWhenValidatedConcurrently) {
  auto [sid, code] = RequestCode();
  const auto session_before = utils::SettingOrEmpty("app.web_session");
  // Must differ from the real code, which could itself be 111111; the other value is then taken.
  const std::string wrong = code == "111111" ? "222222" : "111111";
  std::vector<std::future<std::string>> tries;
  // launch::async gives each try its own thread, so the requests overlap. The init-capture copies
  // sid because it is a structured binding, which C++17 lambdas cannot capture directly.
  for (int i = 0; i < 12; ++i)
    tries.push_back(std::async(std::launch::async, [&, sid = sid] {
      return Post("/api/login-otp/" + sid, {{"code", wrong}, {"csrf", FormToken()}}).body;
    }));
  int wrong_code_replies = 0;
  for (auto& reply : tries)
    if (reply.get().find("Failed to validate OTP code") != std::string::npos) ++wrong_code_replies;
  // Of the 12 overlapping tries exactly 5 may be judged wrong and the other 7 must get a different
  // reply. A counter that is read and then written in separate steps could let more through.
  EXPECT_EQ(wrong_code_replies, 5);
  // Even the right code is refused once the tries are used up; either of two replies is accepted.
  const auto last = Post("/api/login-otp/" + sid, {{"code", code}, {"csrf", FormToken()}}).body;
  EXPECT_TRUE(last == R"({"code":400,"message":"OTP validation failed multiple times"})" ||
              last == R"({"code":404,"message":"Code not found"})")
      << last;
  EXPECT_EQ(utils::SettingOrEmpty("app.web_session"), session_before);  // no session was started
}

TEST_F(Login, CodeRequestsAreValidated) {
  // The submitted login matches the setting here, so the error can only come from its not being an
  // email address.
  appsetting::Set("app.login", "admin");
  EXPECT_EQ(
      Post("/api/login-otp", {{"login", "admin"}, {"csrf", FormToken()}}).body,
      R"({"code":400,"errors":{"login":["Login must be a valid email address"]},"message":"Validation failed"})");
  appsetting::Set("app.login", "operator@example.com");
  EXPECT_EQ(
      Post("/api/login-otp", {{"login", "other@example.com"}, {"csrf", "bad"}}).body,
      R"({"code":400,"errors":{"csrf":["Csrf token invalid"],"login":["Email not found"]},"message":"Validation failed"})");
  // Goes through Fetch because Post serialises a JSON value and so cannot send a malformed body.
  EXPECT_EQ(Fetch(port(), {.method = "POST",
                           .target = "/api/login-otp",
                           .headers = {{"Content-Type", "application/json"}},
                           .body = "{"})
                .body,
            R"({"code":400,"message":"Message format error"})");
}

}  // namespace
}  // namespace zelvora::testing
