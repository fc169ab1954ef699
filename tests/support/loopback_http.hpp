// tests/support/loopback_http.hpp: a tiny HTTP/1.1 receiver on 127.0.0.1 for tests of outbound calls.
// Records every request, answers each with the configured reply and closes the connection. It reads
// bodies by Content-Length only (no chunked uploads). With SetStall(true) it records requests but holds
// the answer back until the stall is lifted or the server stops: the fixture for client time limits.
// Given a test certificate it speaks TLS instead (a stand-in for an https-only outside service).
// Thread: every method may be called from any thread; one thread accepts, one thread per connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace zelvora::testsupport {

struct RecordedRequest {
  std::string method;                          // "POST"
  std::string target;                          // "/bot123/sendMessage?x=1"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The value of a header by case-insensitive name ("" when absent).
  std::string Header(std::string_view name) const;
};

struct TestCertificate;

class LoopbackHttpServer {
 public:
  // Binds 127.0.0.1 on `port` (0: a free one) and starts accepting. Throws std::runtime_error on failure.
  // A fixed port serves a receiver that comes up where an earlier one was down.
  explicit LoopbackHttpServer(std::uint16_t port = 0);
  // The same over TLS with `certificate` (test_tls.hpp): Url() then starts "https://".
  explicit LoopbackHttpServer(const TestCertificate& certificate, std::uint16_t port = 0);
  // Stops accepting, releases stalled answers, closes connections and joins every thread.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "https://…") followed by `path`.
  std::string Url(std::string_view path = "/") const;

  // Copies of the requests received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // Waits (without sleeping past the deadline) until at least `count` requests arrived.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

  // The reply for the following requests (default: 200, "ok", text/plain).
  void SetReply(int status, std::string body, std::string content_type = "text/plain");
  // The reply for requests whose path (the target up to any "?") is `path`; it wins over SetReply's.
  void SetReplyFor(std::string path, int status, std::string body, std::string content_type = "text/plain");
  void SetStall(bool stall);

 private:
  struct Reply {
    int status = 200;
    std::string body = "ok";
    std::string content_type = "text/plain";
  };

  void AcceptLoop();
  void Serve(int fd);
  void ServeOn(int fd);  // reads one request on `fd` and answers it; Serve then closes the socket
  const Reply& ReplyFor(std::string_view target) const;  // caller holds mutex_

  void Listen(std::uint16_t port);

  std::shared_ptr<ssl_ctx_st> tls_;  // null: plain HTTP
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // written once on stop to wake the accept loop
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;                 // guards every member below
  mutable std::condition_variable changed_;  // a request arrived, the stall lifted or stop began
  std::vector<RecordedRequest> requests_;
  Reply reply_;
  std::map<std::string, Reply, std::less<>> replies_by_path_;
  bool stall_ = false;
  bool stopping_ = false;
  std::set<int> open_fds_;
  std::vector<std::thread> connections_;

  std::thread acceptor_;  // last: started after everything above exists
};

}  // namespace zelvora::testsupport
