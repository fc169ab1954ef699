// app/modules/appserver/server.hpp: the generic HTTP/WebSocket server on top of a Router.
//
// Per request: the header is read, the router's middleware decide on it (on a worker: access checks may
// read the database), and only a request they pass on, within the body budgets, has its body read; then
// the rest of the chain runs. A refused request's body is never read: its reply closes the connection.
//
// Threads: `io_threads` threads run one io_context that accepts, reads and writes (all asynchronous,
// one coroutine per connection on its own strand). Every request's middleware and handler chain runs on
// a bounded worker pool of `workers` threads; at most `max_queued` requests wait for a worker, further
// ones are answered 503 at once. WebSocket channels are timers on the io_context, not threads.
//
// Lifecycle: Listen (binds; the port is known afterwards) -> Run (blocks until Stop) -> Stop (any
// thread): stop accepting, let in-flight requests finish and be written, close idle keep-alive and
// WebSocket connections, drain the workers, then Run returns.
//
// Beast and Asio stay inside server.cpp: everything else sees Request, Response and Router only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helper/result.hpp"
#include "modules/appserver/router.hpp"

namespace zelvora::appserver {

enum class IpFamily { kIpv4Only, kIpv6Only, kDualStack };

struct TlsFiles {
  std::string certificate_chain;  // PEM file
  std::string private_key;        // PEM file
};

struct ServerOptions {
  std::string host{};       // empty: every address of the family
  unsigned short port = 0;  // 0: the system picks one (tests)
  IpFamily family = IpFamily::kIpv4Only;
  std::size_t body_limit_bytes = 4 * 1024 * 1024;
  std::string server_header = "Zelvora";
  std::optional<TlsFiles> tls{};  // set: HTTPS only (TLS 1.2 minimum, server cipher preference)
  unsigned io_threads = 2;
  unsigned workers = 8;        // handlers may block on the database: a few more than cores
  unsigned max_queued = 1024;  // requests waiting for a worker before 503
  // Time a client gets to send a whole request (headers and body) once it started one; a slow or
  // stalled client is closed after it, so it can never hold a worker (the body is complete before a
  // handler runs).
  std::chrono::seconds read_timeout{30};
  // Time a client gets to send a request's header block, waiting between keep-alive requests included: a
  // client that opens connections and trickles bytes holds each for at most this long.
  std::chrono::seconds header_timeout{10};
  std::chrono::seconds write_timeout{30};
  // Open connections (HTTP and WebSocket) in all and from one client address; a connection beyond either
  // is closed as soon as it is accepted, so that one client cannot use up the descriptors of all.
  std::size_t max_connections = 1000;
  std::size_t max_connections_per_address = 128;
  // Request bodies being read or handled at once, in bytes, in all and from one client address (a body
  // counts with its declared length, a chunked one with the body limit). A request beyond either is
  // answered 503 from its header, before its body is read, so that bodies cannot exhaust memory.
  // Each is raised to the body limit when lower, so that one request of the largest size always fits.
  std::size_t max_body_bytes_in_flight = 96 * 1024 * 1024;
  std::size_t max_body_bytes_in_flight_per_address = 24 * 1024 * 1024;
  // Largest message a WebSocket client may send (the channel is one-way: clients only answer pings).
  std::size_t max_websocket_message_bytes = 4096;
  // Signals (SIGINT, SIGTERM...) that start the orderly shutdown while Run serves; empty: none.
  std::vector<int> stop_signals{};
};

// Reads one HTTP/1.x request from `bytes` with the same parser and limits as the server (header and body
// limits, chunked bodies), as the server would hand it to the router. An error for anything the server
// would refuse. For tests and fuzzing: no socket involved.
helper::Result<Request> ParseRequestBytes(std::string_view bytes,
                                          std::size_t body_limit_bytes = 4 * 1024 * 1024);

class HttpServer {
 public:
  HttpServer(const Router& router, ServerOptions options);
  ~HttpServer();  // stops and joins when still running
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listener and loads TLS material. An error names what failed (address in use, bad
  // certificate...). Afterwards Port() is the bound port.
  helper::Status Listen();
  unsigned short Port() const;
  // Serves until Stop; returns when every connection and worker has finished.
  void Run();
  // Starts Run on background threads and returns at once (tests, split modes).
  void Start();
  // Runs job on a worker every period while the server runs (the timer lives on the io_context: no
  // thread of its own). Call before Run/Start. A job that throws is logged and runs again next period.
  void Every(std::chrono::milliseconds period, std::function<void()> job);
  // Orderly shutdown; safe from any thread and more than once. Returns after Run has finished when the
  // server was started with Start.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora::appserver
