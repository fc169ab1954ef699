// Downloads against a loopback HTTP receiver: bodies land whole or not at all, limits hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helper/download.hpp"
#include "helper/netaddr.hpp"
#include "support/image_fixtures.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"

namespace zelvora::helper {
namespace {

using fixtures::ReadBytes;
using fixtures::WriteBytes;
namespace fs = std::filesystem;

// The receiver listens on loopback, an internal address: these transfers name it as allowed.
DownloadLimits Local(DownloadLimits limits = {}) {
  // Replaces any list the caller passed and keeps the other limits, so Local({.max_bytes = 1000})
  // changes the size limit and leaves the time limits at their defaults.
  limits.allowed_internal = "127.0.0.1";
  return limits;
}

// Each test gets its own folder and its own receiver, so neither files nor recorded requests carry
// over. The tests judge a download by the returned status, by what lies at Target() and by what
// the receiver recorded.
class DownloadToFile : public ::testing::Test {
 protected:
  std::string Target() const { return (dir_ / "target.bin").string(); }
  // Nothing but the target (when expected) may be in the folder: no temporary part files.
  int EntriesInFolder() const {
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++entries;
    return entries;
  }
  zelvora::testing::TempDir dir_;
  testsupport::LoopbackHttpServer server_;
};

TEST_F(DownloadToFile, SavesTheBodyAndReplacesAnOldFile) {
  // Longer than the new body on purpose: writing over it without truncation would leave a tail
  // that the comparison below catches.
  WriteBytes(Target(), "old content, longer than the new one");
  server_.SetReply(200, "fresh body", "application/octet-stream");
  const auto status = DownloadFile(Target(), server_.Url("/media/a.jpg"), Local());
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(ReadBytes(Target()), "fresh body");
  EXPECT_EQ(EntriesInFolder(), 1);
  // Must stop the test on failure, since the next lines index the first request.
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_EQ(server_.Requests()[0].target, "/media/a.jpg");
}

TEST_F(DownloadToFile, BrowserVariantSendsItsUserAgent) {
  ASSERT_TRUE(DownloadFileWithUA(Target(), server_.Url("/pp"), Local()).ok());
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("user-agent"), kBrowserUserAgent);
  ASSERT_TRUE(DownloadFile(Target(), server_.Url("/pp"), Local()).ok());
  // The receiver keeps both requests, so index 1 is the plain download, which must not present
  // itself as the browser.
  EXPECT_NE(server_.Requests()[1].Header("user-agent"), kBrowserUserAgent);
}

TEST_F(DownloadToFile, ErrorStatusSavesNothing) {
  server_.SetReply(404, "<html>not found</html>", "text/html");
  const auto status = DownloadFile(Target(), server_.Url("/gone"), Local());
  ASSERT_FALSE(status.ok());
  // The receiver did send a body, but an error page must not end up as the saved file; the code
  // tells this case from a failed transfer.
  EXPECT_EQ(status.error().code, "http_status");
  EXPECT_EQ(EntriesInFolder(), 0);
}

TEST_F(DownloadToFile, OversizedBodyIsRefusedAndLeavesTheOldFile) {
  WriteBytes(Target(), "previous");
  // 65536 bytes against a limit of 1000. The earlier file has to survive, so the target may only
  // be replaced once the body is complete.
  server_.SetReply(200, std::string(64 * 1024, 'x'));
  const auto status = DownloadFile(Target(), server_.Url("/big"), Local({.max_bytes = 1000}));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, "too_large");
  EXPECT_EQ(ReadBytes(Target()), "previous");
  EXPECT_EQ(EntriesInFolder(), 1);

  // Exactly at the limit is still accepted.
  server_.SetReply(200, std::string(1000, 'y'));
  ASSERT_TRUE(DownloadFile(Target(), server_.Url("/edge"), Local({.max_bytes = 1000})).ok());
  EXPECT_EQ(fs::file_size(Target()), 1000u);
}

TEST_F(DownloadToFile, StalledServerHitsTheTimeLimit) {
  server_.SetStall(true);
  const auto status =
      DownloadFile(Target(), server_.Url("/slow"), Local({.total_time = std::chrono::seconds(1)}));
  // Lifted before the assertions, because a failing ASSERT returns at once and would leave the
  // stall set.
  server_.SetStall(false);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, "transport");
  EXPECT_EQ(EntriesInFolder(), 0);
}

TEST_F(DownloadToFile, UnusableAddressesTouchNoFile) {
  // The file address is well formed, so accepting it would copy a local file into the target.
  const std::string addresses[] = {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd",
                                   "/relative/path"};
  for (const auto& address : addresses) {
    EXPECT_FALSE(DownloadFile(Target(), address).ok()) << address;
  }
  EXPECT_EQ(EntriesInFolder(), 0);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadToFile, UnwritableDestinationIsAnError) {
  // The parent folder does not exist and the download must not create it; the failure counts as
  // "io", not as a transport error.
  const auto status = DownloadFile((dir_ / "no-such-folder" / "x").string(), server_.Url("/x"), Local());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, "io");
}

}  // namespace
}  // namespace zelvora::helper

namespace zelvora::helper {
namespace {

// A caller's link must not reach this host or its network: loopback (by address or by a name that
// resolves to it), the cloud metadata address, private and unique-local ranges. The receiver would
// answer; it must never be asked.
TEST_F(DownloadToFile, InternalAddressesAreRefusedUnlessListed) {
  // Cutting the fixed prefix leaves the port part, so that the other spellings of loopback aim at
  // the live receiver.
  const auto port = server_.Url("").substr(std::string("http://127.0.0.1").size());  // ":<port>"
  const std::string refused[] = {server_.Url("/x"),
                                 "http://localhost" + port + "/x",
                                 "http://169.254.169.254/latest/meta-data/",
                                 "http://10.0.0.1" + port + "/x",
                                 "http://[::1]" + port + "/x",
                                 "http://[fd00::1]" + port + "/x",
                                 "http://[::ffff:127.0.0.1]" + port + "/x"};
  for (const auto& url : refused) {
    // Local is left out here, so no internal address is listed. The short connect time keeps the
    // test from hanging if an address is tried after all.
    const auto status = DownloadFile(Target(), url, DownloadLimits{.connect_time = std::chrono::seconds(2)});
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error().code, "refused") << url;
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(EntriesInFolder(), 0);

  // Listed networks open the door, and only to themselves.
  EXPECT_TRUE(
      DownloadFile(Target(), server_.Url("/x"), DownloadLimits{.allowed_internal = "127.0.0.0/8"}).ok());
  EXPECT_EQ(DownloadFile(Target(), "http://127.0.0.2" + port + "/x",
                         DownloadLimits{.allowed_internal = "127.0.0.1"})
                .error()
                .code,
            "refused");
}

TEST(InternalAddresses, AreTheRangesThatNeverReachThePublicInternet) {
  for (const auto* text :
       {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.169.254",
        "100.64.0.1", "0.0.0.0", "::1", "::", "fe80::1", "fd12::1", "::ffff:10.0.0.1", "224.0.0.1"})
    EXPECT_TRUE(IsInternalAddress(*ParseIpAddress(text))) << text;
  for (const auto* text : {"8.8.8.8", "172.32.0.1", "1.1.1.1", "2001:4860::8888", "::ffff:8.8.8.8"})
    EXPECT_FALSE(IsInternalAddress(*ParseIpAddress(text))) << text;
}

}  // namespace
}  // namespace zelvora::helper
