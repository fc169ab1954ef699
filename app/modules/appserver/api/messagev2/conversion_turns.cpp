// app/modules/appserver/api/messagev2/conversion_turns.cpp
#include "modules/appserver/api/messagev2/conversion_turns.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "modules/appconfig/appconfig.hpp"

namespace zelvora::appserver::api::messagev2 {
namespace {

constexpr std::chrono::seconds kDefaultDeadline{120};

// Turns are counted, not a semaphore: the number may change while the process runs (a configuration
// key), and lowering it must only stop new takes, never lose count of those held.
std::mutex turns_mutex;
unsigned turns_taken = 0;  // guarded by turns_mutex

}  // namespace

unsigned ConversionTurns() {
  const auto configured = appconfig::GetInt("app.media_conversions");
  if (configured <= 0) return kDefaultConversions;
  return static_cast<unsigned>(std::min<std::int64_t>(configured, kMaxConversions));
}

std::chrono::seconds ConversionDeadline() {
  const auto seconds = appconfig::GetInt("app.media_convert_timeout");
  return seconds > 0 ? std::chrono::seconds(seconds) : kDefaultDeadline;
}

std::optional<ConversionTurn> ConversionTurn::TryTake() {
  const unsigned turns = ConversionTurns();  // read before the lock: the configuration has its own
  std::lock_guard lock(turns_mutex);
  if (turns_taken >= turns) return std::nullopt;
  ++turns_taken;
  return ConversionTurn();
}

ConversionTurn::ConversionTurn(ConversionTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}

ConversionTurn::~ConversionTurn() {
  if (!held_) return;
  std::lock_guard lock(turns_mutex);
  --turns_taken;
}

}  // namespace zelvora::appserver::api::messagev2
