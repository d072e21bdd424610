#pragma once
// Record declarations: a record is a table of fields (JSON key, value kind, presence rule) with
// its name and unknown-key policy, and one engine reads and writes every record from it.
// Declare a record with `record_spec(const T*)` returning its RecordSpec (found by ADL) and an
// enum with `variant_names(E)` returning its names in variant order; members then read by kind.

#include <array>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/reader/source.hpp"
#include "base/json/writer.hpp"

namespace korvane::json {

// What an absent key means (in the array form: no element left for it).
enum class Presence : std::uint8_t {
  required,                  // object form: "missing field"; array form: "invalid length"
  optional,                  // object form: no value; array form: as required
  optional_may_be_left_off,  // no value in both forms
  defaulted,                 // keeps the value the record's member initializer gives
};

enum class UnknownKeys : std::uint8_t { refuse, skip };

// When the writer writes a key: always; not while its optional member has no value; not while
// the member equals its value in a default-constructed record; never (a key only read).
enum class WriteRule : std::uint8_t { always, omit_when_absent, omit_when_default, never };

// The writer's key order: as declared, or sorted by byte order (for stored objects whose
// format keeps their keys sorted).
enum class KeyOrder : std::uint8_t { declared, sorted };

struct Field {
  std::string_view key;
  Presence presence = Presence::required;
  WriteRule write_rule = WriteRule::always;
  bool (*read)(Source& source, void* record) = nullptr;
  void (*write)(Writer& writer, const void* record) = nullptr;
  bool (*absent)(const void* record) = nullptr;
  bool (*is_default)(const void* record) = nullptr;
  // A second name the reader takes for this key (one field: giving both is a duplicate); it
  // has no place of its own in the array form and is never written.
  std::string_view alias = {};
};

struct RecordSpec {
  std::string_view name;
  UnknownKeys unknown_keys = UnknownKeys::refuse;
  std::span<const Field> fields;
  KeyOrder key_order = KeyOrder::declared;
};

// The engine. `record` points to the record that `declaration` describes, default-constructed for
// reading; the declared fields read into it.
bool read_record(Source& source, const RecordSpec& declaration, void* record);
void write_record(Writer& writer, const RecordSpec& declaration, const void* record);
// The record's members without the braces, for writers that put members of their own first.
void write_members(Writer& writer, const RecordSpec& declaration, const void* record);

// The value kinds the engine reads, for codecs of kinds declared elsewhere.
bool read_string_value(Source& source, std::string& out);
bool read_boolean_value(Source& source, bool& out);
// An integer from 0 to `max`; `word` names the kind in refusals ("u8" ... "u64", "usize").
bool read_unsigned_value(Source& source, std::uint64_t max, std::string_view word,
                         std::uint64_t& out);
bool read_i64_value(Source& source, std::int64_t& out);
// A variant name as a string, or an object of one key naming it with the value null.
bool read_variant(Source& source, std::span<const std::string_view> names, std::size_t& index);
// The next value must be an array (else "invalid type: ..., expected a sequence", or the
// expectation given).
bool open_list(Source& source, std::string_view expectation = kExpectSequence);

template <class T>
concept DeclaredRecord = requires(const T* record) {
  { record_spec(record) } -> std::convertible_to<const RecordSpec&>;
};

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires(E value) {
  { variant_names(value) } -> std::convertible_to<std::span<const std::string_view>>;
};

// How one value kind reads and writes. Specialised below for the kinds of the record tables.
template <class V>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(Source& source, std::string& out) { return read_string_value(source, out); }
  static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct Codec<bool> {
  static bool read(Source& source, bool& out) { return read_boolean_value(source, out); }
  static void write(Writer& writer, bool value) { writer.boolean(value); }
};

template <class U, const char* Word>
struct UnsignedCodec {
  static bool read(Source& source, U& out) {
    std::uint64_t value = 0;
    if (!read_unsigned_value(source, std::numeric_limits<U>::max(), Word, value)) return false;
    out = static_cast<U>(value);
    return true;
  }
  static void write(Writer& writer, U value) { writer.unsigned_int(value); }
};

inline constexpr char kWordU8[] = "u8";
inline constexpr char kWordU16[] = "u16";
inline constexpr char kWordU32[] = "u32";
inline constexpr char kWordU64[] = "u64";
inline constexpr char kWordUsize[] = "usize";

template <>
struct Codec<std::uint8_t> : UnsignedCodec<std::uint8_t, kWordU8> {};
template <>
struct Codec<std::uint16_t> : UnsignedCodec<std::uint16_t, kWordU16> {};
template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, kWordU32> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, kWordU64> {};
// std::size_t is std::uint64_t here: a usize member names this codec in its field.
using UsizeCodec = UnsignedCodec<std::uint64_t, kWordUsize>;

template <>
struct Codec<std::int64_t> {
  static bool read(Source& source, std::int64_t& out) { return read_i64_value(source, out); }
  static void write(Writer& writer, std::int64_t value) { writer.signed_int(value); }
};

template <class V>
struct Codec<std::optional<V>> {
  static bool read(Source& source, std::optional<V>& out) {
    Token token{};
    if (!source.peek(token)) return false;
    if (token == Token::null) {
      out.reset();
      return source.read_null();
    }
    V value{};
    if (!Codec<V>::read(source, value)) return false;
    out = std::move(value);
    return true;
  }
  static void write(Writer& writer, const std::optional<V>& value) {
    if (value) {
      Codec<V>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

template <class V>
struct Codec<std::vector<V>> {
  static bool read(Source& source, std::vector<V>& out) {
    if (!open_list(source)) return false;
    out.clear();
    for (std::size_t index = 0;; ++index) {
      bool at_end = false;
      if (!source.next_element(at_end)) return false;
      if (at_end) return true;
      source.push_index(index);
      V value{};
      if (!Codec<V>::read(source, value)) return false;
      source.pop_segment();
      out.push_back(std::move(value));
    }
  }
  static void write(Writer& writer, const std::vector<V>& values) {
    writer.begin_array();
    for (const V& value : values) Codec<V>::write(writer, value);
    writer.end_array();
  }
};

// A list held as a set: an element that repeats an earlier one counts once, and the values are
// kept (and written) in the set's order, whatever their order in the text.
template <class V>
struct Codec<std::set<V>> {
  static bool read(Source& source, std::set<V>& out) {
    std::vector<V> values;
    if (!Codec<std::vector<V>>::read(source, values)) return false;
    out = std::set<V>(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return true;
  }
  static void write(Writer& writer, const std::set<V>& values) {
    writer.begin_array();
    for (const V& value : values) Codec<V>::write(writer, value);
    writer.end_array();
  }
};

// Exactly N values: fewer is "invalid length K, expected an array of length N", more is
// trailing characters.
template <class V, std::size_t N>
struct Codec<std::array<V, N>> {
  static bool read(Source& source, std::array<V, N>& out) {
    const std::string expectation = fixed_array_expectation(N);
    if (!open_list(source, expectation)) return false;
    for (std::size_t index = 0; index < N; ++index) {
      bool at_end = false;
      if (!source.next_element(at_end)) return false;
      if (at_end) return source.fail_data(invalid_length(index, expectation));
      source.push_index(index);
      if (!Codec<V>::read(source, out[index])) return false;
      source.pop_segment();
    }
    return source.close_array();
  }
  static void write(Writer& writer, const std::array<V, N>& values) {
    writer.begin_array();
    for (const V& value : values) Codec<V>::write(writer, value);
    writer.end_array();
  }
};

template <DeclaredEnum E>
struct Codec<E> {
  static bool read(Source& source, E& out) {
    std::size_t index = 0;
    if (!read_variant(source, variant_names(E{}), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(Writer& writer, E value) {
    writer.string(std::span<const std::string_view>(variant_names(value))[static_cast<std::size_t>(value)]);
  }
};

template <DeclaredRecord R>
struct Codec<R> {
  static bool read(Source& source, R& out) {
    return read_record(source, record_spec(static_cast<const R*>(nullptr)), &out);
  }
  static void write(Writer& writer, const R& value) {
    write_record(writer, record_spec(static_cast<const R*>(nullptr)), &value);
  }
};

namespace detail {

template <class M>
struct MemberOf;
template <class R, class V>
struct MemberOf<V R::*> {
  using Record = R;
  using Value = V;
};

template <class V>
bool is_absent(const V&) {
  return false;
}
template <class V>
bool is_absent(const std::optional<V>& value) {
  return !value.has_value();
}

}  // namespace detail

// One row of a record table: `field<&Record::member>("jsonKey", Presence::...)`. The value
// kind follows from the member's type; name a codec to choose another (UsizeCodec).
template <auto Member,
          class C = Codec<typename detail::MemberOf<decltype(Member)>::Value>>
constexpr Field field(std::string_view key, Presence presence = Presence::required,
                      WriteRule write_rule = WriteRule::always) {
  using R = typename detail::MemberOf<decltype(Member)>::Record;
  return Field{
      key,
      presence,
      write_rule,
      [](Source& source, void* record) { return C::read(source, static_cast<R*>(record)->*Member); },
      [](Writer& writer, const void* record) {
        C::write(writer, static_cast<const R*>(record)->*Member);
      },
      [](const void* record) { return detail::is_absent(static_cast<const R*>(record)->*Member); },
  };
}

// `field` written only while the member differs from its value in a default-constructed
// record (a reader that misses the key gives that value back).
template <auto Member,
          class C = Codec<typename detail::MemberOf<decltype(Member)>::Value>>
constexpr Field field_unless_default(std::string_view key,
                                     Presence presence = Presence::defaulted) {
  using R = typename detail::MemberOf<decltype(Member)>::Record;
  Field declared = field<Member, C>(key, presence, WriteRule::omit_when_default);
  declared.is_default = [](const void* record) {
    static const R defaults{};
    return static_cast<const R*>(record)->*Member == defaults.*Member;
  };
  return declared;
}

// `field` with a second name the reader also takes for the key.
constexpr Field also_read_as(Field declared, std::string_view alias) {
  declared.alias = alias;
  return declared;
}

// A key the record no longer uses: any value is read and dropped, and it is never written. It
// keeps its place in the array form.
constexpr Field skipped_field(std::string_view key) {
  return Field{
      key,
      Presence::defaulted,
      WriteRule::never,
      [](Source& source, void*) { return source.skip_value(); },
      [](Writer&, const void*) {},
      [](const void*) { return true; },
      [](const void*) { return true; },
  };
}

}  // namespace korvane::json
