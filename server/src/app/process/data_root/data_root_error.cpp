#include "app/process/data_root/data_root_error.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "app/process/os_text.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kSerializeErrorLine =
    R"({"stage":"serialize-error","source":"path contains invalid UTF-8 characters"})";

constexpr std::string_view kOwnerRecovery =
    "run korvane-server as the user that owns the data root (the systemd unit sample uses "
    "User=korvane), or change the owner of the data root with chown";

}  // namespace

DataRootError io_data_root_error(std::string_view stage, const std::filesystem::path& path,
                                 const std::error_code& error) {
  return DataRootError{path, std::string(stage), std::string(kIoRecovery), os_error_text(error)};
}

std::string data_root_error_line(const DataRootError& error) {
  json::Writer writer;
  writer.begin_object();
  writer.key("stage");
  writer.string(error.stage);
  writer.key("path");
  writer.string(error.path.native());
  writer.key("recovery");
  writer.string(error.recovery);
  writer.key("source");
  writer.string(error.source);
  writer.end_object();
  auto line = writer.finish();
  if (!line) return std::string(kSerializeErrorLine);
  return std::move(*line);
}

int print_data_root_error(const DataRootError& error) {
  write_stderr_line(data_root_error_line(error));
  return 1;
}

std::expected<void, DataRootError> validate_data_root_permissions(
    const DataRootDirectory& directory, const std::filesystem::path& given) {
  struct stat status {};
  if (::fstat(directory.fd.get(), &status) != 0) {
    return std::unexpected(io_data_root_error(kStageValidateOwner, given,
                                              std::error_code(errno, std::system_category())));
  }
  const uid_t effective = ::geteuid();
  if (status.st_uid != effective) {
    return std::unexpected(DataRootError{
        given, std::string(kStageValidateOwner), std::string(kOwnerRecovery),
        fmt::format("data root is owned by uid {}, not by the effective uid {}", status.st_uid,
                    effective)});
  }
  if ((status.st_mode & 077) != 0) {
    return std::unexpected(DataRootError{
        given, std::string(kStageValidatePermissions),
        fmt::format("restrict the data root to its owner with chmod 700 {}", display_path(given)),
        fmt::format("data root is accessible by group or others (mode {:03o})",
                    status.st_mode & 0777)});
  }
  return {};
}

}  // namespace korvane::lib
