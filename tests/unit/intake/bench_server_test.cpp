// tests/unit/intake/bench_server_test.cpp: not a test. bench/intake.sh runs this disabled case to serve the
// intake routes on a real database for wrk; it writes the port to $ZELVORA_BENCH_PORT_FILE and serves until
// that file is removed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "intake_fixture.hpp"

namespace zelvora::testing {
namespace {

class IntakeBench : public IntakeServer {};

TEST_P(IntakeBench, DISABLED_Serve) {
  const char* port_file = std::getenv("ZELVORA_BENCH_PORT_FILE");
  ASSERT_NE(port_file, nullptr) << "run through bench/intake.sh";
  { std::ofstream(port_file) << port_ << "\n"; }
  while (std::filesystem::exists(port_file)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ofstream(std::string(port_file) + ".rows") << CountOf("MessageDelivery") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Backends, IntakeBench, ::testing::Values(Backend::kSqlite, Backend::kMysql),
                         BackendName);

}  // namespace
}  // namespace zelvora::testing
