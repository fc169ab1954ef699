// app/modules/appserver/appserver.cpp: see appserver.hpp.
#include "modules/appserver/appserver.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "helper/folders.hpp"
#include "modules/apiauth/apiauth.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appflag/appflag.hpp"
#include "modules/appserver/api/api.hpp"
#include "modules/appserver/api/media/media.hpp"
#include "modules/appserver/api/messagev2/conversion_turns.hpp"
#include "modules/appserver/cors.hpp"
#include "modules/appserver/cross_site.hpp"
#include "modules/appserver/errorweb/errorweb.hpp"
#include "modules/appserver/ops/ops.hpp"
#include "modules/appserver/web/templates.hpp"
#include "modules/appserver/web/web.hpp"
#include "modules/appserver/websoket/websoket.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/utils/access.hpp"
#include "modules/utils/reply.hpp"
#include "modules/utils/uploads.hpp"
#include "modules/utils/urls.hpp"

namespace zelvora::appserver {
namespace {

// The request headers a browser may send cross-origin (pre-flight answer).
constexpr std::string_view kCorsAllowHeaders =
    "Origin, Content-Type, Accept, Authorization, Hostname, X-Api-Key";
// Its mere existence switches on development behaviour (here: one more log line).
constexpr const char* kDevelopmentMarker = "/opt/zelvora/file_untuk_menandai_local.txt";

// Protected routes outside "/api/v1" and "/api/v2", by method and path.
constexpr std::pair<std::string_view, std::string_view> kListedRoutes[] = {
    {"POST", "/api/message"}, {"POST", "/api/remote-access"},   {"GET", "/api/setting"},
    {"POST", "/api/setting"}, {"POST", "/api/setting/api-key"}, {"POST", "/api/setting/login"},
    {"POST", "/api/command"}, {"GET", "/api/device"},
};

bool IsProtected(const Request& request) {
  // A plain seven-character prefix test on the URL as received: "/api/v1x" is covered too.
  if (request.target.starts_with("/api/v1") || request.target.starts_with("/api/v2")) return true;
  std::string_view path = request.path;
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // The router answers HEAD with the GET route, so HEAD must pass the same check.
  const std::string_view asked = request.method == "HEAD" ? std::string_view("GET") : request.method;
  for (const auto& [method, route] : kListedRoutes)
    if (asked == method && path == route) return true;
  return false;
}

// The "/ws" gate: an upgrade only from the dashboard's own pages (a browser always sends Origin with one,
// and the cookie goes along from any page of the same site) and only with the dashboard session.
Middleware WebSocketGate(std::vector<std::string> own_origins) {
  return [own = std::move(own_origins)](Request& request, Response& response) {
    if (!request.websocket_upgrade) {
      response.Send(426, "Upgrade Required");
      return Flow::kDone;
    }
    if (!FromOwnOrAllowedOrigin(request, own)) {
      logger::Log("WebSocket from a foreign origin refused:", request.Header("Origin"));
      response.Send(403, "Forbidden");
      return Flow::kDone;
    }
    if (!apiauth::HoldsSession(request)) {
      utils::ResApiUnauthorized(response);
      return Flow::kDone;
    }
    request.locals["allowed"] = "true";
    return Flow::kContinue;
  };
}

bool FileExists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Connections the server admits in all: most of the descriptors the process may open (main raised the
// limit to its maximum), leaving room for the database, media files and the bridge's pipes.
std::size_t ConnectionCap() {
  constexpr std::size_t kReserved = 128;
  constexpr std::size_t kCeiling = 50000;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kCeiling;
  const auto available = static_cast<std::size_t>(limit.rlim_cur);
  return available > 2 * kReserved ? std::min(kCeiling, available - kReserved) : available / 2;
}

std::mutex running_mutex;
// guards: running (the server Run serves, so that Stop can reach it)
HttpServer* running = nullptr;

}  // namespace

std::size_t BodyLimitBytes(std::int64_t attachment_size_kib) {
  if (attachment_size_kib < 1024) attachment_size_kib = 16384;
  return static_cast<std::size_t>(attachment_size_kib) * 1024;
}

bool IsApiOrAdapterPath(std::string_view path) {
  return MatchPrefix("/api", path) || MatchPrefix("/v1", path);
}

Flow IpListMiddleware(Request& request, Response& response) {
  if (!IsApiOrAdapterPath(request.path)) return Flow::kContinue;
  // Another process on the same database may have changed the lists, the key or the login since our last
  // read (apiMiddleware, after this one, relies on the reload too).
  appsetting::ReloadIfChanged();
  if (utils::CheckVisitorIP(request)) return Flow::kContinue;
  logger::Log("IP not allowed:", request.remote_ip, request.path);
  utils::ResApiRemoteIPNotAllowed(response);
  return Flow::kDone;
}

Flow apiMiddleware(Request& request, Response& response) {
  if (!IsProtected(request)) return Flow::kContinue;
  const bool logged_in = utils::IsLoggedIn(request);
  const bool validated = !logged_in && apiauth::IsRequestAPIValidated(request);
  // The path only: a query may carry a key.
  logger::Log("API Request: ", request.path);
  logger::Log("Is logged in:", logged_in);
  logger::Log("Api validated:", validated);
  if (logged_in || validated) return Flow::kContinue;
  utils::ResApiUnauthorized(response);
  return Flow::kDone;
}

Flow PrivateMediaFileMiddleware(Request& request, Response& response) {
  if (appconfig::GetBool("app.pp_is_public") || utils::IsLoggedIn(request) ||
      apiauth::IsRequestAPIValidated(request))
    return Flow::kContinue;
  response.Send(403, "Unauthorized");
  return Flow::kDone;
}

Router BuildRouter() {
  Router router;
  const auto cors_origin = utils::SettingOrEmpty("server.cors_origin");
  logger::Log("Allowed origins:", cors_origin);
  router.Use("/", Cors({.allow_origins = SplitOriginList(cors_origin),
                        .allow_headers = std::string(kCorsAllowHeaders)}));
  // Cookie writes and the live channel only from the dashboard's own origin: its Host, or the base URL the
  // operator configured (behind a proxy the Host header may differ). Not the CORS list: CORS callers
  // carry credentials in a header, and its default names other local ports, that is other programs.
  std::vector<std::string> own_origins;
  if (auto own = OriginOf(utils::GetBaseUrl()); !own.empty()) own_origins.push_back(std::move(own));
  router.Use("/", IpListMiddleware);
  router.Use("/", CrossSiteWriteGuard(own_origins));
  router.Use("/", apiMiddleware);
  router.Use("/ws", WebSocketGate(std::move(own_origins)));
  websoket::SetRouter(router);

  const auto assets_dir = utils::SettingOrEmpty("server.assets_dir");
  if (assets_dir.size() > 5) router.Mount("/assets", assets_dir, {.served = ServedFiles::kDashboardAssets});
  router.Mount("/profile-picture", utils::ProfilePictureFolder(),
               {.guard = PrivateMediaFileMiddleware, .origin = FileOrigin::kCallers});
  router.Mount("/uploads", utils::UploadMountFolder(),
               {.guard = PrivateMediaFileMiddleware, .origin = FileOrigin::kCallers});

  ops::SetRouter(router, ops::AccountCheckForMode(appflag::Get().mode));
  web::SetRouter(router);
  api::media::SetPageRouter(router);
  api::SetRouter(router);
  errorweb::SetRouter(router);
  return router;
}

int ListenPort() {
  // Several server processes on one host share one database, hence one setting: each needs its own port.
  if (const auto own = appconfig::GetInt("server.listen_port"); own > 0 && own < 65536)
    return static_cast<int>(own);
  return static_cast<int>(appsetting::GetInt("server.port"));
}

constexpr unsigned kWorkers = 8;
// Media conversions run on workers, for up to their deadline: they must leave most workers to the rest.
static_assert(api::messagev2::kMaxConversions <= kWorkers / 2);

ServerOptions BuildServerOptions() {
  ServerOptions options;
  const auto port = ListenPort();
  options.port = static_cast<unsigned short>(port > 0 && port < 65536 ? port : 0);
  options.family = utils::IsOnIpv6() ? IpFamily::kIpv6Only : IpFamily::kIpv4Only;
  options.body_limit_bytes = BodyLimitBytes(appsetting::GetInt("server.attachment_size"));
  options.stop_signals = {SIGINT, SIGTERM};
  options.max_connections = ConnectionCap();
  // The structured intake waits for its group commit without a worker (Response::Later), so workers are
  // only for handlers that run or block themselves: a few more than cores. More of them only add
  // thread switches under load.
  options.workers = kWorkers;
  if (appsetting::GetBool("server.is_ssl")) {
    options.family = IpFamily::kDualStack;  // the TLS listener takes both families
    options.tls =
        TlsFiles{utils::SettingOrEmpty("server.ssl_certificate"), utils::SettingOrEmpty("server.ssl_key")};
  }
  return options;
}

helper::Status Run() {
  logger::Verbose("Basepath :", helper::GetBasePath());
  const auto template_dir = utils::SettingOrEmpty("server.template_dir");
  if (FileExists(kDevelopmentMarker)) logger::Log("Template dir :", template_dir);
  const bool reload = appsetting::GetBool("server.template_reload");
  web::ConfigureTemplates(template_dir,
                          reload ? web::TemplateReload::kEveryRender : web::TemplateReload::kNever);
  if (reload) logger::Verbose("Aktifkan hot reload");
  logger::Verbose("Theme folder:", template_dir);

  const auto router = BuildRouter();
  HttpServer server(router, BuildServerOptions());
  WithWebSocketHome(server);
  ops::Refresh();  // readiness is known from the first request on
  ops::WithRefresher(server);
  logger::Log("Use master template: ", appsetting::GetBool("server.use_master_template"));
  const auto address = ":" + std::to_string(ListenPort());
  logger::Logf("Start app: http://{}", "localhost" + address);
  if (auto listening = server.Listen(); !listening) return listening.error();
  {
    std::lock_guard lock(running_mutex);
    running = &server;
  }
  server.Run();
  std::lock_guard lock(running_mutex);
  running = nullptr;
  return {};
}

std::unique_ptr<OpsListener> OpsListener::Start(unsigned short port) {
  if (port == 0) return nullptr;
  std::unique_ptr<OpsListener> listener(new OpsListener());
  ops::SetRouter(listener->router_, ops::AccountCheck::kRequired);
  ServerOptions options;
  options.port = port;
  options.family = utils::IsOnIpv6() ? IpFamily::kIpv6Only : IpFamily::kIpv4Only;
  options.io_threads = 1;
  options.workers = 2;
  listener->server_ = std::make_unique<HttpServer>(listener->router_, options);
  ops::WithRefresher(*listener->server_);
  ops::Refresh();
  if (auto listening = listener->server_->Listen(); !listening) {
    logger::Log("Operations listener failed:", listening.error().text);
    return nullptr;
  }
  listener->server_->Start();
  logger::Logf("Operations listener: http://localhost:{}/readyz", listener->server_->Port());
  return listener;
}

OpsListener::~OpsListener() {
  if (server_) server_->Stop();
}

void Start() {
  if (auto served = Run(); !served) {
    logger::Log(served.error().text);
    std::exit(1);
  }
}

void Stop() {
  std::lock_guard lock(running_mutex);
  if (running) running->Stop();
}

}  // namespace zelvora::appserver
