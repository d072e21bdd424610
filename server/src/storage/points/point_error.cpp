#include "storage/points/point_error.hpp"

#include <array>

namespace korvane::points {
namespace {

struct KindTexts {
  std::string_view name;
  std::string_view display;
};

constexpr std::array<KindTexts, 12> kTexts = {{
    {"Persistence", "point storage is unavailable"},
    {"Storage", "point database operation failed"},
    {"InvalidSettings", "point settings are invalid"},
    {"RevisionConflict", "point settings revision conflict"},
    {"AccountNotFound", "point account was not found"},
    {"AccountInactive", "point account is not an active registered account"},
    {"NegativeBalance", "point balance cannot fall below the configured floor"},
    {"InsufficientBalance", "point balance is insufficient for the transfer"},
    {"NegativeAmount", "point transfer amount must not be negative"},
    {"ArithmeticOverflow", "point arithmetic overflow"},
    {"DatabaseBusy", "point database concurrency limit is busy"},
    {"InvalidStoredBalance", "stored point balance is invalid"},
}};

}  // namespace

PointError PointError::persistence(const db::StoreError& error) {
  PointError result(PointErrorKind::Persistence);
  result.detail_ = error.debug_string();
  return result;
}

PointError PointError::storage(const db::SqliteError& error) {
  PointError result(PointErrorKind::Storage);
  result.detail_ = error.to_string();
  return result;
}

PointError PointError::from_store(const db::StoreError& error) {
  PointError result(error.kind() == db::StoreErrorKind::Storage ? PointErrorKind::Storage
                                                                : PointErrorKind::Persistence);
  result.detail_ = error.debug_string();
  return result;
}

std::string_view point_error_name(PointErrorKind kind) {
  return kTexts[static_cast<std::size_t>(kind)].name;
}

std::string_view PointError::message() const { return kTexts[static_cast<std::size_t>(kind_)].display; }

std::string PointError::debug_string() const {
  std::string text(point_error_name(kind_));
  if (!detail_.empty()) text += "(" + detail_ + ")";
  return text;
}

}  // namespace korvane::points
