// tests/unit/http/server_test.cpp: the server layer over real loopback HTTP, TLS and WebSocket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "http_client.hpp"
#include "modules/appserver/api/api.hpp"
#include "modules/appserver/cors.hpp"
#include "modules/appserver/errorweb/errorweb.hpp"
#include "modules/utils/reply.hpp"
#include "server_fixture.hpp"

namespace zelvora::testing {
namespace {

using appserver::Flow;
using appserver::Request;
using appserver::Response;
using appserver::Router;
using appserver::ServedFiles;

void Text(Response& response, std::string text) {
  response.Send(200, std::move(text));
}

// The route shapes the program uses: params, optional params, wildcards, "other methods", middleware.
Router RoutingTable() {
  Router router;
  router.Use("/guarded", [](Request& request, Response& response) {
    if (request.Header("X-Pass") == "yes") {
      response.SetHeader("X-Guard", "passed");
      return Flow::kContinue;
    }
    response.Send(403, "blocked");
    return Flow::kDone;
  });
  router.Get("/guarded/page", [](Request&, Response& response) { Text(response, "guarded page"); });
  router.All("/any", [](Request& request, Response& response) { Text(response, "any:" + request.method); });
  router.Get("/items/:id",
             [](Request& request, Response& response) { Text(response, "item:" + request.Param("id")); });
  router.Get("/account/:account/message/:jid?", [](Request& request, Response& response) {
    Text(response, "msg:" + request.Param("account") + ":" + request.Param("jid"));
  });
  router.Get("/files/*",
             [](Request& request, Response& response) { Text(response, "files:" + request.Param("*")); });
  router.Post("/items", [](Request&, Response& response) { Text(response, "create"); });
  router.Other("/items",
               [](Request& request, Response& response) { Text(response, "other:" + request.method); });
  router.Get("/query",
             [](Request& request, Response& response) { Text(response, "q=" + request.Query("q")); });
  router.Get("/boom", [](Request&, Response&) { throw std::runtime_error("handler failed"); });
  // A first segment of a fixed form: other two-segment paths go on to the routes after it.
  router.AddIf(
      {"GET"}, "/:version/:id", [](const auto& params) { return params.at("version") == "v1"; },
      [](Request& request, Response& response) { Text(response, "versioned:" + request.Param("id")); });
  router.Get("/api/*", appserver::errorweb::ErrorAPI404Route);
  router.Get("/*", [](Request&, Response& response) { Text(response, "page404"); });
  return router;
}

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

class Routing : public ::testing::TestWithParam<RouteCase> {
 protected:
  // One server is shared by the whole suite, as the cases only send requests and change nothing in
  // the table.
  static void SetUpTestSuite() {
    router_ = new Router(RoutingTable());
    server_ = new RunningServer(*router_);
  }
  static void TearDownTestSuite() {
    // The server goes first, so the router it was built from still exists while it stops.
    delete server_;
    delete router_;
  }
  static Router* router_;
  static RunningServer* server_;
};
Router* Routing::router_ = nullptr;
RunningServer* Routing::server_ = nullptr;

TEST_P(Routing, FirstMatchingRouteAnswers) {
  const auto& c = GetParam();
  const auto reply = Fetch(server_->port(), {.method = c.method, .target = c.target});
  EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << reply.error;
  EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
  // Holds for each row of the table, so the header is also expected on the 403, 404 and 500
  // replies.
  EXPECT_EQ(reply.Header("Server"), "Zelvora");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RouteCase{"GET", "/items/42", 200, "item:42"}, RouteCase{"GET", "/items/42/", 200, "item:42"},
        RouteCase{"GET", "/items/a%20b", 200, "item:a b"}, RouteCase{"GET", "/Items/42", 200, "page404"},
        RouteCase{"GET", "/items/42/extra", 200, "page404"},
        RouteCase{"GET", "/account/main/message", 200, "msg:main:"},
        RouteCase{"GET", "/account/main/message/", 200, "msg:main:"},
        RouteCase{"GET", "/account/main/message/628123@s.whatsapp.net", 200,
                  "msg:main:628123@s.whatsapp.net"},
        RouteCase{"GET", "/files/a/b.txt", 200, "files:a/b.txt"}, RouteCase{"GET", "/files", 200, "files:"},
        RouteCase{"POST", "/items", 200, "create"}, RouteCase{"PUT", "/items", 200, "other:PUT"},
        RouteCase{"DELETE", "/items/", 200, "other:DELETE"}, RouteCase{"GET", "/items", 200, "other:GET"},
        RouteCase{"PATCH", "/any", 200, "any:PATCH"}, RouteCase{"GET", "/query?q=a+b%21&x=1", 200, "q=a b!"},
        RouteCase{"POST", "/nowhere", 404, "Cannot POST /nowhere"},
        RouteCase{"GET", "/v1/7", 200, "versioned:7"}, RouteCase{"GET", "/v2/7", 200, "page404"},
        RouteCase{"GET", "/api/nothing/here", 200, R"({"code":404,"message":"Page not found"})"},
        RouteCase{"GET", "/guarded/page", 403, "blocked"}, RouteCase{"GET", "/", 200, "page404"},
        RouteCase{"GET", "/boom", 500, R"({"code":500,"message":"Internal Server Error"})"}));

// TEST_F may use the parameterised fixture as long as GetParam is not called. gtest counts these
// tests as the suite "Routing", apart from "Table/Routing", so SetUpTestSuite runs once for each
// of the two.
TEST_F(Routing, MiddlewarePassesOnWithItsHeaders) {
  const auto reply = Fetch(server_->port(), {.target = "/guarded/page", .headers = {{"X-Pass", "yes"}}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "guarded page");
  EXPECT_EQ(reply.Header("X-Guard"), "passed");
}

TEST_F(Routing, HeadIsAnsweredLikeGetWithoutBody) {
  const auto reply = Fetch(server_->port(), {.method = "HEAD", .target = "/items/7"});
  EXPECT_EQ(reply.status, 200);
  // The length GET would have sent: "item:7" has 6 characters, though no body follows.
  EXPECT_EQ(reply.Header("Content-Length"), "6");
  EXPECT_TRUE(reply.body.empty());
}

TEST(RouterPatterns, OptionalParamInTheMiddleAndWildcardParams) {
  std::map<std::string, std::string> params;
  // The middle parameter is left out, so "b" has to match the literal segment and not be taken as
  // the value of x; x is then present but empty.
  ASSERT_TRUE(appserver::MatchPattern("/a/:x?/b", "/a/b", &params));
  EXPECT_EQ(params["x"], "");
  ASSERT_TRUE(appserver::MatchPattern("/a/:x?/b", "/a/1/b", &params));
  EXPECT_EQ(params["x"], "1");
  // A required parameter needs at least one character, so the empty segment in "/a//" does not
  // count as a value.
  EXPECT_FALSE(appserver::MatchPattern("/a/:x", "/a//", &params));
  EXPECT_TRUE(appserver::MatchPrefix("/ws", "/ws/updates"));
  EXPECT_TRUE(appserver::MatchPrefix("/ws", "/ws"));
  // A prefix must end at a segment boundary. Otherwise middleware for "/ws" would also run for
  // unrelated paths such as "/wsx".
  EXPECT_FALSE(appserver::MatchPrefix("/ws", "/wsx"));
}

// ---- static mounts ----

struct MountCase {
  std::string target;
  int status;
  std::string body;
};

class StaticMount : public ::testing::TestWithParam<MountCase> {
 protected:
  // secret.txt lies next to the mounted folder and holds a text of its own, so a path that climbs
  // out of "public" would be visible in the reply body.
  void SetUp() override {
    folder_.Write("public/hello.txt", "hello");
    folder_.Write("public/sub/a.css", "body{}");
    folder_.Write("secret.txt", "top secret");
    folder_.Write("private/photo.jpg", "jpeg bytes");
    // A link inside the mounted folder that points outside it: the name lies within the mount, the
    // file behind it does not.
    std::filesystem::create_symlink(folder_.path() / "secret.txt", folder_.path() / "public" / "link.txt");
    router_.Mount("/static", (folder_.path() / "public").string());
    router_.Mount("/private", (folder_.path() / "private").string(),
                  {.guard = [](Request& request, Response& response) {
                    // The guard decides before the file is looked up. A missing file under
                    // "/private" therefore gives 403 as well, and the reply does not tell which
                    // files exist.
                    if (request.Header("X-Key") == "k") return Flow::kContinue;
                    response.Send(403, "Unauthorized");
                    return Flow::kDone;
                  }});
    // Catches what a mount does not serve. In the cases below, status 200 with "fallthrough" means
    // the mount passed the request on.
    router_.Get("/*", [](Request&, Response& response) { Text(response, "fallthrough"); });
    server_ = std::make_unique<RunningServer>(router_);
  }
  // Members are destroyed in reverse order: the server stops first, then the router goes, and last
  // the folder with the files it serves.
  TempFolder folder_;
  Router router_;
  std::unique_ptr<RunningServer> server_;
};

// The rows try to leave the folder with plain "..", with encoded dots (%2e), slashes (%2f) and a
// backslash (%5c), and through the link. A folder is not served either: "/static/sub" and
// "/static/" fall through.
TEST_P(StaticMount, ServesOnlyFilesInsideTheFolder) {
  const auto& c = GetParam();
  const auto reply = Fetch(server_->port(), {.target = c.target, .headers = {}});
  EXPECT_EQ(reply.status, c.status) << c.target;
  EXPECT_EQ(reply.body, c.body) << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, StaticMount,
    ::testing::Values(MountCase{"/static/hello.txt", 200, "hello"},
                      MountCase{"/static/sub/a.css", 200, "body{}"},
                      MountCase{"/static/missing.txt", 200, "fallthrough"},
                      MountCase{"/static/../secret.txt", 200, "fallthrough"},
                      MountCase{"/static/%2e%2e/secret.txt", 200, "fallthrough"},
                      MountCase{"/static/sub/..%2f..%2fsecret.txt", 200, "fallthrough"},
                      MountCase{"/static/sub/%2e%2e%2f%2e%2e%2fsecret.txt", 200, "fallthrough"},
                      MountCase{"/static/..%5csecret.txt", 200, "fallthrough"},
                      MountCase{"/static/link.txt", 200, "fallthrough"},
                      MountCase{"/static/sub", 200, "fallthrough"}, MountCase{"/static/", 200, "fallthrough"},
                      MountCase{"/private/photo.jpg", 403, "Unauthorized"},
                      MountCase{"/private/missing.jpg", 403, "Unauthorized"}));

TEST_F(StaticMount, GuardLetsThroughAndTypeFollowsExtension) {
  const auto reply = Fetch(server_->port(), {.target = "/private/photo.jpg", .headers = {{"X-Key", "k"}}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "jpeg bytes");
  EXPECT_EQ(reply.Header("Content-Type"), "image/jpeg");
  // The type of a text file carries a charset, that of the image above does not.
  EXPECT_EQ(Fetch(server_->port(), {.target = "/static/sub/a.css"}).Header("Content-Type"),
            "text/css; charset=utf-8");
}

// The dashboard's assets folder as an operator may have laid it out: the build beside files that must
// never be served (the mistake of pointing it at the program's folder, or a build folder with its stamp).
class AssetsMount : public ::testing::TestWithParam<MountCase> {
 protected:
  void SetUp() override {
    for (const char* asset : {"dashboard-2.4.0/index.js", "dashboard-2.4.0/index.css", "front/chunk-ab12.js",
                              "front/index.js.map", "api-docs/swagger-ui.css", "fonts/inter.woff2",
                              "logo.svg", "favicon.ico", "shell.html"})
      folder_.Write(std::string("assets/") + asset, "asset");
    folder_.Write("assets/LOGO.SVG", "asset");
    for (const char* secret : {"zelvora.db", "config.yaml", "master.yml", "server.key", "tls.pem",
                               "data.json", ".env", ".git/config", ".build-stamp", "api-docs/LICENSE",
                               ".hidden/app.js", "backup.tar.gz", "zelvora.db-wal"})
      folder_.Write(std::string("assets/") + secret, "secret");
    folder_.Write("zelvora.db", "secret");
    // A link with an asset's name to a file that is none.
    std::filesystem::create_symlink(folder_.path() / "assets" / "zelvora.db",
                                    folder_.path() / "assets" / "db.js");
    router_.Mount("/assets", (folder_.path() / "assets").string(), {.served = ServedFiles::kDashboardAssets});
    router_.Get("/*", [](Request&, Response& response) { Text(response, "fallthrough"); });
    server_ = std::make_unique<RunningServer>(router_);
  }
  TempFolder folder_;
  Router router_;
  std::unique_ptr<RunningServer> server_;
};

TEST_P(AssetsMount, ServesOnlyTheDashboardsKindsOfFiles) {
  const auto& c = GetParam();
  const auto reply = Fetch(server_->port(), {.target = c.target, .headers = {}});
  EXPECT_EQ(reply.status, c.status) << c.target;
  EXPECT_EQ(reply.body, c.body) << c.target;
}

MountCase Served(const char* target) {
  return {target, 200, "asset"};
}
MountCase Refused(const char* target) {
  return {target, 200, "fallthrough"};
}
INSTANTIATE_TEST_SUITE_P(
    Files, AssetsMount,
    ::testing::Values(Served("/assets/dashboard-2.4.0/index.js"), Served("/assets/dashboard-2.4.0/index.css"),
                      Served("/assets/front/chunk-ab12.js"), Served("/assets/front/index.js.map"),
                      Served("/assets/api-docs/swagger-ui.css"), Served("/assets/fonts/inter.woff2"),
                      Served("/assets/logo.svg"), Served("/assets/favicon.ico"), Served("/assets/shell.html"),
                      Served("/assets/LOGO.SVG"), Refused("/assets/zelvora.db"),
                      Refused("/assets/config.yaml"), Refused("/assets/master.yml"),
                      Refused("/assets/server.key"), Refused("/assets/tls.pem"), Refused("/assets/data.json"),
                      Refused("/assets/.env"), Refused("/assets/.git/config"),
                      Refused("/assets/.build-stamp"), Refused("/assets/api-docs/LICENSE"),
                      Refused("/assets/.hidden/app.js"), Refused("/assets/%2ehidden/app.js"),
                      Refused("/assets/backup.tar.gz"), Refused("/assets/zelvora.db-wal"),
                      Refused("/assets/db.js"), Refused("/assets/../zelvora.db")));

// ---- CORS ----

struct CorsCase {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  // Empty when the reply must not name an allowed origin.
  std::string allow_origin;
  std::string allow_headers;
};

class Cors : public ::testing::TestWithParam<CorsCase> {};

TEST_P(Cors, AnswersPreflightAndEchoesListedOrigins) {
  Router router;
  // The list is written with spaces around its entries on purpose: they must be trimmed, or
  // neither origin would equal the one a browser sends.
  router.Use("/", appserver::Cors(
                      {.allow_origins = appserver::SplitOriginList(" https://a.example , https://b.example"),
                       .allow_headers = "Origin, Content-Type, Accept, Authorization, Hostname, X-Api-Key"}));
  // Accepts any method, so an OPTIONS request that is not a preflight reaches this handler and
  // gets 200.
  router.All("/api/x", [](Request&, Response& response) { Text(response, "ok"); });
  RunningServer server(router);
  const auto& c = GetParam();
  const auto reply = Fetch(server.port(), {.method = c.method, .target = "/api/x", .headers = c.headers});
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), c.allow_origin);
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"), c.allow_headers);
}

// The same text as allow_headers in the test above; a preflight reply must return it unchanged, so
// the two have to be edited together.
const std::string kAllowed = "Origin, Content-Type, Accept, Authorization, Hostname, X-Api-Key";
// OPTIONS with an origin and a requested method is a preflight and is answered with 204 before the
// handler. For an unlisted origin the allow headers are missing, which makes the browser refuse
// the call. A plain GET from such an origin is still answered; it just gets no allow header.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cors,
    ::testing::Values(CorsCase{"OPTIONS",
                               {{"Origin", "https://a.example"}, {"Access-Control-Request-Method", "POST"}},
                               204,
                               "https://a.example",
                               kAllowed},
                      CorsCase{
                          "OPTIONS",
                          {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}},
                          204,
                          "",
                          ""},
                      CorsCase{"GET", {{"Origin", "https://b.example"}}, 200, "https://b.example", ""},
                      CorsCase{"GET", {{"Origin", "https://evil.example"}}, 200, "", ""},
                      CorsCase{"OPTIONS", {}, 200, "", ""}));

TEST(CorsAnyOrigin, StarAllowsEveryOrigin) {
  Router router;
  router.Use("/", appserver::Cors({.allow_origins = {"*"}, .allow_headers = "Authorization"}));
  router.Get("/x", [](Request&, Response& response) { Text(response, "ok"); });
  RunningServer server(router);
  // With "*" in the list the reply carries the star itself and not the caller's origin.
  EXPECT_EQ(Fetch(server.port(), {.target = "/x", .headers = {{"Origin", "https://z.example"}}})
                .Header("Access-Control-Allow-Origin"),
            "*");
}

// ---- bodies, cookies, limits ----

Router EchoRouter() {
  Router router;
  router.Post("/fields", [](Request& request, Response& response) {
    auto fields = request.Fields();
    // One error for everything Fields cannot read: a JSON array, cut-off JSON, a broken multipart
    // body or an unsupported content type.
    if (!fields) return utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Request error"});
    nlohmann::json out = fields->values;
    // Files get a "file:" prefix, so a file cannot hide a plain field of the same name. The field
    // "doc" with "a.txt" appears as "file:doc": "a.txt|" followed by the content.
    for (const auto& file : fields->files) out["file:" + file.field] = file.filename + "|" + file.data;
    utils::SendJSON(response, out);
  });
  router.Get("/cookie", [](Request& request, Response& response) {
    // 604800 seconds are 7 days. The handler gives no path or flags, so the attributes in the
    // expected header are the defaults.
    response.AddCookie({.name = "_rivoza_token", .value = "abc", .max_age = std::chrono::seconds{604800}});
    response.ClearCookie("old");
    Text(response, request.Cookie("_rivoza_fp") + "|" + request.Cookie("missing"));
  });
  router.Post("/size", [](Request& request, Response& response) {
    Text(response, std::to_string(request.body.size()));
  });
  return router;
}

struct BodyCase {
  std::string content_type;
  std::string body;
  // nlohmann::json sorts object keys, so the fields stand in alphabetical order here whatever
  // their order in the request.
  std::string expected;
};

class BodyParsing : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyParsing, FieldsByContentType) {
  const auto router = EchoRouter();
  RunningServer server(router);
  const auto& c = GetParam();
  const auto reply = Fetch(
      server.port(),
      {.method = "POST", .target = "/fields", .headers = {{"Content-Type", c.content_type}}, .body = c.body});
  EXPECT_EQ(reply.body, c.expected) << c.content_type;
}

// JSON values arrive as text: true becomes "true" and 5 becomes "5". In the multipart body the
// line break inside the file is kept, while the one before the boundary belongs to the boundary
// and is cut off.
INSTANTIATE_TEST_SUITE_P(
    Types, BodyParsing,
    ::testing::Values(BodyCase{"application/json", R"({"login":"a@b.c","cookie":true})",
                               R"({"cookie":"true","login":"a@b.c"})"},
                      BodyCase{"application/json; charset=utf-8", R"({"n":5})", R"({"n":"5"})"},
                      BodyCase{"application/json", R"([1,2])", R"({"code":400,"message":"Request error"})"},
                      BodyCase{"application/json", R"({"login":)",
                               R"({"code":400,"message":"Request error"})"},
                      BodyCase{"application/x-www-form-urlencoded", "login=a%40b.c&password=p+w&csrf=",
                               R"({"csrf":"","login":"a@b.c","password":"p w"})"},
                      BodyCase{"multipart/form-data; boundary=XyZ",
                               "--XyZ\r\nContent-Disposition: form-data; name=\"code\"\r\n\r\n123456\r\n"
                               "--XyZ\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.txt\"\r\n"
                               "Content-Type: text/plain\r\n\r\nline1\r\nline2\r\n--XyZ--\r\n",
                               R"({"code":"123456","file:doc":"a.txt|line1\r\nline2"})"},
                      BodyCase{"multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken",
                               R"({"code":400,"message":"Request error"})"},
                      BodyCase{"text/xml", "<a/>", R"({"code":400,"message":"Request error"})"}));

TEST(Cookies, ReadFromRequestAndSetOnReply) {
  const auto router = EchoRouter();
  RunningServer server(router);
  const auto reply =
      Fetch(server.port(), {.target = "/cookie", .headers = {{"Cookie", "a=1; _rivoza_fp=fp123; b=2"}}});
  // The wanted cookie stands between two others, and a cookie that was not sent reads as an empty
  // string.
  EXPECT_EQ(reply.body, "fp123|");
  // Each cookie travels in its own Set-Cookie header, so all values are fetched, in the order the
  // handler set them.
  const auto cookies = reply.Headers("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0], "_rivoza_token=abc; Max-Age=604800; Path=/; HttpOnly; SameSite=Lax");
  // A cookie is cleared by sending it empty and already expired, with the same path as when it was
  // set; browsers match the path before they replace a cookie.
  EXPECT_EQ(cookies[1],
            "old=; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/; HttpOnly; SameSite=Lax");
}

TEST(BodyLimit, LargerBodyIsRefusedBeforeTheHandlerAndServerGoesOn) {
  const auto router = EchoRouter();
  RunningServer server(router, {.body_limit_bytes = 1024});
  // The limit is inclusive: exactly 1024 bytes still reach the handler.
  EXPECT_EQ(Fetch(server.port(), {.method = "POST", .target = "/size", .body = std::string(1024, 'x')}).body,
            "1024");
  const auto refused =
      Fetch(server.port(), {.method = "POST", .target = "/size", .body = std::string(5000, 'x')});
  EXPECT_EQ(refused.status, 413);
  // The refused upload must leave the server able to take the next request.
  EXPECT_EQ(Fetch(server.port(), {.method = "POST", .target = "/size", .body = "abc"}).body, "3");
}

// ---- bodies: decided on the header, within budgets ----

// A guarded POST route whose handler counts the bodies it was given.
struct GuardedUpload {
  std::atomic<int> handled{0};
  Router router;
  GuardedUpload() {
    router.Use("/upload", [](Request& request, Response& response) {
      if (request.Header("Authorization") == "ok") return Flow::kContinue;
      response.Send(401, "Unauthorized");
      return Flow::kDone;
    });
    router.Post("/upload", [this](Request& request, Response& response) {
      ++handled;
      Text(response, std::to_string(request.body.size()));
    });
  }
};

std::string UploadHeader(std::size_t length, const std::string& extra = "") {
  return "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra +
         "\r\n";
}

struct HeaderCase {
  std::string name;
  std::string header;
};

class RefusedFromTheHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RefusedFromTheHeader, BeforeTheBodyIsSentAndWithoutAContinue) {
  GuardedUpload upload;
  RunningServer server(upload.router, {.body_limit_bytes = 8 * 1024 * 1024});
  RawConnection client(server.port());
  // Only the header: the refusal must not wait for a body that never comes.
  ASSERT_TRUE(client.Send(GetParam().header));
  const auto reply = client.ReadUntil("Unauthorized");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 401")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("100 Continue"), std::string::npos) << reply;
  EXPECT_EQ(upload.handled, 0);
  // What the client still sends is dropped; then the connection ends.
  client.Send(std::string(64 * 1024, 'x'));
  EXPECT_EQ(client.FinishAndRead(), reply);
}

INSTANTIATE_TEST_SUITE_P(
    Expectations, RefusedFromTheHeader,
    ::testing::Values(HeaderCase{"Plain", UploadHeader(8 * 1024 * 1024)},
                      HeaderCase{"ExpectContinue", UploadHeader(8 * 1024 * 1024, "Expect: 100-continue\r\n")},
                      HeaderCase{"Chunked",
                                 "POST /upload HTTP/1.1\r\nHost: a\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(PassedHeader, GetsItsContinueThenTheBodyIsHandled) {
  GuardedUpload upload;
  RunningServer server(upload.router);
  RawConnection client(server.port());
  ASSERT_TRUE(client.Send(UploadHeader(5000, "Authorization: ok\r\nExpect: 100-continue\r\n")));
  EXPECT_TRUE(client.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 100 Continue"));
  ASSERT_TRUE(client.Send(std::string(5000, 'x')));
  const auto reply = client.ReadUntil("5000");
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
  EXPECT_EQ(upload.handled, 1);
}

TEST(BodyBudget, RequestsBeyondEitherBudgetAre503FromTheirHeaderAndTheBudgetComesBack) {
  GuardedUpload upload;
  RunningServer server(upload.router, {.body_limit_bytes = 1000,
                                       .max_body_bytes_in_flight = 2500,
                                       .max_body_bytes_in_flight_per_address = 1500});
  const auto admitted = [&](RawConnection& client) {
    // The Continue comes after the body was counted against the budgets.
    client.Send(UploadHeader(1000, "Authorization: ok\r\nExpect: 100-continue\r\n"));
    return client.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 100 Continue");
  };
  RawConnection first(server.port(), "127.0.0.1");
  ASSERT_TRUE(admitted(first));
  RawConnection same_address(server.port(), "127.0.0.1");
  ASSERT_FALSE(admitted(same_address));
  EXPECT_TRUE(same_address.FinishAndRead().starts_with("HTTP/1.1 503")) << "over the per-address budget";
  RawConnection second_address(server.port(), "127.0.0.2");
  ASSERT_TRUE(admitted(second_address));
  RawConnection third_address(server.port(), "127.0.0.3");
  ASSERT_FALSE(admitted(third_address));
  EXPECT_TRUE(third_address.FinishAndRead().starts_with("HTTP/1.1 503")) << "over the budget of all";

  first.Send(std::string(1000, 'x'));
  EXPECT_NE(first.ReadUntil("1000").find("HTTP/1.1 200"), std::string::npos);
  second_address.Send(std::string(1000, 'x'));
  EXPECT_NE(second_address.ReadUntil("1000").find("HTTP/1.1 200"), std::string::npos);
  // Handled bodies no longer count.
  RawConnection later(server.port(), "127.0.0.1");
  ASSERT_TRUE(admitted(later));
  later.Send(std::string(1000, 'x'));
  EXPECT_NE(later.ReadUntil("1000").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_EQ(upload.handled, 3);
}

// ---- reply envelope and reserved endpoints ----

TEST(Envelope, WritersKeepKeyOrderHeadersAndStatus) {
  Response response;
  response.status = 200;
  utils::SendJSON(response, utils::Envelope{.code = 400, .message = "Bad", .success = false});
  // The 400 goes into the body only, and the HTTP status stays at 200 as set before. Clients of
  // this API read the code from the body.
  EXPECT_EQ(response.body, R"({"code":400,"message":"Bad","success":false})");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
  EXPECT_EQ(response.Header("Access-Control-Allow-Headers"), "Authorization");
  EXPECT_EQ(response.Header("Content-Type"), "application/json");

  nlohmann::json body = {{"code", 200}};
  utils::SetPath(body, "data.sid", "x");
  // The first call creates the "data" object and this one adds to it. In the output "expire_at"
  // stands before "sid" because keys are sorted, not kept in the order they were set.
  utils::SetPath(body, "data.expire_at", "y");
  utils::SendJSON(response, body);
  EXPECT_EQ(response.body, R"({"code":200,"data":{"expire_at":"y","sid":"x"}})");

  Response unauthorized;
  utils::ResApiUnauthorized(unauthorized);
  // Here the HTTP status is 401 too, and no CORS headers are added, unlike SendJSON above.
  EXPECT_EQ(unauthorized.status, 401);
  EXPECT_EQ(unauthorized.body, R"({"code":401,"message":"Unauthorized","success":false})");
  EXPECT_EQ(unauthorized.Header("Access-Control-Allow-Origin"), "");

  Response not_allowed;
  utils::ResApiRemoteIPNotAllowed(not_allowed);
  // The opposite of the reply before: a refused address keeps HTTP status 200 and puts the 401 in
  // the body only.
  EXPECT_EQ(not_allowed.status, 200);
  EXPECT_EQ(not_allowed.body, R"({"code":401,"message":"IP not allowed"})");
}

TEST(ReservedEndpoints, CampaignRoutesAnswerSuccessWhateverTheInput) {
  Router router;
  appserver::api::SetRouter(router);
  RunningServer server(router);
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"GET", "/api/v1/campaign"},
      {"GET", "/api/v1/campaign/7"},
      {"POST", "/api/v1/campaign"},
      {"POST", "/api/v1/campaign/7"},
      {"DELETE", "/api/v1/campaign"},
      {"POST", "/api/v1/campaign/7/action"},
      {"GET", "/api/v1/campaign-list"},
      {"GET", "/api/v1/campaign-list/3"},
      {"POST", "/api/v1/campaign-list"},
      {"POST", "/api/v1/campaign-list/3"},
      {"POST", "/api/v1/campaign-list/3/contact/add"},
      {"DELETE", "/api/v1/campaign-list/3/contact/remove"},
      {"DELETE", "/api/v1/campaign-list/3/contact/import"},
      {"DELETE", "/api/v1/campaign-list/3/contact/export"},
      {"DELETE", "/api/v1/campaign-list"}};
  for (const auto& [method, target] : calls) {
    // The body is broken JSON for each call, so the success reply shows that these endpoints do
    // not depend on what they are sent.
    const auto reply = Fetch(server.port(), {.method = method, .target = target, .body = "{not json"});
    EXPECT_EQ(reply.status, 200) << method << " " << target;
    EXPECT_EQ(reply.body, R"({"code":200,"message":"Success"})") << method << " " << target;
  }
}

// ---- WebSocket ----

TEST(WebSocket, GateAndTickedFrames) {
  Router router;
  // The gate runs ahead of the WebSocket route. An ordinary request ends here with 426, and an
  // upgrade passes on with a mark in its locals.
  router.Use("/ws", [](Request& request, Response& response) {
    if (!request.websocket_upgrade) {
      response.Send(426, "Upgrade Required");
      return Flow::kDone;
    }
    request.locals["allowed"] = "true";
    return Flow::kContinue;
  });
  router.WebSocket("/ws/updates", [](const Request& request) {
    // Runs once for each connection, so each client has a counter of its own. It is held by a
    // shared pointer because the tick outlives this function.
    auto count = std::make_shared<int>(0);
    // Copied out of the request now, since the tick runs later. The "true" at the start of each
    // frame shows that the locals set by the gate reached the channel.
    const auto allowed = request.locals.at("allowed");
    return appserver::WebSocketChannel{
        .period = std::chrono::milliseconds(20),
        .tick = [count, allowed] { return std::optional<std::string>(allowed + std::to_string(++*count)); }};
  });
  RunningServer server(router);
  EXPECT_EQ(Fetch(server.port(), {.target = "/ws/updates"}).status, 426);
  std::string error;
  auto client = WsClient::Connect(server.port(), "/ws/updates", &error);
  ASSERT_TRUE(client) << error;
  EXPECT_EQ(client->ReadText(5), "true1");
  EXPECT_EQ(client->ReadText(5), "true2");
  client->Close();
  // The server keeps serving after a browser vanished mid-stream.
  auto second = WsClient::Connect(server.port(), "/ws/updates", &error);
  ASSERT_TRUE(second) << error;
  // Starts at 1 again: the second connection has its own counter and does not continue the first
  // client's count.
  EXPECT_EQ(second->ReadText(5), "true1");
}

// ---- transports ----

TEST(Tls, ServesTls12AndRefusesOlderProtocols) {
  TempFolder folder;
  const auto cert = (folder.path() / "cert.pem").string(), key = (folder.path() / "key.pem").string();
  // Makes a throwaway self-signed certificate, valid for one day, with the openssl program, so no
  // key has to be kept with the tests. The test fails at the next check where that program is not
  // installed.
  const auto command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                       key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Router router;
  router.Get("/x", [](Request&, Response& response) { Text(response, "secure"); });
  RunningServer server(router, {.tls = appserver::TlsFiles{cert, key}});
  ASSERT_EQ(server.error(), "");
  const auto reply = Fetch(server.port(), {.target = "/x"}, Transport::kTls);
  EXPECT_EQ(reply.body, "secure") << reply.error;
  // Status 0 means no HTTP reply arrived at all: the handshake with a client limited to TLS 1.1
  // fails. The same is expected of plain HTTP sent to the TLS port.
  EXPECT_EQ(Fetch(server.port(), {.target = "/x"}, Transport::kTlsUpTo11).status, 0);
  EXPECT_EQ(Fetch(server.port(), {.target = "/x"}, Transport::kPlain).status, 0);
}

TEST(Tls, MissingCertificateIsAListenError) {
  Router router;
  // HttpServer is used directly to look at the result of Listen; with files that cannot be loaded,
  // Start is never called.
  appserver::HttpServer server(
      router, {.host = "127.0.0.1", .tls = appserver::TlsFiles{"/nonexistent.pem", "/nonexistent.key"}});
  const auto listening = server.Listen();
  ASSERT_FALSE(listening.ok());
  EXPECT_NE(listening.error().text.find("certificate"), std::string::npos);
}

TEST(Ipv6, Ipv6OnlyListenerServesIpv6Loopback) {
  Router router;
  router.Get("/x", [](Request& request, Response& response) { Text(response, request.remote_ip); });
  // The handler returns the peer address, so "::1" in the body shows that the request really came
  // in over IPv6.
  RunningServer server(router, {.host = "::1", .family = appserver::IpFamily::kIpv6Only});
  if (!server.error().empty()) GTEST_SKIP() << "no IPv6 loopback: " << server.error();
  EXPECT_EQ(Fetch(server.port(), {.target = "/x"}, Transport::kPlain, "::1").body, "::1");
}

// ---- load and lifecycle faults ----

TEST(SlowClient, StalledRequestHoldsNoWorker) {
  Router router;
  router.Get("/x", [](Request&, Response& response) { Text(response, "ok"); });
  // With a single worker, a stalled request that occupied it would hold up the request to "/x"
  // below.
  RunningServer server(router, {.workers = 1, .read_timeout = std::chrono::seconds(1)});
  // A client that sends half a request and then stalls: the server closes it after the read timeout.
  auto stalled = std::async(std::launch::async, [&] {
    // Announces 100 bytes and sends 7, so the server keeps waiting for the rest until its read
    // timeout of one second.
    return RawExchange(server.port(), "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\npartial");
  });
  EXPECT_EQ(Fetch(server.port(), {.target = "/x"}).body, "ok");
  EXPECT_EQ(stalled.get(), "");  // closed without a reply, well before the client's own 10 s timeout
}

TEST(LaterReply, WaitsWithoutAWorkerAndIsFinishedByTheResumingThread) {
  // Carries the resume callback out of the handler to the test, which decides when the reply is
  // finished.
  std::promise<Response::Resume> waiting;
  Router router;
  router.Get("/later", [&](Request&, Response& response) {
    response.SetHeader("X-Set-Before", "kept");
    response.Later([&](Response::Resume resume) { waiting.set_value(std::move(resume)); });
  });
  router.Get("/x", [](Request&, Response& response) { Text(response, "ok"); });
  // The tightest setting: one worker and one queue place, so a waiting reply that held either
  // would be noticed.
  RunningServer server(router, {.workers = 1, .max_queued = 1});
  auto later = std::async(std::launch::async, [&] { return Fetch(server.port(), {.target = "/later"}); });
  // Blocks until the handler has handed over its callback, so the first request is certainly
  // waiting before the second is sent.
  Response::Resume resume = waiting.get_future().get();
  // The only worker is free, and the one queue place too, while the first reply waits.
  EXPECT_EQ(Fetch(server.port(), {.target = "/x"}).body, "ok");
  // Resumes from a thread the server does not know. The finishing step works on the same response,
  // so the header set before the wait is still there next to the new status and body.
  std::thread([&] { resume([](Response& response) { response.Send(201, "done"); }); }).join();
  const auto reply = later.get();
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "done");
  EXPECT_EQ(reply.Header("X-Set-Before"), "kept");
}

TEST(LaterReply, ResumedInsideItsStartOrFailingInItsFinish) {
  // A handler's later work starts on the worker as the chain returns, so it may be done before the
  // connection waits for it; a finishing step that throws gives the 500 envelope.
  struct Case {
    const char* name;
    Response::Finish finish;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"at once", [](Response& response) { response.Send(202, "now"); }, 202, "now"},
      {"throws", [](Response&) { throw std::runtime_error("finish failed"); }, 500,
       R"({"code":500,"message":"Internal Server Error"})"},
  };
  for (const auto& c : cases) {
    Router router;
    router.Get("/later", [&](Request&, Response& response) {
      // Calls resume while the start function is still running, the earliest moment possible. The
      // reply must not be lost because nobody waits for it yet.
      response.Later([&](Response::Resume resume) { resume(c.finish); });
    });
    // A new server for each case, again with one worker. It stops at the end of the round, while
    // the router and the case it refers to still exist.
    RunningServer server(router, {.workers = 1});
    const auto reply = Fetch(server.port(), {.target = "/later"});
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
  }
}

TEST(Shutdown, TheServerOutlivesTheLaterWorkThatHoldsAResumeStep) {
  // A reply left for later is resumed by other work (the intake's group commit) whose thread goes on after
  // the reply is out, still holding the resume step, which refers to the server's io_context. A server
  // torn down in that window was freed under it; it now waits until the step is let go.
  std::promise<Response::Resume> waiting;
  Router router;
  router.Get("/later", [&](Request&, Response& response) {
    response.Later([&](Response::Resume resume) { waiting.set_value(std::move(resume)); });
  });
  auto server =
      std::make_unique<appserver::HttpServer>(router, appserver::ServerOptions{.host = "127.0.0.1"});
  ASSERT_TRUE(server->Listen().ok());
  server->Start();
  auto reply =
      std::async(std::launch::async, [port = server->Port()] { return Fetch(port, {.target = "/later"}); });
  Response::Resume resume = waiting.get_future().get();
  std::atomic<bool> let_go{false};
  std::thread work([&] {
    resume([](Response& response) { response.Send(200, "late"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the commit's own clean-up
    let_go = true;
    resume = nullptr;
  });
  EXPECT_EQ(reply.get().body, "late");
  server.reset();
  EXPECT_TRUE(let_go) << "the server went while later work still held its resume step";
  work.join();
}

TEST(Shutdown, InFlightRequestIsAnsweredThenServerStops) {
  // Two signals between the test and the handler: entered says that the request is being worked
  // on, release lets it finish.
  std::atomic<bool> entered{false}, release{false};
  Router router;
  router.Get("/slow", [&](Request&, Response& response) {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Text(response, "finished");
  });
  // Used without the helper because Stop has to be called at a chosen moment, not when the test
  // ends.
  appserver::HttpServer server(router, {.host = "127.0.0.1"});
  ASSERT_TRUE(server.Listen().ok());
  server.Start();
  const auto port = server.Port();
  auto in_flight = std::async(std::launch::async, [&] { return Fetch(port, {.target = "/slow"}); });
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Runs on its own thread because Stop waits for the request in flight, and that request waits
  // for release, which is set below. Called directly, the two would wait for each other for good.
  auto stopping = std::async(std::launch::async, [&] { server.Stop(); });
  // Gives Stop time to begin before the handler is let go; a reply sent earlier would not have to
  // carry "Connection: close".
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  const auto reply = in_flight.get();
  EXPECT_EQ(reply.body, "finished");
  // A reply sent during shutdown tells the client not to use the connection again.
  EXPECT_EQ(reply.Header("Connection"), "close");
  stopping.get();
  EXPECT_EQ(Fetch(port, {.target = "/slow"}).status, 0);  // nobody listens any more
}

}  // namespace
}  // namespace zelvora::testing
