// tests/integration/upgrade_test.cpp: the real binary's --upgrade against a loopback update service.
// The upgraded "program" is a small file named by app.runtime_path, so the test binary itself stays put.
#include <gtest/gtest.h>

#include <string>

#include "helper/crypto.hpp"
#include "helper/rsa.hpp"
#include "support/loopback_http.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/update_service.hpp"

namespace zelvora {
namespace {

using testsupport::TempDir;

// Runs the zelvora binary with --upgrade and judges it by exit status, error text and the bytes
// left in the program file. SetUp installs the old program, writes a configuration pointing at the
// loopback server and registers the new program's download. Each test then calls Announce, which
// publishes version, sealed link, MD5 and signature, and only afterwards Run, since the server
// must have its answer before the binary asks. The tests differ only in what was signed.
constexpr std::string_view kDownloadKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
const std::string kOldProgram = "old release\n";
const std::string kNewProgram = "new release\n";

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
    // The PEM text is a YAML literal block, so its lines need deeper indentation than
    // repo_public_key: four spaces against two.
    config_ =
        dir_.Write("config.yaml", "database:\n  connection: sqlite\n  file_path: " + dir_.File("z.db") +
                                      "\napp:\n  runtime_path: " + program_ +
                                      "\nupgrade:\n  temporary_runtime_path: " + dir_.File("zelvora.tmp") +
                                      "\nupdate:\n  server_url: " + service_.Url("") +
                                      "\n  download_key: " + std::string(kDownloadKey) +
                                      "\n  repo_public_key: |\n" + Indented(Key().public_pem, "    "));
    service_.SetReplyFor("/files/zelvora", 200, kNewProgram, "application/octet-stream");
  }
  void Announce(std::string_view signature) {
    // The check path ends in the instance's signature, unknown here: the default reply answers it.
    service_.SetReply(
        200,
        testsupport::CheckReplyJson(
            "2.8.0", testsupport::SealDownloadLink(service_.Url("/files/zelvora"), kDownloadKey),
            helper::GetMD5Hash(kNewProgram), signature),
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
    // SetUp puts the public half in the configuration and the tests sign with the private half, so
    // both must come from this one pair.
    static const helper::RsaKeyPair key = helper::GenRsaKey();
    return key;
  }
  TempDir dir_;
  testsupport::LoopbackHttpServer service_;
  std::string program_;
  std::string config_;
};

TEST_F(UpgradeFlag, ASignedNewerReleaseReplacesTheProgramAndEndsWithZero) {
  Announce(testsupport::SignSha256Base64(kNewProgram, Key().private_pem));
  const auto run = Run();
  EXPECT_EQ(run.exit_status, 0) << run.err;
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

}  // namespace
}  // namespace zelvora
