// tests/unit/http/ops_test.cpp: health, readiness, metrics and the API reference, through the real chain
// over loopback HTTP; the metrics registry on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "app_fixture.hpp"
#include "exposition_check.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/appserver/ops/ops.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/metrics/metrics.hpp"
#include "modules/orm/orm.hpp"

namespace zelvora::testing {
namespace {

using nlohmann::json;

// ---- the registry ----

TEST(MetricsRegistry, ExposesEveryKindInTheTextFormat) {
  metrics::Registry registry;
  // The label value holds a quote, a backslash and a line break, the three characters the text
  // format escapes inside label values. The lookup further down therefore spells the series in its
  // escaped form.
  registry.Counter("t_events_total", "Events.", {"kind"}).With({"a\"b\\c\nd"}).Inc(2);
  registry.Gauge("t_depth", "Depth.").Get().Set(7);
  auto& h = registry.Histogram("t_seconds", "Durations.", {0.1, 1}).Get();
  // Buckets are cumulative: 0.05 and 0.1 count in le="0.1" (2), 0.5 joins them in le="1" (3), and
  // 3.0 lies above both bounds and shows up only in le="+Inf" (4). The sum is 0.05 + 0.1 + 0.5 +
  // 3.0 = 3.65, compared as a double because these fractions have no exact binary form.
  for (double v : {0.05, 0.1, 0.5, 3.0}) h.Observe(v);
  const auto text = registry.Exposition();
  const auto parsed = ParseExposition(text);
  EXPECT_TRUE(parsed.errors.empty()) << ::testing::PrintToString(parsed.errors) << "\n" << text;
  EXPECT_EQ(parsed.Value(R"(t_events_total{kind="a\"b\\c\nd"})"), 2);
  EXPECT_EQ(parsed.Value("t_depth"), 7);
  EXPECT_EQ(parsed.Value(R"(t_seconds_bucket{le="0.1"})"), 2);  // bounds are inclusive
  EXPECT_EQ(parsed.Value(R"(t_seconds_bucket{le="1"})"), 3);
  EXPECT_EQ(parsed.Value(R"(t_seconds_bucket{le="+Inf"})"), 4);
  EXPECT_EQ(parsed.Value("t_seconds_count"), 4);
  EXPECT_DOUBLE_EQ(parsed.Value("t_seconds_sum"), 3.65);
}

TEST(MetricsRegistry, ExcessLabelValuesShareOneOverflowSeries) {
  metrics::Registry registry;
  auto& family = registry.Counter("t_capped_total", "Capped.", {"who"});
  // Every value of "who" is new, so the first kMaxSeriesPerFamily values get a series of their own
  // and the last 50 each add 1 to the shared who="other" series.
  for (std::size_t i = 0; i < metrics::kMaxSeriesPerFamily + 50; ++i) family.With({std::to_string(i)}).Inc();
  const auto parsed = ParseExposition(registry.Exposition());
  EXPECT_TRUE(parsed.errors.empty());
  // This family is alone in the registry, so the number of parsed values is its number of series:
  // the cap plus the one overflow series.
  EXPECT_EQ(parsed.values.size(), metrics::kMaxSeriesPerFamily + 1);
  EXPECT_EQ(parsed.Value(R"(t_capped_total{who="other"})"), 50);
}

TEST(MetricsRegistry, RegisteringANameTwiceReturnsTheSameFamily) {
  metrics::Registry registry;
  registry.Counter("t_once_total", "Once.").Get().Inc();
  // The second registration carries another help text and must still hand back the first family.
  // Both increments then land in one series and give 2; a fresh family would give 1.
  registry.Counter("t_once_total", "Ignored.").Get().Inc();
  EXPECT_EQ(ParseExposition(registry.Exposition()).Value("t_once_total"), 2);
}

struct GroupCase {
  std::string pattern;
  std::string group;
};
class RouteGroups : public ::testing::TestWithParam<GroupCase> {};
// The group ends at the first parameter or wildcard, and literal segments after it are dropped
// too: "/api/v1/campaign-list/:id/contact/add" becomes "/api/v1/campaign-list". An empty pattern
// is reported as "(none)", while "/" stays as it is.
TEST_P(RouteGroups, KeepLeadingLiteralSegments) {
  EXPECT_EQ(metrics::RouteGroup(GetParam().pattern), GetParam().group);
}
INSTANTIATE_TEST_SUITE_P(Cases, RouteGroups,
                         ::testing::Values(GroupCase{"/api/v1/messages/:sid", "/api/v1/messages"},
                                           GroupCase{"/api/v1/campaign-list/:id/contact/add",
                                                     "/api/v1/campaign-list"},
                                           GroupCase{"/account/:account", "/account"}, GroupCase{"/", "/"},
                                           GroupCase{"/api/*", "/api"}, GroupCase{"", "(none)"}));

// ---- the listen port (several servers on one host share the database, so the setting) ----

struct PortCase {
  // Becomes the last part of the generated test name, so it must be unique within the suite and
  // hold only letters, digits and underscores.
  const char* name;
  const char* own;  // configuration key server.listen_port
  int port;
};
// The parameter comes in through WithParamInterface because the server fixture already brings the
// gtest Test base; TestWithParam would add a second one.
class ListenPorts : public AppServerFixture, public ::testing::WithParamInterface<PortCase> {};
TEST_P(ListenPorts, AValidOwnPortWinsOverTheSharedSetting) {
  // The shared setting is the fallback and is stored in each case, so 3456 in a result means the
  // server's own value was passed over. That happens for an empty value, 0, 70000, -2 and "30x": a
  // number with trailing text is not cut down to 30.
  appsetting::Set("server.port", "3456");
  appconfig::Set("server.listen_port", GetParam().own);
  EXPECT_EQ(appserver::ListenPort(), GetParam().port);
  // The options the server is started with must name the same port as ListenPort, or the server
  // would listen somewhere else than the rest of the program believes.
  EXPECT_EQ(appserver::BuildServerOptions().port, GetParam().port);
}
INSTANTIATE_TEST_SUITE_P(Cases, ListenPorts,
                         ::testing::Values(PortCase{"Unset", "", 3456}, PortCase{"Own", "4001", 4001},
                                           PortCase{"Zero", "0", 3456}, PortCase{"TooLarge", "70000", 3456},
                                           PortCase{"Negative", "-2", 3456},
                                           PortCase{"NotANumber", "30x", 3456}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- health and readiness ----

class OpsRoutes : public AppServerFixture {
 protected:
  // The ops module keeps its last refresh outside the fixture, so it is cleared for each test.
  // Without this the "NoRefreshYet" case could see a database state left by an earlier test in the
  // same process.
  void SetUp() override {
    AppServerFixture::SetUp();
    appserver::ops::ResetForTest();
  }
  // Needs a running server: port() is the port of the one StartServer brought up.
  HttpReply Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Fetch(port(), {.method = "GET", .target = target, .headers = std::move(headers)});
  }
  // Scrapes with the API key as bearer token, so the tests on the content of the metrics do not
  // depend on an allow list.
  HttpReply Metrics() { return Get("/metrics", {{"Authorization", "Bearer " + ApiKey()}}); }
};

TEST_F(OpsRoutes, HealthzAnswersWithoutCredentials) {
  // No Refresh runs before the request, which shows that liveness, unlike readiness, does not wait
  // for one.
  StartServer();
  const auto reply = Get("/healthz");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body), (json{{"status", "alive"}}));
}

struct ReadyCase {
  const char* name;
  // Decides whether the account counts towards readiness. In the kNotChecked cases the expected
  // body has no "account" member at all.
  appserver::ops::AccountCheck check;
  bool refreshed;
  // True closes the database before the refresh, so that the refresh is what finds it failing.
  bool database_closed;
  int status;
  json body;
};
class Readiness : public OpsRoutes, public ::testing::WithParamInterface<ReadyCase> {};
TEST_P(Readiness, AnswersFromTheLatestRefresh) {
  const auto& c = GetParam();
  appserver::Router router;
  // A bare router with just the ops routes lets each case choose its account check. The routes are
  // registered before the server starts on the router.
  appserver::ops::SetRouter(router, c.check);
  RunningServer server(router);
  // The order matters: the endpoint answers from the latest refresh, so the database has to be
  // closed first for the refresh to record "failing".
  if (c.database_closed) orm::Close();
  // Left out in one case; nothing has refreshed since SetUp cleared the state, so the database is
  // "unknown" and the answer is 503 although the database is open.
  if (c.refreshed) appserver::ops::Refresh();
  const auto reply = Fetch(server.port(), {.target = "/readyz"});
  if (c.database_closed) {
    // Reopened before the reply is judged, so that a body that does not parse cannot leave the
    // database closed for the teardown.
    ASSERT_TRUE(orm::Open().ok());
  }
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(json::parse(reply.body), c.body);
}
using Check = appserver::ops::AccountCheck;
INSTANTIATE_TEST_SUITE_P(
    Cases, Readiness,
    ::testing::Values(ReadyCase{"ServerModeDatabaseUp", Check::kNotChecked, true, false, 200,
                                json{{"status", "ready"}, {"database", "ok"}}},
                      ReadyCase{"NoRefreshYet", Check::kNotChecked, false, false, 503,
                                json{{"status", "not ready"}, {"database", "unknown"}}},
                      ReadyCase{"DatabaseGone", Check::kNotChecked, true, true, 503,
                                json{{"status", "not ready"}, {"database", "failing"}}},
                      ReadyCase{
                          "SenderModeAccountOffline", Check::kRequired, true, false, 503,
                          json{{"status", "not ready"}, {"database", "ok"}, {"account", "disconnected"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- metrics ----

struct AccessCase {
  const char* name;
  bool with_key;
  // A list is stored together with its switch: nullptr writes switch "0" and an empty list, any
  // other value writes "1" and the list itself.
  const char* allow_list;  // nullptr: switched off
  const char* deny_list;   // nullptr: switched off
  int status;
};
class MetricsAccess : public OpsRoutes, public ::testing::WithParamInterface<AccessCase> {};
TEST_P(MetricsAccess, KeyOrAllowListAndNeverTheDenyList) {
  const auto& c = GetParam();
  // Both switches and both lists are written in each case, so no result depends on the default
  // settings.
  appsetting::Set("server.use_ip_whitelist", c.allow_list ? "1" : "0");
  appsetting::Set("server.ip_whitelist", c.allow_list ? c.allow_list : "");
  appsetting::Set("server.use_ip_blacklist", c.deny_list ? "1" : "0");
  appsetting::Set("server.ip_blacklist", c.deny_list ? c.deny_list : "");
  StartServer();
  const auto reply = c.with_key ? Metrics() : Get("/metrics");
  EXPECT_EQ(reply.status, c.status);
  if (c.status == 401) {
    EXPECT_EQ(json::parse(reply.body)["message"], "Unauthorized");
  } else {
    // The content type tells the scraper which version of the text format to expect, so it is
    // compared as a whole.
    EXPECT_EQ(reply.Header("Content-Type"), metrics::kExpositionContentType);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, MetricsAccess,
                         ::testing::Values(AccessCase{"Nothing", false, nullptr, nullptr, 401},
                                           AccessCase{"ApiKey", true, nullptr, nullptr, 200},
                                           AccessCase{"OnAllowList", false, "127.0.0.0/8", nullptr, 200},
                                           AccessCase{"NotOnAllowList", false, "10.0.0.0/8", nullptr, 401},
                                           AccessCase{"KeyButDenied", true, nullptr, "127.0.0.1", 401}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpsRoutes, MetricsParseAndMoveWhenAMessageIsQueued) {
  StartServer();
  // The queue gauge is filled by a refresh and not by the scrape, so one has to run before the
  // first reading for the pending count to be there as 0.
  appserver::ops::Refresh();
  const auto before = ParseExposition(Metrics().body);
  ASSERT_TRUE(before.errors.empty()) << ::testing::PrintToString(before.errors);
  const std::string pending = R"(zelvora_queue_messages{status="pending"})";
  const std::string posted =
      R"(zelvora_http_requests_total{route="/api/message",method="POST",status="200"})";
  EXPECT_EQ(before.Value(pending), 0);

  const auto queued = Fetch(port(), {.method = "POST",
                                     .target = "/api/message",
                                     .headers = {{"Authorization", "Bearer " + ApiKey()},
                                                 {"Content-Type", "application/x-www-form-urlencoded"}},
                                     .body = "phone=6281234567890&type=text&message=Halo"});
  // The message is checked because replies here can carry an error code in the body under HTTP
  // status 200. Without this stop, a refused message would only show up later as a wrong gauge.
  ASSERT_EQ(json::parse(queued.body)["message"], "Success") << queued.body;
  appserver::ops::Refresh();  // what the server's timer does every few seconds
  const auto after = ParseExposition(Metrics().body);
  ASSERT_TRUE(after.errors.empty()) << ::testing::PrintToString(after.errors);
  EXPECT_EQ(after.Value(pending), 1);
  // The series for this route may not exist before the first request to it. The max turns a
  // negative reading into 0, so the expected value is 1 then, and otherwise the earlier value plus
  // 1.
  EXPECT_EQ(after.Value(posted), std::max(0.0, before.Value(posted)) + 1);
  EXPECT_GT(after.Value(R"(zelvora_db_query_duration_seconds_count{operation="insert"})"), 0);
  // Nothing has been sent, received or posted to a webhook by this test, so these families need
  // not have samples. What is checked is that each is declared with its type, which lets
  // dashboards and alerts refer to it from the start.
  for (const auto* family :
       {"zelvora_messages_sent_total", "zelvora_inbound_messages_total", "zelvora_webhook_posts_total",
        "zelvora_webhook_backlog", "zelvora_send_delay_seconds", "zelvora_bridge_connected",
        "zelvora_bridge_starts_total"})
    EXPECT_TRUE(after.types.contains(family)) << family << " is not declared";
}

// Debian's prometheus package brings promtool; the check runs where it is installed.
TEST_F(OpsRoutes, PromtoolAcceptsTheExposition) {
  // The shell returns a status other than 0 when it cannot find the program, and the test is then
  // skipped instead of failed.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool not installed";
  StartServer();
  appserver::ops::Refresh();
  const auto file = folder_.path() / "metrics.txt";
  // The stream is a temporary: it is flushed and closed at the end of this statement, so promtool
  // reads a complete file.
  std::ofstream(file) << Metrics().body;
  // The paths are quoted for the shell, and error output goes into the same file as normal output,
  // so a failure can show the whole report.
  const auto command = "promtool check metrics < '" + file.string() + "' > '" + file.string() + ".out' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(file.string() + ".out");
  const std::string report((std::istreambuf_iterator<char>(out)), {});
  EXPECT_EQ(status, 0) << report;
}

// ---- the API reference ----

// The document's path for a route pattern: ":name" -> "{name}"; a trailing optional parameter yields the
// path without and with it.
std::vector<std::string> DocumentPaths(const std::string& pattern) {
  // Builds both forms side by side. "/account/:account/message/:jid?" ends with
  // "/account/{account}/message/{jid}" in `with` and "/account/{account}/message" in `without`.
  // The segments gathered after the optional one go to `with` only, which is why the optional
  // parameter has to be the last.
  std::vector<std::string> with{""}, without;
  bool optional = false;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    if (pattern[pos] == '/') ++pos;
    auto end = pattern.find('/', pos);
    if (end == std::string::npos) end = pattern.size();
    auto segment = pattern.substr(pos, end - pos);
    pos = end;
    // Comes from a trailing or doubled slash, or from the pattern "/" itself. Skipping it keeps
    // empty segments out of the result.
    if (segment.empty()) continue;
    if (segment.front() == ':') {
      if (segment.back() == '?') {
        optional = true;
        // Copied before the optional segment is appended below, which is what makes this the path
        // without the parameter.
        without = with;
        segment.pop_back();
      }
      // The question mark is already gone here and substr drops the colon, so ":jid?" ends as
      // "{jid}".
      segment = "{" + segment.substr(1) + "}";
    }
    for (auto& p : with) p += "/" + segment;
  }
  // The pattern "/" has no segments and leaves an empty string, which stands for the root path. In
  // the same way "/:x?" gives "/{x}" and "/".
  if (with.front().empty()) with.front() = "/";
  if (optional) with.push_back(without.front().empty() ? "/" : without.front());
  return with;
}

// Lower case, as the keys of a path item are in an OpenAPI document. The comparison covers these
// five; HEAD and OPTIONS are left out.
const std::vector<std::string> kVerbs = {"get", "post", "put", "patch", "delete"};

// Turns the route table into entries such as "get /account/{account}", the same form
// DocumentOperations produces, so the two sets can be compared directly. Routes that cover the
// same operation collapse into one entry.
std::set<std::string> RouteOperations(const appserver::Router& router) {
  std::set<std::string> out;
  for (const auto& route : router.Routes()) {
    if (route.pattern.find('*') != std::string::npos) continue;  // the not-found catch-alls
    std::set<std::string> methods;
    for (const auto& verb : kVerbs) {
      std::string upper = verb;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
      // A route for any method takes all five verbs. One for the other methods takes those not in
      // its excluded set, for example get, put, patch and delete when POST is excluded. Any other
      // route takes the methods it names.
      const bool taken = route.methods == appserver::kAnyMethod ||
                         (route.methods == appserver::kOtherMethods && !route.excluded.contains(upper)) ||
                         route.methods.contains(upper);
      if (taken) methods.insert(verb);
    }
    for (const auto& path : DocumentPaths(route.pattern))
      for (const auto& verb : methods) out.insert(verb + " " + path);
  }
  return out;
}

json Document() {
  return json::parse(std::string(appserver::ops::OpenApiDocument()));
}

std::set<std::string> DocumentOperations(const json& document) {
  std::set<std::string> out;
  // Keys of a path item that are not in kVerbs are passed over here.
  for (const auto& [path, item] : document["paths"].items())
    for (const auto& verb : kVerbs)
      if (item.contains(verb)) out.insert(verb + " " + path);
  return out;
}

// Routes documented ahead of their handlers, which the dashboard data work registers. Their absence
// from the route table is reported, not failed; once every one is registered this list goes.
const std::set<std::string> kAwaitingHandlers = {
#include "openapi_awaiting.inc"
};

TEST_F(OpsRoutes, EveryRegisteredRouteIsDocumentedAndTheOtherWayRound) {
  const auto router = appserver::BuildRouter();
  const auto registered = RouteOperations(router);
  const auto documented = DocumentOperations(Document());
  std::vector<std::string> undocumented, unregistered, awaiting;
  for (const auto& op : registered)
    if (!documented.contains(op)) undocumented.push_back(op);
  for (const auto& op : documented) {
    // Checked before the waiting list, so an entry left there after its handler was registered has
    // no effect.
    if (registered.contains(op)) continue;
    (kAwaitingHandlers.contains(op) ? awaiting : unregistered).push_back(op);
  }
  EXPECT_TRUE(undocumented.empty()) << "registered but missing in docs/openapi.json:\n  "
                                    << ::testing::PrintToString(undocumented);
  EXPECT_TRUE(unregistered.empty()) << "in docs/openapi.json but not in the route table:\n  "
                                    << ::testing::PrintToString(unregistered);
  if (!awaiting.empty())
    std::printf("note: %zu documented routes await their handlers: %s\n", awaiting.size(),
                ::testing::PrintToString(awaiting).c_str());
}

TEST(OpenApiDocument, IsAValidReferenceDocument) {
  const auto document = Document();
  EXPECT_TRUE(document["openapi"].get<std::string>().starts_with("3.1.")) << document["openapi"];
  EXPECT_TRUE(document["info"].contains("title") && document["info"].contains("version"));
  // The document is const, and there operator[] adds nothing and needs the key to exist.
  const auto& schemes = document["components"]["securitySchemes"];
  std::set<std::string> operation_ids;
  for (const auto& [path, item] : document["paths"].items()) {
    ASSERT_TRUE(path.starts_with("/")) << path;
    // Each key below a path must be one of the five verbs, so parameters have to be declared on
    // the operations and not on the path item.
    for (const auto& [verb, op] : item.items()) {
      SCOPED_TRACE(verb + " " + path);
      EXPECT_TRUE(std::find(kVerbs.begin(), kVerbs.end(), verb) != kVerbs.end());
      EXPECT_FALSE(op["responses"].empty());
      // insert reports false for a value already in the set. The set lives outside both loops, so
      // an id must be unique in the whole document, not just within its path.
      EXPECT_TRUE(operation_ids.insert(op["operationId"].get<std::string>()).second)
          << "duplicate operationId";
      for (const auto& requirement : op.value("security", json::array()))
        for (const auto& [scheme, scopes] : requirement.items())
          EXPECT_TRUE(schemes.contains(scheme)) << scheme;
      // Every "{name}" of the path is declared as a path parameter.
      std::set<std::string> declared;
      for (const auto& p : op.value("parameters", json::array()))
        if (p["in"] == "path") declared.insert(p["name"].get<std::string>());
      // In "/account/{account}" the brace opens at 9 and closes at 17, so 17 - 9 - 1 = 7
      // characters from position 10 give "account". The search then goes on behind that brace for
      // the next name.
      for (auto open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1))
        EXPECT_TRUE(declared.contains(path.substr(open + 1, path.find('}', open) - open - 1)));
    }
  }
  // Every reference points into the document.
  std::function<void(const json&)> walk = [&](const json& node) {
    if (node.is_object()) {
      if (node.contains("$ref")) {
        const auto ref = node["$ref"].get<std::string>();
        // Inside the lambda a failed ASSERT leaves just this call, so the rest of the document is
        // still walked and its references are reported as well.
        ASSERT_TRUE(ref.starts_with("#/")) << ref;
        // Dropping the "#" turns the reference into a JSON pointer: "#/components/x" becomes
        // "/components/x".
        EXPECT_TRUE(document.contains(json::json_pointer(ref.substr(1)))) << ref;
      }
      for (const auto& [key, value] : node.items()) walk(value);
    } else if (node.is_array()) {
      for (const auto& value : node) walk(value);
    }
  };
  walk(document);
}

TEST_F(OpsRoutes, ServesTheDocumentAndItsPage) {
  StartServer();
  const auto document = Get("/api/docs/openapi.json");
  EXPECT_EQ(document.status, 200);
  // Compared after parsing, so whitespace and key order in the served text do not matter.
  EXPECT_EQ(json::parse(document.body), Document());
  const auto page = Get("/api/docs");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("/api/docs/openapi.json"), std::string::npos);
  // The text "http" must not occur anywhere in the page, which rules out absolute links of both
  // schemes; the page has to work with paths on this server.
  EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page loads nothing from outside";
}

struct ViewerCase {
  const char* name;
  bool installed;
  // A piece of text that tells the two pages apart: the script tag of the viewer, or the build
  // script named when the viewer is not there.
  std::string page_has;
};
class DocsViewer : public OpsRoutes, public ::testing::WithParamInterface<ViewerCase> {};
TEST_P(DocsViewer, ThePageFollowsWhetherTheBundledViewerIsInstalled) {
  // The place below the test's own folder where the server looks for the viewer. The file is
  // written before the server starts.
  const auto viewer = folder_.path() / "assets" / "api-docs";
  constexpr std::string_view kBundle = "window.bundled = 1;";
  if (GetParam().installed) {
    std::filesystem::create_directories(viewer);
    std::ofstream(viewer / "swagger-ui-bundle.js") << kBundle;
  }
  StartServer();
  const auto page = Get("/api/docs");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(GetParam().page_has), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page loads nothing from outside";
  // Without the bundle there is no script to fetch, so the page itself was the whole check.
  if (!GetParam().installed) return;
  const auto bundle = Get("/api/docs/viewer/swagger-ui-bundle.js");
  EXPECT_EQ(bundle.status, 200);
  EXPECT_EQ(bundle.body, kBundle);
  // Just the start is compared, so a charset may follow the type.
  EXPECT_TRUE(bundle.Header("Content-Type").starts_with("text/javascript")) << bundle.Header("Content-Type");
}
INSTANTIATE_TEST_SUITE_P(
    Cases, DocsViewer,
    ::testing::Values(ViewerCase{"Installed", true,
                                 R"(<script src="/api/docs/viewer/swagger-ui-bundle.js">)"},
                      ViewerCase{"Missing", false, "scripts/build-web.sh"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::testing
