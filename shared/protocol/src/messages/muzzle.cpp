#include "messages/muzzle.hpp"

#include <array>

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kMuzzleKinds{TypeKind<MuzzleKind>{622, MuzzleKind::Muzzle},
                                  TypeKind<MuzzleKind>{623, MuzzleKind::Unmuzzle},
                                  TypeKind<MuzzleKind>{8108, MuzzleKind::Invert}};

}  // namespace

Decoded<MuzzleCommand> decode_muzzle_command(const WireMessage& message) {
  return decode_arguments_of_kind(message, kMuzzleKinds, 1,
                                  [](MuzzleKind kind, const Arguments& a) {
                                    return MuzzleCommand{kind, a[0], a.payload()};
                                  });
}

Decoded<Linked<MuzzleCommand>> decode_linked_muzzle_command(const WireMessage& message) {
  return decode_linked(message, {622, 623}, OriginSplit::FirstSpace, decode_muzzle_command);
}

}  // namespace korvane::protocol
