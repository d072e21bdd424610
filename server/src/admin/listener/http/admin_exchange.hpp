#pragma once
// What an administration handler is given and what it answers, independent of the HTTP
// library: the request as read from the connection (with its peer and the shared handles the
// router installs), the reply, and the service type the listener serves. Handlers and layers
// include this; only the listener's connection code converts to and from the wire.

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admin/listener/http/admin_websocket.hpp"
#include "admin/listener/http/peer_address.hpp"
#include "rt/awaitable.hpp"

namespace korvane::admin_http {

// Header fields in the order received; names compare without regard to ASCII case.
struct HeaderFields {
  std::vector<std::pair<std::string, std::string>> fields;

  // The first field of that name.
  std::optional<std::string_view> find(std::string_view name) const;
  void add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
};

// Shared service handles carried by every request, one per type; the router installs them and a
// handler takes the one its work needs. Read-only once the router is built.
class RequestExtensions {
 public:
  template <class T>
  void insert(std::shared_ptr<T> handle) {
    handles_[std::type_index(typeid(T))] = std::move(handle);
  }
  // Adds the other's handles; a type present in both keeps this one's handle.
  void merge_from(const RequestExtensions& other) { handles_.insert(other.handles_.begin(), other.handles_.end()); }
  // The handle of that type; null when none was installed.
  template <class T>
  std::shared_ptr<T> get() const {
    const auto found = handles_.find(std::type_index(typeid(T)));
    if (found == handles_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> handles_;
};

// The one route whose request body the connection does not read before the handler runs: a
// database upload, of any size, that its handler streams to disk. Its request carries
// `body_reader` instead of `body`, and no body limit applies to it.
inline constexpr std::string_view kStreamedBodyMethod = "PUT";
inline constexpr std::string_view kStreamedBodyPath = "/api/v1/admin/restore/file";

enum class BodyReadFailure : std::uint8_t { Broken };  // the peer broke off, or a transport error

// A request body read by its handler piece by piece, on the connection's task. Each call gives
// the next piece (at most a read buffer's worth, possibly empty), none once the body has ended.
// Each piece must arrive within the connection's body limit, else the connection is closed and
// the read fails. A connection whose body was not read to its end is closed after the reply.
class AdminBodyReader {
 public:
  virtual ~AdminBodyReader() = default;
  virtual rt::Awaitable<std::expected<std::optional<std::string>, BodyReadFailure>> next() = 0;
};

struct AdminRequest {
  std::string method;  // as received: "GET", "POST", ...
  std::string target;  // path and query as received
  HeaderFields headers;
  std::string body;
  // Set instead of `body` on the streamed route (kStreamedBodyPath); null elsewhere.
  std::shared_ptr<AdminBodyReader> body_reader;
  AdminPeerAddress peer;
  std::vector<std::string> path_params;  // the texts of the route's {…} segments, in order
  std::shared_ptr<const RequestExtensions> extensions;
  // Handles of this request alone, put in by a layer (the administrator the authentication
  // admitted); they win over the router's handles of the same type.
  RequestExtensions request_extensions;

  // The target without its query; "/" when that is empty.
  std::string_view path() const;
  // The handle of that type put in by a layer or installed on the router; null when none.
  template <class T>
  std::shared_ptr<T> extension() const {
    if (auto own = request_extensions.get<T>()) return own;
    return extensions ? extensions->get<T>() : nullptr;
  }
};

// A reply body written as it is produced (server-sent events, long listings): each call gives
// the next piece, none at the end. Called one piece at a time from the connection's task.
using AdminBodyStream = std::function<rt::Awaitable<std::optional<std::string>>()>;

struct AdminResponse {
  int status = 200;
  HeaderFields headers;
  std::string body;
  // When set, the body is these pieces (sent chunked) and `body` is ignored.
  AdminBodyStream body_stream;
  // When set, the connection answers the WebSocket handshake in place of this reply and goes on
  // with this coroutine on the upgraded connection; status, headers and body are not sent.
  AdminUpgrade upgrade;

  // 200 (or the status) with the body as "application/json".
  static AdminResponse json(int status, std::string body);
  // The status with an empty body and no content type.
  static AdminResponse empty(int status);
};

// A handler, a layer's inner service, or the whole router: one request in, one reply out. The
// function object must outlive every call, so a coroutine lambda may capture only what it can
// copy; the router keeps its handlers for the life of the server.
using AdminService = std::function<rt::Awaitable<AdminResponse>(AdminRequest)>;

// A reply already at hand, as a handler's awaitable result.
rt::Awaitable<AdminResponse> respond(AdminResponse reply);

}  // namespace korvane::admin_http
