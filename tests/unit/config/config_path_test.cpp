// Path rules of the configuration file: which file a `config` flag value leads to.
#include <gtest/gtest.h>

#include "modules/appconfig/detail/config_path.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::appconfig::detail {
namespace {

// In these cases only the exact text config.yaml is joined to runtime_folder. A flag that contains
// a slash, even ./config.yaml, comes back unchanged, whatever the folder is.
struct PathCase {
  std::string flag;
  std::string runtime_folder;
  std::string expected;
};

class ResolveConfigPathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolveConfigPathRules, LeadsToTheExpectedFile) {
  const auto& c = GetParam();
  // The comparison is on text, not on the file that is meant, so ./config.yaml has to keep its
  // leading dot.
  EXPECT_EQ(ResolveConfigPath(c.flag, c.runtime_folder), c.expected)
      << c.flag << " from " << c.runtime_folder;
}

// The folder /tmp/zelvora-build-1234/app still leads to /opt/zelvora, so the marker may carry a
// suffix and have subfolders below it.
INSTANTIATE_TEST_SUITE_P(
    FlagValues, ResolveConfigPathRules,
    ::testing::Values(PathCase{"config.yaml", "/srv/x", "/srv/x/config.yaml"},
                      PathCase{"config.yaml", "/tmp/zelvora-build-1234/app", "/opt/zelvora/config.yaml"},
                      PathCase{"config.yaml", "/tmp/zelvora-build", "/opt/zelvora/config.yaml"},
                      // an ordinary folder under /tmp, or the marker outside /tmp, is not a throw-away build
                      PathCase{"config.yaml", "/tmp/deploy", "/tmp/deploy/config.yaml"},
                      PathCase{"config.yaml", "/srv/zelvora-build", "/srv/zelvora-build/config.yaml"},
                      PathCase{"./config.yaml", "/srv/x", "./config.yaml"},
                      PathCase{"/etc/a/my.conf.yaml", "/srv/x", "/etc/a/my.conf.yaml"},
                      PathCase{"conf/other.yml", "/srv/x", "conf/other.yml"}));

// The ext field includes its leading dot and is empty when the file name has no dot; name comes
// without the folders.
struct NameCase {
  std::string path;
  std::string name;
  std::string ext;
};

class SplitConfigNameRules : public ::testing::TestWithParam<NameCase> {};

TEST_P(SplitConfigNameRules, SplitsNameAndExtension) {
  const auto got = SplitConfigName(GetParam().path);
  EXPECT_EQ(got.name, GetParam().name) << GetParam().path;
  EXPECT_EQ(got.ext, GetParam().ext) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Paths, SplitConfigNameRules,
                         ::testing::Values(NameCase{"/etc/a/my.conf.yaml", "my.conf", ".yaml"},
                                           NameCase{"/srv/x/config.yaml", "config", ".yaml"},
                                           NameCase{"settings.yml", "settings", ".yml"},
                                           NameCase{"/etc/a/noext", "noext", ""},
                                           // every occurrence of the extension goes, not only the last
                                           NameCase{"a.yaml.b.yaml", "a.b", ".yaml"}));

TEST(FindConfigFile, FirstFolderWinsAndBothExtensionsCount) {
  testsupport::TempDir first;
  testsupport::TempDir second;
  second.Write("my.conf.yaml", "a: 1\n");
  // The first folder is still empty here, so the search has to go on to the second.
  EXPECT_EQ(FindConfigFile("my.conf", {first.path(), second.path()}), second.File("my.conf.yaml"));
  first.Write("my.conf.yml", "a: 2\n");
  // The .yml file in the first folder beats the .yaml file that is still in the second: folder
  // order counts before extension order.
  EXPECT_EQ(FindConfigFile("my.conf", {first.path(), second.path()}), first.File("my.conf.yml"));
  EXPECT_EQ(FindConfigFile("absent", {first.path(), second.path()}), std::nullopt);
}

TEST(FindConfigFile, SkipsADirectoryWithTheName) {
  testsupport::TempDir dir;
  // Writing config.yaml/inner makes config.yaml a folder, so a lookup that tested only for
  // existence would wrongly return it.
  dir.Write("config.yaml/inner", "");
  EXPECT_EQ(FindConfigFile("config", {dir.path()}), std::nullopt);
}

}  // namespace
}  // namespace zelvora::appconfig::detail
