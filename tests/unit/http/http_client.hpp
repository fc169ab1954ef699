// tests/unit/http/http_client.hpp: a small blocking HTTP/WebSocket client for loopback tests.
// Every socket has receive and send timeouts, so a server fault fails a test instead of hanging it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::testing {

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

struct HttpReply {
  int status = 0;  // 0: no reply (connection failed or closed)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;  // transport error text when status is 0

  std::string Header(const std::string& name) const;  // first value, "" when absent
  std::vector<std::string> Headers(const std::string& name) const;
};

enum class Transport { kPlain, kTls, kTlsUpTo11 };

HttpReply Fetch(unsigned short port, const HttpCall& call, Transport transport = Transport::kPlain,
                const std::string& host = "127.0.0.1");

// Sends raw bytes, then reads whatever the server answers until it closes (or the timeout).
std::string RawExchange(unsigned short port, const std::string& bytes);

// A plain connection from a chosen loopback address that sends a request piece by piece, so that a test
// can look at what the server does before the rest arrives.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port, const std::string& source = "127.0.0.1");
  ~RawConnection();
  // False when the bytes could not be sent (the server closed the connection).
  bool Send(const std::string& bytes);
  // What arrives until at least `marker` has been read (or the connection closes, or the timeout).
  std::string ReadUntil(const std::string& marker);
  // Ends the sending side, then reads what the server answers until it closes (or the timeout).
  std::string FinishAndRead();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class WsClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Upgrades at target, sending headers with the upgrade request; nullptr with the reason in *error on
  // failure.
  static std::unique_ptr<WsClient> Connect(unsigned short port, const std::string& target, std::string* error,
                                           const Headers& headers = {});
  ~WsClient();
  // The next text frame, or nullopt when none arrives within seconds (or the socket closed).
  std::optional<std::string> ReadText(int seconds);
  void Close();

  struct Impl;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora::testing
