// The configuration reader: typed reads, environment overrides, in-memory sets, write-back, master file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "modules/appconfig/appconfig.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::appconfig {
namespace {

// The values sit on the borders between types: quoted numbers, truth words in several spellings, a
// key without a value, a negative and a fractional number, a section with capitals and a list.
// TypedReads names most of these keys, so a changed value here needs its ReadCase changed too.
constexpr const char* kSample = R"(# deployment switches
database:
  connection: sqlite
  prefix: wa_
  port: "3306"
app:
  installed: true
  prefork: "1"
  is_master: no
  pp_is_public: T
  enable_pprof: yes
  empty:
whatsapp:
  time_plus: 7
  time_minus: -3
  min_sleep: 2.5
Server:
  Port: 8080
list:
  - a
)";

class ReaderTest : public ::testing::Test {
 protected:
  // The reader is reached through free functions and its state outlives a test, so each test loads
  // its own fresh file before it reads or sets anything.
  void SetUp() override { LoadForTest(dir_.Write("config.yaml", kSample)); }
  testsupport::TempDir dir_;
};

// One key is read through all three getters. A text that does not convert is no error: it reads as
// false or 0.
struct ReadCase {
  std::string key;
  std::string as_string;
  bool as_bool;
  std::int64_t as_int;
};

class TypedReads : public ReaderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(TypedReads, ReadEveryType) {
  const auto& c = GetParam();
  EXPECT_EQ(GetString(c.key), c.as_string) << c.key;
  EXPECT_EQ(GetBool(c.key), c.as_bool) << c.key;
  EXPECT_EQ(GetInt(c.key), c.as_int) << c.key;
}

// Truth values and numbers overlap only in part: true and T also read as the integer 1, and the
// text 1 is true, but 7 and 3306 are not. The text 2.5 reads as 0 and is not cut down to 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, TypedReads,
    ::testing::Values(
        ReadCase{"database.connection", "sqlite", false, 0}, ReadCase{"database.port", "3306", false, 3306},
        ReadCase{"app.installed", "true", true, 1}, ReadCase{"app.prefork", "1", true, 1},
        ReadCase{"app.is_master", "no", false, 0}, ReadCase{"app.pp_is_public", "T", true, 1},
        // YAML 1.2 words: "yes" is text, not a truth value
        ReadCase{"app.enable_pprof", "yes", false, 0}, ReadCase{"app.empty", "", false, 0},
        ReadCase{"whatsapp.time_plus", "7", false, 7}, ReadCase{"whatsapp.time_minus", "-3", false, -3},
        ReadCase{"whatsapp.min_sleep", "2.5", false, 0},
        // keys compare case-insensitively
        ReadCase{"server.port", "8080", false, 8080}, ReadCase{"SERVER.PORT", "8080", false, 8080},
        // absent keys, mappings and lists read as empty
        ReadCase{"app.absent", "", false, 0}, ReadCase{"database", "", false, 0},
        ReadCase{"list", "", false, 0}, ReadCase{"", "", false, 0}));

// Sets an environment variable for the scope of one test.
class ScopedEnv {
 public:
  // The last argument of setenv is 1, so a value that the variable already has is replaced.
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  // The variable is removed, not put back to an earlier value, so use names that nothing else in
  // the process relies on.
  ~ScopedEnv() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

TEST_F(ReaderTest, EnvironmentOverridesTheFile) {
  {
    // The file was loaded in SetUp, before any of these variables existed, so the overrides must
    // be looked up when a key is read and not when the file is loaded.
    ScopedEnv underscored("DATABASE_PREFIX", "env_");
    EXPECT_EQ(GetString("database.prefix"), "env_");
    ScopedEnv dotted("DATABASE.PREFIX", "dotted_");
    EXPECT_EQ(GetString("database.prefix"), "dotted_") << "the dotted variable wins over the underscored one";
    ScopedEnv flag("APP.WITH_PROXY_URL", "true");
    EXPECT_TRUE(GetBool("app.with_proxy_url")) << "an override needs no key in the file";
    ScopedEnv number("WHATSAPP.TIME_PLUS", "12");
    EXPECT_EQ(GetInt("whatsapp.time_plus"), 12);
    ScopedEnv empty("DATABASE.CONNECTION", "");
    EXPECT_EQ(GetString("database.connection"), "sqlite") << "an empty variable does not blank the key";
  }
  // The inner block has ended and its ScopedEnv objects have unset their variables, so the value
  // from the file shows again.
  EXPECT_EQ(GetString("database.prefix"), "wa_");
}

TEST_F(ReaderTest, WriteBackRoundTripKeepsEveryKeyAndTheSets) {
  Set("app.timezone", "Asia/Jakarta");
  Set("app.installed", false);
  Set("cluster.device_id", std::int64_t{42});
  Set("cluster.device_sid", std::string_view("7d0e-sid"));
  // The sample has database.prefix as wa_; this set replaces that text with a mapping that holds
  // deeper.
  Set("database.prefix.deeper", "x");  // a scalar in the way becomes a mapping
  Set("", "ignored");
  Set("app..timezone", "ignored");
  EXPECT_EQ(GetString("app.timezone"), "Asia/Jakarta") << "sets are visible before the write-back";
  // The variable has to exist while WriteConfig runs, otherwise the search for from-env below
  // would prove nothing.
  ScopedEnv secret("DATABASE.PASSWORD", "from-env");
  ASSERT_TRUE(WriteConfig());

  const auto written = testsupport::ReadFileText(ConfigPath());
  EXPECT_EQ(written.find("from-env"), std::string::npos) << "environment overrides stay out of the file";
  EXPECT_EQ(written.find("ignored"), std::string::npos) << "keys with an empty part are not written";
  // Loading the written file again makes the following reads come from disk; without it they could
  // be answered by the sets still in memory.
  LoadForTest(ConfigPath());
  EXPECT_EQ(GetString("app.timezone"), "Asia/Jakarta");
  EXPECT_FALSE(GetBool("app.installed"));
  EXPECT_EQ(GetInt("cluster.device_id"), 42);
  EXPECT_EQ(GetString("cluster.device_sid"), "7d0e-sid");
  EXPECT_EQ(GetString("database.prefix.deeper"), "x");
  EXPECT_EQ(GetString("database.connection"), "sqlite");
  EXPECT_EQ(GetString("database.port"), "3306");
  EXPECT_EQ(GetInt("whatsapp.time_minus"), -3);
  EXPECT_EQ(GetString("app.prefork"), "1");
}

TEST_F(ReaderTest, WriteBackKeepsTextsThatLookLikeYaml) {
  // Written without quotes, many of these would come back changed or break the file: ~ would be
  // null, the blanks around padded would be dropped, and the line break would fold into a space.
  const std::string texts[] = {"a: b # not a comment",
                               " padded ",
                               "",
                               "two\nlines",
                               "@at",
                               "'quoted'",
                               "- dash",
                               "0123",
                               "true",
                               "~",
                               "{x: 1}",
                               "héllo ✓"};
  for (std::size_t i = 0; i < std::size(texts); ++i) Set("texts.t" + std::to_string(i), texts[i]);
  ASSERT_TRUE(WriteConfig());
  LoadForTest(ConfigPath());
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(GetString("texts.t" + std::to_string(i)), texts[i]) << "text " << i;
  }
}

// Three threads read while this one sets 200 values and writes the file at i = 0, 20, up to 180,
// ten times in all. The readers check a key that nobody sets, so a half-replaced configuration
// would show up as a wrong text.
TEST_F(ReaderTest, ReadsSetsAndWriteBacksMayRunTogether) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        EXPECT_EQ(GetString("database.connection"), "sqlite");
        (void)GetInt("cluster.device_id");
      }
    });
  }
  for (std::int64_t i = 0; i < 200; ++i) {
    Set("cluster.device_id", i);
    if (i % 20 == 0) {
      EXPECT_TRUE(WriteConfig());
    }
  }
  // The readers loop until this flag is set, so it has to come before the joins or they would
  // never return.
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(GetInt("cluster.device_id"), 199);
}

TEST_F(ReaderTest, WriteBackKeepsTheFileModeAndLeavesNoTemporaryFile) {
  ::chmod(ConfigPath().c_str(), 0600);
  ASSERT_TRUE(WriteConfig());
  struct stat info {};
  ASSERT_EQ(::stat(ConfigPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Counts the entries of the folder: config.yaml alone gives 1, and a temporary file left beside
  // it would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ReaderTest, WriteBackIntoAMissingFolderFailsAndChangesNothing) {
  const auto path = dir_.Write("gone/config.yaml", "a: 1\n");
  LoadForTest(path);
  std::filesystem::remove_all(dir_.File("gone"));
  // WriteConfig reports the missing folder through its result and does not throw; the values in
  // memory stay readable.
  EXPECT_FALSE(WriteConfig());
  EXPECT_EQ(GetString("a"), "1");
}

TEST(ReaderLoadForTest, BadYamlThrowsAndKeepsThePreviousFile) {
  testsupport::TempDir dir;
  LoadForTest(dir.Write("good.yaml", "a: kept\n"));
  // The parse has to succeed before the loaded configuration is replaced, which is why a still
  // reads as kept afterwards.
  EXPECT_THROW(LoadForTest(dir.Write("bad.yaml", "a: [\n")), std::runtime_error);
  EXPECT_EQ(GetString("a"), "kept");
}

TEST(MasterFile, FollowsTheFileOnDiskAndKeepsTheLastGoodVersion) {
  testsupport::TempDir dir;
  const auto path = dir.Write("master.yaml", "upgrade:\n  temporary_runtime_path: /a/zelvora.tmp\n");
  LoadMasterForTest(path);
  EXPECT_EQ(GetMasterString("upgrade.temporary_runtime_path"), "/a/zelvora.tmp");

  // a different size is a change even within one timestamp tick
  dir.Write("master.yaml", "upgrade:\n  temporary_runtime_path: /bb/zelvora.tmp\n");
  // No load call stands between the write and this read: GetMasterString itself notices the
  // changed file.
  EXPECT_EQ(GetMasterString("upgrade.temporary_runtime_path"), "/bb/zelvora.tmp");

  dir.Write("master.yaml", "upgrade: [broken\n");
  EXPECT_EQ(GetMasterString("upgrade.temporary_runtime_path"), "/bb/zelvora.tmp");

  // An absent file is treated differently from a broken one: pointing the reader at it gives empty
  // values, not the last good ones.
  LoadMasterForTest(dir.File("absent.yaml"));
  EXPECT_EQ(GetMasterString("upgrade.temporary_runtime_path"), "");
}

}  // namespace
}  // namespace zelvora::appconfig
