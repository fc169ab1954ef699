// tests/support/loopback_http.cpp: plain POSIX sockets (OpenSSL over them in TLS mode) and one thread per
// connection.
#include "support/loopback_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/test_tls.hpp"

namespace zelvora::testsupport {
namespace {

// Serves canned HTTP replies to clients under test and keeps a record of what they sent. The
// constructor binds the socket and starts the accept thread, which gives each connection its own
// Serve thread; Serve reads one request, records it under mutex_, waits out a stall and sends the
// configured reply. The condition variable changed_ joins the two sides: Serve signals arrivals to
// WaitForRequests, while SetStall and the destructor wake Serve threads that hold an answer back.
// Shutdown depends on its order: stop flag and sockets first, then the acceptor, then the
// connection threads.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One accepted connection, plain or TLS (the handshake runs in the constructor; a failed one reads
// nothing).
class Connection {
 public:
  Connection(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls == nullptr) return;
    ssl_ = SSL_new(tls);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1 || SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~Connection() {
    if (ssl_ == nullptr) return;
    if (!failed_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes read into `buffer`; 0 or less at the end or on failure.
  long Read(char* buffer, std::size_t size) {
    if (failed_) return -1;
    if (ssl_ == nullptr) return ::recv(fd_, buffer, size, 0);
    return SSL_read(ssl_, buffer, static_cast<int>(size));
  }
  void WriteAll(std::string_view data) {
    while (!data.empty() && !failed_) {
      const long sent = ssl_ == nullptr ? ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL)
                                        : SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

// Parses the head "METHOD target HTTP/1.1\r\nName: value\r\n..." into `request`.
void ParseHead(std::string_view head, RecordedRequest& request) {
  // With no header lines this is npos: the whole head is the request line and the loop below is
  // skipped.
  auto line_end = head.find("\r\n");
  const auto first = head.substr(0, line_end);
  const auto space1 = first.find(' ');
  const auto space2 = first.find(' ', space1 + 1);
  request.method = std::string(first.substr(0, space1));
  // For "POST /a?x=1 HTTP/1.1" space1 is 4 and space2 is 11, so the target is the 11 - 4 - 1 = 6
  // characters from index 5.
  request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    // Serve cuts the head before the blank line, so the last header has no "\r\n" after it; npos
    // then means "take the rest" and also ends the loop.
    line_end = head.find("\r\n", start);
    const auto line =
        head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[Lower(Trim(line.substr(0, colon)))] = std::string(Trim(line.substr(colon + 1)));
  }
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  // ParseHead stores the names lower-cased, so the lookup must lower-case its own.
  const auto found = headers.find(Lower(name));
  return found == headers.end() ? "" : found->second;
}

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port) {
  Listen(port);
}

LoopbackHttpServer::LoopbackHttpServer(const TestCertificate& certificate, std::uint16_t port) {
  tls_.reset(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(certificate.cert_pem.data(), static_cast<int>(certificate.cert_pem.size())), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr), &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!tls_ || !cert || !key || SSL_CTX_use_certificate(tls_.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_.get(), key.get()) != 1)
    throw std::runtime_error("loopback server: unusable test certificate");
  Listen(port);
}

void LoopbackHttpServer::Listen(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;  // a port just closed by an earlier receiver of the same test is taken again
  if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  std::vector<std::thread> connections;
  {
    // One lock covers the flag and the shutdowns, so a connection is either in open_fds_ and shut
    // down here, or AcceptLoop sees stopping_ and closes it. shutdown() unblocks a pending recv
    // but leaves the descriptor for Serve to close.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  const char wake = 'x';
  // The byte is not read back, so the pipe stays readable and poll in AcceptLoop reports it
  // whenever it next looks.
  [[maybe_unused]] const auto written = ::write(wake_pipe_[1], &wake, 1);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // With the acceptor joined nothing adds threads any more. They are moved out and joined
    // without the lock, because each Serve needs mutex_ to finish and would otherwise deadlock
    // with this thread.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string LoopbackHttpServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Requests that arrived before the call count too, since the predicate is tested before the
  // first wait.
  return changed_.wait_for(lock, deadline, [&] { return requests_.size() >= count; });
}

void LoopbackHttpServer::SetReply(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  reply_ = Reply{status, std::move(body), std::move(content_type)};
}

void LoopbackHttpServer::SetReplyFor(std::string path, int status, std::string body,
                                     std::string content_type) {
  std::lock_guard lock(mutex_);
  replies_by_path_[std::move(path)] = Reply{status, std::move(body), std::move(content_type)};
}

const LoopbackHttpServer::Reply& LoopbackHttpServer::ReplyFor(std::string_view target) const {
  // "/a?x=1" is looked up as "/a"; without a "?" find gives npos and substr keeps the whole
  // target. The returned reference points into guarded members, so it must be used while the lock
  // is still held.
  const auto found = replies_by_path_.find(target.substr(0, target.find('?')));
  return found == replies_by_path_.end() ? reply_ : found->second;
}

void LoopbackHttpServer::SetStall(bool stall) {
  {
    std::lock_guard lock(mutex_);
    stall_ = stall;
  }
  changed_.notify_all();
}

void LoopbackHttpServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accept, so a stop wins over a connection that is already waiting.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void LoopbackHttpServer::Serve(int fd) {
  ServeOn(fd);
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  ::close(fd);
}

void LoopbackHttpServer::ServeOn(int fd) {
  Connection connection(fd, tls_.get());
  std::string data;
  char buffer[8192];
  auto read_more = [&] {
    const auto got = connection.Read(buffer, sizeof buffer);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHeaderBytes &&
         read_more()) {
  }
  if (head_end != std::string::npos) {
    RecordedRequest request;
    ParseHead(std::string_view(data).substr(0, head_end), request);
    const std::size_t length = std::strtoull(request.Header("content-length").c_str(), nullptr, 10);
    const std::size_t body_start = head_end + 4;
    while (data.size() - body_start < length && read_more()) {
    }
    if (data.size() - body_start >= length) {
      request.body = data.substr(body_start, length);
      std::string reply;
      {
        std::unique_lock lock(mutex_);
        const std::string target = request.target;
        requests_.push_back(std::move(request));
        changed_.notify_all();
        changed_.wait(lock, [&] { return !stall_ || stopping_; });
        if (!stopping_) {
          const Reply& answer = ReplyFor(target);
          reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
                  "\r\nContent-Type: " + answer.content_type +
                  "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + answer.body;
        }
      }
      connection.WriteAll(reply);
    }
  }
}

}  // namespace zelvora::testsupport
