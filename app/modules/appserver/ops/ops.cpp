// app/modules/appserver/ops/ops.cpp: see ops.hpp.
#include "modules/appserver/ops/ops.hpp"

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appserver/ops/api_docs.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/metrics/catalog.hpp"
#include "modules/orm/orm.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"
#include "modules/wamd/wamd.hpp"
#include "state/state.hpp"

namespace zelvora::appserver::ops {
namespace {

// The cached state. Each member is one atomic written by Refresh alone; a reader may see one refresh's
// database answer beside the previous refresh's account answer, which is harmless for a health probe.
std::atomic<bool> database_ok{false};
std::atomic<bool> account_online{false};
std::atomic<std::int64_t> checked_steady_ms{0};  // steady clock of the latest refresh; 0: none yet

// The steady clock does not jump when the system time is set, so the age of a check stays right.
// Its values mean something only as differences within this process, not as dates.
std::int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The statuses a MessageDelivery row takes; anything else is counted as "other".
constexpr std::string_view kQueueStatuses[] = {"pending", "sent", "error", "deleted"};

// Turns one GROUP BY query into one gauge per known status plus "other". Rows of sent 40, error 2,
// "x" 3 and "y" 1 give pending 0, sent 40, error 2, deleted 0, other 4.
void RefreshQueueDepth() {
  auto rows =
      orm::Query("SELECT delivery_status, COUNT(*) AS n FROM " +
                 orm::QuoteName(orm::TableName(model::kMessageDelivery)) + " GROUP BY delivery_status");
  if (!rows) return;  // the gauges keep their last figures; DbErrors counted the failure
  std::int64_t other = 0;
  std::map<std::string, std::int64_t, std::less<>> counts;
  for (const auto& row : *rows) {
    const auto status = row.TextOf("delivery_status");
    const auto n = row.IntOf("n");
    bool known = false;
    for (auto k : kQueueStatuses) known = known || status == k;
    if (known)
      counts[status] += n;
    else
      other += n;
  }
  auto& family = metrics::QueueMessages();
  // Walks the fixed list, not the result rows: a status whose last row has gone is missing from
  // the result, and its gauge must drop to 0 and not keep the old figure.
  for (auto k : kQueueStatuses) {
    const auto found = counts.find(k);
    family.With({k}).Set(static_cast<double>(found == counts.end() ? 0 : found->second));
  }
  family.With({"other"}).Set(static_cast<double>(other));
}

// All three conditions must hold, and the client is tested for null before Usable is called on it.
bool AccountOnline() {
  const auto client = wamd::Wa();
  return state::SenderIsOnline && client && client->Usable();
}

// Reads none of the cached state, so it still answers 200 while the database is failing and
// "/readyz" gives 503.
void Healthz(Request&, Response& response) {
  response.Send(200, R"({"status":"alive"})", "application/json");
}

void Readyz(AccountCheck check, Response& response) {
  const auto r = CurrentReadiness(check);
  nlohmann::json body = {{"status", r.ready ? "ready" : "not ready"},
                         {"database", r.stale ? "unknown" : (r.database ? "ok" : "failing")}};
  if (!r.reason.empty()) body["reason"] = r.reason;
  if (check == AccountCheck::kRequired) body["account"] = r.account ? "connected" : "disconnected";
  response.Send(r.ready ? 200 : 503, body.dump(), "application/json");
}

void Metrics(Request& request, Response& response) {
  if (!MetricsAllowed(request)) return utils::ResApiUnauthorized(response);
  response.Send(200, metrics::Default().Exposition(), metrics::kExpositionContentType);
}

}  // namespace

// The comparison is exact: an empty mode or "Server" still requires the account.
AccountCheck AccountCheckForMode(std::string_view mode) {
  return mode == "server" ? AccountCheck::kNotChecked : AccountCheck::kRequired;
}

Readiness CurrentReadiness(AccountCheck check) {
  Readiness r;
  const auto checked = checked_steady_ms.load();
  r.stale = checked == 0 || SteadyMillis() - checked >
                                std::chrono::duration_cast<std::chrono::milliseconds>(kStaleAfter).count();
  // Damage found at start and refused writes count at once, not at the next refresh.
  const auto& damage = orm::StartDamage();
  const auto writes = orm::CurrentWriteHealth();
  r.database = database_ok.load() && damage.empty() && !writes.failing;
  if (!damage.empty()) {
    r.reason = "database damaged: " + damage;
  } else if (writes.failing) {
    r.reason = "database refuses writes: " + writes.reason;
  }
  r.account = account_online.load();
  r.ready = !r.stale && r.database && (check == AccountCheck::kNotChecked || r.account);
  return r;
}

void Refresh() {
  // While writes fail, a probe write finds out when they work again (nothing else may be writing: a
  // load balancer sends no traffic to an instance that is not ready).
  if (orm::IsOpen() && orm::CurrentWriteHealth().failing) orm::ProbeWrites();
  const auto ping = orm::QueryInt("SELECT 1");
  database_ok = ping.ok() && *ping == 1;
  if (database_ok) RefreshQueueDepth();
  const bool online = AccountOnline();
  account_online = online;
  metrics::BridgeConnected().Get().Set(online ? 1 : 0);
  checked_steady_ms = SteadyMillis();
}

void WithRefresher(HttpServer& server) {
  server.Every(kRefreshPeriod, Refresh);
}

void SetRouter(Router& router, AccountCheck check) {
  metrics::DeclareAll();
  router.Get("/healthz", Healthz);
  router.Get("/readyz", [check](Request&, Response& response) { Readyz(check, response); });
  router.Get("/metrics", Metrics);
  const auto viewer = ViewerFolder(utils::SettingOrEmpty("server.assets_dir"));
  router.Get("/api/docs", [viewer](Request&, Response& response) { response.Html(ApiDocsPage(viewer)); });
  if (!viewer.empty())
    router.Mount(kViewerPrefix, viewer.string(), {.served = ServedFiles::kDashboardAssets});
  router.Get("/api/docs/openapi.json", [](Request&, Response& response) {
    response.Send(200, std::string(OpenApiDocument()), "application/json");
  });
}

// The order sets the precedence: the deny list comes before the credentials, so a logged-in
// visitor on a denied address is refused. The allow list counts only while its switch is on.
bool MetricsAllowed(const Request& request) {
  if (appsetting::GetBool("server.use_ip_blacklist") &&
      utils::IpInSubnet(request.remote_ip, utils::SettingOrEmpty("server.ip_blacklist")))
    return false;
  if (utils::IsLoggedIn(request) || apiauth::IsRequestAPIValidated(request)) return true;
  return appsetting::GetBool("server.use_ip_whitelist") && utils::CheckVisitorIP(request);
}

// A time of 0 makes CurrentReadiness report stale until the next Refresh. The metrics gauges are
// not reset.
void ResetForTest() {
  database_ok = false;
  account_online = false;
  checked_steady_ms = 0;
}

}  // namespace zelvora::appserver::ops
