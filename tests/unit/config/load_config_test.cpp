// LoadConfig end to end: a missing or bad file ends the process, search order, the master file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "modules/appconfig/appconfig.hpp"
#include "modules/logger/console.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::appconfig {
namespace {
namespace fs = std::filesystem;

// Death-test children write the console's stdout lines to stderr, where EXPECT_EXIT can match them.
void LoadWithStdoutOnStderr(const std::string& flag) {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  LoadConfig(flag);
}

// Death tests fork ("fast" style), so the child sees the same temporary folder as the test body.
class LoadConfigExits : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(LoadConfigExits, MissingFileEndsWithStatusZero) {
  const auto path = dir_.File("absent.yaml");
  EXPECT_EXIT(LoadConfig(path), ::testing::ExitedWithCode(0), "Setting file: " + path + " not found");
}

TEST_F(LoadConfigExits, DirectoryCountsAsMissing) {
  dir_.Write("folder.yaml/inner", "");
  const auto path = dir_.File("folder.yaml");
  EXPECT_EXIT(LoadConfig(path), ::testing::ExitedWithCode(0), "Setting file: " + path + " not found");
}

TEST_F(LoadConfigExits, DefaultFlagLooksBesideTheProgram) {
  // The test program's folder holds no config.yaml, so the default flag value ends the process there.
  const auto expected = fs::read_symlink("/proc/self/exe").parent_path() / "config.yaml";
  ASSERT_FALSE(fs::exists(expected)) << "a config.yaml in the build folder would change this test";
  EXPECT_EXIT(LoadConfig("config.yaml"), ::testing::ExitedWithCode(0),
              "Setting file: " + expected.string() + " not found");
}

struct BadFileCase {
  std::string name;
  std::string content;
  std::string error_part;
};

class LoadConfigBadFile : public LoadConfigExits, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(LoadConfigBadFile, PrintsTheFatalLineAndEndsWithStatusOne) {
  const auto path = dir_.Write(GetParam().name, GetParam().content);
  EXPECT_EXIT(LoadWithStdoutOnStderr(path), ::testing::ExitedWithCode(1),
              "fatal error config file: default .*" + GetParam().error_part);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadConfigBadFile,
    ::testing::Values(BadFileCase{"broken.yaml", "database: [unclosed\n", "yaml-cpp"},
                      BadFileCase{"list.yaml", "- a\n- b\n", "mapping"},
                      // exists, but no <name>.yaml / <name>.yml sits in either search folder
                      BadFileCase{"plain.conf", "a: 1\n", "Not Found"}));

// Runs LoadConfig in-process from a working directory of our choosing.
class LoadConfigSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(work_.path());
  }
  void TearDown() override { fs::current_path(saved_cwd_); }

  fs::path saved_cwd_;
  testsupport::TempDir work_;
  testsupport::TempDir named_;
};

TEST_F(LoadConfigSearch, WorkingDirectoryFileTakesPrecedence) {
  const auto named = named_.Write("my.conf.yaml", "source: named\n");
  work_.Write("my.conf.yaml", "source: working\n");
  LoadConfig(named);
  EXPECT_EQ(GetString("source"), "working");
  EXPECT_EQ(ConfigPath(), work_.File("my.conf.yaml"));
}

TEST_F(LoadConfigSearch, NamedFolderIsReadWhenTheWorkingDirectoryHasNone) {
  const auto named = named_.Write("my.conf.yaml", "source: named\n");
  LoadConfig(named);
  EXPECT_EQ(GetString("source"), "named");
  EXPECT_EQ(ConfigPath(), named);
}

TEST_F(LoadConfigSearch, VerboseNamesTheExtension) {
  const auto named = named_.Write("my.conf.yml", "source: named\n");
  logger::SetVerbose(true);
  ::testing::internal::CaptureStderr();
  LoadConfig(named);
  const auto log = ::testing::internal::GetCapturedStderr();
  logger::SetVerbose(false);
  EXPECT_NE(log.find("Setting ext: yml\n"), std::string::npos) << log;
}

TEST_F(LoadConfigSearch, RelativeFlagIsRelativeToTheWorkingDirectory) {
  work_.Write("conf/app.yml", "source: relative\n");
  LoadConfig("conf/app.yml");
  EXPECT_EQ(GetString("source"), "relative");
}

TEST_F(LoadConfigSearch, MasterFileMissingIsNoError) {
  const auto named = named_.Write("c.yaml", "app:\n  is_slave: true\n");
  LoadConfig(named);  // the test program's folder holds no master.yaml
  EXPECT_TRUE(GetBool("app.is_slave"));
  EXPECT_EQ(GetMasterString("upgrade.temporary_runtime_path"), "");
}

}  // namespace
}  // namespace zelvora::appconfig
