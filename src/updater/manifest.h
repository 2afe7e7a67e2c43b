// The update manifest ("version.json" at the cloud service) and the update it
// offers this machine:
//
//   {"version": "1.0.22", "notes": "...", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../tarnwick-1.0.22-linux-x86_64.tar.gz",
//                                   "signature": "<base64 of the package's minisign signature file>"}}}
//
// The manifest itself is not signed: the package is, and the package names
// its own version again (see linux/installer.h), so a forged manifest can at
// worst offer a genuine package of the version it really is. So only these
// members are read, each text within a size limit, and nothing else of the
// manifest is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_config/semver.h"
#include "core/errors.h"
#include "store/http_get.h"
#include "updater/minisign.h"

namespace updater {

// The platform entry this build reads.
inline constexpr std::string_view kPlatform = "linux-x86_64";

// A newer version that the manifest offers for this platform.
struct Update {
  std::string version;                // as the manifest writes it
  std::string current_version;        // this program's version
  std::optional<std::string> date;    // the manifest's "pub_date"
  std::optional<std::string> notes;   // the manifest's "notes"
  std::string url;                    // of the package
  std::string signature;              // the package's signature file, base64
};

// What this program is and trusts, against which a manifest is read.
struct ManifestReader {
  // The newest version here, which an offer must be newer than: this
  // program's, or the installed release's when that is newer.
  app_config::SemanticVersion current;
  std::string current_text;  // this program's version
  minisign::PublicKey key;
  // Where the package may come from: https only, or also plain http to this
  // machine in a test run.
  http::UrlPolicy package_urls = http::UrlPolicy::https_only;
  std::string_view platform = kPlatform;

  // The update when the manifest offers a newer version than the current
  // one; none when it offers the same or an older one. An error when the
  // manifest is malformed or nests deeper than outside JSON may, a member it
  // reads is too long, it lacks this platform's entry, names a package URL
  // the policy refuses, or carries a signature text that does not parse, is
  // by another key or has an altered trusted comment.
  errors::Result<std::optional<Update>> read(std::string_view text) const;
};

}  // namespace updater
