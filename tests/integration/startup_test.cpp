// tests/integration/startup_test.cpp: the real binary through its start order and one-shot flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace zelvora {
namespace {

using testsupport::ProgramRun;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::ZelvoraBinary;

// A folder with an SQLite configuration; runs the binary against it.
class StartFixture : public ::testing::Test {
 protected:
  // Each test gets its own config and SQLite path in a fresh folder, so a test starts without a
  // database, while several Run calls inside one test share the same files.
  void SetUp() override {
    config_ = dir_.Write("config.yaml",
                         "database:\n  connection: sqlite\n  file_path: " + dir_.File("z.db") + "\n");
  }
  // Puts the binary and `--config` ahead of the caller's arguments, so a test passes only the
  // flags it is about. The child works inside the temporary folder, which keeps files it writes by
  // relative path out of the source tree.
  ProgramRun Run(std::vector<std::string> args) const {
    std::vector<std::string> argv{ZelvoraBinary().string(), "--config", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {.working_dir = dir_.path()});
  }
  TempDir dir_;
  std::string config_;
};

// `stdout_has` is matched as a substring, so a case passes even when the program prints more
// around it.
struct OneShotCase {
  std::vector<std::string> args;
  int exit_status;
  std::string stdout_has;
};

// StartFixture already derives from `::testing::Test`, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OneShotFlags : public StartFixture, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(OneShotFlags, PrintAndEndWithTheirStatus) {
  const auto run = Run(GetParam().args);
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.err;
  EXPECT_NE(run.out.find(GetParam().stdout_has), std::string::npos) << run.out;
}

// A finished `--install` or `--update` is expected to end with 1, so here that status does not
// mean failure. Without a name generator the cases are numbered by position, and reordering them
// renames the tests. The banner text must follow the program's version.
INSTANTIATE_TEST_SUITE_P(
    Start, OneShotFlags,
    ::testing::Values(
        OneShotCase{{"--version"}, 0, "Zelvora [v.2.7.2 build.20702]\n"}, OneShotCase{{"-p"}, 0, "PONG\n"},
        OneShotCase{{"--delete-message", "42"}, 0, "Message not found\n"},
        OneShotCase{{"--install"}, 1, "Installation done\n"}, OneShotCase{{"--update"}, 1, "Update done\n"},
        // upgrade comes before install: an upgrade that installs nothing ends with 1 and install never runs
        OneShotCase{{"--upgrade", "--install"}, 1, "Zelvora [v.2.7.2"}));

// Compares the whole of stdout, where the `--version` case above would accept extra lines.
TEST_F(StartFixture, VersionPrintsOnlyTheBanner) {
  const auto run = Run({"--version"});
  EXPECT_EQ(run.out, "Zelvora [v.2.7.2 build.20702]\n");
}

// Callers' send dates are UTC wall clocks: the start says so and names the correction in force.
TEST_F(StartFixture, TheStartNamesTheSendDateCorrectionInForce) {
  dir_.Write("config.yaml", "database:\n  connection: sqlite\n  file_path: " + dir_.File("z.db") +
                                "\nwhatsapp:\n  time_minus: 25200\n");
  const auto run = Run({"--install"});
  const auto log = run.out + run.err;
  EXPECT_NE(log.find("Send dates    : read as UTC, form endpoints corrected by -25200 s "
                     "(whatsapp.time_plus 0, whatsapp.time_minus 25200)"),
            std::string::npos)
      << log;
}

// Two switches of another server framework: announced as the start always has, and said to change nothing.
TEST_F(StartFixture, PreforkAndPprofSayTheyHaveNoEffect) {
  dir_.Write("config.yaml", "database:\n  connection: sqlite\n  file_path: " + dir_.File("z.db") +
                                "\napp:\n  prefork: true\n  enable_pprof: true\n");
  const auto run = Run({"--install"});
  for (const auto* line : {"Enable prefork: true", "Enable pprof  : true", "app.prefork has no effect",
                           "app.enable_pprof has no effect"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

// Complements the `--upgrade --install` case above, which can check that a text is present but not
// that one is absent.
TEST_F(StartFixture, UpgradeWithInstallNeverPrintsInstallationDone) {
  const auto run = Run({"--upgrade", "--install"});
  EXPECT_EQ(run.out.find("Installation done"), std::string::npos);
}

TEST_F(StartFixture, FirstStartWritesInstalledAndTimeZoneBackAndSecondStartKeepsThem) {
  ASSERT_EQ(Run({"--install"}).exit_status, 1);
  const std::string after_first = testsupport::ReadFileText(config_);
  EXPECT_NE(after_first.find("installed: true"), std::string::npos) << after_first;
  EXPECT_NE(after_first.find("timezone: Asia/Jakarta"), std::string::npos) << after_first;
  ASSERT_EQ(Run({"--install"}).exit_status, 1);
  // The whole file is compared, so a second start that merely reordered or reformatted keys would
  // fail too.
  EXPECT_EQ(testsupport::ReadFileText(config_), after_first);
}

TEST_F(StartFixture, InitialPasswordIsPrintedOnceAndOnlyOnTheFirstStart) {
  const auto first = Run({"--install"});
  EXPECT_NE(first.out.find("Initial dashboard password"), std::string::npos) << first.out;
  // Runs on the config and database the first start left behind.
  const auto second = Run({"--install"});
  EXPECT_EQ(second.out.find("Initial dashboard password"), std::string::npos) << second.out;
}

// The first start's password stays findable: printed again after the banner and kept in a private file; the
// command printed beside it changes the password when run as printed from any folder, and the file goes.
TEST_F(StartFixture, TheInitialPasswordIsRepeatedKeptPrivatelyAndItsCommandWorksAsPrinted) {
  const auto first = Run({"--install"});
  const std::string label = "Initial dashboard password for user admin: ";
  const auto at = first.out.find(label);
  ASSERT_NE(at, std::string::npos) << first.out;
  const auto password = first.out.substr(at + label.size(), 20);
  EXPECT_NE(first.out.find(label + password, first.out.find("Zelvora [v.")), std::string::npos)
      << "repeated after the banner:\n"
      << first.out;

  const auto file = dir_.File("initial-password.txt");
  EXPECT_NE(first.out.find(file), std::string::npos) << "its path is printed";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(testsupport::ReadFileText(file).find(password), std::string::npos);

  const std::string prompt = "Change it now: ";
  const auto command_at = first.out.find(prompt);
  ASSERT_NE(command_at, std::string::npos);
  auto command = first.out.substr(command_at + prompt.size());
  command = command.substr(0, command.find('\n'));
  const std::string placeholder = "'<new password>'";
  ASSERT_NE(command.find(placeholder), std::string::npos) << command;
  command.replace(command.find(placeholder), placeholder.size(), "'n3w-passw0rd'");
  const auto changed = RunProgram({"/bin/sh", "-c", command}, {.working_dir = "/"});
  EXPECT_EQ(changed.exit_status, 0) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("Setting saved: app.password"), std::string::npos) << changed.out;
  EXPECT_FALSE(std::filesystem::exists(file)) << "the file goes with the password it held";
}

// The setting flag is a one-shot command whatever its key: it never goes on to start a gateway.
TEST_F(StartFixture, SettingFlagForAnUnlistedKeyWritesNothingAndEndsWithAUsageError) {
  // `--install` is a probe: if the refused setting fell through to the later flags, "Installation
  // done" would appear and the status would be 1 instead of 2.
  const auto run = Run({"--set-option-key", "app.name", "--set-option-value", "x", "--install"});
  EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("cannot be set this way"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Installation done"), std::string::npos) << run.out;
}

TEST_F(StartFixture, SettingFlagOnAStoppedGatewayWritesTheSetting) {
  const auto run = Run({"--set-option-key", "server.port", "--set-option-value", "3999"});
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Setting saved: server.port"), std::string::npos) << run.out;
  EXPECT_EQ((run.out + run.err).find("Telegram log"), std::string::npos)
      << run.out;  // ends before the start notice
}

// `name` becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores. An empty `output_has` matches any output, leaving the status and the missing banner
// as the checks.
struct BadStartCase {
  std::string name;
  std::string config;  // "" = no file at all
  int exit_status;
  std::string output_has;  // on stdout or stderr
};

class BadStarts : public ::testing::TestWithParam<BadStartCase> {};

TEST_P(BadStarts, EndWithTheirFailureStatusBeforeTheBanner) {
  TempDir dir;
  const std::string path =
      GetParam().config.empty() ? dir.File("missing.yaml") : dir.Write("c.yaml", GetParam().config);
  // --install goes through the database step (--version and --ping end before it: they need no database).
  const auto run =
      RunProgram({ZelvoraBinary().string(), "--config", path, "--install"}, {.working_dir = dir.path()});
  EXPECT_EQ(run.exit_status, GetParam().exit_status) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(GetParam().output_has), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("Zelvora [v."), std::string::npos);
}

// The SQLite path lies under `/proc`, where not even root can create a folder or file, so opening
// fails whichever user runs the tests.
INSTANTIATE_TEST_SUITE_P(
    Start, BadStarts,
    ::testing::Values(
        BadStartCase{"missing_file", "", 0, "not found"},
        BadStartCase{"bad_yaml", "database: [unclosed\n", 1, "fatal error config file: default "},
        BadStartCase{"unknown_connection", "database:\n  connection: postgres\n", 1, ""},
        BadStartCase{"unopenable_sqlite", "database:\n  connection: sqlite\n  file_path: /proc/none/z.db\n",
                     1, "Error connecting to database : error="}),
    [](const auto& info) { return info.param.name; });

TEST(StartFlags, UnknownFlagEndsWithTheParserMessage) {
  const auto run = RunProgram({ZelvoraBinary().string(), "--no-such-flag"});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE(run.err.find("--no-such-flag"), std::string::npos) << run.err;
}

// The value must fail while flags are parsed; "42" for the same flag is accepted above. Only some
// text on stderr is required, not its wording.
TEST(StartFlags, WrongTypeForAnIntegerFlagIsRefused) {
  const auto run = RunProgram({ZelvoraBinary().string(), "--delete-message", "abc"});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_FALSE(run.err.empty());
}

}  // namespace
}  // namespace zelvora
