#include "messages/operator_commands/muzzle.hpp"

#include <array>

#include "messages/message_decoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::array kMuzzleKinds{TypeKind<MuzzleKind>{kMuzzleType, MuzzleKind::Muzzle},
                                  TypeKind<MuzzleKind>{kUnmuzzleType, MuzzleKind::Unmuzzle},
                                  TypeKind<MuzzleKind>{kMuzzleInvertType, MuzzleKind::Invert}};

}  // namespace

Decoded<MuzzleCommand> decode_muzzle_command(const WireMessage& message) {
  return decode_arguments_of_kind(message, kMuzzleKinds, 1,
                                  [](MuzzleKind kind, const Arguments& a) {
                                    return MuzzleCommand{kind, a[0], a.payload()};
                                  });
}

Decoded<Linked<MuzzleCommand>> decode_linked_muzzle_command(const WireMessage& message) {
  return decode_linked(message, {kMuzzleType, kUnmuzzleType}, OriginSplit::FirstSpace,
                       decode_muzzle_command);
}

}  // namespace korvane::protocol
