// tests/integration/upgrade_test.cpp: the real binary's --upgrade against a loopback https update service
// whose certificate the configuration trusts (update.ca_file). The upgraded "program" is a small script
// named by app.runtime_path, so the test binary itself stays put.
#include <gtest/gtest.h>

#include <string>

#include "helper/crypto.hpp"
#include "helper/rsa.hpp"
#include "helper/timeutil.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"
#include "support/update_service.hpp"

namespace zelvora {
namespace {

using testsupport::TempDir;

constexpr std::string_view kDownloadKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
const std::string kOldProgram = "old release\n";
const std::string kNewProgram = "#!/bin/sh\necho 'Zelvora [v.2.8.0 build.20800]'\n";
const std::string kOlderRelease = "#!/bin/sh\necho 'Zelvora [v.2.6.0 build.20600]'\n";
const std::string kNotStarting =
    "#!/bin/sh\necho 'error while loading shared libraries: libmimalloc.so.3' >&2\nexit 127\n";
constexpr std::int64_t kDay = 24 * 3600;

// The last line gets a newline even if the text lacks one, and a trailing newline adds no blank
// line: "a\nb" and "a\nb\n" both give two indented lines. Empty text stays empty.
std::string Indented(const std::string& text, const std::string& indent) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out += indent + text.substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

class UpgradeFlag : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.Write("installed/zelvora", kOldProgram);
    config_ =
        dir_.Write("config.yaml", "database:\n  connection: sqlite\n  file_path: " + dir_.File("z.db") +
                                      "\napp:\n  runtime_path: " + program_ +
                                      "\nupgrade:\n  temporary_runtime_path: " + dir_.File("zelvora.tmp") +
                                      "\nupdate:\n  server_url: " + service_.Url("") + "\n  ca_file: " +
                                      dir_.Write("ca.pem", testsupport::LoopbackCertificate().cert_pem) +
                                      "\n  download_key: " + std::string(kDownloadKey) +
                                      "\n  repo_public_key: |\n" + Indented(Key().public_pem, "    "));
    Offer(kNewProgram);
  }
  void Offer(const std::string& program) {
    service_.SetReplyFor("/files/zelvora", 200, program, "application/octet-stream");
  }
  // Announces `version` for `program`: its MD5, `signature` over the file, and the manifest the service
  // signed for `manifest_version` (the announced version unless given).
  void Announce(std::string_view signature, const std::string& program = kNewProgram,
                const std::string& version = "2.8.0", std::string manifest_version = "") {
    if (manifest_version.empty()) manifest_version = version;
    const auto manifest = testsupport::SignManifest({.version = manifest_version,
                                                     .sha256 = helper::GetSHA256Hash(program),
                                                     .expires_at = helper::UnixTimestamp() + kDay},
                                                    Key().private_pem);
    // The check path ends in the instance's signature, unknown here: the default reply answers it.
    service_.SetReply(
        200,
        testsupport::CheckReplyJson(
            version, testsupport::SealDownloadLink(service_.Url("/files/zelvora"), kDownloadKey),
            helper::GetMD5Hash(program), signature, manifest),
        "application/json");
  }
  testsupport::ProgramRun Run() const {
    testsupport::ProgramOptions options;
    options.working_dir = dir_.path();
    return testsupport::RunProgram({testsupport::ZelvoraBinary().string(), "--config", config_, "--upgrade"},
                                   options);
  }

  // Made on first use: generating a key pair is slow under the sanitizers.
  static const helper::RsaKeyPair& Key() {
    static const helper::RsaKeyPair key = helper::GenRsaKey();
    return key;
  }
  TempDir dir_;
  testsupport::LoopbackHttpServer service_{testsupport::LoopbackCertificate()};
  std::string program_;
  std::string config_;
};

TEST_F(UpgradeFlag, ASignedNewerReleaseReplacesTheProgramAndEndsWithZero) {
  Announce(testsupport::SignSha256Base64(kNewProgram, Key().private_pem));
  const auto run = Run();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("New program starts: Zelvora [v.2.8.0 build.20800]"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Update success. Exit"), std::string::npos) << run.err;
  EXPECT_EQ(testsupport::ReadFileText(program_), kNewProgram);
}

TEST_F(UpgradeFlag, AWrongSignatureLeavesTheProgramAndEndsWithOne) {
  // The MD5 announced is still that of the new program, so the signature is the only part that
  // does not match the download.
  Announce(testsupport::SignSha256Base64("something else", Key().private_pem));
  const auto run = Run();
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("Signature mismatch"), std::string::npos) << run.err;
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

// A fake update service answers "9.9.9" with an older release the real service once signed, together
// with that release's genuine manifest.
TEST_F(UpgradeFlag, AnOlderSignedReleaseAnnouncedAsNewerIsRefused) {
  Offer(kOlderRelease);
  Announce(testsupport::SignSha256Base64(kOlderRelease, Key().private_pem), kOlderRelease, "9.9.9", "2.6.0");
  const auto run = Run();
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("Manifest refused: the manifest is for version 2.6.0, not the announced 9.9.9"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

TEST_F(UpgradeFlag, ASignedReleaseThatDoesNotStartIsRefused) {
  Offer(kNotStarting);
  Announce(testsupport::SignSha256Base64(kNotStarting, Key().private_pem), kNotStarting);
  const auto run = Run();
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.err.find("New program does not start"), std::string::npos) << run.err;
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

}  // namespace
}  // namespace zelvora
