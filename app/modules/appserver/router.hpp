// app/modules/appserver/router.hpp: the ordered chain of middleware, mounts and routes.
//
// Middleware run first, in registration order, before every mount and route; they see the request's
// header only (method, path, headers, address: never the body), because the server runs them before it
// reads a body (CheckHeader), so that a caller they refuse never gets to send one. One that answers
// (kDone) ends the chain. Then mounts and routes are tried in registration order; the first route whose
// method and path match answers the request; a mount that matches may answer or pass the request on.
// When nothing answers, the reply is the framework's own "Cannot <METHOD> <path>" with status 404.
//
// Path patterns: literal segments (case-sensitive), ":name" (one segment), ":name?" (optional segment),
// and a trailing "*" (zero or more remaining segments, available as param "*"). A trailing slash is not
// significant, neither in patterns nor in requests. Middleware and mounts match by path prefix on whole
// segments ("/ws" covers "/ws" and "/ws/updates", not "/wsx").
//
// Methods: a list ({"GET"}, {"POST", "GET"}), kAnyMethod, or kOtherMethods: every method that no entry
// registered earlier for the same pattern names (so GET "/x" then Other "/x" leaves GET to the first).
//
// Thread: build the chain on one thread before serving; afterwards Dispatch may run on any number of
// threads at once (the chain is read-only then).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/appserver/request.hpp"
#include "modules/appserver/response.hpp"

namespace zelvora::appserver {

enum class Flow { kContinue, kDone };

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Flow(Request&, Response&)>;

// A live WebSocket connection's behaviour. The server calls tick every period on the connection's own
// strand (an I/O thread: tick must not block); a returned text is sent as one text frame. A failed write
// closes the connection. Incoming frames are read and dropped.
struct WebSocketChannel {
  std::chrono::milliseconds period{2000};
  std::function<std::optional<std::string>()> tick{};
};
// Called once per accepted upgrade (on a worker thread) with the upgrade request.
using WebSocketOpen = std::function<WebSocketChannel(const Request&)>;

// Who chose the files of a mounted folder: our own assets, or callers (uploads, media), whose files get
// the headers that keep them from running as pages of the dashboard (SetUntrustedFileHeaders).
enum class FileOrigin { kOurs, kCallers };

// Which files of a mounted folder are served: any regular file, or only the kinds a built dashboard
// consists of (IsDashboardAssetName), so a folder that also holds a database, YAML or keys leaks none.
enum class ServedFiles { kAny, kDashboardAssets };

struct MountOptions {
  // Runs before files are looked up; kDone answers the request (e.g. a 403), kContinue looks up.
  Middleware guard{};
  FileOrigin origin = FileOrigin::kOurs;
  ServedFiles served = ServedFiles::kAny;
};

// What the chain decided for one request.
struct Outcome {
  Response response;
  std::optional<WebSocketChannel> websocket;  // set: upgrade the connection and run this channel
  // The pattern or prefix of the entry that answered ("" when nothing did: the framework's 404). Bounded
  // by the route table, so it may label metrics.
  std::string route;
};

// What the middleware decided from a request's header alone.
struct HeaderVerdict {
  std::optional<Outcome> answer;  // set: a middleware answered; the body must not be read
  Response pending;               // otherwise: what they set so far (CORS headers...), for Resume
};

// One registered route as the table lists it (middleware and mounts are not routes).
struct RouteEntry {
  std::set<std::string> methods;   // {"GET"}, kAnyMethod or kOtherMethods
  std::set<std::string> excluded;  // kOtherMethods: the methods earlier entries took for this pattern
  std::string pattern;             // normalized: "/api/v1/messages/:sid"
  bool websocket = false;
};

inline const std::set<std::string> kAnyMethod = {"*"};
inline const std::set<std::string> kOtherMethods = {"<other>"};

class Router {
 public:
  void Use(std::string_view prefix, Middleware middleware);
  // Serves files of folder below prefix (GET and HEAD). Directories are never listed; a path that would
  // leave the folder (".." segments, encoded or not, or a symbolic link pointing outside) is refused by
  // passing the request on, exactly like a file that does not exist.
  void Mount(std::string_view prefix, std::string folder, MountOptions options = {});
  void Add(const std::set<std::string>& methods, std::string_view pattern, Handler handler);
  // A route that answers only when `accepts` takes the path's parameters; otherwise the request goes on
  // to the entries after it, as if the pattern had not matched (routes whose first segment is a parameter
  // of a fixed form, such as a version "v23.0").
  using RouteFilter = std::function<bool(const std::map<std::string, std::string>& params)>;
  void AddIf(const std::set<std::string>& methods, std::string_view pattern, RouteFilter accepts,
             Handler handler);
  void Get(std::string_view pattern, Handler handler) { Add({"GET"}, pattern, std::move(handler)); }
  void Post(std::string_view pattern, Handler handler) { Add({"POST"}, pattern, std::move(handler)); }
  void Delete(std::string_view pattern, Handler handler) { Add({"DELETE"}, pattern, std::move(handler)); }
  void All(std::string_view pattern, Handler handler) { Add(kAnyMethod, pattern, std::move(handler)); }
  void Other(std::string_view pattern, Handler handler) { Add(kOtherMethods, pattern, std::move(handler)); }
  // A GET route that upgrades to a WebSocket; a request without the upgrade headers gets 426.
  void WebSocket(std::string_view pattern, WebSocketOpen open);

  // Runs the chain for one request: CheckHeader, then Resume. Thread: any (workers).
  Outcome Dispatch(Request& request) const;
  // The middleware alone, on a request whose body may not be read yet. Thread: any (workers).
  HeaderVerdict CheckHeader(Request& request) const;
  // Mounts and routes, after CheckHeader passed the request on with pending (the body is read now).
  Outcome Resume(Request& request, Response pending) const;
  // Every route and WebSocket route in registration order (the API reference is checked against it).
  std::vector<RouteEntry> Routes() const;

  struct Segment {
    enum class Kind { kLiteral, kParam, kOptionalParam, kWildcard } kind;
    std::string text;  // literal text or parameter name
  };

 private:
  enum class EntryKind { kMiddleware, kMount, kRoute, kWebSocket };
  struct Entry {
    EntryKind kind;
    std::set<std::string> methods;   // routes only; kOtherMethods resolved into `excluded`
    std::set<std::string> excluded;  // for kOtherMethods: methods taken by earlier entries
    std::string pattern;
    std::vector<Segment> segments;
    Middleware middleware;
    Handler handler;
    RouteFilter accepts;  // routes only: empty accepts every match
    std::string folder;
    MountOptions mount;
    WebSocketOpen open;
  };
  bool MethodMatches(const Entry& entry, std::string_view method) const;
  std::vector<Entry> entries_;
};

// Pattern and path matching, exposed for tests. True when path matches; params receives the values.
bool MatchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params);
// True when path equals prefix or continues it with "/" (after dropping a trailing slash of either).
bool MatchPrefix(std::string_view prefix, std::string_view path);

}  // namespace zelvora::appserver
