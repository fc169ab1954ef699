// app/modules/appserver/api/messagev2/conversion_turns.hpp: how many media conversions run at once, and how
// long one may take. A voice note's ffmpeg or a sticker's encoding runs on the request worker that handles
// its send request, for up to its deadline: without a bound, a handful of requests with slow media would
// hold every worker, and the whole API and dashboard would stop answering. So a conversion takes a turn
// first; when every turn is taken it does not wait (that would hold the worker all the same): its request
// is refused at once (kConversionsBusy) and the caller may come back after kConversionRetryAfter.
// Settings (configuration keys, read at every conversion):
//   app.media_conversions       turns, default kDefaultConversions, at most kMaxConversions
//   app.media_convert_timeout   seconds one conversion may take before ffmpeg is killed, default 120
// Thread: any.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zelvora::appserver::api::messagev2 {

// Two: a conversion may keep a core busy, and the rest of the API keeps its workers.
inline constexpr unsigned kDefaultConversions = 2;
// Half the server's request workers (appserver.cpp checks it), whatever the configuration says.
inline constexpr unsigned kMaxConversions = 4;
// A voice note converts in about a second; retrying sooner would mostly find the turns still taken.
inline constexpr std::chrono::seconds kConversionRetryAfter{5};
// The error code of a conversion that found no turn free (nothing of it was kept).
inline constexpr std::string_view kConversionsBusy = "conversions_busy";
inline constexpr std::string_view kConversionsBusyText =
    "Too many media conversions at once, try again later";

// The configured number of turns (app.media_conversions), within 1..kMaxConversions.
unsigned ConversionTurns();
// The configured deadline of one conversion (app.media_convert_timeout).
std::chrono::seconds ConversionDeadline();

// One conversion's turn, given back when it is destroyed, on every way out of the conversion.
class ConversionTurn {
 public:
  // A turn, or nullopt when ConversionTurns() are taken already. Never waits.
  static std::optional<ConversionTurn> TryTake();
  ConversionTurn(ConversionTurn&& other) noexcept;
  ConversionTurn(const ConversionTurn&) = delete;
  ConversionTurn& operator=(const ConversionTurn&) = delete;
  ConversionTurn& operator=(ConversionTurn&&) = delete;
  ~ConversionTurn();

 private:
  ConversionTurn() = default;
  bool held_ = true;
};

}  // namespace zelvora::appserver::api::messagev2
