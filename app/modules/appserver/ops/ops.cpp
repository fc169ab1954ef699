// app/modules/appserver/ops/ops.cpp: see ops.hpp.
#include "modules/appserver/ops/ops.hpp"

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "helper/timeutil.hpp"
#include "model/model.hpp"
#include "modules/apiauth/apiauth.hpp"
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

std::int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The statuses a MessageDelivery row takes; anything else is counted as "other".
constexpr std::string_view kQueueStatuses[] = {"pending", "sent", "error", "deleted"};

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
  for (auto k : kQueueStatuses) {
    const auto found = counts.find(k);
    family.With({k}).Set(static_cast<double>(found == counts.end() ? 0 : found->second));
  }
  family.With({"other"}).Set(static_cast<double>(other));
}

bool AccountOnline() {
  const auto client = wamd::Wa();
  return state::SenderIsOnline && client && client->Usable();
}

void Healthz(Request&, Response& response) {
  response.Send(200, R"({"status":"alive"})", "application/json");
}

void Readyz(AccountCheck check, Response& response) {
  const auto r = CurrentReadiness(check);
  nlohmann::json body = {{"status", r.ready ? "ready" : "not ready"},
                         {"database", r.stale ? "unknown" : (r.database ? "ok" : "failing")}};
  if (check == AccountCheck::kRequired) body["account"] = r.account ? "connected" : "disconnected";
  response.Send(r.ready ? 200 : 503, body.dump(), "application/json");
}

void Metrics(Request& request, Response& response) {
  if (!MetricsAllowed(request)) return utils::ResApiUnauthorized(response);
  response.Send(200, metrics::Default().Exposition(), metrics::kExpositionContentType);
}

// The reference page: reads the document from the route below and lists every operation. Self-contained
// (no outside scripts or fonts), so it works on hosts without internet access.
constexpr std::string_view kDocsPage = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Zelvora API reference</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
:root{color-scheme:light dark;font-family:system-ui,sans-serif}
body{margin:2rem auto;max-width:70rem;padding:0 1rem}
table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #8884;padding:.35rem .5rem;text-align:left;vertical-align:top}
code{font-size:.95em}.m{font-weight:600;text-transform:uppercase}
</style></head><body>
<h1>Zelvora API reference</h1>
<p>The OpenAPI 3.1 document: <a href="/api/docs/openapi.json">/api/docs/openapi.json</a>. Load it in any OpenAPI tool for request and reply schemas.</p>
<table><thead><tr><th>Method</th><th>Path</th><th>Summary</th><th>Access</th></tr></thead><tbody id="ops"></tbody></table>
<script>
fetch('/api/docs/openapi.json').then(r => r.json()).then(doc => {
  const body = document.getElementById('ops');
  for (const [path, item] of Object.entries(doc.paths)) {
    for (const [method, op] of Object.entries(item)) {
      if (typeof op !== 'object' || !op.responses) continue;
      const row = body.insertRow();
      row.insertCell().textContent = method; row.cells[0].className = 'm';
      const code = document.createElement('code'); code.textContent = path; row.insertCell().append(code);
      row.insertCell().textContent = op.summary || '';
      const security = op.security === undefined ? doc.security : op.security;
      row.insertCell().textContent = !security || security.length === 0 ? 'public'
          : security.map(s => Object.keys(s).join(' + ')).join(' or ');
    }
  }
}).catch(e => { document.body.append('Could not load the document: ' + e); });
</script></body></html>
)html";

}  // namespace

AccountCheck AccountCheckForMode(std::string_view mode) {
  return mode == "server" ? AccountCheck::kNotChecked : AccountCheck::kRequired;
}

Readiness CurrentReadiness(AccountCheck check) {
  Readiness r;
  const auto checked = checked_steady_ms.load();
  r.stale = checked == 0 || SteadyMillis() - checked >
                                std::chrono::duration_cast<std::chrono::milliseconds>(kStaleAfter).count();
  r.database = database_ok.load();
  r.account = account_online.load();
  r.ready = !r.stale && r.database && (check == AccountCheck::kNotChecked || r.account);
  return r;
}

void Refresh() {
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
  router.Get("/api/docs", [](Request&, Response& response) { response.Html(std::string(kDocsPage)); });
  router.Get("/api/docs/openapi.json", [](Request&, Response& response) {
    response.Send(200, std::string(OpenApiDocument()), "application/json");
  });
}

bool MetricsAllowed(const Request& request) {
  if (appsetting::GetBool("server.use_ip_blacklist") &&
      utils::IpInSubnet(request.remote_ip, utils::SettingOrEmpty("server.ip_blacklist")))
    return false;
  if (utils::IsLoggedIn(request) || apiauth::IsRequestAPIValidated(request)) return true;
  return appsetting::GetBool("server.use_ip_whitelist") && utils::CheckVisitorIP(request);
}

void ResetForTest() {
  database_ok = false;
  account_online = false;
  checked_steady_ms = 0;
}

}  // namespace zelvora::appserver::ops
