#pragma once
// The pushers of single-user changes that only some peers understand: a user's login consent
// (Korvane peers), a points balance (Korvane and FaceNap peers) and a registered account (Korvane
// peers, when registered accounts are synchronised). Each takes its queue's changes one at a
// time: a cheap check that some link could use the change, the user's current state read on the
// blocking pool, the message built and broadcast to the links of those dialects. A failure is
// written as its lines and forgotten; a change no link could use is not published later (the
// next link learns the state in its initial synchronisation). A task ends when its queue closes
// or the link runtime is gone.

#include <memory>

#include "links/propagation/link_push.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "rt/awaitable.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::server_link {

rt::Awaitable<void> run_consent_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                       server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);

// A user not online here is published through `directory` when a link knows it (the remote
// path); without a directory only local users are.
rt::Awaitable<void> run_points_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                      std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory,
                                      server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);

// A local user's shared-file count changed: the user's record again to every link, so that the
// count the links show stays current.
rt::Awaitable<void> run_share_count_pusher(LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
                                           server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);
rt::Awaitable<void> run_registered_account_pusher(
    LinkPushReceiver changes, std::weak_ptr<LinkRuntime> runtime,
    server_link_transport::LinkLogSink log = server_link_transport::write_link_log_line);

}  // namespace korvane::server_link
