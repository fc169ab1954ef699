// app/modules/appserver/appserver.hpp: the program's HTTP server: settings, middleware order, mounts,
// route table and listener, on top of the generic server (server.hpp).
//
// Order of the chain (first match wins): CORS -> address lists -> cross-site write guard -> [profiling] ->
// apiMiddleware -> "/ws" gate -> live-update route -> "/assets/" -> "/profile-picture" (guarded) ->
// "/uploads" (guarded) -> operations routes (health, metrics, API reference: ops/ops.hpp) -> web pages ->
// API routes -> not-found routes. The middleware decide on a request's header, before its body is read.
//
// Entry points for main: Run() blocks until Stop() (or SIGINT/SIGTERM); Start() is Run() that ends the
// process on a listen or certificate failure, as the start order expects.
// Thread: Run/Start on one thread; Stop from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"
#include "modules/appserver/server.hpp"

namespace zelvora::appserver {

// server.attachment_size (KiB) as bytes; values below 1024 KiB become 16384 KiB first.
std::size_t BodyLimitBytes(std::int64_t attachment_size_kib);

// The whole chain, built from the settings and configuration read now.
Router BuildRouter();
// The HTTP port: the configuration key server.listen_port when it is a valid port (one process's own),
// else the setting server.port (shared by every process on the database).
int ListenPort();
// Listener options from the settings (port, family, TLS files, body limit).
ServerOptions BuildServerOptions();

// Serves until Stop (or a signal). An error when the listener or the certificate pair cannot be set up.
helper::Status Run();
// Run, logging a failure and ending the process with status 1.
void Start();
// Orderly shutdown of the running server; no effect when none runs.
void Stop();

// Sender mode has no HTTP server; this listener serves the operations routes alone (health, readiness
// with the account check, metrics) on `port` of every address, in the background, with its refresher.
class OpsListener {
 public:
  // Null when port is 0 (configuration key app.ops_port unset); a bind failure is logged and gives null.
  static std::unique_ptr<OpsListener> Start(unsigned short port);
  ~OpsListener();  // stops the listener
  unsigned short Port() const { return server_->Port(); }

 private:
  OpsListener() = default;
  Router router_;
  std::unique_ptr<HttpServer> server_;
};

// True for the paths of the API and of the vendor adapters: below "/api" and "/v1".
bool IsApiOrAdapterPath(std::string_view path);
// Every API and adapter route: answers ResApiRemoteIPNotAllowed unless the visitor address passes the allow
// and deny lists (CheckVisitorIP). Reloads the settings when another process changed them.
Flow IpListMiddleware(Request& request, Response& response);
// Protected routes: answers ResApiUnauthorized unless the request is authorized.
Flow apiMiddleware(Request& request, Response& response);
// Guard of "/profile-picture" and "/uploads": 403 "Unauthorized" unless app.pp_is_public, a dashboard
// session or a validated API request.
Flow PrivateMediaFileMiddleware(Request& request, Response& response);
// The delivery counters of the live-update payload (stats_total, stats_sent, stats_pending, stats_error,
// stats_sent_today); members are null when the query fails.
nlohmann::json HomeStats();
// Starts the live-update publisher (every 3 s on the server's timer; the query runs on a worker).
void WithWebSocketHome(HttpServer& server);

}  // namespace zelvora::appserver
