#pragma once
// Internally tagged records: a JSON object whose tag member names the variant by its word, the
// variant's own members standing beside it in any order. Declare one as a std::variant whose
// alternatives are declared records (the variant's members) or plain empty structs (variants
// without members, whose other members are ignored), with `tagged_union_spec(const V*)`.

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/json/record.hpp"

namespace korvane::json {

struct TaggedUnionSpec {
  std::string_view name;  // refusals expect "internally tagged enum <name>"
  std::string_view tag;   // the member holding the variant's word
  std::span<const std::string_view> words;  // in alternative order
};

// Makes alternative `index` the value of `out` and gives the declaration of its members, with
// `content` pointing at it; null for an alternative without members.
using SelectVariant = const RecordSpec* (*)(std::size_t index, void* out, void** content);

// Object form: the tag once (a second is "duplicate field", none "missing field", a word not
// listed "unknown variant", another JSON type "invalid type"), then the other members read as
// the variant's record, in the order met. Array form: the word first, then the variant's values.
bool read_tagged_union(Source& source, const TaggedUnionSpec& declaration, void* out,
                       SelectVariant select);
// The tag first, then the variant's members.
void write_tagged_union(Writer& writer, const TaggedUnionSpec& declaration, std::size_t index,
                        const RecordSpec* content_spec, const void* content);

template <class T>
concept DeclaredTaggedUnion = requires(const T* value) {
  { tagged_union_spec(value) } -> std::convertible_to<const TaggedUnionSpec&>;
};

template <class... Ts>
  requires DeclaredTaggedUnion<std::variant<Ts...>>
struct Codec<std::variant<Ts...>> {
  using Union = std::variant<Ts...>;

  template <std::size_t I>
  static const RecordSpec* select_alternative(void* out, void** content) {
    using T = std::variant_alternative_t<I, Union>;
    T& alternative = static_cast<Union*>(out)->template emplace<I>();
    if constexpr (DeclaredRecord<T>) {
      *content = &alternative;
      return &record_spec(static_cast<const T*>(&alternative));
    } else {
      return nullptr;
    }
  }

  static const RecordSpec* select(std::size_t index, void* out, void** content) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      const RecordSpec* declaration = nullptr;
      (void)((I == index ? (declaration = select_alternative<I>(out, content), true) : false) || ...);
      return declaration;
    }(std::index_sequence_for<Ts...>{});
  }

  static bool read(Source& source, Union& out) {
    return read_tagged_union(source, tagged_union_spec(&out), &out, &select);
  }

  static void write(Writer& writer, const Union& value) {
    std::visit(
        [&](const auto& alternative) {
          using T = std::decay_t<decltype(alternative)>;
          const RecordSpec* content_spec = nullptr;
          if constexpr (DeclaredRecord<T>) content_spec = &record_spec(&alternative);
          write_tagged_union(writer, tagged_union_spec(&value), value.index(), content_spec,
                             &alternative);
        },
        value);
  }
};

}  // namespace korvane::json
