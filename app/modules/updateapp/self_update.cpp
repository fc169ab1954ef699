// app/modules/updateapp/self_update.cpp: one self-upgrade run against the update service.
//
// Steps: disabled? -> runtime path -> its MD5 -> old download removed -> https? -> check request -> reply
// decoded -> download link unsealed and cleaned -> newer? -> signed manifest for that version, valid, above
// the floor? -> download to the temporary file -> MD5, signature and SHA-256 of the downloaded bytes ->
// trial run of those bytes -> those same bytes written beside the program and renamed over it -> the floor
// raised to the installed version -> exit.
// The bytes are verified, tried and installed from one read, so the temporary file changing after the
// check cannot slip anything past it. Failures are logged, then reported ("s01".."s11"); an MD5 mismatch
// is only logged, as it always was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "helper/crypto.hpp"
#include "helper/download.hpp"
#include "helper/encoding.hpp"
#include "helper/files.hpp"
#include "helper/httpclient.hpp"
#include "helper/json_input.hpp"
#include "helper/rsa.hpp"
#include "helper/timeutil.hpp"
#include "helper/urlescape.hpp"
#include "modules/appconfig/appconfig.hpp"
#include "modules/appsetting/appsetting.hpp"
#include "modules/logger/console.hpp"
#include "modules/updateapp/updateapp.hpp"
#include "version.hpp"

namespace zelvora::updateapp {
namespace {

constexpr std::string_view kCheckPath = "/app/api/repo/zelvora/check-update/";
constexpr std::string_view kErrorPath = "/app/api/repo/zelvora/errors?signature=";
constexpr std::string_view kReportedFile = "modules/updateapp/self_update";

// A release of the program is tens of MiB; the bound only stops a runaway download filling the disk.
constexpr std::int64_t kMaxProgramBytes = 512LL * 1024 * 1024;
// Every request to the update service and the download: https only, redirects included, trusting the
// configured CA file when there is one. The operator's own service, never a caller's link: any address.
helper::TransportPolicy UpdateTransport() {
  return {.schemes = helper::Schemes::kHttpsOnly, .ca_file = appconfig::GetString("update.ca_file")};
}

helper::HttpLimits ServiceLimits() {
  return {.reach = helper::Reach::kAnyAddress, .transport = UpdateTransport()};
}

helper::DownloadLimits ProgramDownload() {
  return {.max_bytes = kMaxProgramBytes,
          .total_time = std::chrono::minutes(30),
          .connect_time = std::chrono::seconds(20),
          .reach = helper::Reach::kAnyAddress,
          .transport = UpdateTransport()};
}

// The floor: the configured update.min_version or the highest release this installation ever installed,
// whichever is higher. Keeps a replayed, still valid manifest of a release older than one already
// installed from coming back after a manual downgrade.
std::string VersionFloor() {
  return HigherVersion(appconfig::GetString("update.min_version"),
                       appsetting::GetString("auto_upgrade.version_floor"));
}

struct CheckReply {
  bool success = false;
  std::string latest_version;
  std::string download;
  std::string checksum;
  std::string signature;           // base64 RSA-SHA256 over the program file
  std::string manifest;            // the manifest's JSON text, exactly as signed
  std::string manifest_signature;  // base64 RSA-SHA256 over that text
};

std::string ServiceUrl(std::string_view path) {
  return appconfig::GetString("update.server_url") + std::string(path);
}

void ReportError(std::string_view section, std::string_view message) {
  const std::string signature = appsetting::GetString("app.signature");
  const nlohmann::json report = {
      {"signature", signature},
      {"type", "upgrade"},
      {"message", message},
      {"payload", {{"section", section}, {"file", kReportedFile}}},
  };
  auto posted = helper::HTTPPost2(ServiceUrl(std::string(kErrorPath) + helper::QueryEscape(signature)),
                                  report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                  ServiceLimits());
  if (!posted) logger::Log(posted.error().text);
}

// Decodes member by member: a member of the wrong type stays empty and the others are kept; the first
// fault is the error. An undecodable text leaves `success` false.
CheckReply DecodeCheckReply(std::string_view body, std::string& error) {
  CheckReply reply;
  const auto json = helper::ParseJsonInput(body);
  if (json.is_discarded() || !json.is_object()) {
    error = "invalid character in the check reply: not a JSON object";
    return reply;
  }
  auto take = [&](const nlohmann::json& object, const char* name, auto& field) {
    const auto found = object.find(name);
    if (found == object.end() || found->is_null()) return;
    using Field = std::decay_t<decltype(field)>;
    const bool fits = std::is_same_v<Field, bool> ? found->is_boolean() : found->is_string();
    if (fits) {
      field = found->template get<Field>();
    } else if (error.empty()) {
      error = std::string("cannot decode member \"") + name + "\" of the check reply";
    }
  };
  take(json, "success", reply.success);
  const auto data = json.find("data");
  if (data == json.end() || data->is_null()) return reply;
  if (!data->is_object()) {
    if (error.empty()) error = "cannot decode member \"data\" of the check reply";
    return reply;
  }
  take(*data, "latest_version", reply.latest_version);
  take(*data, "download", reply.download);
  take(*data, "checksum", reply.checksum);
  take(*data, "signature", reply.signature);
  take(*data, "manifest", reply.manifest);
  take(*data, "manifest_signature", reply.manifest_signature);
  return reply;
}

// Keeps what precedes "&timestamp", drops line breaks, vertical tabs and 0x06 (the sealing side's
// padding) and trims blanks.
std::string CleanLink(std::string_view link) {
  link = link.substr(0, link.find("&timestamp"));
  std::string out;
  for (const char c : link) {
    if (c != '\n' && c != '\r' && c != '\v' && c != '\x06') out += c;
  }
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(" \t") - first + 1);
}

helper::Result<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return helper::MakeError("io", "cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return helper::MakeError("io", "cannot read " + path);
  return bytes;
}

helper::Status VerifySignature(std::string_view program, std::string_view signature_base64) {
  if (signature_base64.empty()) return helper::MakeError("bad_signature", "the reply carries no signature");
  const std::string public_key = appconfig::GetString("update.repo_public_key");
  if (public_key.empty()) return helper::MakeError("bad_key", "update.repo_public_key is not configured");
  auto signature = helper::Base64Decode(signature_base64);
  if (!signature) return signature.error();
  return helper::RsaVerifySha256(program, *signature, public_key);
}

// Writes `program` beside `runtime_path`, gives it the old file's permission bits and owner, syncs it and
// renames it over the old file; then syncs the folder so the rename itself survives a power cut.
helper::Status InstallProgram(const std::string& runtime_path, std::string_view program) {
  struct stat old_file {};
  if (::stat(runtime_path.c_str(), &old_file) != 0)
    return helper::MakeError("io", "stat " + runtime_path + ": " + std::generic_category().message(errno));
  auto file = helper::ReplacingFile::Create(runtime_path);
  if (!file) return file.error();
  if (auto written = file->Write(program); !written) return written;
  if (auto mode = file->SetMode(old_file.st_mode & 07777); !mode) return mode;
  if (auto committed = file->Commit(); !committed) return committed;
  const std::string folder = std::filesystem::path(runtime_path).parent_path().string();
  if (const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
}

// The download link, unsealed with the key shared with the update service and cleaned; "" when it
// cannot be unsealed (reported; the download then fails on the empty link).
std::string UnsealDownloadLink(std::string_view sealed) {
  auto unsealed = helper::BoxDecrypt(sealed, appconfig::GetString("update.download_key"));
  if (!unsealed) {
    logger::Log("Error decrypt download link:", unsealed.error().text);
    ReportError("s05", "Error decrypt download link");
    return "";
  }
  return CleanLink(*unsealed);
}

// From a successful check reply to the installed program.
UpgradeOutcome DownloadAndInstall(const CheckReply& reply, const std::string& link,
                                  const std::string& runtime_path, const std::string& temporary) {
  logger::Log("Latest version: ", reply.latest_version);
  logger::Log("Checksum      : ", reply.checksum);
  const auto order = CompareVersions(Version, reply.latest_version);
  if (!order) {
    logger::Log("Unreadable latest version, no upgrade:", reply.latest_version);
    return UpgradeOutcome::kVersionUnreadable;
  }
  if (*order >= 0) {
    logger::Log("No update available");
    return UpgradeOutcome::kNoUpdate;
  }
  // The announced version is a claim; the signed manifest is the update service's word.
  auto manifest =
      OpenManifest(reply.manifest, reply.manifest_signature, appconfig::GetString("update.repo_public_key"));
  std::optional<std::string> refusal;
  if (!manifest) {
    refusal = manifest.error().text;
  } else {
    refusal = ManifestRefusal(*manifest, {.announced = reply.latest_version,
                                          .running = std::string(Version),
                                          .floor = VersionFloor(),
                                          .now = helper::UnixTimestamp()});
  }
  if (refusal) {
    logger::Log("Manifest refused:", *refusal);
    ReportError("s10", "Manifest refused: " + *refusal);
    return UpgradeOutcome::kManifestRefused;
  }

  if (auto downloaded = helper::DownloadFile(temporary, link, ProgramDownload()); !downloaded) {
    if (downloaded.error().code == "transport") logger::Log("error downloading:", downloaded.error().text);
    logger::Log("Can't download update:", downloaded.error().text);
    ReportError("s06", "Can't download update: " + downloaded.error().text);
    return UpgradeOutcome::kDownloadFailed;
  }
  logger::Log("Replace runtime dir with latest version");

  std::error_code ec;
  std::filesystem::permissions(temporary, static_cast<std::filesystem::perms>(0770),
                               std::filesystem::perm_options::replace, ec);
  if (ec) {
    logger::Log("Can't write temporary file:", ec.message());
    ReportError("s07", "Can't write temporary file: " + ec.message());
    return UpgradeOutcome::kNotExecutable;
  }

  auto program = ReadWholeFile(temporary);
  const std::string digest = program ? helper::GetMD5Hash(*program) : "";
  logger::Log("Temp Checksum : ", digest);
  if (!program || digest != reply.checksum) {
    logger::Log("MD5 mismatch");
    return UpgradeOutcome::kChecksumMismatch;
  }
  logger::Log("Hash md5 matched");

  // A matching MD5 only proves the transfer; the signature proves the file is the update service's.
  if (auto verified = VerifySignature(*program, reply.signature); !verified) {
    logger::Log("Signature mismatch:", verified.error().text);
    ReportError("s09", "Signature mismatch: " + verified.error().text);
    return UpgradeOutcome::kSignatureRefused;
  }
  logger::Log("Signature verified");
  if (helper::GetSHA256Hash(*program) != manifest->sha256) {
    logger::Log("SHA-256 mismatch");
    ReportError("s10", "SHA-256 mismatch");
    return UpgradeOutcome::kChecksumMismatch;
  }

  if (auto started = TryStart(*program, runtime_path); !started) {
    logger::Log("New program does not start:", started.error().text);
    ReportError("s11", "New program does not start: " + started.error().text);
    return UpgradeOutcome::kDoesNotStart;
  }

  if (auto installed = InstallProgram(runtime_path, *program); !installed) {
    logger::Log(installed.error().text);
    ReportError("s08", "Can't replace binary file: " + installed.error().text);
    return UpgradeOutcome::kReplaceFailed;
  }
  std::filesystem::remove(temporary, ec);  // installed; its bytes now live under the program's name
  appsetting::Set("auto_upgrade.version_floor", manifest->version);
  logger::Log("Update success. Exit");
  return UpgradeOutcome::kInstalled;
}

}  // namespace

UpgradeOutcome RunSelfUpgrade(const UpgradeEnvironment& env) {
  if (!appsetting::GetBool("auto_upgrade.enabled") || helper::FileExists(env.disable_marker)) {
    logger::Log("Auto upgrade is disabled");
    return UpgradeOutcome::kDisabled;
  }

  const auto runtime = ResolveRuntimePath(appconfig::GetString("app.runtime_path"), env);
  const std::string runtime_path = runtime ? *runtime : "";
  logger::Log("Check system upgrade");
  logger::Log("Runtime path  :", runtime_path);
  if (!runtime) {
    logger::Log("Cant do self upgrade", runtime.error().text);
    ReportError("s01", "Cant do self upgrade");
    return UpgradeOutcome::kNoRuntimePath;
  }

  auto current_md5 = helper::CalculateFileMD5(runtime_path);
  if (!current_md5) return UpgradeOutcome::kProgramUnreadable;

  const std::string temporary = TemporaryDownloadPath();
  if (helper::FileExists(temporary)) {
    logger::Log("Delete temporary file:", temporary);
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
  }

  const nlohmann::json request = {{"version", Version}, {"path", runtime_path}, {"md5", *current_md5}};
  const std::string signature = appsetting::GetString("app.signature");
  if (signature.find("/finish") != std::string::npos) {
    logger::Log("Invalid check link");
    ReportError("s02", "Invalid check link");
    return UpgradeOutcome::kCheckLinkRefused;
  }
  if (!appconfig::GetString("update.server_url").starts_with("https://")) {
    // Nothing is sent, not even a report: whoever answers plain http could be anyone on the path.
    logger::Log("The update service's address is not https, no upgrade");
    return UpgradeOutcome::kCheckFailed;
  }
  auto body = helper::HTTPPost2(ServiceUrl(std::string(kCheckPath) + helper::PathSegmentEscape(signature)),
                                request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                ServiceLimits());
  if (!body) {
    logger::Log(body.error().text);
    ReportError("s03", body.error().text);
    return UpgradeOutcome::kCheckFailed;
  }

  std::string decode_error;
  const CheckReply reply = DecodeCheckReply(*body, decode_error);
  if (!decode_error.empty()) {
    logger::Log(decode_error);
    ReportError("s04", decode_error);
  }
  const std::string link = UnsealDownloadLink(reply.download);
  if (!reply.success) {
    logger::Log("Check status  : Failed");
    return UpgradeOutcome::kCheckUnsuccessful;
  }
  return DownloadAndInstall(reply, link, runtime_path, temporary);
}

void WatchAppUpgrade() {
  if (RunSelfUpgrade(UpgradeEnvironment::OfThisProcess()) == UpgradeOutcome::kInstalled) std::exit(0);
}

}  // namespace zelvora::updateapp
