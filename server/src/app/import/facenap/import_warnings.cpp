#include "app/import/facenap/import_warnings.hpp"

namespace korvane::facenap {

void push_channel_limit_warnings(std::vector<ImportWarning>& warnings, std::size_t count) {
  warnings.reserve(warnings.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    warnings.push_back(ImportWarning{std::string(kConfigWarningKind), std::string(kChannelLimitWarningId)});
  }
}

}  // namespace korvane::facenap
