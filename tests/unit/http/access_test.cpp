// tests/unit/http/access_test.cpp: who may use the protected routes: API key, access tokens, sessions,
// address lists and the form token, checked through the real chain over loopback HTTP.
#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "helper/rsa.hpp"
#include "helper/web_request.hpp"
#include "model/model.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"

namespace zelvora::testing {
namespace {

using appserver::Request;

// Checks the access rules at two levels. The first tests call the address, token and form-token
// functions directly on requests built by FromAddress, which sets the remote address and adds an
// Authorization header only when given one. The later tests start the whole server and read status
// and body over loopback HTTP. Both levels take their keys, sessions and address lists from the
// stored settings, so a test changes a setting first and then repeats the check.
Request FromAddress(std::string ip, std::string authorization = "") {
  Request request;
  request.method = "GET";
  request.target = request.path = "/api/v1/device";
  request.remote_ip = std::move(ip);
  if (!authorization.empty()) request.headers.emplace_back("Authorization", std::move(authorization));
  return request;
}

struct SubnetCase {
  std::string address;
  std::string list;
  bool expected;
};
class IpLists : public ::testing::TestWithParam<SubnetCase> {};
// The list is comma-separated, and each entry is a network or a single address. Entries that
// cannot be parsed match nothing.
TEST_P(IpLists, IpInSubnetMatchesNetworksAndExactAddresses) {
  EXPECT_EQ(utils::IpInSubnet(GetParam().address, GetParam().list), GetParam().expected)
      << GetParam().address << " in " << GetParam().list;
}
INSTANTIATE_TEST_SUITE_P(Cases, IpLists,
                         ::testing::Values(SubnetCase{"10.1.2.3", "10.0.0.0/8, 192.168.1.5", true},
                                           SubnetCase{"192.168.1.5", "10.0.0.0/8, 192.168.1.5", true},
                                           SubnetCase{"192.168.1.6", "10.0.0.0/8, 192.168.1.5", false},
                                           SubnetCase{"10.1.2.3", "10.0.0.0/33", false},
                                           SubnetCase{"10.1.2.3", "bogus, ,", false},
                                           SubnetCase{"2001:db8::1", "2001:db8::/32", true},
                                           SubnetCase{"2001:db9::1", "2001:db8::/32", false},
                                           SubnetCase{"10.1.2.3", "::/0", false},
                                           SubnetCase{"not-an-ip", "0.0.0.0/0", false},
                                           SubnetCase{"0.0.0.0", "0.0.0.0/0", true}));

struct BearerCase {
  std::string header;
  std::string token;
};
class Bearer : public ::testing::TestWithParam<BearerCase> {};
TEST_P(Bearer, FirstBearerPrefixRemovedAndTrimmed) {
  EXPECT_EQ(helper::GetBearerToken(FromAddress("1.2.3.4", GetParam().header)), GetParam().token);
}
// The prefix is optional but case-sensitive: "bearer abc" comes back whole and so cannot equal a
// key later. The last case sends no Authorization header, because FromAddress leaves out an empty
// one.
INSTANTIATE_TEST_SUITE_P(Cases, Bearer,
                         ::testing::Values(BearerCase{"Bearer abc", "abc"}, BearerCase{"abc", "abc"},
                                           BearerCase{"  Bearer  abc  ", "abc"},
                                           BearerCase{"bearer abc", "bearer abc"}, BearerCase{"", ""}));

class Access : public AppServerFixture {};

TEST_F(Access, AllowAndDenyListsDenyWins) {
  appsetting::Set("server.use_ip_whitelist", "1");
  appsetting::Set("server.ip_whitelist", "10.0.0.0/8, 192.168.1.5");
  EXPECT_TRUE(utils::CheckVisitorIP(FromAddress("10.1.2.3")));
  EXPECT_TRUE(utils::CheckVisitorIP(FromAddress("192.168.1.5")));
  EXPECT_FALSE(utils::CheckVisitorIP(FromAddress("192.168.1.6")));
  appsetting::Set("server.use_ip_blacklist", "1");
  appsetting::Set("server.ip_blacklist", "10.1.2.3");
  EXPECT_FALSE(utils::CheckVisitorIP(FromAddress("10.1.2.3")));
  EXPECT_TRUE(utils::CheckVisitorIP(FromAddress("10.9.9.9")));
}

// Every API and adapter route, asked with valid credentials from an address on the deny list: one of
// each way to queue a message (query key, vendor form key, bearer key, resend) and a few that change
// something else. "{key}" stands for the API key.
struct DeniedCase {
  std::string name;
  std::string method;
  std::string target;
  std::string content_type = "";
  std::string body = "";
};
class DeniedAddress : public AppServerFixture, public ::testing::WithParamInterface<DeniedCase> {};

std::string WithKey(std::string text, const std::string& key) {
  for (auto at = text.find("{key}"); at != std::string::npos; at = text.find("{key}"))
    text.replace(at, 5, key);
  return text;
}

TEST_P(DeniedAddress, IsRefusedByEveryApiAndAdapterRouteAndNothingIsQueued) {
  const auto failed =
      orm::Insert(model::kMessageDelivery, {{"jid", orm::Text("6281234567890@s.whatsapp.net")},
                                            {"delivery_status", orm::Text("error")},
                                            {"message_type", orm::Text("text")}});
  ASSERT_TRUE(failed.ok());
  appsetting::Set("server.use_ip_blacklist", "1");
  appsetting::Set("server.ip_blacklist", "10.0.0.0/8, 127.0.0.1");
  StartServer();
  const auto& c = GetParam();
  HttpCall call{.method = c.method,
                .target = WithKey(c.target, ApiKey()),
                .headers = {{"Authorization", "Bearer " + ApiKey()}},
                .body = WithKey(c.body, ApiKey())};
  if (!c.content_type.empty()) call.headers.emplace_back("Content-Type", c.content_type);
  const auto reply = Fetch(port(), call);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"code":401,"message":"IP not allowed"})");
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {{"delivery_status", orm::Text("pending")}}).value(), 0);
  EXPECT_EQ(orm::Count(model::kMessageDelivery, {}).value(), 1);

  // The same request from an address off the list passes the filter (the fixture can queue at all).
  appsetting::Set("server.ip_blacklist", "10.0.0.0/8");
  EXPECT_NE(Fetch(port(), call).body, R"({"code":401,"message":"IP not allowed"})");
}

INSTANTIATE_TEST_SUITE_P(
    Routes, DeniedAddress,
    ::testing::Values(
        DeniedCase{"MessageByQueryToken", "GET", "/api/message?token={key}&phone=6281234567890&message=hi"},
        DeniedCase{"MessagePost", "POST", "/api/message", "application/json",
                   R"({"phone":"6281234567890","message":"hi","type":"text"})"},
        DeniedCase{"StructuredMessage", "POST", "/api/v1/messages", "application/json",
                   R"({"to":"6281234567890","type":"text","text":{"body":"hi"}})"},
        DeniedCase{"Resend", "POST", "/api/v1/messages/1/resend"},
        DeniedCase{"Clickatell", "GET", "/api/adapter/clickatel?apiKey={key}&to=6281234567890&content=hi"},
        DeniedCase{"WablasGet", "GET", "/api/send-message?token={key}&phone=6281234567890&message=hi"},
        DeniedCase{"WablasPost", "POST", "/api/send-message", "application/x-www-form-urlencoded",
                   "phone=6281234567890&message=hi"},
        DeniedCase{"Wanotif", "POST", "/v1/send", "application/x-www-form-urlencoded",
                   "Apikey={key}&Phone=6281234567890&Message=hi"},
        DeniedCase{"Woowa", "POST", "/api/send_message", "application/x-www-form-urlencoded",
                   "key={key}&phone_no=6281234567890&message=hi"},
        DeniedCase{"SettingsRead", "GET", "/api/setting"},
        DeniedCase{"Login", "POST", "/api/login", "application/json", R"({"login":"a","password":"b"})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Access, WebTokenIsBoundToAddressSessionAndKey) {
  const auto token = apiauth::BuildWebToken(FromAddress("10.0.0.7"));
  ASSERT_TRUE(token.ok()) << token.error().text;
  EXPECT_TRUE(apiauth::IsRequestAPIValidated(FromAddress("10.0.0.7", "Bearer " + *token)));
  EXPECT_FALSE(apiauth::IsRequestAPIValidated(FromAddress("10.0.0.8", "Bearer " + *token)));
  appsetting::Set("app.web_session", "another-session");
  EXPECT_FALSE(apiauth::IsRequestAPIValidated(FromAddress("10.0.0.7", "Bearer " + *token)));
  appsetting::Set("app.web_session", "");
  EXPECT_FALSE(apiauth::IsRequestAPIValidated(FromAddress("10.0.0.7", "Bearer " + *token)));
}

// Unlike a web token, this one can be used away from its own address, but only once the address
// sealed inside it is listed in app.repo_ip. Before that, the caller's address has to match it.
TEST_F(Access, ExternalAppTokenAcceptedFromAnywhereWhenItsAddressIsTrusted) {
  const auto key = ApiKey();
  const apiauth::DataOtorisasi record{"android_app", key, "203.0.113.9", ""};
  const auto token = record.Encrypt();
  ASSERT_TRUE(token.ok());
  EXPECT_TRUE(apiauth::IsRequestAPIValidated(FromAddress("203.0.113.9", "Bearer " + *token)));
  EXPECT_FALSE(apiauth::IsRequestAPIValidated(FromAddress("198.51.100.1", "Bearer " + *token)));
  // The setting holds RSA-encrypted text with addresses separated by spaces. GetRepoIP keeps the
  // two addresses and drops the word that is not one.
  const auto sealed =
      helper::RsaEncrypt("192.0.2.1 203.0.113.9 junk", utils::SettingOrEmpty("app.rsa_public_key"));
  ASSERT_TRUE(sealed.ok());
  appsetting::Set("app.repo_ip", *sealed);
  EXPECT_EQ(utils::GetRepoIP(), (std::vector<std::string>{"192.0.2.1", "203.0.113.9"}));
  EXPECT_TRUE(apiauth::IsRequestAPIValidated(FromAddress("198.51.100.1", "Bearer " + *token)));
  // The wrong key or an unknown client kind never passes.
  const auto wrong_key = apiauth::DataOtorisasi{"android_app", key + "x", "203.0.113.9", ""}.Encrypt();
  // Sent from the address in the token, which is also listed by now, so only the key can cause the
  // refusal. The next check does the same for the client kind.
  EXPECT_FALSE(apiauth::IsRequestAPIValidated(FromAddress("203.0.113.9", "Bearer " + *wrong_key)));
  const auto other_kind = apiauth::DataOtorisasi{"desktop", key, "203.0.113.9", ""}.Encrypt();
  EXPECT_FALSE(apiauth::IsRequestAPIValidated(FromAddress("203.0.113.9", "Bearer " + *other_kind)));
}

TEST_F(Access, UnsetSessionSettingNeverMatchesALiteralNilCookie) {
  appsetting::Set("app.web_session", "");
  auto request = FromAddress("127.0.0.1");
  // The fingerprint cookie carries the current setting, which leaves the session cookie as the
  // reason for the refusal.
  request.headers.emplace_back("Cookie",
                               "_rivoza_token=; _rivoza_fp=" + utils::SettingOrEmpty("app.web_fingerprint"));
  EXPECT_FALSE(utils::IsLoggedIn(request));
}

TEST_F(Access, FormTokenFollowsUserAgentAndAddress) {
  auto a = FromAddress("127.0.0.1");
  a.headers.emplace_back("User-Agent", "Browser/1");
  // The copy differs from the first request only in its User-Agent, which is the last header
  // because FromAddress added none. The third request differs only in its address, so each
  // inequality below tests one input of the token.
  auto b = a;
  b.headers.back().second = "Browser/2";
  auto c = FromAddress("127.0.0.2");
  c.headers.emplace_back("User-Agent", "Browser/1");
  EXPECT_EQ(helper::Csrf(a).size(), 32u);
  EXPECT_NE(helper::Csrf(a), helper::Csrf(b));
  EXPECT_NE(helper::Csrf(a), helper::Csrf(c));
  EXPECT_TRUE(helper::ValidateCsrfToken(a, helper::Csrf(a)));
  EXPECT_FALSE(helper::ValidateCsrfToken(b, helper::Csrf(a)));
}

struct ProtectedCase {
  std::string method;
  std::string target;
  bool is_protected;
};
class ProtectedRoutes : public AppServerFixture, public ::testing::WithParamInterface<ProtectedCase> {};

// Each route is asked three times: anonymously, with the API key and with session cookies. Only
// 401 is compared for accepted calls, since a handler may still reject the empty request with a
// status of its own.
TEST_P(ProtectedRoutes, UnauthorizedShapeOnlyOnProtectedRoutes) {
  StartServer();
  const auto& c = GetParam();
  const auto anonymous = Fetch(port(), {.method = c.method, .target = c.target});
  if (c.is_protected) {
    EXPECT_EQ(anonymous.status, 401) << c.method << " " << c.target;
    EXPECT_EQ(anonymous.body, R"({"code":401,"message":"Unauthorized","success":false})");
    EXPECT_EQ(anonymous.Header("Content-Type"), "application/json");
  } else {
    EXPECT_NE(anonymous.status, 401) << c.method << " " << c.target;
  }
  // With the API key, or a dashboard session, the same request passes the middleware.
  const auto with_key = Fetch(
      port(), {.method = c.method, .target = c.target, .headers = {{"Authorization", "Bearer " + ApiKey()}}});
  EXPECT_NE(with_key.status, 401) << c.method << " " << c.target;
  const auto with_session =
      Fetch(port(), {.method = c.method, .target = c.target, .headers = {{"Cookie", SessionCookie()}}});
  EXPECT_NE(with_session.status, 401) << c.method << " " << c.target;
}

// Protection depends on method as well as path: POST /api/message is protected while GET on it is
// open. The /api/v1x row shows that the v1 rule is a plain prefix without a segment boundary.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtectedRoutes,
    ::testing::Values(ProtectedCase{"GET", "/api/v1/device", true},
                      ProtectedCase{"GET", "/api/v1/campaign", true},
                      ProtectedCase{"POST", "/api/v2/setting", true}, ProtectedCase{"GET", "/api/v1x", true},
                      ProtectedCase{"POST", "/api/message", true},
                      ProtectedCase{"GET", "/api/setting/", true}, ProtectedCase{"GET", "/api/device", true},
                      ProtectedCase{"POST", "/api/command", true},
                      ProtectedCase{"GET", "/api/message", false}, ProtectedCase{"GET", "/api/ping", false},
                      ProtectedCase{"POST", "/api/login", false}));

TEST_F(Access, WrongKeyAndForeignTokenAreRefused) {
  StartServer();
  // The lower-case "bearer " row carries the right key and still fails, because the prefix is not
  // stripped and stays part of the compared text.
  for (const std::string& header : std::vector<std::string>{"Bearer wrong", "Bearer " + ApiKey() + "x",
                                                            "bearer " + ApiKey(), "Bearer !!notbase64"}) {
    EXPECT_EQ(Fetch(port(), {.target = "/api/v1/campaign", .headers = {{"Authorization", header}}}).status,
              401)
        << header;
  }
  // The key alone, without "Bearer ", is accepted: the prefix is optional.
  EXPECT_EQ(Fetch(port(), {.target = "/api/v1/campaign", .headers = {{"Authorization", ApiKey()}}}).status,
            200);
}

TEST_F(Access, UploadsNeedSessionOrKeyWhetherTheFileExistsOrNot) {
  // SetUp points upload_folder at "uploads" inside this temporary folder, so the file written here
  // is what the route serves.
  folder_.Write("uploads/2024/05/01/a.jpg", "jpeg");
  StartServer();
  EXPECT_EQ(Fetch(port(), {.target = "/uploads/2024/05/01/a.jpg"}).status, 403);
  // A missing file gets the refusal too, not a not-found reply, so anonymous callers do not learn
  // from it which files exist.
  EXPECT_EQ(Fetch(port(), {.target = "/uploads/2024/05/01/missing.jpg"}).body, "Unauthorized");
  EXPECT_EQ(
      Fetch(port(), {.target = "/uploads/2024/05/01/a.jpg", .headers = {{"Cookie", SessionCookie()}}}).body,
      "jpeg");
  EXPECT_EQ(Fetch(port(), {.target = "/uploads/2024/05/01/a.jpg",
                           .headers = {{"Authorization", "Bearer " + ApiKey()}}})
                .body,
            "jpeg");
}

struct UpgradeCase {
  std::string name;
  bool with_session_cookie;
  std::string origin;         // "" sends none
  std::string authorization;  // "" sends none; "web" the page's web token, "key" the API key
  std::string refusal;        // what the handshake error names, "" when it must succeed
};
class WebSocketUpgrade : public AppServerFixture, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(WebSocketUpgrade, NeedsTheOwnOriginAndTheSession) {
  StartServer();
  const auto& c = GetParam();
  WsClient::Headers headers;
  if (c.with_session_cookie) headers.emplace_back("Cookie", SessionCookie());
  if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
  if (c.authorization == "web") {
    Request page = FromAddress("127.0.0.1");
    headers.emplace_back("Authorization", "Bearer " + *apiauth::BuildWebToken(page));
  } else if (c.authorization == "key") {
    headers.emplace_back("Authorization", "Bearer " + ApiKey());
  } else if (!c.authorization.empty()) {
    headers.emplace_back("Authorization", c.authorization);
  }
  std::string error;
  const auto client = WsClient::Connect(port(), "/ws/updates", &error, headers);
  if (c.refusal.empty()) {
    EXPECT_TRUE(client) << error;
  } else {
    EXPECT_FALSE(client);
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketUpgrade,
    ::testing::Values(UpgradeCase{"SessionFromItsOwnPage", true, "http://127.0.0.1", "", ""},
                      UpgradeCase{"SessionWithoutOrigin", true, "", "", ""},
                      UpgradeCase{"WebTokenFromItsOwnPage", false, "http://127.0.0.1", "web", ""},
                      UpgradeCase{"NoCredentials", false, "http://127.0.0.1", "", "declined"},
                      UpgradeCase{"ApiKeyIsNoSession", false, "", "key", "declined"},
                      UpgradeCase{"JunkHeaderBesideTheCookie", true, "", "Bearer junk", "declined"},
                      UpgradeCase{"SessionFromAForeignPage", true, "https://evil.example", "", "declined"},
                      UpgradeCase{"SessionFromAnotherLocalPort", true, "http://localhost:3030", "",
                                  "declined"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Access, WebSocketGateAndNotFoundReplies) {
  StartServer();
  // A plain GET without the upgrade headers is told that the route needs a protocol upgrade.
  EXPECT_EQ(Fetch(port(), {.target = "/ws/updates"}).status, 426);
  const auto api_missing = Fetch(port(), {.target = "/api/no/such/route"});
  // Unknown GET routes answer with HTTP 200: under /api the 404 is only in the JSON body,
  // elsewhere it is only in the page text. An unknown PUT gets a real 404 status, so clients
  // cannot rely on the status alone.
  EXPECT_EQ(api_missing.status, 200);
  EXPECT_EQ(api_missing.body, R"({"code":404,"message":"Page not found"})");
  const auto page_missing = Fetch(port(), {.target = "/no/such/page"});
  EXPECT_EQ(page_missing.status, 200);
  EXPECT_NE(page_missing.body.find("Page not found!"), std::string::npos);
  EXPECT_EQ(Fetch(port(), {.method = "PUT", .target = "/no/such/page"}).status, 404);
  EXPECT_EQ(Fetch(port(), {.target = "/"}).Header("Server"), "Zelvora");
}

}  // namespace
}  // namespace zelvora::testing
