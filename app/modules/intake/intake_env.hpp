// app/modules/intake/intake_env.hpp: what the intake handlers take from the rest of the
// server, in one place: the settings they read, the address filter, the upload folders and the
// dashboard refresh stamp.
// Thread: any.
#pragma once

#include <cstdint>
#include <string>

#include "modules/appserver/request.hpp"

namespace zelvora::intake {

// The API key (`app.device_api_key`); an empty key never matches.
bool MatchesApiKey(const std::string& key);

// The request's bearer token ("Authorization" without its "Bearer " word), possibly empty.
std::string BearerToken(const appserver::Request& request);

// Asks the live channel to republish the dashboard counters; logs "Reload stats".
void StampHomeRefresh();

// The configuration file's schedule correction in seconds: `whatsapp.time_plus` - `whatsapp.time_minus`.
std::int64_t ScheduleCorrectionSeconds();

}  // namespace zelvora::intake
