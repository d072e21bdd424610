#include "network/dynvale_link/update/status_view.hpp"

#include <array>

namespace korvane::dynvale_update {
namespace {

using json::field;
using json::RecordSpec;
using json::UnknownKeys;

constexpr std::array kTimedWordFields = {field<&TimedWord::code>("code"), field<&TimedWord::at>("at")};
constexpr std::array kHostFields = {
    field<&StatusHost::fqdn>("fqdn"),
    field<&StatusHost::primary>("primary"),
    field<&StatusHost::last_result>("lastResult"),
    field<&StatusHost::halted>("halted"),
};
constexpr std::array kSuccessFields = {field<&StatusSuccess::ip>("ip"), field<&StatusSuccess::at>("at")};
constexpr std::array kRegistrationFields = {field<&StatusRegistration::email>("email"),
                                            field<&StatusRegistration::expires_at>("expiresAt")};
constexpr std::array kIpv6Fields = {
    field<&Ipv6StatusView::register_ipv6>("register"),
    field<&Ipv6StatusView::last_sent>("lastSent"),
    field<&Ipv6StatusView::last_sent_at>("lastSentAt"),
    field<&Ipv6StatusView::current>("current"),
    field<&Ipv6StatusView::current_state>("currentState"),
    field<&Ipv6StatusView::observed>("observed"),
    field<&Ipv6StatusView::observed_state>("observedState"),
    field<&Ipv6StatusView::mismatch>("mismatch"),
    field<&Ipv6StatusView::reachability>("reachability"),
    field<&Ipv6StatusView::withheld>("withheld"),
    field<&Ipv6StatusView::delete_pending>("deletePending"),
    field<&Ipv6StatusView::pending_hosts>("pendingHosts"),
    field<&Ipv6StatusView::last_delete>("lastDelete"),
};

// The account as {"email": ...}, or null.
struct AccountCodec {
  static bool read(json::Source& source, std::optional<std::string>& out) {
    return json::Codec<std::optional<std::string>>::read(source, out);
  }
  static void write(json::Writer& writer, const std::optional<std::string>& email) {
    if (!email) {
      writer.null();
      return;
    }
    writer.begin_object();
    writer.key("email");
    writer.string(*email);
    writer.end_object();
  }
};

constexpr std::array kViewFields = {
    field<&DynvaleStatusView::service>("service"),
    field<&DynvaleStatusView::account, AccountCodec>("account"),
    field<&DynvaleStatusView::fqdn>("fqdn"),
    field<&DynvaleStatusView::primary>("primary"),
    field<&DynvaleStatusView::hosts>("hosts"),
    field<&DynvaleStatusView::max_hosts>("maxHosts"),
    field<&DynvaleStatusView::last_success>("lastSuccess"),
    field<&DynvaleStatusView::last_result>("lastResult"),
    field<&DynvaleStatusView::halted>("halted"),
    field<&DynvaleStatusView::registration>("registration"),
    field<&DynvaleStatusView::registration_outcome>("registrationOutcome"),
    field<&DynvaleStatusView::ipv6>("ipv6"),
};

}  // namespace

const RecordSpec& record_spec(const TimedWord*) {
  static constexpr RecordSpec kSpec{"TimedWord", UnknownKeys::refuse, kTimedWordFields};
  return kSpec;
}
const RecordSpec& record_spec(const StatusHost*) {
  static constexpr RecordSpec kSpec{"StatusHost", UnknownKeys::refuse, kHostFields};
  return kSpec;
}
const RecordSpec& record_spec(const StatusSuccess*) {
  static constexpr RecordSpec kSpec{"StatusSuccess", UnknownKeys::refuse, kSuccessFields};
  return kSpec;
}
const RecordSpec& record_spec(const StatusRegistration*) {
  static constexpr RecordSpec kSpec{"StatusRegistration", UnknownKeys::refuse, kRegistrationFields};
  return kSpec;
}
const RecordSpec& record_spec(const Ipv6StatusView*) {
  static constexpr RecordSpec kSpec{"Ipv6View", UnknownKeys::refuse, kIpv6Fields};
  return kSpec;
}
const RecordSpec& record_spec(const DynvaleStatusView*) {
  static constexpr RecordSpec kSpec{"LinkStatus", UnknownKeys::refuse, kViewFields};
  return kSpec;
}

}  // namespace korvane::dynvale_update
