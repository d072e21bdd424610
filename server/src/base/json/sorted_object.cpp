#include "base/json/sorted_object.hpp"

#include <utility>

namespace korvane::json {

void SortedObject::text(std::string key, std::string_view value) {
  set(std::move(key), [value = std::string(value)](Writer& w) { w.string(value); });
}

void SortedObject::number(std::string key, std::uint64_t value) {
  set(std::move(key), [value](Writer& w) { w.unsigned_int(value); });
}

void SortedObject::signed_number(std::string key, std::int64_t value) {
  set(std::move(key), [value](Writer& w) { w.signed_int(value); });
}

void SortedObject::null(std::string key) {
  set(std::move(key), [](Writer& w) { w.null(); });
}

void SortedObject::texts(std::string key, std::vector<std::string> values) {
  set(std::move(key), [values = std::move(values)](Writer& w) {
    w.begin_array();
    for (const std::string& value : values) w.string(value);
    w.end_array();
  });
}

void SortedObject::nested(std::string key, SortedObject inner) {
  set(std::move(key), [inner = std::move(inner)](Writer& w) { inner.write(w); });
}

void SortedObject::raw(std::string key, std::string json_text) {
  set(std::move(key), [json_text = std::move(json_text)](Writer& w) { w.raw(json_text); });
}

void SortedObject::write(Writer& writer) const {
  writer.begin_object();
  for (const auto& [key, value] : members_) {
    writer.key(key);
    value(writer);
  }
  writer.end_object();
}

std::expected<std::string, WriteError> SortedObject::compact() const {
  Writer writer;
  write(writer);
  return writer.finish();
}

void SortedObject::set(std::string key, std::function<void(Writer&)> value) {
  members_[std::move(key)] = std::move(value);
}

}  // namespace korvane::json
