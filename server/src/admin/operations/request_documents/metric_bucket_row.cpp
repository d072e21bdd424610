#include "admin/operations/request_documents/metric_bucket_row.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

namespace {

using json::field;

// A JSON number held as a double: written in shortest form, NaN and infinities as null (the
// writer's rule). Read only because a record field needs both ways: any number.
struct DoubleCodec {
  static bool read(json::Source& source, double& out) {
    json::Token token{};
    if (!source.peek(token)) return false;
    if (token != json::Token::number) return source.fail_invalid_type("f64");
    json::Number number;
    if (!source.read_number(number)) return false;
    switch (number.kind) {
      case json::Number::Kind::unsigned_int:
        out = static_cast<double>(number.unsigned_value);
        break;
      case json::Number::Kind::signed_int:
        out = static_cast<double>(number.signed_value);
        break;
      case json::Number::Kind::floating:
        out = number.floating_value;
        break;
    }
    return true;
  }
  static void write(json::Writer& writer, double value) { writer.floating(value); }
};

}  // namespace

const json::RecordSpec& record_spec(const MetricBucketRow*) {
  using R = MetricBucketRow;
  static constexpr std::array kFields = {
      field<&R::bucket_start_utc>("bucketStartUtc"),
      field<&R::bucket_width_seconds>("bucketWidthSeconds"),
      field<&R::cpu_average, DoubleCodec>("cpuAverage"),
      field<&R::cpu_maximum, DoubleCodec>("cpuMaximum"),
      field<&R::memory_average, DoubleCodec>("memoryAverage"),
      field<&R::memory_maximum>("memoryMaximum"),
      field<&R::sample_count>("sampleCount"),
  };
  static constexpr json::RecordSpec kSpec{"MetricBucketRow", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<std::string, json::WriteError> serialize_metric_bucket_row(
    const MetricBucketRow& row) {
  return json::write_json(row);
}

}  // namespace korvane::admin
