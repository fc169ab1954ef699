// app/modules/updateapp/updateapp.hpp: keeping an installation current.
//
// Two jobs. The database update brings an older installation's settings table and core tables up to this
// release (missing default settings inserted, existing values untouched). The self-upgrade asks the update
// service for a newer release, downloads it, and installs it only when the service's signed manifest
// vouches for that version of this product, still valid, newer than the running release and not below the
// floor, and when the file's SHA-256 (the manifest's), MD5 (the reply's) and RSA-SHA256 signature all
// match; the new file must then start (TryStart) before the running program is replaced atomically (a new
// file beside it, synced, renamed over it, with the old file's permission bits). Every request is https,
// redirects included. The manifest's format for publishers: docs/update-manifest.md.
//
// Deployment values, all from the configuration file and never built in:
//   update.server_url       the update service, "https://host[:port]" (paths below are appended)
//   update.download_key     the AES key that seals download links, 44 characters of standard base64
//   update.repo_public_key  PEM text of the service's RSA public key; verifies manifests and downloads
//   update.ca_file          optional: PEM file of the CAs to trust for the service instead of the system's
//   update.min_version      optional: the floor, no release below it is installed
//
// The check reply:
//   {"success": true, "message": "",
//    "data": {"latest_version": "2.8.0", "download": "<sealed link>", "checksum": "<md5 hex>",
//             "signature": "<base64 of the RSA-SHA256 (PKCS#1 v1.5) signature of the program file>",
//             "manifest": "<the manifest's JSON text>", "manifest_signature": "<base64, over that text>"}}
// A reply without a valid manifest and signature is never installed.
//
// Thread: start-up only (before any server or engine task exists).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helper/result.hpp"

namespace zelvora::updateapp {

// Raises a WhatsApp client version older than 2.2332.12 so the linked device is not refused.
void PrepareSystem();

// UpgradeApp, then UpdateDatabase. Run by the `update` flag and by the install check at start.
void DoUpdate();

// Writes the built-in page templates, the release's WhatsApp client version triple (2.2230.10, raised
// again by the next start) and this release's version numbers. Never fails.
void UpgradeApp();

// Inserts every default setting the table lacks ("Save new setting:" per key; existing rows keep their
// values), migrates the core tables again and rewrites the dashboard template. Never fails.
void UpdateDatabase();

// Writes the upload base + "/update.key" when it is missing: the setting app.instance_id encrypted under
// app.repo_public_key. Any failure leaves the file missing, silently; the next start tries again.
void GenerateUpgradeKey();

// ---- self-upgrade ----

inline constexpr std::string_view kDisableMarkerFile = "/opt/zelvora/.disable_auto_upgrade";
inline constexpr std::string_view kDefaultProgramFile = "/opt/zelvora/zelvora-x86_64";

// What a self-upgrade run consults outside the configuration and the settings (tests give their own).
struct UpgradeEnvironment {
  std::string disable_marker{kDisableMarkerFile};
  std::string default_program{kDefaultProgramFile};
  std::optional<std::string> running_program;  // the running program file; nullopt when it cannot be told
  std::string temp_folder = "/tmp";            // TMPDIR, or /tmp when unset

  static UpgradeEnvironment OfThisProcess();
};

enum class UpgradeOutcome {
  kDisabled,
  kNoRuntimePath,
  kProgramUnreadable,
  kCheckLinkRefused,
  kCheckFailed,
  kCheckUnsuccessful,
  kVersionUnreadable,
  kNoUpdate,
  kDownloadFailed,
  kNotExecutable,
  kChecksumMismatch,
  kSignatureRefused,
  kManifestRefused,
  kDoesNotStart,
  kReplaceFailed,
  kInstalled,
};

// ---- the release manifest (manifest.cpp) ----

inline constexpr std::string_view kProductName = "zelvora";

// What the update service vouches for, signed: {"product":"zelvora","version":"2.8.0","sha256":"<hex>",
// "expires_at":<Unix seconds>}.
struct ReleaseManifest {
  std::string product;
  std::string version;
  std::string sha256;  // of the program file, 64 lower-case hexadecimal digits
  std::int64_t expires_at = 0;
};

// Verifies `signature_base64` (RSA-SHA256, PKCS#1 v1.5, over the exact bytes of `text`) under the PEM
// public key, then decodes the manifest. Errors: "bad_key", "bad_signature", "bad_manifest".
helper::Result<ReleaseManifest> OpenManifest(std::string_view text, std::string_view signature_base64,
                                             std::string_view public_key_pem);

struct ReleaseCheck {
  std::string announced;  // the check reply's latest_version
  std::string running;    // this release
  std::string floor;      // no release below it; empty: none
  std::int64_t now = 0;   // Unix seconds
};

// Why a verified manifest may not be installed, or nullopt: another product, expired, another version than
// the announced one, not newer than the running release, or below the floor.
std::optional<std::string> ManifestRefusal(const ReleaseManifest& manifest, const ReleaseCheck& check);

// The higher of two dotted versions; an unreadable one counts as absent ("" when both are).
std::string HigherVersion(std::string_view a, std::string_view b);

// ---- the trial run (trial_run.cpp) ----

// Writes `program` into a throw-away folder beside `runtime_path` and runs it once with `--version` and a
// configuration of its own; error "does_not_start" unless it ends with status 0 within a minute.
helper::Status TryStart(std::string_view program, const std::string& runtime_path);

// The program file an upgrade replaces: the configuration key app.runtime_path when it is longer than 5
// characters and names an existing file; else the running program, except that the default program file
// stands in when the running program is unknown or lies inside the temporary folder (a copy started from
// there is not the installation). Error "runtime path not found" when the running program is no file.
helper::Result<std::string> ResolveRuntimePath(std::string_view configured, const UpgradeEnvironment& env);

// The download target: the master file's upgrade.temporary_runtime_path when app.is_master, else the
// configuration key upgrade.temporary_runtime_path when set, else the program's folder + "/zelvora.tmp".
std::string TemporaryDownloadPath();

// Compares dotted versions numerically per part ("2.10" after "2.9"; missing parts count as 0): <0, 0, >0.
// nullopt when either is not a dotted run of decimal numbers.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// One self-upgrade run; every step and failure is logged, failures are reported to the update service.
UpgradeOutcome RunSelfUpgrade(const UpgradeEnvironment& env);

// The `upgrade` flag: RunSelfUpgrade for this process; ends the process with status 0 once the new
// program is in place, otherwise returns (the caller exits with 1).
void WatchAppUpgrade();

}  // namespace zelvora::updateapp
