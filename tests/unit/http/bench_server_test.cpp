// tests/unit/http/bench_server_test.cpp: the program's chain served for bench/http.sh (disabled in normal
// runs). Serves on ZELVORA_BENCH_PORT for at most ZELVORA_BENCH_SECONDS and writes the API key to
// ZELVORA_BENCH_KEY_FILE once it listens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "modules/appserver/appserver.hpp"
#include "modules/appserver/server.hpp"

namespace zelvora::testing {
namespace {

class BenchServer : public AppServerFixture {};

TEST_F(BenchServer, DISABLED_ServeForLoadRun) {
  const char* port = std::getenv("ZELVORA_BENCH_PORT");
  const char* seconds = std::getenv("ZELVORA_BENCH_SECONDS");
  const char* key_file = std::getenv("ZELVORA_BENCH_KEY_FILE");
  ASSERT_TRUE(port && key_file) << "set ZELVORA_BENCH_PORT and ZELVORA_BENCH_KEY_FILE";
  const auto router = appserver::BuildRouter();
  auto options = appserver::BuildServerOptions();
  options.host = "127.0.0.1";
  options.port = static_cast<unsigned short>(std::atoi(port));
  options.stop_signals = {};
  appserver::HttpServer server(router, options);
  ASSERT_TRUE(server.Listen().ok());
  server.Start();
  std::ofstream(key_file) << ApiKey() << "\n";
  std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::atoi(seconds) : 120));
  server.Stop();
}

}  // namespace
}  // namespace zelvora::testing
