#pragma once
// ValueSource: the Source over an in-memory boost::json::value, so a record reads from a value
// by the same engine and rules as from text. Refusals carry no position.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/json/reader/source.hpp"

namespace korvane::json {

// Members in the order they were met, repeats kept: an object as text gave them.
using MemberList = std::vector<std::pair<std::string, boost::json::value>>;

class ValueSource final : public Source {
 public:
  // The value must outlive the source.
  explicit ValueSource(const boost::json::value& root) : next_(&root) {}
  // Reads the members as one object, so a repeated key is still seen twice.
  explicit ValueSource(const MemberList& members) : members_(&members) {}

 protected:
  bool do_peek(Token& token) override;
  bool do_open(Token kind) override;
  bool do_next_key(std::string& key, bool& at_end) override;
  bool do_next_element(bool& at_end) override;
  bool do_close_array() override;
  bool do_close_object() override;
  bool do_read_string(std::string& out) override;
  bool do_read_number(Number& out) override;
  bool do_read_boolean(bool& out) override;
  bool do_read_null() override;
  bool do_skip_value() override;
  bool do_finish() override;
  std::optional<Position> position(At) const override { return std::nullopt; }

 private:
  // `container` null: the member list.
  struct Level {
    const boost::json::value* container;
    std::size_t index;
  };
  const boost::json::value* take();
  std::size_t level_size(const Level& level) const;

  const boost::json::value* next_ = nullptr;  // the value the next call reads; null once taken
  const MemberList* members_ = nullptr;       // the root, until it is opened
  std::vector<Level> levels_;
};

}  // namespace korvane::json
