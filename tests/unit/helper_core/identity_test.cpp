// The machine identifier: configured override, and the hardware-plus-machine-id form.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "helper/crypto.hpp"
#include "helper/identity.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "support/temp_dir.hpp"

namespace zelvora::helper {
namespace {

// Checks that the machine identifier is an MD5 hash, taken either of the configured override or of
// the host's own data. Tests on the MachineId fixture load a small YAML config through UseConfig
// before asking for the identifier. The MacAddr test checks the address list that feeds the second
// form.
class MachineId : public ::testing::Test {
 protected:
  void UseConfig(const std::string& text) { appconfig::LoadForTest(dir_.Write("config.yaml", text)); }
  testsupport::TempDir dir_;
};

TEST_F(MachineId, ConfiguredValueWinsOnEveryHost) {
  UseConfig("app:\n  goosmachine: rack-7-node-2\n");
  EXPECT_EQ(GetMachineID(), GetMD5Hash("rack-7-node-2"));
}

TEST_F(MachineId, WithoutOverrideHashesHardwareAndHostIdentifier) {
  UseConfig("app:\n  name: x\n");
  std::string host;
  std::ifstream("/etc/machine-id") >> host;
  // Without a host identifier the expected hash cannot be built here, so the test skips instead of
  // failing.
  if (host.empty()) GTEST_SKIP() << "this host has no /etc/machine-id";
  auto addresses = GetMacAddr();
  ASSERT_TRUE(addresses.ok());
  std::string hardware;
  // Addresses are joined in list order with no separator; the single "|" stands before the host
  // part.
  for (const auto& address : *addresses) hardware += address;
  const auto id = GetMachineID();
  EXPECT_EQ(id, GetMD5Hash(hardware + "|" + host));
  EXPECT_EQ(GetMachineID(), id) << "stable between calls";
}

TEST(MacAddr, ListsColonSeparatedLowerCaseAddresses) {
  auto addresses = GetMacAddr();
  ASSERT_TRUE(addresses.ok()) << addresses.error().text;
  const std::regex form("[0-9a-f]{2}(:[0-9a-f]{2})+");
  for (const auto& address : *addresses) {
    EXPECT_TRUE(std::regex_match(address, form)) << address;
    EXPECT_NE(address, "00:00:00:00:00:00");
  }
}

}  // namespace
}  // namespace zelvora::helper
