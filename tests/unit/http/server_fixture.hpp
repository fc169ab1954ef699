// tests/unit/http/server_fixture.hpp: a real server on a loopback port for one test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "modules/appserver/server.hpp"

namespace zelvora::testing {

// Starts `router` on 127.0.0.1:<free port> in the background; stops it when destroyed.
class RunningServer {
 public:
  RunningServer(const appserver::Router& router, appserver::ServerOptions options = {}) {
    if (options.host.empty()) options.host = "127.0.0.1";
    server_ = std::make_unique<appserver::HttpServer>(router, std::move(options));
    auto listening = server_->Listen();
    if (!listening) {
      error_ = listening.error().text;
      return;
    }
    server_->Start();
  }
  ~RunningServer() { server_->Stop(); }
  unsigned short port() const { return server_->Port(); }
  const std::string& error() const { return error_; }
  appserver::HttpServer& server() { return *server_; }

 private:
  std::unique_ptr<appserver::HttpServer> server_;
  std::string error_;
};

// A fresh folder below the system temp folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("zelvora-http-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zelvora::testing
