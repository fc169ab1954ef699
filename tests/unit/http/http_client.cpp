// tests/unit/http/http_client.cpp: see http_client.hpp. The test suite's only Beast translation unit.
#include "http_client.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>

namespace zelvora::testing {
namespace {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Opens a loopback connection per call, sends one request and hands back what came in as plain
// strings, so tests need no Beast types. Fetch connects, wraps the socket in TLS when asked, and
// passes either stream to the same Exchange template; RawExchange skips HTTP composition and
// parsing altogether. WsClient keeps its io_context and WebSocket together in Impl, and ReadText
// drives that context itself because no other thread runs it. Transport exceptions end here,
// turned into an error text, a null client or a partial string.
void SetTimeouts(tcp::socket& socket, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

template <class Stream>
HttpReply Exchange(Stream& stream, const HttpCall& call, const std::string& host) {
  http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
  // string_to_verb maps an unrecognised method to verb::unknown; setting the text keeps the
  // caller's own word in the request line.
  if (request.method() == http::verb::unknown) request.method_string(call.method);
  request.set(http::field::host, host);
  // insert, unlike set, keeps repeated names as separate fields.
  for (const auto& [name, value] : call.headers) request.insert(name, value);
  request.body() = call.body;
  // Derives the length header from the body, so it must follow the body assignment.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD reply may announce a Content-Length without sending a body; without skip the read would
  // wait for those bytes.
  if (request.method() == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser);
  const auto& response = parser.get();
  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) reply.headers.emplace_back(field.name_string(), field.value());
  reply.body = response.body();
  return reply;
}

}  // namespace

std::string HttpReply::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, name)) return value;
  return {};
}

std::vector<std::string> HttpReply::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, name)) out.push_back(value);
  return out;
}

HttpReply Fetch(unsigned short port, const HttpCall& call, Transport transport, const std::string& host) {
  try {
    net::io_context ioc;
    tcp::socket socket(ioc);
    // make_address accepts only numeric addresses: a host name throws here and comes back as a
    // failed reply with status 0.
    socket.connect({net::ip::make_address(host), port});
    SetTimeouts(socket, 10);
    if (transport == Transport::kPlain) return Exchange(socket, call, host);
    ssl::context context{ssl::context::tls_client};
    context.set_verify_mode(ssl::verify_none);  // the test certificate is self-signed
    if (transport == Transport::kTlsUpTo11) {
      SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
      // Caps the client's offer at TLS 1.1. Security level 0 is needed as well, since recent
      // OpenSSL releases refuse these versions at higher levels before the server can answer.
      SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
      SSL_CTX_set_security_level(context.native_handle(), 0);
    }
    ssl::stream<tcp::socket&> stream(socket, context);
    stream.handshake(ssl::stream_base::client);
    return Exchange(stream, call, host);
  } catch (const std::exception& e) {
    HttpReply failed;
    failed.error = e.what();
    return failed;
  }
}

std::string RawExchange(unsigned short port, const std::string& bytes) {
  std::string out;
  try {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    SetTimeouts(socket, 10);
    net::write(socket, net::buffer(bytes));
    char chunk[4096];
    for (;;) {
      beast::error_code ec;
      const auto n = socket.read_some(net::buffer(chunk), ec);
      // Appending comes before the error check, so bytes are kept whatever ec says; the server's
      // close arrives as an error and ends the loop.
      out.append(chunk, n);
      if (ec) break;
    }
  } catch (const std::exception&) {
  }
  return out;
}

struct RawConnection::Impl {
  net::io_context ioc;
  tcp::socket socket{ioc};
  std::string received;
};

RawConnection::RawConnection(unsigned short port, const std::string& source)
    : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  impl_->socket.open(tcp::v4(), ec);
  impl_->socket.bind({net::ip::make_address(source), 0}, ec);
  impl_->socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  SetTimeouts(impl_->socket, 10);
}

RawConnection::~RawConnection() = default;

bool RawConnection::Send(const std::string& bytes) {
  beast::error_code ec;
  net::write(impl_->socket, net::buffer(bytes), ec);
  return !ec;
}

// Reads until the marker has arrived, or to the end of the connection without one.
static std::string ReadFrom(RawConnection::Impl& impl, std::optional<std::string_view> marker) {
  char chunk[4096];
  while (!marker || impl.received.find(*marker) == std::string::npos) {
    beast::error_code ec;
    const auto n = impl.socket.read_some(net::buffer(chunk), ec);
    impl.received.append(chunk, n);
    if (ec) break;
  }
  return impl.received;
}

std::string RawConnection::ReadUntil(const std::string& marker) {
  return ReadFrom(*impl_, marker);
}

std::string RawConnection::FinishAndRead() {
  beast::error_code ec;
  impl_->socket.shutdown(tcp::socket::shutdown_send, ec);
  return ReadFrom(*impl_, std::nullopt);
}

struct WsClient::Impl {
  // Declared before ws so that it is built first and destroyed last; the stream refers to it.
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() {
  Close();
}

std::unique_ptr<WsClient> WsClient::Connect(unsigned short port, const std::string& target,
                                            std::string* error, const Headers& headers) {
  auto impl = std::make_unique<Impl>();
  try {
    auto& socket = impl->ws.next_layer();
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    SetTimeouts(socket, 10);
    impl->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    impl->ws.handshake("127.0.0.1", target);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

std::optional<std::string> WsClient::ReadText(int seconds) {
  // Asio's blocking reads poll without a deadline (a socket receive timeout is ignored), so the read is
  // asynchronous and the io_context runs for at most `seconds`. A read that timed out is cancelled, which
  // leaves the WebSocket unusable: callers then connect a new client.
  auto& ioc = impl_->ioc;
  // A context that ran out of work stays stopped, and run_for would return at once on the next
  // call without this.
  ioc.restart();
  beast::flat_buffer buffer;
  bool done = false;
  std::optional<std::string> text;
  impl_->ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
    done = true;
    if (!ec) text = beast::buffers_to_string(buffer.data());
  });
  ioc.run_for(std::chrono::seconds(seconds));
  if (!done) {
    beast::error_code ignored;
    impl_->ws.next_layer().cancel(ignored);
    ioc.restart();
    // The handler holds references to buffer, done and text, so the cancelled read must finish
    // before these locals go away.
    ioc.run();
  }
  return text;
}

void WsClient::Close() {
  // Closes the TCP socket without a WebSocket close handshake. Errors land in ec, so the
  // destructor may call this again after an explicit Close.
  beast::error_code ec;
  impl_->ws.next_layer().close(ec);
}

}  // namespace zelvora::testing
