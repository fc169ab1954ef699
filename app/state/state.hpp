// app/state/state.hpp: process-wide state shared by the engine and the HTTP server.
// The dashboard sees the engine's online state through settings; these values are the in-process view
// (typing simulation switches, the engine's status word, the dashboard refresh stamp).
// Thread: any; every value is an atomic or guarded by the status mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zelvora::state {

// Simulate typing before each send, at TypeSpeed characters per second.
extern std::atomic<bool> IsHumanoid;
extern std::atomic<double> TypeSpeed;

// The engine is online (after warm-up, while the delivery loop runs).
extern std::atomic<bool> SenderIsOnline;

// "syncronize" while warming up, "active" when online, "offline" when waiting for pairing.
std::string SenderStatus();
void SetSenderStatus(std::string status);

// Unix seconds of the last change the dashboard should refresh for (intake, every send attempt).
extern std::atomic<std::int64_t> WsTimestampHome;

}  // namespace zelvora::state
