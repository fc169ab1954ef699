// app/modules/appserver/websoket/websoket.cpp: see websoket.hpp.
#include "modules/appserver/websoket/websoket.hpp"

#include <chrono>
#include <memory>

#include "modules/logger/console.hpp"
#include "state/state.hpp"

namespace zelvora::appserver::websoket {
namespace {
// Serves live updates by polling: each connection gets its own tick function, which compares the
// shared publication with that connection's last send time and returns a frame or nothing.
constexpr std::chrono::seconds kPollPeriod{2};

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

WebSocketChannel OnUpdates(const Request&) {
  logger::Log("Updates routes");
  auto last_sent = std::make_shared<std::int64_t>(NowUnix());  // touched only on the connection's strand
  return WebSocketChannel{
      .period = kPollPeriod, .tick = [last_sent]() -> std::optional<std::string> {
        // Read once per tick, so the time, type and frame used below belong to one publication.
        const auto publication = state::CurrentPublication();
        // With *last_sent at 100, a publication stamped 100 is skipped and one stamped 101 is
        // sent.
        if (*last_sent >= publication.WsTimestamp || publication.WsMessageType != "updates")
          return std::nullopt;
        *last_sent = NowUnix();
        return publication.frame;
      }};
}

void SetRouter(Router& router) {
  router.WebSocket("/ws/updates", OnUpdates);
}

}  // namespace zelvora::appserver::websoket
