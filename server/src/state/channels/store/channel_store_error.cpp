#include "state/channels/store/channel_store_error.hpp"

#include <utility>

namespace korvane::channel {

ChannelStoreError ChannelStoreError::persistence(db::StoreError error) {
  ChannelStoreError result(ChannelStoreErrorKind::Persistence);
  result.store_error_ = std::move(error);
  return result;
}

ChannelStoreError ChannelStoreError::storage(db::SqliteError error) {
  ChannelStoreError result(ChannelStoreErrorKind::Storage);
  result.sqlite_error_ = std::move(error);
  return result;
}

ChannelStoreError ChannelStoreError::invalid_channel(std::string refused_text) {
  ChannelStoreError result(ChannelStoreErrorKind::InvalidChannel);
  result.refused_text_ = std::move(refused_text);
  return result;
}

std::string_view ChannelStoreError::message() const {
  switch (kind_) {
    case ChannelStoreErrorKind::Persistence:
    case ChannelStoreErrorKind::Storage: return "persistent storage failed";
    case ChannelStoreErrorKind::InvalidChannel: return "invalid channel";
    case ChannelStoreErrorKind::InvalidStoredChannel: return "invalid stored channel";
    case ChannelStoreErrorKind::DuplicateChannel: return "duplicate channel";
    case ChannelStoreErrorKind::TooManyChannels: return "too many channels";
    case ChannelStoreErrorKind::RevisionConflict: return "channel revision conflict";
    case ChannelStoreErrorKind::RevisionOverflow: return "channel revision overflow";
    case ChannelStoreErrorKind::InvalidChannelPolicy: break;
  }
  return "invalid channel runtime policy";
}

}  // namespace korvane::channel
