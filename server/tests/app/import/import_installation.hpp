#pragma once
// A small FaceNap installation written by the tests from the file formats, read with the
// command's loader and planned against a target database: what the apply tests start from.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::facenap_import::testing {

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// CP932 with CR LF, one key per line; [Server] comes last, so that extra lines appended
// without a section header are [Server] keys.
inline const std::string kInstallationConfig =
    "[Other7]\r\n"                  // line 1
    "CryptID_Enable=1\r\n"          // line 2: CryptID logins on
    "CryptID_Key=k3y\r\n"           // line 3
    "[Server]\r\n"                  // line 4
    "ReportHost=korvane.example\r\n";  // line 5: the server name

// Name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read; "secret1" in its SlavaNap form.
inline std::string installation_users() {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  return "# version 3\r\n"                                                        // line 1
         "alice " + form + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n" +           // line 2
         "leecher " + form + " 0 7 8 10.0.0.9 1700000100 0 0 0 0 0\r\n";          // line 3: a Leech
}

// host, port, my password, remote password, authentication, compression, relink, comment,
// forced IP; no relink interval.
inline const std::string kInstallationServers = "# Version 2\r\npeer.example 8888 mine theirs 1 0 0 \"\" \"\"\r\n";

// name pattern, address pattern, banned by, banned at, expires at (0: never), reason
inline const std::string kInstallationBans = "mallory * admin 1700000000 0 spam\r\n";

// The installation folder with its config, users, servers and bans (when `with_bans`), written
// under `folder` with the extra config lines appended.
inline void write_installation(const std::filesystem::path& folder, std::string_view extra_config = {},
                               bool with_bans = true) {
  std::filesystem::create_directories(folder);
  write_bytes(folder / "config", kInstallationConfig + std::string(extra_config));
  write_bytes(folder / "users", installation_users());
  write_bytes(folder / "servers", kInstallationServers);
  if (with_bans) write_bytes(folder / "bans", kInstallationBans);
}

inline FaceNapSource load_installation(const std::filesystem::path& folder) {
  std::ostringstream diagnostics;
  auto source = load_facenap_source(folder.native(), 1800000000, diagnostics);
  if (!source) {
    ADD_FAILURE() << facenap::display_import_error(source.error());
    return {};
  }
  return std::move(*source);
}

}  // namespace korvane::facenap_import::testing
