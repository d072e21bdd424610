#pragma once
// ValueSource: the Source over an in-memory boost::json::value, so a record reads from a value
// by the same engine and rules as from text. Refusals carry no position.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "json/source.hpp"

namespace korvane::json {

class ValueSource final : public Source {
 public:
  // The value must outlive the source.
  explicit ValueSource(const boost::json::value& root) : next_(&root) {}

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
  struct Level {
    const boost::json::value* container;
    std::size_t index;
  };
  const boost::json::value* take();

  const boost::json::value* next_;  // the value the next call reads; null once it is taken
  std::vector<Level> levels_;
};

}  // namespace korvane::json
