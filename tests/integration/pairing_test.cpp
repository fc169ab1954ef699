// tests/integration/pairing_test.cpp: linking an account with the real binary and the emulator as bridge.
// With --login-with-otp the engine asks for a link code; once the phone confirms it the account is linked,
// the session file holds the identity and the process ends (its supervisor starts it again, paired).
#include <gtest/gtest.h>

#include <future>

#include "support/gateway_folder.hpp"
#include "support/run_program.hpp"
#include "support/wa_emulator.hpp"

namespace zelvora {
namespace {

TEST(LinkCodePairing, TheConfirmedCodeLinksTheAccountAndTheProcessEndsForItsRestart) {
  testsupport::GatewayFolder folder({{"mode", "sender"}},
                                    "--control 127.0.0.1:0 --control-file {dir}/control.port");
  folder.dir().Write("session.json", "{}");  // not linked yet
  folder.SeedSettings({{"whatsapp.warmup_seconds", "0"}, {"app.name", "Zelvora"}});

  auto program = std::async(std::launch::async, [&folder] {
    return testsupport::RunProgram(
        {testsupport::ZelvoraBinary().string(), "--config", folder.config(), "--mode", "sender",
         "--login-with-otp", "--phone", "6281234567890"},
        {.working_dir = folder.dir().path(), .extra_env = {}, .timeout = std::chrono::seconds(90)});
  });
  testing_support::EmulatorControl emulator(folder.dir().File("control.port"));
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        return emulator.Call({{"cmd", "status"}}, std::chrono::seconds(60)).value("link_code_pending", false);
      },
      std::chrono::seconds(60)))
      << "no link code was asked for";
  emulator.Call({{"cmd", "confirm_link_code"}});

  const auto run = program.get();
  EXPECT_FALSE(run.timed_out) << run.err;
  EXPECT_EQ(run.exit_status, 1) << run.err;
  // The whole line (not "Cek WA Is logged in ..."), written before the process ended.
  EXPECT_NE(run.err.find(" logged in\n"), std::string::npos) << run.err;
  EXPECT_NE(testsupport::ReadFileText(folder.dir().File("session.json")).find("6281234567890"),
            std::string::npos)
      << "the linked identity is kept in the session file";
}

}  // namespace
}  // namespace zelvora
