// app/modules/appserver/server.cpp: the only translation unit of the program that includes Beast.
//
// One coroutine per connection, co_spawned on the connection's own strand (the strand is the lock for
// the connection's stream, buffer and flags). Per request:
//   read header (idle timeout) -> [a body follows that is not here yet: middleware on a worker
//   (Router::CheckHeader) and the body budgets decide on the header; a refusal is written with
//   "Connection: close", what the client still sends is discarded for a moment, and the connection
//   closes] -> read body (read timeout, body limit) -> rest of the chain on a worker (Router)
//   -> write reply (write timeout) -> next request or close.
// Bodies are moved from the parser into the Request, never copied.
// A chain that asks for a WebSocket turns the connection into a WebSocket: one read loop (drops
// incoming frames, answers pings through Beast) and one timer loop that calls the channel's tick and
// writes what it returns. Both run on the same strand.
//
// Shutdown: Stop sets `stopping`, closes the acceptor and asks every connection (on its strand) to cancel
// its pending read when it is not busy with a request; a busy one finishes, writes its reply with
// "Connection: close" and ends. When the last connection ends the io_context runs out of work and Run
// returns; then the worker pool is joined.
#include "modules/appserver/server.hpp"

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "modules/logger/console.hpp"
#include "modules/metrics/catalog.hpp"

namespace zelvora::appserver {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto kAsTuple = net::as_tuple(net::use_awaitable);
// A TLS handshake or close that takes longer than this is a stalled client.
constexpr std::chrono::seconds kHandshakeTimeout{15};
// Pause after a failed accept (e.g. out of file descriptors) so that the loop does not spin.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
// How long a stopping server waits for the work of replies left for later (a commit of the intake's writer).
constexpr std::chrono::seconds kLaterWorkWait{60};
// After a reply that refused a body, what the client still sends is read and dropped for this long at
// most: closing a socket with unread input resets the connection, and the client might lose the reply.
constexpr std::chrono::seconds kDiscardTimeout{2};
// The fixed buffer those dropped bytes pass through.
constexpr std::size_t kDiscardChunkBytes = 16 * 1024;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Errors that only mean "the client went away or was too slow": not worth a log line. A TLS
// stream_truncated is a peer closing without close_notify; HTTP framing tells us whether the message
// was complete, so it is as harmless as an EOF.
bool IsBenign(const beast::error_code& ec) {
  return ec == net::error::operation_aborted || ec == beast::error::timeout ||
         ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::broken_pipe || ec == net::ssl::error::stream_truncated ||
         ec == websocket::error::closed;
}

void ReportIo(const beast::error_code& ec, std::string_view what) {
  if (!IsBenign(ec)) logger::Verbose("http", what, "error:", ec.message());
}

// The completion handler of every co_spawn: no exception leaves a coroutine unseen.
void LogEscaped(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logger::Log("http connection error:", e.what());
  } catch (...) {
    logger::Log("http connection error: unknown exception");
  }
}

std::string PeerAddress(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

// The request as handlers see it; the body (if any has been read) is moved out of in.
Request ToRequest(http::request<http::string_body>& in, const tcp::endpoint& peer) {
  Request out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  const auto question = out.target.find('?');
  out.path = out.target.substr(0, question);
  if (question != std::string::npos) out.query = out.target.substr(question + 1);
  for (const auto& field : in)
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(in.body());
  out.remote_ip = PeerAddress(peer.address());
  out.remote_port = peer.port();
  out.websocket_upgrade = websocket::is_upgrade(in);
  return out;
}

template <class Message>
void CopyHeaders(const Response& from, std::string_view server_header, Transport transport, Message& to) {
  to.set(http::field::server, server_header);
  for (const auto& [name, value] : from.headers) to.insert(name, value);
  for (const auto& cookie : from.cookies)
    to.insert(http::field::set_cookie, FormatSetCookie(cookie, transport));
}

// The per-connection state. Touched only on the connection's strand.
template <class Stream>
struct Connection {
  explicit Connection(Stream stream) : http_stream(std::move(stream)) {}
  std::optional<Stream> http_stream;                   // until an upgrade moves it into ws_stream
  std::optional<websocket::stream<Stream>> ws_stream;  // after an upgrade
  std::optional<net::steady_timer> tick_timer;         // the WebSocket channel's timer
  bool busy = false;    // a request is between "read complete" and "reply written"
  bool closed = false;  // the WebSocket read loop ended: the tick loop must stop

  beast::tcp_stream& Lowest() {
    return ws_stream ? beast::get_lowest_layer(*ws_stream) : beast::get_lowest_layer(*http_stream);
  }
};

// What a chain run on a worker hands back to the connection's strand: the outcome and, for a reply the
// handler left for later (Response::Later), the finishing step its work resumed it with.
struct ChainDone {
  Outcome outcome;
  Response::Finish finish;
};

// The reply to a handler that failed with an exception: whatever it had set is dropped, and the
// exception's text stays in the log (it may name internals).
void SendInternalError(Response& response) {
  response = Response{};
  response.Send(500, R"({"code":500,"message":"Internal Server Error"})", "application/json");
}

Outcome ServiceUnavailable() {
  Outcome busy;
  busy.response.Send(503, "Service Unavailable");
  busy.response.SetHeader("Retry-After", "1");
  return busy;
}
}  // namespace

struct HttpServer::Impl {
  Impl(const Router& r, ServerOptions o) : router(r), options(std::move(o)), workers(options.workers) {}

  const Router& router;
  const ServerOptions options;
  net::io_context ioc;
  net::thread_pool workers;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  unsigned short port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<unsigned> queued{0};  // requests handed to the worker pool whose chain has not yet run
  std::jthread background;          // only when started with Start()
  // Periodic jobs registered by Every before Run; their timers are cancelled by BeginStop (on the ioc).
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
  std::vector<std::shared_ptr<net::steady_timer>> job_timers;
  std::optional<net::signal_set> signals;

  std::mutex closers_mutex;
  // guards: closers, next_connection_id. Each closer posts a cancel onto its connection's strand.
  std::map<std::uint64_t, std::function<void()>> closers;
  std::uint64_t next_connection_id = 0;

  // Replies left for later whose work still holds their resume step: that step posts to a connection's
  // strand of `ioc`, so the server waits for them before `ioc` goes (LaterWork counts them).
  std::mutex later_mutex;
  std::condition_variable later_done;
  unsigned later_pending = 0;  // guarded by later_mutex

  // Held by a later reply's resume step for as long as its work keeps that step.
  struct LaterWork {
    explicit LaterWork(Impl& impl) : impl(impl) {
      std::lock_guard lock(impl.later_mutex);
      ++impl.later_pending;
    }
    ~LaterWork() {
      // Notified under the lock: once the waiter sees zero it may destroy the server, so nothing of it is
      // touched after the lock is released.
      std::lock_guard lock(impl.later_mutex);
      --impl.later_pending;
      impl.later_done.notify_all();
    }
    LaterWork(const LaterWork&) = delete;
    LaterWork& operator=(const LaterWork&) = delete;
    Impl& impl;
  };
  bool WaitForLaterWork(std::chrono::seconds limit) {
    std::unique_lock lock(later_mutex);
    return later_done.wait_for(lock, limit, [this] { return later_pending == 0; });
  }

  std::mutex admission_mutex;
  // guards: open_connections, open_by_address (connections admitted and not yet ended)
  std::size_t open_connections = 0;
  std::unordered_map<std::string, std::size_t> open_by_address;

  std::mutex budget_mutex;
  // guards: body_bytes, body_bytes_by_address (bytes of the bodies admitted and not yet handled)
  std::size_t body_bytes = 0;
  std::unordered_map<std::string, std::size_t> body_bytes_by_address;

  // Counts a body of `bytes` from address against both budgets, or refuses it when either would overflow.
  bool ReserveBody(const std::string& address, std::size_t bytes) {
    const auto in_all = std::max(options.max_body_bytes_in_flight, options.body_limit_bytes);
    const auto per_address = std::max(options.max_body_bytes_in_flight_per_address, options.body_limit_bytes);
    std::lock_guard lock(budget_mutex);
    auto& from_address = body_bytes_by_address[address];
    if (bytes > in_all - body_bytes || bytes > per_address - from_address) {
      if (from_address == 0) body_bytes_by_address.erase(address);
      return false;
    }
    body_bytes += bytes;
    from_address += bytes;
    return true;
  }
  void ReleaseBody(const std::string& address, std::size_t bytes) {
    std::lock_guard lock(budget_mutex);
    body_bytes -= bytes;
    if (auto it = body_bytes_by_address.find(address); it != body_bytes_by_address.end()) {
      it->second -= bytes;
      if (it->second == 0) body_bytes_by_address.erase(it);
    }
  }

  // Takes a place among the requests waiting for a worker; false when max_queued wait already.
  bool EnterQueue() {
    if (queued.fetch_add(1) < options.max_queued) return true;
    queued.fetch_sub(1);
    return false;
  }

  // Counts a new connection from address, or refuses it when either cap is reached.
  bool Admit(const std::string& address) {
    std::lock_guard lock(admission_mutex);
    auto& from_address = open_by_address[address];
    if (open_connections >= options.max_connections || from_address >= options.max_connections_per_address) {
      if (from_address == 0) open_by_address.erase(address);
      return false;
    }
    ++open_connections;
    ++from_address;
    return true;
  }
  void Release(const std::string& address) {
    std::lock_guard lock(admission_mutex);
    --open_connections;
    if (auto it = open_by_address.find(address); it != open_by_address.end() && --it->second == 0)
      open_by_address.erase(it);
  }

  std::uint64_t Register(std::function<void()> closer) {
    std::lock_guard lock(closers_mutex);
    closers.emplace(next_connection_id, std::move(closer));
    return next_connection_id++;
  }
  void Unregister(std::uint64_t id) {
    std::lock_guard lock(closers_mutex);
    closers.erase(id);
  }

  void RunChain(Request request, std::optional<Response> pending, std::function<void(ChainDone)> deliver);
  net::awaitable<ChainDone> OnWorkerChain(Request request, std::optional<Response> pending);
  net::awaitable<HeaderVerdict> CheckHeaderOnWorker(Request& head);
  net::awaitable<void> Repeat(std::shared_ptr<net::steady_timer> timer, std::chrono::milliseconds period,
                              std::function<void()> job);
  void BeginStop();
  // On the ioc: closes the acceptor, cancels job timers and the signal wait.
  void CancelWaits() {
    beast::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    for (auto& timer : job_timers) timer->cancel();
    if (signals) signals->cancel(ignored);
  }
  net::awaitable<Outcome> OnWorker(Request request, std::optional<Response> pending);
  net::awaitable<void> Accept();
  template <class Stream>
  net::awaitable<void> Serve(std::shared_ptr<Connection<Stream>> connection, std::string address);
  template <class Stream>
  net::awaitable<beast::error_code> WriteReply(Stream& stream, Response& response, unsigned version,
                                               http::verb method, bool keep_alive);
  template <class Stream>
  net::awaitable<void> RefuseTooLarge(Stream& stream);
  template <class Stream>
  net::awaitable<void> DiscardInput(Stream& stream, beast::flat_buffer& buffer, std::size_t at_most);
  template <class Stream>
  net::awaitable<void> ServeWebSocket(std::shared_ptr<Connection<Stream>> connection,
                                      http::request<http::string_body> upgrade, WebSocketChannel channel);
  template <class Stream>
  net::awaitable<void> Tick(std::shared_ptr<Connection<Stream>> connection, WebSocketChannel channel);
  template <class Stream>
  void StartConnection(tcp::socket socket, std::string address);
};

// Runs on a worker thread. An escaped exception becomes one log line and a 500 envelope. A reply left for
// later has its work started here at once, and is delivered when that work resumes it. With pending, the
// middleware already passed the request on (CheckHeader) and only mounts and routes run.
void HttpServer::Impl::RunChain(Request request, std::optional<Response> pending,
                                std::function<void(ChainDone)> deliver) {
  // Delivered once: a handler's start may hand its Resume on and still throw.
  auto once = [delivered = std::make_shared<std::atomic<bool>>(false), deliver](ChainDone done) {
    if (!delivered->exchange(true)) deliver(std::move(done));
  };
  try {
    ChainDone done{pending ? router.Resume(request, std::move(*pending)) : router.Dispatch(request), nullptr};
    auto start = std::move(done.outcome.response.later);
    if (!start) return once(std::move(done));
    done.outcome.response.later = nullptr;
    auto waiting = std::make_shared<ChainDone>(std::move(done));
    start([waiting, once, work = std::make_shared<LaterWork>(*this)](Response::Finish finish) {
      waiting->finish = std::move(finish);
      once(std::move(*waiting));
    });
    return;
  } catch (const std::exception& e) {
    logger::Log("http handler error:", request.method, request.path, e.what());
  } catch (...) {
    logger::Log("http handler error:", request.method, request.path, "unknown exception");
  }
  ChainDone failed;
  SendInternalError(failed.outcome.response);
  once(std::move(failed));
}

// Hands the chain to the worker pool and completes on the caller's strand when RunChain delivers: one
// hand-over each way, whether the reply was made at once or later.
net::awaitable<ChainDone> HttpServer::Impl::OnWorkerChain(Request request, std::optional<Response> pending) {
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(ChainDone)>(
      [this](auto handler, Request request, std::optional<Response> pending) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        net::post(workers,
                  [this, waiting, request = std::move(request), pending = std::move(pending)]() mutable {
                    RunChain(std::move(request), std::move(pending), [waiting](ChainDone done) {
                      net::post(net::append(std::move(*waiting), std::move(done)));
                    });
                    // no longer waiting for a worker, even while its reply waits for later work
                    queued.fetch_sub(1);
                  });
      },
      net::use_awaitable, std::move(request), std::move(pending));
}

// The middleware's verdict on a request's header, made on a worker (access checks may read the
// database); resumes on the caller's strand. head stays alive meanwhile: the caller awaits this directly.
// A middleware that throws gets the request a 500, and more than max_queued waiting requests a 503.
net::awaitable<HeaderVerdict> HttpServer::Impl::CheckHeaderOnWorker(Request& head) {
  if (!EnterQueue()) co_return HeaderVerdict{.answer = ServiceUnavailable(), .pending = {}};
  co_return co_await net::async_initiate<decltype(net::use_awaitable), void(HeaderVerdict)>(
      [this, &head](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        net::post(workers, [this, waiting, &head] {
          HeaderVerdict verdict;
          try {
            verdict = router.CheckHeader(head);
          } catch (const std::exception& e) {
            logger::Log("http middleware error:", head.method, head.path, e.what());
            verdict.answer.emplace();
            SendInternalError(verdict.answer->response);
          } catch (...) {
            logger::Log("http middleware error:", head.method, head.path, "unknown exception");
            verdict.answer.emplace();
            SendInternalError(verdict.answer->response);
          }
          queued.fetch_sub(1);
          net::post(net::append(std::move(*waiting), std::move(verdict)));
        });
      },
      net::use_awaitable);
}

net::awaitable<void> HttpServer::Impl::Repeat(std::shared_ptr<net::steady_timer> timer,
                                              std::chrono::milliseconds period, std::function<void()> job) {
  for (;;) {
    timer->expires_after(period);
    auto [ec] = co_await timer->async_wait(kAsTuple);
    if (ec || stopping) co_return;
    auto run = [](std::function<void()> work) -> net::awaitable<void> {
      work();
      co_return;
    };
    auto [error] = co_await net::co_spawn(workers, run(job), kAsTuple);
    LogEscaped(error);
  }
}

// Stops accepting, cancels timers and signal waits, and asks idle connections to close. Never blocks, so
// it may run on an io thread (the signal handler).
void HttpServer::Impl::BeginStop() {
  if (stopping.exchange(true)) return;
  net::post(ioc, [this] { CancelWaits(); });
  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard lock(closers_mutex);
    for (auto& [id, closer] : closers) to_call.push_back(closer);
  }
  for (auto& closer : to_call) closer();
}

// Hands the chain to the worker pool and resumes on the connection's strand with the outcome.
net::awaitable<Outcome> HttpServer::Impl::OnWorker(Request request, std::optional<Response> pending) {
  if (!EnterQueue()) co_return ServiceUnavailable();
  const auto started = std::chrono::steady_clock::now();
  const std::string method = request.method;
  ChainDone chain = co_await OnWorkerChain(std::move(request), std::move(pending));
  Outcome& outcome = chain.outcome;
  if (chain.finish) {
    try {
      chain.finish(outcome.response);
    } catch (const std::exception& e) {
      logger::Log("http handler error:", method, outcome.route, e.what());
      SendInternalError(outcome.response);
    }
  }
  metrics::RecordHttpRequest(method, outcome.route, outcome.response.status, metrics::SecondsSince(started));
  co_return std::move(outcome);
}

namespace {
// Holds a body's share of the budgets from its admission until its reply is ready.
class ReservedBody {
 public:
  ReservedBody(HttpServer::Impl& server, std::string address, std::size_t bytes)
      : server_(server), address_(std::move(address)), bytes_(bytes) {}
  ~ReservedBody() { server_.ReleaseBody(address_, bytes_); }
  ReservedBody(const ReservedBody&) = delete;
  ReservedBody& operator=(const ReservedBody&) = delete;

 private:
  HttpServer::Impl& server_;
  const std::string address_;
  const std::size_t bytes_;
};
}  // namespace

template <class Stream>
net::awaitable<beast::error_code> HttpServer::Impl::WriteReply(Stream& stream, Response& response,
                                                               unsigned version, http::verb method,
                                                               bool keep_alive) {
  beast::get_lowest_layer(stream).expires_after(options.write_timeout);
  const auto transport = tls ? Transport::kTls : Transport::kPlain;
  const auto status = static_cast<http::status>(response.status);
  beast::error_code ec;
  if (method == http::verb::head) {
    http::response<http::empty_body> reply{status, version};
    CopyHeaders(response, options.server_header, transport, reply);
    reply.content_length(response.body.size());
    reply.keep_alive(keep_alive);
    std::tie(ec, std::ignore) = co_await http::async_write(stream, reply, kAsTuple);
  } else {
    http::response<http::string_body> reply{status, version};
    CopyHeaders(response, options.server_header, transport, reply);
    reply.body() = std::move(response.body);
    reply.keep_alive(keep_alive);
    reply.prepare_payload();
    std::tie(ec, std::ignore) = co_await http::async_write(stream, reply, kAsTuple);
  }
  co_return ec;
}

// A body over the limit is rejected before any handler runs; the rest of it is not read, so the
// connection closes.
template <class Stream>
net::awaitable<void> HttpServer::Impl::RefuseTooLarge(Stream& stream) {
  http::response<http::string_body> too_large{http::status::payload_too_large, 11};
  too_large.set(http::field::server, options.server_header);
  too_large.set(http::field::content_type, "text/plain; charset=utf-8");
  too_large.body() = "Request Entity Too Large";
  too_large.keep_alive(false);
  too_large.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(options.write_timeout);
  co_await http::async_write(stream, too_large, kAsTuple);
}

// Reads and drops up to at_most bytes that the client still sends after a refusal, for kDiscardTimeout at
// most, through one fixed buffer: memory stays the same however much it sends.
template <class Stream>
net::awaitable<void> HttpServer::Impl::DiscardInput(Stream& stream, beast::flat_buffer& buffer,
                                                    std::size_t at_most) {
  at_most -= std::min(at_most, buffer.size());
  buffer.consume(buffer.size());
  beast::get_lowest_layer(stream).expires_after(kDiscardTimeout);
  std::array<char, kDiscardChunkBytes> chunk;
  while (at_most > 0 && !stopping) {
    auto [ec, bytes] = co_await stream.async_read_some(net::buffer(chunk), kAsTuple);
    if (ec) break;
    at_most -= std::min(at_most, bytes);
  }
}

template <class Stream>
net::awaitable<void> HttpServer::Impl::Serve(std::shared_ptr<Connection<Stream>> connection,
                                             std::string address) {
  auto& stream = *connection->http_stream;
  auto& lowest = beast::get_lowest_layer(stream);
  beast::error_code ec;
  const auto peer = lowest.socket().remote_endpoint(ec);
  if (ec) co_return;

  if constexpr (std::is_same_v<Stream, TlsStream>) {
    lowest.expires_after(kHandshakeTimeout);
    std::tie(ec) = co_await stream.async_handshake(ssl::stream_base::server, kAsTuple);
    if (ec) co_return ReportIo(ec, "handshake");
  }

  beast::flat_buffer buffer;
  for (;;) {
    if (stopping) break;
    http::request_parser<http::string_body> parser;  // fresh per request
    parser.body_limit(options.body_limit_bytes);
    lowest.expires_after(options.header_timeout);
    std::tie(ec, std::ignore) = co_await http::async_read_header(stream, buffer, parser, kAsTuple);
    const auto method = parser.get().method();
    const auto version = parser.get().version();
    Request request;
    std::optional<Response> pending;
    std::optional<ReservedBody> reserved;
    if (!ec) {
      request = ToRequest(parser.get(), peer);  // the header; the body is added below
      const auto declared = parser.content_length();
      // A body that arrived whole with its header is in memory already: the whole chain runs at once.
      const bool body_to_come = !parser.is_done() && !(declared && *declared <= buffer.size());
      if (body_to_come) {
        const auto started = std::chrono::steady_clock::now();
        auto verdict = co_await CheckHeaderOnWorker(request);
        const std::size_t expected =
            declared ? static_cast<std::size_t>(*declared) : options.body_limit_bytes;
        if (!verdict.answer) {
          if (ReserveBody(address, expected)) {
            reserved.emplace(*this, address, expected);
          } else {
            logger::Verbose("http: body budget reached, refused a request from", address);
            verdict.answer = ServiceUnavailable();
          }
        }
        if (verdict.answer) {
          auto& refusal = verdict.answer->response;
          metrics::RecordHttpRequest(request.method, verdict.answer->route, refusal.status,
                                     metrics::SecondsSince(started));
          ec = co_await WriteReply(stream, refusal, version, method, /*keep_alive=*/false);
          if (!ec) co_await DiscardInput(stream, buffer, std::min(expected, options.body_limit_bytes));
          break;
        }
        pending = std::move(verdict.pending);
        lowest.expires_after(options.read_timeout);
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          http::response<http::empty_body> go_on{http::status::continue_, version};
          std::tie(ec, std::ignore) = co_await http::async_write(stream, go_on, kAsTuple);
        }
      }
      if (!ec && !parser.is_done()) {
        lowest.expires_after(options.read_timeout);
        std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, kAsTuple);
      }
    }
    if (ec == http::error::body_limit) {
      co_await RefuseTooLarge(stream);
      break;
    }
    if (ec) {
      ReportIo(ec, "read");
      break;
    }
    request.body = std::move(parser.get().body());

    connection->busy = true;
    auto outcome = co_await OnWorker(std::move(request), std::move(pending));
    reserved.reset();  // the body has been handled
    if (outcome.websocket && !stopping) {
      connection->busy = false;
      co_return co_await ServeWebSocket(connection, parser.release(), std::move(*outcome.websocket));
    }

    const bool keep_alive = parser.get().keep_alive() && !stopping;
    ec = co_await WriteReply(stream, outcome.response, version, method, keep_alive);
    connection->busy = false;
    if (ec) {
      ReportIo(ec, "write");
      break;
    }
    if (!keep_alive) break;
  }

  // Orderly close; its errors are deliberately ignored (the peer may already be gone).
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    lowest.expires_after(kHandshakeTimeout);
    co_await stream.async_shutdown(kAsTuple);
  } else {
    lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}

template <class Stream>
net::awaitable<void> HttpServer::Impl::ServeWebSocket(std::shared_ptr<Connection<Stream>> connection,
                                                      http::request<http::string_body> upgrade,
                                                      WebSocketChannel channel) {
  connection->ws_stream.emplace(std::move(*connection->http_stream));
  connection->http_stream.reset();
  auto& ws = *connection->ws_stream;
  beast::get_lowest_layer(ws).expires_never();  // the WebSocket's own timeouts take over
  // Suggested server timeouts: idle pings and a close after 300 s of silence end half-open peers.
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(options.max_websocket_message_bytes);
  ws.set_option(websocket::stream_base::decorator(
      [name = options.server_header](websocket::response_type& res) { res.set(http::field::server, name); }));
  auto [ec] = co_await ws.async_accept(upgrade, kAsTuple);
  if (ec) co_return ReportIo(ec, "websocket accept");

  auto executor = co_await net::this_coro::executor;
  connection->tick_timer.emplace(executor);
  net::co_spawn(executor, Tick(connection, std::move(channel)), LogEscaped);

  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, bytes] = co_await ws.async_read(buffer, kAsTuple);
    if (read_error) break;
    buffer.consume(bytes);  // the channel is one-way: incoming frames are dropped
  }
  connection->closed = true;
  connection->tick_timer->cancel();
}

template <class Stream>
net::awaitable<void> HttpServer::Impl::Tick(std::shared_ptr<Connection<Stream>> connection,
                                            WebSocketChannel channel) {
  auto& ws = *connection->ws_stream;
  for (;;) {
    connection->tick_timer->expires_after(channel.period);
    co_await connection->tick_timer->async_wait(kAsTuple);
    if (connection->closed || stopping) break;
    auto frame = channel.tick ? channel.tick() : std::nullopt;
    if (!frame) continue;
    ws.text(true);
    auto [ec, bytes] = co_await ws.async_write(net::buffer(*frame), kAsTuple);
    if (ec) {
      logger::Log("write:", ec.message());
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);  // ends the read loop as well
      break;
    }
  }
}

template <class Stream>
void HttpServer::Impl::StartConnection(tcp::socket socket, std::string address) {
  std::shared_ptr<Connection<Stream>> connection;
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    connection = std::make_shared<Connection<Stream>>(Stream(beast::tcp_stream(std::move(socket)), *tls));
  } else {
    connection = std::make_shared<Connection<Stream>>(Stream(std::move(socket)));
  }
  auto executor = connection->Lowest().get_executor();
  std::weak_ptr<Connection<Stream>> weak = connection;
  const auto id = Register([weak, executor] {
    net::post(executor, [weak] {
      auto alive = weak.lock();
      if (!alive || alive->busy) return;  // busy: it closes by itself after writing its reply
      beast::error_code ignored;
      alive->Lowest().socket().close(ignored);
    });
  });
  net::co_spawn(executor, Serve(connection, address), [this, id, address](std::exception_ptr error) {
    Unregister(id);
    Release(address);
    LogEscaped(error);
  });
}

net::awaitable<void> HttpServer::Impl::Accept() {
  for (;;) {
    net::any_io_executor strand = net::make_strand(ioc);
    auto [ec, socket] = co_await acceptor->async_accept(strand, kAsTuple);
    if (stopping || !acceptor->is_open()) co_return;
    if (ec) {
      ReportIo(ec, "accept");
      net::steady_timer pause(ioc, kAcceptRetryDelay);
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    beast::error_code peer_error;
    const auto peer = socket.remote_endpoint(peer_error);
    if (peer_error) continue;  // already gone
    auto address = PeerAddress(peer.address());
    if (!Admit(address)) {
      logger::Verbose("http: connection limit reached, closed a connection from", address);
      socket.close(peer_error);
      continue;
    }
    if (tls) {
      StartConnection<TlsStream>(std::move(socket), std::move(address));
    } else {
      StartConnection<PlainStream>(std::move(socket), std::move(address));
    }
  }
}

helper::Result<Request> ParseRequestBytes(std::string_view bytes, std::size_t body_limit_bytes) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(body_limit_bytes);
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done() && used < bytes.size()) {
    const auto consumed = parser.put(net::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += consumed;
    if (ec == http::error::need_more) {
      ec = {};
      break;  // the rest of the message is not there
    }
    if (ec || consumed == 0) break;
  }
  // Beast asserts on an end of input before any byte of the message (the empty input).
  if (!ec && !parser.is_done() && parser.got_some()) parser.put_eof(ec);
  if (ec) return helper::MakeError("bad_request", ec.message());
  if (!parser.is_done()) return helper::MakeError("bad_request", "incomplete request");
  return ToRequest(parser.get(), tcp::endpoint{net::ip::address_v4::loopback(), 0});
}

HttpServer::HttpServer(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

HttpServer::~HttpServer() {
  Stop();
  impl_->workers.join();
  // The work of a reply left for later (a group commit) may finish after the connections are gone; its
  // resume step still posts to the io_context, which must outlive it.
  if (!impl_->WaitForLaterWork(kLaterWorkWait)) {
    logger::Log(
        "http server: replies still wait for their work at shutdown; the server is left to the process's "
        "end");
    (void)impl_.release();
  }
}

helper::Status HttpServer::Listen() {
  auto& impl = *impl_;
  const auto& options = impl.options;
  if (options.tls) {
    ssl::context context{ssl::context::tls_server};
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    beast::error_code ec;
    context.use_certificate_chain_file(options.tls->certificate_chain, ec);
    if (ec) return helper::MakeError("tls", "cannot load certificate chain: " + ec.message());
    context.use_private_key_file(options.tls->private_key, ssl::context::pem, ec);
    if (ec) return helper::MakeError("tls", "cannot load private key: " + ec.message());
    if (SSL_CTX_check_private_key(context.native_handle()) != 1)
      return helper::MakeError("tls", "private key does not match the certificate");
    impl.tls.emplace(std::move(context));
  }

  beast::error_code ec;
  net::ip::address address;
  if (options.host.empty()) {
    address = options.family == IpFamily::kIpv4Only ? net::ip::address(net::ip::address_v4::any())
                                                    : net::ip::address(net::ip::address_v6::any());
  } else {
    address = net::ip::make_address(options.host, ec);
    if (ec) return helper::MakeError("listen", "bad listen address " + options.host);
  }
  const tcp::endpoint endpoint{address, options.port};
  tcp::acceptor acceptor{impl.ioc};
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return helper::MakeError("listen", "open: " + ec.message());
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (address.is_v6()) acceptor.set_option(net::ip::v6_only(options.family == IpFamily::kIpv6Only), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return helper::MakeError("listen", "bind: " + ec.message());
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return helper::MakeError("listen", "listen: " + ec.message());
  impl.port = acceptor.local_endpoint().port();
  impl.acceptor.emplace(std::move(acceptor));
  return {};
}

unsigned short HttpServer::Port() const {
  return impl_->port;
}

void HttpServer::Run() {
  auto& impl = *impl_;
  if (!impl.acceptor || impl.running.exchange(true)) return;
  net::co_spawn(impl.ioc, impl.Accept(), LogEscaped);
  for (auto& [period, job] : impl.jobs) {
    auto timer = std::make_shared<net::steady_timer>(impl.ioc);
    impl.job_timers.push_back(timer);
    net::co_spawn(impl.ioc, impl.Repeat(timer, period, job), LogEscaped);
  }
  if (!impl.options.stop_signals.empty()) {
    impl.signals.emplace(impl.ioc);
    for (int signal : impl.options.stop_signals) impl.signals->add(signal);
    impl.signals->async_wait([&impl](const beast::error_code& ec, int) {
      if (!ec) impl.BeginStop();
    });
  }
  if (impl.stopping) net::post(impl.ioc, [&impl] { impl.CancelWaits(); });  // Stop came before Run
  std::vector<std::jthread> extra;
  for (unsigned i = 1; i < std::max(1u, impl.options.io_threads); ++i) {
    extra.emplace_back([&impl] {
      try {
        impl.ioc.run();
      } catch (const std::exception& e) {
        logger::Log("http io thread error:", e.what());
      }
    });
  }
  try {
    impl.ioc.run();
  } catch (const std::exception& e) {
    logger::Log("http io thread error:", e.what());
  }
  extra.clear();  // joins
  impl.workers.join();
}

void HttpServer::Start() {
  impl_->background = std::jthread([this] { Run(); });
}

void HttpServer::Stop() {
  impl_->BeginStop();
  auto& background = impl_->background;
  if (background.joinable() && background.get_id() != std::this_thread::get_id()) background.join();
}

void HttpServer::Every(std::chrono::milliseconds period, std::function<void()> job) {
  impl_->jobs.emplace_back(period, std::move(job));
}

}  // namespace zelvora::appserver
