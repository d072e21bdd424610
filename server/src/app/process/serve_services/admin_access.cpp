#include "app/process/serve_services/admin_access.hpp"

#include <cerrno>

#include "base/json/writer.hpp"
#include "app/process/command_line.hpp"
#include "app/process/os_text.hpp"

namespace korvane::lib {
namespace {

DerivedAdminAccess fallback(bool password_configured, AdminExposure exposure) {
  return DerivedAdminAccess{password_configured, exposure, false, AdminExposure::Loopback, kAdminPolicyFallback};
}

// Members in ascending byte order of their keys, as a sorted map writes them.
std::string compact_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  json::Writer writer;
  writer.begin_object();
  for (const auto& [key, value] : members) {
    writer.key(key);
    writer.string(value);
  }
  writer.end_object();
  auto text = writer.finish();
  // Every value is UTF-8 text built by the server; a path or address is never raw bytes here.
  return text ? std::move(*text) : std::string("{}");
}

}  // namespace

std::expected<DerivedAdminAccess, db::StoreError> derive_admin_access_policy(
    const db::MainDatabase& database, bool password_configured, AdminExposure exposure) {
  if (!password_configured) {
    if (exposure == AdminExposure::External) return fallback(password_configured, exposure);
    return DerivedAdminAccess{password_configured, exposure, false, exposure, kAdminPolicyInForce};
  }
  auto credential = admin_auth::load_admin_credentials(database);
  if (!credential) return std::unexpected(credential.error());
  if (!*credential) return fallback(password_configured, exposure);
  return DerivedAdminAccess{password_configured, exposure, true, exposure, kAdminPolicyInForce};
}

SocketAddress requested_admin_address(const ServeArguments& arguments, AdminExposure stored_exposure) {
  if (arguments.admin_bind_text || stored_exposure == AdminExposure::Loopback) return arguments.admin_address;
  SocketAddress any;  // 0.0.0.0
  any.port = arguments.admin_address.port;
  return any;
}

std::string_view io_error_kind_name(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return "Other";
  switch (error.value()) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case E2BIG: return "ArgumentListTooLong";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case EEXIST: return "AlreadyExists";
    case EXDEV: return "CrossesDevices";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EINVAL: return "InvalidInput";
    case ETXTBSY: return "ExecutableFileBusy";
    case EFBIG: return "FileTooLarge";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EROFS: return "ReadOnlyFilesystem";
    case EMLINK: return "TooManyLinks";
    case EPIPE: return "BrokenPipe";
    case EDEADLK: return "Deadlock";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOSYS:
    case EOPNOTSUPP: return "Unsupported";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNRESET: return "ConnectionReset";
    case ENOTCONN: return "NotConnected";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINPROGRESS: return "InProgress";
    case ESTALE: return "StaleNetworkFileHandle";
    case EDQUOT: return "QuotaExceeded";
    default: return "Uncategorized";
  }
}

std::string admin_server_error_line(const admin_server::AdminServerError& error) {
  using Error = admin_server::AdminServerError;
  if (const auto* invalid = std::get_if<Error::InvalidAddress>(&error.cause)) {
    return compact_object({{"address", invalid->bind_text}, {"stage", "validate-admin-address"}});
  }
  if (const auto* bind = std::get_if<Error::Bind>(&error.cause)) {
    const std::string source = os_error_text(bind->error);
    return compact_object({{"address", bind->address},
                           {"errorKind", io_error_kind_name(bind->error)},
                           {"recovery", bind->recovery},
                           {"source", source},
                           {"stage", "bind-admin"}});
  }
  const std::string source = os_error_text(std::get<Error::Serve>(error.cause).error);
  return compact_object({{"source", source}, {"stage", "serve-admin"}});
}

int report_admin_server_failure(const admin_server::AdminServerError& error) {
  write_stderr_line(admin_server_error_line(error));
  return kExitFailure;
}

}  // namespace korvane::lib
