// app/modules/appserver/ops/ops.hpp: what operators and their tools call: health, readiness, metrics and
// the API reference.
//
// Routes (registered before the web pages, so no catch-all takes them):
//   GET "/healthz"                 200 while the process serves; no check, no access control.
//   GET "/readyz"                  200 when ready, 503 otherwise; no access control. Ready: the database
//                                  answered the latest check, takes writes (orm::CurrentWriteHealth: the
//                                  first refused write turns it, the next write that works turns it
//                                  back) and was found intact at start (orm::StartDamage), and (default
//                                  or sender mode) the WhatsApp account is online. "reason" says why the
//                                  database is not ready when it is damaged or refuses writes.
//   GET "/metrics"                 Prometheus text exposition; access as below.
//   GET "/api/docs"                the API reference viewer (api_docs.hpp); public.
//   GET "/api/docs/viewer/..."     the viewer's files; public.
//   GET "/api/docs/openapi.json"   the OpenAPI 3.1 document (docs/openapi.json, compiled in); public.
//
// Health and readiness answer from cached state only: Refresh (run every kRefreshPeriod on a worker by
// the server's timer, and once before listening) pings the database, counts the queue by status into
// the metrics and notes whether the account is online; while writes fail it first makes a probe write
// (orm::ProbeWrites), so readiness comes back by itself once the disk has space again. Write health and
// start damage are read live. A request never queries the database. State
// older than kStaleAfter reads as not ready: a refresher stuck on a hung database must not look healthy.
//
// "/metrics" access: a dashboard session or a validated API request (the API key as bearer token), or a
// visitor on the IP allow-list when that list is switched on; the deny list refuses either way.
// Thread: SetRouter on the start thread; the rest from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/appserver/router.hpp"
#include "modules/appserver/server.hpp"

namespace zelvora::appserver::ops {

inline constexpr std::chrono::seconds kRefreshPeriod{5};
inline constexpr std::chrono::seconds kStaleAfter{3 * kRefreshPeriod};

// Whether readiness waits for the WhatsApp account: in "server" mode the engine runs elsewhere.
enum class AccountCheck { kRequired, kNotChecked };
// From the process mode: "server" -> kNotChecked, anything else -> kRequired.
AccountCheck AccountCheckForMode(std::string_view mode);

struct Readiness {
  bool ready = false;
  bool database = false;  // the latest check's answer
  bool account = false;   // the account was online at the latest check
  bool stale = true;      // no check yet, or the latest is older than kStaleAfter
  std::string reason;     // why the database is not ready: damaged at start, or refusing writes; else ""
};
// Readiness from the cached state. Thread: any; never touches the database.
Readiness CurrentReadiness(AccountCheck check);

// One refresh of the cached state (database ping, queue depth by status, account state). Blocks on the
// database: run it on a worker, never on an I/O thread.
void Refresh();
// Runs Refresh every kRefreshPeriod on the server's timer; call before Run/Start.
void WithRefresher(HttpServer& server);

// Registers the routes above; readiness follows `check`.
void SetRouter(Router& router, AccountCheck check);

// True when the request may read "/metrics" (rule above).
bool MetricsAllowed(const Request& request);

// The OpenAPI document as compiled in.
std::string_view OpenApiDocument();

// Tests: forget the cached state.
void ResetForTest();

}  // namespace zelvora::appserver::ops
