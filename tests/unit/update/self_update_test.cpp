// A self-upgrade run against a loopback update service: only a newer release whose MD5 and signature both
// match replaces the program file; every other reply leaves it untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "helper/crypto.hpp"
#include "helper/encoding.hpp"
#include "helper/rsa.hpp"
#include "model/model.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/orm/orm.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "support/configured_test.hpp"
#include "support/loopback_http.hpp"
#include "support/update_service.hpp"

namespace zelvora::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using updateapp::UpgradeOutcome;

// The value is repeated literally in kCheckPath and in the path that ReportedSections filters on.
// Change all three together, or the check reply is registered under a path that is not requested.
constexpr std::string_view kSignature = "sig-1234";
constexpr std::string_view kCheckPath = "/app/api/repo/zelvora/check-update/sig-1234";
constexpr std::string_view kDownloadPath = "/download/zelvora";
// Version 2.7.2 is also what the check request is expected to send as the running version.
const std::string kOldProgram = "#!old program 2.7.2\n";
// The new release is 2.7.10 on purpose: as numbers 10 is above 2, but compared as text "2.7.10"
// sorts before "2.7.2", so a string comparison would miss the update. The padding brings the body
// to 5021 bytes.
const std::string kNewProgram = "#!new program 2.7.10\n" + std::string(5000, 'x');
// 32 bytes, as the update service shares it: base64 of "0123456789abcdef0123456789abcdef".
constexpr std::string_view kDownloadKey = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

// YAML double-quoted values fold raw line breaks; the escape keeps the PEM text intact.
std::string YamlEscapedLines(const std::string& text) {
  std::string out;
  // A line break becomes two characters, a backslash and an n: "a", break, "b" goes from three
  // characters to four. Everything else passes through unchanged, so the text must hold no quotes
  // or backslashes of its own, which is true of PEM.
  for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

unsigned ModeOf(const std::filesystem::path& path) {
  // Zeroed first because the result of stat is not checked: a path that cannot be read then gives
  // mode 0, which fails the comparison with 0750.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100750 becomes 0750.
  return info.st_mode & 07777;
}

// Each test gets a fresh loopback service, program file and settings. A test registers a check
// reply with Announce, calls RunOnce, then compares the outcome, the captured log, the requests
// the service recorded and the bytes of the program file. The defaults from SetUp describe an
// upgrade that can succeed, so a refusal test changes just the part it is about.
class SelfUpgrade : public ConfiguredTest {
 protected:
  // Generating RSA keys is slow, so a suite makes them once and its tests only read them.
  // GoogleTest runs this for each suite derived from the fixture too, so the parameterised suites
  // get pairs of their own.
  static void SetUpTestSuite() {
    service_key_ = new helper::RsaKeyPair(helper::GenRsaKey());
    other_key_ = new helper::RsaKeyPair(helper::GenRsaKey());
  }
  // Suites run one after another, and the next one assigns new pointers in SetUpTestSuite before
  // its tests read them.
  static void TearDownTestSuite() {
    delete service_key_;
    delete other_key_;
  }

  void SetUp() override {
    // Written first, because the configuration and env_ below both take its path.
    program_ = dir_.Write("bin/zelvora", kOldProgram);
    // With the usual umask of 022 a newly created file gets 0644 or 0755, so finding 0750 after an
    // upgrade shows that the mode was carried over.
    std::filesystem::permissions(program_, static_cast<std::filesystem::perms>(0750));
    temporary_ = dir_.File("zelvora.tmp");
    // The service is a member and already exists here, so its URL can go into the configuration.
    // The public key is the half of service_key_ whose private half signs the good replies.
    OpenDatabase({{"update.server_url", service_.Url("")},
                  {"update.download_key", std::string(kDownloadKey)},
                  {"update.repo_public_key", YamlEscapedLines(service_key_->public_pem)},
                  {"app.runtime_path", program_},
                  {"upgrade.temporary_runtime_path", temporary_}});
    // The settings are database rows, so they can be inserted only once OpenDatabase has run.
    InsertSetting("auto_upgrade.enabled", "1");
    InsertSetting("app.signature", std::string(kSignature));
    env_.disable_marker = dir_.File("disable_auto_upgrade");
    env_.default_program = dir_.File("not-installed");
    env_.running_program = program_;
    env_.temp_folder = dir_.File("tmp");
    // Registered under the bare path, this also answers a target with a query such as "?t=abc". A
    // test that needs a failing download registers another reply for the same path.
    service_.SetReplyFor(std::string(kDownloadPath), 200, kNewProgram, "application/octet-stream");
  }
  void TearDown() override {
    // This state lives outside the fixture object, so it has to be reset by hand. It is done
    // before the base class takes its part down.
    appsetting::ResetForTest();
    ConfiguredTest::TearDown();
  }

  static void InsertSetting(const std::string& key, const std::string& value) {
    // ASSERT returns from this helper alone, so SetUp carries on after a failed insert, but
    // GoogleTest then skips the test body because a fatal failure was recorded.
    ASSERT_TRUE(orm::Insert(model::kSetting, {{"setting_key", key}, {"setting_value", value}}).ok());
  }

  // A check reply announcing `version` whose download link leads to the loopback download path.
  std::string Reply(std::string_view version, std::string_view checksum, std::string_view signature) const {
    // The link carries two parameters so that the install test can see which of them reach the
    // download request: "t" is kept and "timestamp" is dropped.
    const std::string link = service_.Url(std::string(kDownloadPath)) + "?t=abc&timestamp=1700000000";
    // Sealed with the key that SetUp puts into update.download_key, so the run can open the link.
    // A link under another key has to be built without this helper.
    return testsupport::CheckReplyJson(version, testsupport::SealDownloadLink(link, kDownloadKey), checksum,
                                       signature);
  }
  void Announce(const std::string& body) {
    // Registering again for the same path takes over from the earlier reply, which lets one test
    // announce different releases to successive runs.
    service_.SetReplyFor(std::string(kCheckPath), 200, body, "application/json");
  }

  struct Run {
    UpgradeOutcome outcome;
    std::string log;
  };
  // GoogleTest allows one stderr capture at a time, so each start must be matched by a read before
  // the next run. As the output is swallowed, tests stream run.log into their expectations to show
  // it on failure.
  Run RunOnce() {
    ::testing::internal::CaptureStderr();
    const auto outcome = updateapp::RunSelfUpgrade(env_);
    return {outcome, ::testing::internal::GetCapturedStderr()};
  }

  // Matching by prefix lets a bare path find targets with a query: "/download/zelvora" matches
  // "/download/zelvora?t=abc". The result holds copies of the requests.
  std::vector<testsupport::RecordedRequest> RequestsTo(std::string_view path_prefix) const {
    std::vector<testsupport::RecordedRequest> found;
    for (auto& request : service_.Requests())
      if (request.target.starts_with(path_prefix)) found.push_back(request);
    return found;
  }
  // The sections of the error reports the service received, in order.
  std::vector<std::string> ReportedSections() const {
    std::vector<std::string> sections;
    // Reports sent under another app.signature do not match this prefix, so a test that changes
    // the setting cannot rely on this list.
    for (const auto& request : RequestsTo("/app/api/repo/zelvora/errors?signature=sig-1234"))
      sections.push_back(nlohmann::json::parse(request.body)["payload"]["section"].get<std::string>());
    return sections;
  }

  static inline helper::RsaKeyPair* service_key_ = nullptr;
  static inline helper::RsaKeyPair* other_key_ = nullptr;
  // Built anew for each test, so request counts such as "exactly one check" are not disturbed by
  // earlier tests.
  testsupport::LoopbackHttpServer service_;
  updateapp::UpgradeEnvironment env_;
  std::string program_;
  std::string temporary_;
};

TEST_F(SelfUpgrade, NewerSignedReleaseReplacesTheProgramKeepingItsPermissions) {
  Announce(Reply("2.7.10", helper::GetMD5Hash(kNewProgram),
                 testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem)));
  const auto run = RunOnce();
  // Both the digest and the signature cover the bytes the service really delivers, so nothing
  // stands in the way of the install.
  EXPECT_EQ(run.outcome, UpgradeOutcome::kInstalled) << run.log;
  EXPECT_EQ(testsupport::ReadFileText(program_), kNewProgram);
  EXPECT_EQ(ModeOf(program_), 0750u);
  // The download goes through this path first, and a finished install must not leave it behind.
  EXPECT_FALSE(std::filesystem::exists(temporary_));
  EXPECT_THAT(run.log, HasSubstr("Hash md5 matched"));
  EXPECT_THAT(run.log, HasSubstr("Update success. Exit"));
  EXPECT_TRUE(ReportedSections().empty());
  // No stray file is left beside the program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "bin"), {}), 1);

  // The count is asserted fatally because the lines below index the first element.
  const auto checks = RequestsTo(kCheckPath);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].method, "POST");
  EXPECT_EQ(checks[0].Header("content-type"), "application/json");
  const auto sent = nlohmann::json::parse(checks[0].body);
  EXPECT_EQ(sent["version"], "2.7.2");
  EXPECT_EQ(sent["path"], program_);
  // The digest sent is that of the program before the upgrade. The file on disk already holds the
  // new bytes by now, so the expected value comes from the constant.
  EXPECT_EQ(sent["md5"], helper::GetMD5Hash(kOldProgram));
  ASSERT_EQ(RequestsTo(kDownloadPath).size(), 1u);
  // The announced link ended in "?t=abc&timestamp=1700000000", so this pins that the timestamp is
  // removed before the request while the rest of the query stays.
  EXPECT_EQ(RequestsTo(kDownloadPath)[0].target, std::string(kDownloadPath) + "?t=abc");
}

// One way for a well-formed reply to be turned down. The entries below are positional aggregates,
// so the order of these fields matters.
struct RefusedCase {
  const char* name;
  std::string version;
  enum class Digest { kRight, kUpperCase } digest;
  enum class Signature { kRight, kMissing, kOtherBytes, kOtherKey, kNotBase64 } signature;
  UpgradeOutcome outcome;
  // Tells how far the run gets: version cases stop before the download, while checksum and
  // signature cases can fail only once the bytes have arrived.
  bool downloads;
  std::vector<std::string> sections;  // error reports expected
  std::string log_has;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one inherited through SelfUpgrade.
class SelfUpgradeRefuses : public SelfUpgrade, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SelfUpgradeRefuses, LeavesTheProgramUntouched) {
  const auto& c = GetParam();
  const std::string digest = helper::GetMD5Hash(kNewProgram);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The upper-case variant differs from the real digest only if that contains a letter
  // from a to f.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string signature;
  switch (c.signature) {
    case RefusedCase::Signature::kRight:
      signature = testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem);
      break;
    // The signature stays an empty string.
    case RefusedCase::Signature::kMissing:
      break;
    case RefusedCase::Signature::kOtherBytes:
      // A genuine signature by the right key, but over the old program, so it has to fail against
      // the downloaded bytes.
      signature = testsupport::SignSha256Base64(kOldProgram, service_key_->private_pem);
      break;
    case RefusedCase::Signature::kOtherKey:
      // Signs the right bytes with a key whose public half is not configured.
      signature = testsupport::SignSha256Base64(kNewProgram, other_key_->private_pem);
      break;
    case RefusedCase::Signature::kNotBase64:
      // Exclamation marks and spaces are outside the Base64 alphabet, so this fails at decoding
      // and logs a different message from a decodable signature that does not verify.
      signature = "!!not base64!!";
      break;
  }
  Announce(Reply(c.version, c.digest == RefusedCase::Digest::kRight ? digest : upper, signature));
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, c.outcome) << run.log;
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
  EXPECT_EQ(ModeOf(program_), 0750u);
  EXPECT_EQ(RequestsTo(kDownloadPath).size(), c.downloads ? 1u : 0u);
  EXPECT_EQ(ReportedSections(), c.sections);
  EXPECT_THAT(run.log, HasSubstr(c.log_has));
  EXPECT_THAT(run.log, Not(HasSubstr("Update success")));
}

using Digest = RefusedCase::Digest;
using Signature = RefusedCase::Signature;
// 2.6.99 is older than 2.7.2 although 99 exceeds 2, because the middle number decides first. The
// four signature cases expect an "s09" report, whereas a checksum mismatch is logged without one.
// Case names become part of the test name, so they must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Replies, SelfUpgradeRefuses,
                         ::testing::Values(RefusedCase{"SameVersion",
                                                       "2.7.2",
                                                       Digest::kRight,
                                                       Signature::kRight,
                                                       UpgradeOutcome::kNoUpdate,
                                                       false,
                                                       {},
                                                       "No update available"},
                                           RefusedCase{"OlderVersion",
                                                       "2.6.99",
                                                       Digest::kRight,
                                                       Signature::kRight,
                                                       UpgradeOutcome::kNoUpdate,
                                                       false,
                                                       {},
                                                       "No update available"},
                                           RefusedCase{"UnreadableVersion",
                                                       "2.7.x",
                                                       Digest::kRight,
                                                       Signature::kRight,
                                                       UpgradeOutcome::kVersionUnreadable,
                                                       false,
                                                       {},
                                                       "Unreadable latest version"},
                                           RefusedCase{"ChecksumInOtherLetterCase",
                                                       "2.7.10",
                                                       Digest::kUpperCase,
                                                       Signature::kRight,
                                                       UpgradeOutcome::kChecksumMismatch,
                                                       true,
                                                       {},
                                                       "MD5 mismatch"},
                                           RefusedCase{"MissingSignature",
                                                       "2.7.10",
                                                       Digest::kRight,
                                                       Signature::kMissing,
                                                       UpgradeOutcome::kSignatureRefused,
                                                       true,
                                                       {"s09"},
                                                       "Signature mismatch"},
                                           RefusedCase{"SignatureOfOtherBytes",
                                                       "2.7.10",
                                                       Digest::kRight,
                                                       Signature::kOtherBytes,
                                                       UpgradeOutcome::kSignatureRefused,
                                                       true,
                                                       {"s09"},
                                                       "signature does not match"},
                                           RefusedCase{"SignatureByAnotherKey",
                                                       "2.7.10",
                                                       Digest::kRight,
                                                       Signature::kOtherKey,
                                                       UpgradeOutcome::kSignatureRefused,
                                                       true,
                                                       {"s09"},
                                                       "signature does not match"},
                                           RefusedCase{"SignatureNotBase64",
                                                       "2.7.10",
                                                       Digest::kRight,
                                                       Signature::kNotBase64,
                                                       UpgradeOutcome::kSignatureRefused,
                                                       true,
                                                       {"s09"},
                                                       "Signature mismatch"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpgrade, ChecksumMismatchKeepsTheDownloadUntilTheNextRunDeletesIt) {
  // The checksum has the length of an MD5 but the wrong value, and the signature is right, so the
  // checksum alone stops this run.
  Announce(Reply("2.7.10", std::string(32, '0'),
                 testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem)));
  EXPECT_EQ(RunOnce().outcome, UpgradeOutcome::kChecksumMismatch);
  EXPECT_EQ(testsupport::ReadFileText(temporary_), kNewProgram);
  // The announced version equals the running one, so the second run has nothing to download, and
  // the file can disappear only through the cleanup of leftovers.
  Announce(Reply("2.7.2", "", ""));
  const auto run = RunOnce();
  EXPECT_THAT(run.log, HasSubstr("Delete temporary file: " + temporary_));
  EXPECT_FALSE(std::filesystem::exists(temporary_));
}

TEST_F(SelfUpgrade, NoSignatureKeyConfiguredRefusesEvenARightSignature) {
  // This list takes the place of the configuration from SetUp, so the values still needed are
  // repeated and just update.repo_public_key is left out. The "not configured" message below
  // depends on that replacement.
  LoadConfig({{"database.connection", "sqlite"},
              {"database.file_path", dir_.File("zelvora.db")},
              {"database.prefix", "zlv_"},
              {"update.server_url", service_.Url("")},
              {"update.download_key", std::string(kDownloadKey)},
              {"app.runtime_path", program_},
              {"upgrade.temporary_runtime_path", temporary_}});
  Announce(Reply("2.7.10", helper::GetMD5Hash(kNewProgram),
                 testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem)));
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, UpgradeOutcome::kSignatureRefused);
  EXPECT_THAT(run.log, HasSubstr("update.repo_public_key is not configured"));
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

// One reply to the check request that must end the run early, given as raw status and body so that
// it can be malformed.
struct BadReplyCase {
  const char* name;
  int status;
  std::string body;
  UpgradeOutcome outcome;
  // Compared as a whole and in order. In the table "s04" comes first where the body or one of its
  // members cannot be decoded, and a readable refusal gives "s05" alone.
  std::vector<std::string> sections;
  std::string log_has;
};

class SelfUpgradeBadReply : public SelfUpgrade, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(SelfUpgradeBadReply, EndsTheRunWithoutDownloading) {
  // Registered directly, since Announce fixes the status at 200.
  service_.SetReplyFor(std::string(kCheckPath), GetParam().status, GetParam().body, "application/json");
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, GetParam().outcome) << run.log;
  EXPECT_EQ(ReportedSections(), GetParam().sections);
  EXPECT_THAT(run.log, HasSubstr(GetParam().log_has));
  EXPECT_TRUE(RequestsTo(kDownloadPath).empty());
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

// The body with "success":"yes" offers 9.9.9, so only the wrong type keeps it from counting as an
// update. In the last case success is a real boolean, so the run gets as far as the version, where
// the number 2.8 is unreadable because text is expected.
INSTANTIATE_TEST_SUITE_P(Replies, SelfUpgradeBadReply,
                         ::testing::Values(BadReplyCase{"NotJson",
                                                        200,
                                                        "<html>gateway error</html>",
                                                        UpgradeOutcome::kCheckUnsuccessful,
                                                        {"s04", "s05"},
                                                        "Check status  : Failed"},
                                           BadReplyCase{"ServerErrorPage",
                                                        500,
                                                        "oops",
                                                        UpgradeOutcome::kCheckUnsuccessful,
                                                        {"s04", "s05"},
                                                        "Check status  : Failed"},
                                           BadReplyCase{
                                               "SuccessOfWrongType",
                                               200,
                                               R"({"success":"yes","data":{"latest_version":"9.9.9"}})",
                                               UpgradeOutcome::kCheckUnsuccessful,
                                               {"s04", "s05"},
                                               "cannot decode member \"success\""},
                                           BadReplyCase{"ServiceSaysNo",
                                                        200,
                                                        R"({"success":false,"message":"unknown instance"})",
                                                        UpgradeOutcome::kCheckUnsuccessful,
                                                        {"s05"},
                                                        "Check status  : Failed"},
                                           BadReplyCase{"VersionOfWrongType",
                                                        200,
                                                        R"({"success":true,"data":{"latest_version":2.8}})",
                                                        UpgradeOutcome::kVersionUnreadable,
                                                        {"s04", "s05"},
                                                        "Unreadable latest version"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelfUpgrade, LinkSealedWithAnotherKeyIsReportedAndNothingIsDownloaded) {
  const std::string link = service_.Url(std::string(kDownloadPath));
  // Built by hand because Reply seals with the configured key. The other key is also 32 bytes, so
  // it differs in content and not in length, and the version, checksum and signature are all
  // acceptable, leaving the link as the sole obstacle.
  Announce(nlohmann::json{
      {"success", true},
      {"data",
       {{"latest_version", "2.8.0"},
        {"download", testsupport::SealDownloadLink(link, helper::Base64Encode(std::string(32, 'k')))},
        {"checksum", helper::GetMD5Hash(kNewProgram)},
        {"signature", testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem)}}}}
               .dump());
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, UpgradeOutcome::kDownloadFailed) << run.log;
  // The link decrypts to bytes that are no URL; it is refused before any request.
  EXPECT_THAT(ReportedSections(), ::testing::Contains("s06"));
  EXPECT_TRUE(RequestsTo(kDownloadPath).empty());
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

TEST_F(SelfUpgrade, FailedDownloadIsReportedAndLeavesTheProgram) {
  // Takes over from the 200 reply set in SetUp. The check itself still succeeds, so the run
  // reaches the download before failing.
  service_.SetReplyFor(std::string(kDownloadPath), 404, "not here");
  Announce(Reply("2.8.0", helper::GetMD5Hash(kNewProgram),
                 testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem)));
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, UpgradeOutcome::kDownloadFailed) << run.log;
  // An exact match: the failed download is reported once, and no checksum or signature report
  // follows it.
  EXPECT_EQ(ReportedSections(), std::vector<std::string>{"s06"});
  EXPECT_THAT(run.log, HasSubstr("Can't download update:"));
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

TEST_F(SelfUpgrade, SignatureHoldingFinishRefusesTheCheckLink) {
  // The signature is part of the check link, so the text "/finish" ends up in the URL and the run
  // refuses it before sending anything.
  appsetting::Set("app.signature", "abc/finish");
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, UpgradeOutcome::kCheckLinkRefused);
  EXPECT_THAT(run.log, HasSubstr("Invalid check link"));
  // The prefix stops before the signature, so a check under any signature would be found.
  // kCheckPath would miss one sent for "abc/finish".
  EXPECT_TRUE(RequestsTo("/app/api/repo/zelvora/check-update/").empty());
}

// One way of switching upgrades off: through the stored setting, or through a marker file.
struct DisabledCase {
  const char* name;
  std::string setting;
  bool marker_file;
};

class SelfUpgradeDisabled : public SelfUpgrade, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(SelfUpgradeDisabled, MakesNoRequest) {
  appsetting::Set("auto_upgrade.enabled", GetParam().setting);
  // Written at the path SetUp gave to env_.disable_marker. The file is empty, so its presence is
  // what counts.
  if (GetParam().marker_file) dir_.Write("disable_auto_upgrade", "");
  // A valid newer release is on offer, so the absence of requests comes from the switch and not
  // from a lack of updates.
  Announce(Reply("2.8.0", helper::GetMD5Hash(kNewProgram),
                 testsupport::SignSha256Base64(kNewProgram, service_key_->private_pem)));
  const auto run = RunOnce();
  EXPECT_EQ(run.outcome, UpgradeOutcome::kDisabled);
  EXPECT_THAT(run.log, HasSubstr("Auto upgrade is disabled"));
  // Covers every path, so a disabled run sends no check, no download and no error report.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(testsupport::ReadFileText(program_), kOldProgram);
}

// The first case keeps the setting at "1" to show that the marker file wins over it. The other two
// have no marker and show that both "0" and "false" count as off.
INSTANTIATE_TEST_SUITE_P(Switches, SelfUpgradeDisabled,
                         ::testing::Values(DisabledCase{"MarkerFileWithSettingOn", "1", true},
                                           DisabledCase{"SettingOff", "0", false},
                                           DisabledCase{"SettingFalse", "false", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvora::testing
