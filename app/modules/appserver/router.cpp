// app/modules/appserver/router.cpp: see router.hpp.
#include "modules/appserver/router.hpp"

#include "modules/appserver/static_files.hpp"

namespace zelvora::appserver {
namespace {

// "/a/b/" -> {"a", "b"}; "/" -> {}. Empty inner segments ("//") are kept so that they never match a
// literal by accident.
std::vector<std::string_view> SplitPath(std::string_view path) {
  // Only one slash is dropped at each end, so "//a" becomes {"", "a"}. The results are views into
  // the caller's text, which must outlive them.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> out;
  if (path.empty()) return out;
  for (;;) {
    const auto slash = path.find('/');
    // Without a further slash the length is npos, so substr takes the whole remainder as the last
    // segment.
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::vector<Router::Segment> ParsePattern(std::string_view pattern) {
  using Kind = Router::Segment::Kind;
  std::vector<Router::Segment> out;
  for (auto part : SplitPath(pattern)) {
    if (part == "*") {
      out.push_back({Kind::kWildcard, "*"});
    } else if (part.size() > 1 && part.front() == ':' && part.back() == '?') {
      // Tested before the plain parameter, which would otherwise take ":id?" as a parameter named
      // "id?". Here the colon and the question mark are cut off, leaving "id".
      out.push_back({Kind::kOptionalParam, std::string(part.substr(1, part.size() - 2))});
    } else if (part.size() > 1 && part.front() == ':') {
      out.push_back({Kind::kParam, std::string(part.substr(1))});
    } else {
      // A lone ":" also ends up here, because a parameter needs at least one character after the
      // colon.
      out.push_back({Kind::kLiteral, std::string(part)});
    }
  }
  return out;
}

// Matches pattern from pi on against path from si on by recursion. Values are written to params
// along the way and remain there after a failed match, so callers pass a scratch map and use it
// only on success.
bool MatchSegments(const std::vector<Router::Segment>& pattern, std::size_t pi,
                   const std::vector<std::string_view>& path, std::size_t si,
                   std::map<std::string, std::string>& params) {
  using Kind = Router::Segment::Kind;
  if (pi == pattern.size()) return si == path.size();
  const auto& segment = pattern[pi];
  switch (segment.kind) {
    case Kind::kLiteral:
      // Literals are compared with the raw request segment; only parameter and wildcard values are
      // decoded.
      return si < path.size() && path[si] == segment.text &&
             MatchSegments(pattern, pi + 1, path, si + 1, params);
    case Kind::kParam:
      if (si >= path.size() || path[si].empty()) return false;
      // Decoding happens after splitting, so a slash that UrlDecode produces stays inside this one
      // value and does not start a new segment.
      params[segment.text] = UrlDecode(path[si]);
      return MatchSegments(pattern, pi + 1, path, si + 1, params);
    case Kind::kOptionalParam:
      if (si < path.size() && !path[si].empty()) {
        params[segment.text] = UrlDecode(path[si]);
        // Tries to consume the segment first and falls back to skipping it. With "/:a?/b" and path
        // "/b", "b" is first taken as a, the literal then finds nothing left, and the second
        // attempt leaves a empty and matches "b" as the literal.
        if (MatchSegments(pattern, pi + 1, path, si + 1, params)) return true;
      }
      // Overwrites the value of the failed attempt; a skipped parameter is present as "" rather
      // than missing.
      params[segment.text] = "";
      return MatchSegments(pattern, pi + 1, path, si, params);
    case Kind::kWildcard: {
      std::string rest;
      for (auto i = si; i < path.size(); ++i) rest += (i == si ? "" : "/") + std::string(path[i]);
      params["*"] = UrlDecode(rest);
      return true;  // a wildcard is always the last segment
    }
  }
  return false;
}

// Gives "a/b/" and "/a/b" the one spelling "/a/b", which Add relies on when it compares patterns
// as text.
std::string Normalized(std::string_view pattern) {
  std::string out;
  for (auto part : SplitPath(pattern)) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

}  // namespace

bool MatchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params) {
  std::map<std::string, std::string> found;
  if (!MatchSegments(ParsePattern(pattern), 0, SplitPath(path), 0, found)) return false;
  // The caller's map is replaced only on a match and stays untouched otherwise.
  if (params) *params = std::move(found);
  return true;
}

bool MatchPrefix(std::string_view prefix, std::string_view path) {
  // The prefix "/" yields no segments, so it covers every path.
  const auto want = SplitPath(prefix);
  const auto have = SplitPath(path);
  if (have.size() < want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != have[i]) return false;
  return true;
}

void Router::Use(std::string_view prefix, Middleware middleware) {
  Entry entry;
  entry.kind = EntryKind::kMiddleware;
  entry.pattern = Normalized(prefix);
  entry.middleware = std::move(middleware);
  entries_.push_back(std::move(entry));
}

void Router::Mount(std::string_view prefix, std::string folder, MountOptions options) {
  Entry entry;
  entry.kind = EntryKind::kMount;
  entry.pattern = Normalized(prefix);
  entry.folder = std::move(folder);
  entry.mount = std::move(options);
  entries_.push_back(std::move(entry));
}

void Router::Add(const std::set<std::string>& methods, std::string_view pattern, Handler handler) {
  Entry entry;
  entry.kind = EntryKind::kRoute;
  entry.methods = methods;
  entry.pattern = Normalized(pattern);
  entry.segments = ParsePattern(pattern);
  entry.handler = std::move(handler);
  // The exclusions are fixed at registration, so routes added later for the same pattern do not
  // count. Patterns are compared as text: "/x/:id" and "/x/:name" are different here, although
  // they match the same paths.
  if (methods == kOtherMethods) {
    for (const auto& earlier : entries_) {
      if ((earlier.kind == EntryKind::kRoute || earlier.kind == EntryKind::kWebSocket) &&
          earlier.pattern == entry.pattern) {
        // An earlier kAnyMethod entry contributes "*", which makes MethodMatches refuse every
        // method for this entry.
        entry.excluded.insert(earlier.methods.begin(), earlier.methods.end());
      }
    }
  }
  entries_.push_back(std::move(entry));
}

void Router::AddIf(const std::set<std::string>& methods, std::string_view pattern, RouteFilter accepts,
                   Handler handler) {
  Add(methods, pattern, std::move(handler));
  entries_.back().accepts = std::move(accepts);
}

void Router::WebSocket(std::string_view pattern, WebSocketOpen open) {
  Entry entry;
  entry.kind = EntryKind::kWebSocket;
  entry.methods = {"GET"};
  entry.pattern = Normalized(pattern);
  entry.segments = ParsePattern(pattern);
  entry.open = std::move(open);
  entries_.push_back(std::move(entry));
}

bool Router::MethodMatches(const Entry& entry, std::string_view method) const {
  const std::string name(method == "HEAD" ? "GET" : method);  // HEAD is answered like GET, without body
  if (entry.methods == kAnyMethod) return true;
  if (entry.methods == kOtherMethods) {
    // After Get("/x"), Other("/x") excludes GET: PUT passes, while HEAD is refused through its
    // mapped name and stays with the GET route.
    return !entry.excluded.contains("*") && !entry.excluded.contains(std::string(method)) &&
           !entry.excluded.contains(name);
  }
  // The method's own name is checked too, so a route registered for HEAD itself still matches.
  return entry.methods.contains(std::string(method)) || entry.methods.contains(name);
}

Outcome Router::Dispatch(Request& request) const {
  auto verdict = CheckHeader(request);
  if (verdict.answer) return std::move(*verdict.answer);
  return Resume(request, std::move(verdict.pending));
}

HeaderVerdict Router::CheckHeader(Request& request) const {
  HeaderVerdict verdict;
  for (const auto& entry : entries_) {
    if (entry.kind != EntryKind::kMiddleware || !MatchPrefix(entry.pattern, request.path)) continue;
    if (entry.middleware(request, verdict.pending) == Flow::kDone) {
      verdict.answer =
          Outcome{.response = std::move(verdict.pending), .websocket = {}, .route = entry.pattern};
      return verdict;
    }
  }
  return verdict;
}

Outcome Router::Resume(Request& request, Response pending) const {
  Outcome outcome;
  outcome.response = std::move(pending);
  Response& response = outcome.response;
  const auto path = SplitPath(request.path);
  for (const auto& entry : entries_) {
    switch (entry.kind) {
      case EntryKind::kMiddleware:
        break;  // ran in CheckHeader
      case EntryKind::kMount: {
        if ((request.method != "GET" && request.method != "HEAD") ||
            !MatchPrefix(entry.pattern, request.path))
          break;
        outcome.route = entry.pattern;
        if (entry.mount.guard && entry.mount.guard(request, response) == Flow::kDone) return outcome;
        const auto skip = SplitPath(entry.pattern).size();
        std::string tail;
        for (auto i = skip; i < path.size(); ++i) tail += "/" + std::string(path[i]);
        const auto decoded = UrlDecode(tail);
        auto file = ResolveInside(entry.folder, decoded);
        if (file && entry.mount.served == ServedFiles::kDashboardAssets &&
            !(IsDashboardAssetName(decoded) && IsDashboardAssetName(file->filename().string())))
          file.reset();  // the name asked for and the file a link leads to must both be an asset's
        if (!file) {
          outcome.route.clear();
          break;
        }
        auto content = ReadWholeFile(*file);
        if (!content) {
          outcome.route.clear();
          break;
        }
        const auto type = MimeTypeFor(*file);
        response.Send(200, std::move(*content), type);
        if (entry.mount.origin == FileOrigin::kCallers) SetUntrustedFileHeaders(response, type);
        return outcome;
      }
      case EntryKind::kRoute:
      case EntryKind::kWebSocket: {
        if (!MethodMatches(entry, request.method)) break;
        std::map<std::string, std::string> params;
        if (!MatchSegments(entry.segments, 0, path, 0, params)) break;
        if (entry.accepts && !entry.accepts(params)) break;
        request.params = std::move(params);
        outcome.route = entry.pattern;
        if (entry.kind == EntryKind::kRoute) {
          entry.handler(request, response);
        } else if (!request.websocket_upgrade) {
          response.Send(426, "Upgrade Required");
        } else {
          outcome.websocket = entry.open(request);
        }
        return outcome;
      }
    }
  }
  response.Send(404, "Cannot " + request.method + " " + request.path);
  return outcome;
}

std::vector<RouteEntry> Router::Routes() const {
  std::vector<RouteEntry> out;
  for (const auto& entry : entries_) {
    if (entry.kind != EntryKind::kRoute && entry.kind != EntryKind::kWebSocket) continue;
    out.push_back({.methods = entry.methods,
                   .excluded = entry.excluded,
                   .pattern = entry.pattern,
                   .websocket = entry.kind == EntryKind::kWebSocket});
  }
  return out;
}

}  // namespace zelvora::appserver
