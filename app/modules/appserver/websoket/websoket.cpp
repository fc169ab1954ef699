// app/modules/appserver/websoket/websoket.cpp: see websoket.hpp.
#include "modules/appserver/websoket/websoket.hpp"
#include "helper/timeutil.hpp"

#include <chrono>
#include <memory>

#include "modules/logger/console.hpp"
#include "state/state.hpp"

namespace zelvora::appserver::websoket {
namespace {
constexpr std::chrono::seconds kPollPeriod{2};

}  // namespace

WebSocketChannel OnUpdates(const Request&) {
  logger::Log("Updates routes");
  auto last_sent =
      std::make_shared<std::int64_t>(helper::UnixTimestamp());  // touched only on the connection's strand
  return WebSocketChannel{
      .period = kPollPeriod, .tick = [last_sent]() -> std::optional<std::string> {
        const auto publication = state::CurrentPublication();
        if (*last_sent >= publication.WsTimestamp || publication.WsMessageType != "updates")
          return std::nullopt;
        *last_sent = helper::UnixTimestamp();
        return publication.frame;
      }};
}

void SetRouter(Router& router) {
  router.WebSocket("/ws/updates", OnUpdates);
}

}  // namespace zelvora::appserver::websoket
