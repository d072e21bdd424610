#include "network/server_name_check/server_name_verdict.hpp"

#include <algorithm>

#include "base/json/writer.hpp"

namespace korvane::server_name_check {
namespace {

bool is_ipv4_mapped(const Ipv6Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](auto b) { return b == 0; }) && bytes[10] == 0xff &&
         bytes[11] == 0xff;
}

template <class T>
void push_once(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::optional<Ipv6NameCheck> judge_ipv6(std::vector<Ipv6Bytes> resolved, const local_ipv6::LocalIpv6State& local) {
  if (local.available) {
    const Ipv6Bytes mine = local.available->address;
    Ipv6NameVerdict verdict = Ipv6NameVerdict::Mismatch;
    if (resolved.empty()) {
      verdict = Ipv6NameVerdict::NoAaaa;
    } else if (std::find(resolved.begin(), resolved.end(), mine) != resolved.end()) {
      verdict = Ipv6NameVerdict::Match;
    }
    return Ipv6NameCheck{std::move(resolved), mine, verdict};
  }
  if (local.otherwise == local_ipv6::Unavailable::Unsupported || resolved.empty()) return std::nullopt;
  return Ipv6NameCheck{std::move(resolved), std::nullopt, Ipv6NameVerdict::Stale};
}

ServerNameVerdict judge_ipv4(const std::vector<Ipv4>& resolved, const std::optional<Ipv4>& external) {
  if (resolved.empty()) return ServerNameVerdict::Unresolved;
  if (external && std::find(resolved.begin(), resolved.end(), *external) != resolved.end()) {
    return ServerNameVerdict::Match;
  }
  for (const auto& address : resolved) {
    if (external_address::is_public_ipv4(address)) {
      return external ? ServerNameVerdict::Mismatch : ServerNameVerdict::ExternalUnknown;
    }
  }
  return ServerNameVerdict::Private;
}

}  // namespace

std::string_view verdict_name(ServerNameVerdict verdict) {
  switch (verdict) {
    case ServerNameVerdict::Match: return "match";
    case ServerNameVerdict::Mismatch: return "mismatch";
    case ServerNameVerdict::Private: return "private";
    case ServerNameVerdict::Unresolved: return "unresolved";
    case ServerNameVerdict::ExternalUnknown: return "external_unknown";
  }
  return "unresolved";
}

std::string_view verdict_name(Ipv6NameVerdict verdict) {
  switch (verdict) {
    case Ipv6NameVerdict::Match: return "match";
    case Ipv6NameVerdict::Mismatch: return "mismatch";
    case Ipv6NameVerdict::NoAaaa: return "no_aaaa";
    case Ipv6NameVerdict::Stale: return "stale";
  }
  return "stale";
}

ServerNameCheck evaluate_server_name(std::string host, const std::vector<bans::IpAddress>& addresses,
                                     std::optional<Ipv4> external, bool external_fixed,
                                     const local_ipv6::LocalIpv6State& local) {
  std::vector<Ipv4> v4;
  std::vector<Ipv6Bytes> v6;
  for (const auto& address : addresses) {
    if (address.family == bans::IpAddress::Family::V4) {
      push_once(v4, Ipv4{address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
    } else if (!is_ipv4_mapped(address.bytes)) {
      push_once(v6, address.bytes);
    }
  }
  ServerNameCheck check;
  check.host = std::move(host);
  check.ipv6 = judge_ipv6(std::move(v6), local);
  check.verdict = judge_ipv4(v4, external);
  check.resolved = std::move(v4);
  check.external = external;
  check.external_fixed = external_fixed;
  return check;
}

std::string server_name_check_json(const ServerNameCheck& check) {
  json::Writer out;
  out.begin_object();
  out.key("host");
  out.string(check.host);
  out.key("verdict");
  out.string(verdict_name(check.verdict));
  out.key("resolved");
  out.begin_array();
  for (const auto& address : check.resolved) out.string(external_address::ipv4_text(address));
  out.end_array();
  out.key("external");
  if (check.external) {
    out.string(external_address::ipv4_text(*check.external));
  } else {
    out.null();
  }
  out.key("externalFixed");
  out.boolean(check.external_fixed);
  out.key("ipv6");
  if (check.ipv6) {
    out.begin_object();
    out.key("verdict");
    out.string(verdict_name(check.ipv6->verdict));
    out.key("resolved");
    out.begin_array();
    for (const auto& address : check.ipv6->resolved) out.string(local_ipv6::ipv6_text(address));
    out.end_array();
    out.key("local");
    if (check.ipv6->local) {
      out.string(local_ipv6::ipv6_text(*check.ipv6->local));
    } else {
      out.null();
    }
    out.end_object();
  } else {
    out.null();
  }
  out.end_object();
  // A server name that is not UTF-8 cannot be stored; the writer's refusal leaves an empty text.
  return out.finish().value_or(std::string());
}

}  // namespace korvane::server_name_check
