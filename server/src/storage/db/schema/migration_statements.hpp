#pragma once
// The statement texts of the 71 schema steps of main.sqlite, each kept once. They are part of the
// stored format: SQLite keeps every CREATE text in sqlite_schema and the schema checks compare those
// texts byte for byte, so never reformat one. Used by the migration steps and the schema forms.

#include <string_view>

namespace korvane::db::schema::sql {

// How a step runs a text: one statement on its own, or a batch of statements run in order.
enum class Form { single, batch };

struct StepStatement {
  Form form;
  std::string_view text;
};

// Step 1, "foundation-v1".
inline constexpr StepStatement v01_s1{Form::batch, R"sql(CREATE TABLE users (id BLOB PRIMARY KEY, username TEXT NOT NULL, username_key TEXT NOT NULL UNIQUE, username_key_version INTEGER NOT NULL, password_hash TEXT NOT NULL, password_kind TEXT NOT NULL CHECK(password_kind IN ('normal','generated')), level INTEGER NOT NULL CHECK(level BETWEEN 0 AND 5), enabled INTEGER NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, created_by TEXT NOT NULL); CREATE TABLE application_secrets (name TEXT PRIMARY KEY, secret BLOB NOT NULL, created_at INTEGER NOT NULL); CREATE TABLE admin_access_policy (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), exposure TEXT NOT NULL CHECK(exposure IN ('loopback', 'external')), password_configured INTEGER NOT NULL CHECK(password_configured IN (0, 1))); INSERT INTO admin_access_policy (singleton, exposure, password_configured) VALUES (1, 'loopback', 0);)sql"};

// Step 2, "app-settings-v2".
inline constexpr StepStatement v02_s1{Form::batch, R"sql(CREATE TABLE app_settings (section TEXT PRIMARY KEY, revision INTEGER NOT NULL CHECK(revision > 0), json_value TEXT NOT NULL, updated_at TEXT NOT NULL, updated_by TEXT NOT NULL);)sql"};

// Step 4, "registered-channels-v4".
inline constexpr StepStatement v04_s1{Form::batch, R"sql(CREATE TABLE registered_channel_state (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), revision INTEGER NOT NULL CHECK(revision > 0));
             INSERT INTO registered_channel_state (singleton, revision) VALUES (1, 1);
             CREATE TABLE registered_channels (name TEXT PRIMARY KEY, topic TEXT NOT NULL, is_private INTEGER NOT NULL CHECK(is_private IN (0, 1)), min_level INTEGER NOT NULL CHECK(min_level BETWEEN 0 AND 5), sort_order INTEGER NOT NULL UNIQUE CHECK(sort_order >= 0));)sql"};

// Step 5, "channel-membership-v5".
inline constexpr StepStatement v05_s1{Form::batch, R"sql(ALTER TABLE registered_channels ADD COLUMN member_limit INTEGER NOT NULL DEFAULT 100 CHECK(member_limit BETWEEN 2 AND 65535);
             CREATE TABLE channel_runtime_policy (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), revision INTEGER NOT NULL CHECK(revision > 0), allow_dynamic_create INTEGER NOT NULL CHECK(allow_dynamic_create IN (0, 1)), max_channels_per_user INTEGER NOT NULL CHECK(max_channels_per_user BETWEEN 0 AND 15), max_channels_total INTEGER NOT NULL CHECK(max_channels_total BETWEEN 0 AND 1023));)sql"};
inline constexpr StepStatement v05_s2{Form::single, R"sql(INSERT INTO channel_runtime_policy (singleton, revision, allow_dynamic_create, max_channels_per_user, max_channels_total) VALUES (1, 1, 0, ?1, ?2))sql"};

// Step 6, "channel-public-v6".
inline constexpr StepStatement v06_s1{Form::single, R"sql(ALTER TABLE channel_runtime_policy ADD COLUMN max_channel_public_bytes INTEGER NOT NULL DEFAULT 8192 CHECK(max_channel_public_bytes BETWEEN 1 AND 65535))sql"};

// Step 8, "user-state-v8".
inline constexpr StepStatement v08_s1{Form::single, R"sql(CREATE TABLE user_state (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id), generic_wallop_preference TEXT NOT NULL CHECK(generic_wallop_preference IN ('visible','hidden'))))sql"};
inline constexpr StepStatement v08_s2{Form::single, R"sql(INSERT INTO user_state (user_id, generic_wallop_preference) SELECT id, 'visible' FROM users)sql"};

// Step 9, "audit-events-v9".
inline constexpr StepStatement v09_s1{Form::single, R"sql(CREATE TABLE audit_events (id INTEGER PRIMARY KEY AUTOINCREMENT, occurred_at TEXT NOT NULL, actor TEXT NOT NULL, action TEXT NOT NULL, target TEXT NOT NULL, outcome TEXT NOT NULL, details_json TEXT NOT NULL CHECK(json_valid(details_json) = 1 AND json_type(details_json) = 'object')))sql"};
inline constexpr StepStatement v09_s2{Form::single, R"sql(CREATE INDEX audit_events_retention_occurred_at ON audit_events(occurred_at))sql"};

// Step 10, "metric-buckets-v10".
inline constexpr StepStatement v10_s1{Form::single, R"sql(CREATE TABLE metric_buckets (
  bucket_start_utc INTEGER NOT NULL,
  bucket_width_seconds INTEGER NOT NULL
    CHECK(bucket_width_seconds IN (60, 300, 1800, 7200)),
  cpu_average REAL NOT NULL,
  cpu_maximum REAL NOT NULL,
  memory_average REAL NOT NULL,
  memory_maximum INTEGER NOT NULL,
  sample_count INTEGER NOT NULL CHECK(sample_count > 0),
  CHECK(bucket_start_utc % bucket_width_seconds = 0),
  PRIMARY KEY(bucket_start_utc, bucket_width_seconds)
))sql"};
inline constexpr StepStatement v10_s2{Form::single, R"sql(CREATE INDEX metric_buckets_range
  ON metric_buckets(bucket_width_seconds, bucket_start_utc))sql"};

// Step 11, "log-output-settings-v11".
inline constexpr StepStatement v11_s1{Form::single, R"sql(INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES ('log_output', 1, '{"loginLogout":true,"searchRequests":true,"fileTransfers":true}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 'migration-v11'))sql"};

// Step 12, "admin-read-models-v12".
inline constexpr StepStatement v12_s1{Form::single, R"sql(CREATE TABLE user_activity (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id), transfer_bytes INTEGER NOT NULL DEFAULT 0 CHECK(transfer_bytes >= 0), last_ip_address TEXT, last_visit_utc TEXT))sql"};
inline constexpr StepStatement v12_s2{Form::single, R"sql(INSERT INTO user_activity (user_id) SELECT users.id FROM users)sql"};
inline constexpr StepStatement v12_s3{Form::single, R"sql(CREATE TABLE ban_entries (id BLOB PRIMARY KEY, username TEXT, ip_address TEXT, banned_at_utc TEXT NOT NULL, expires_at_utc TEXT, reason TEXT NOT NULL, CHECK(username IS NOT NULL OR ip_address IS NOT NULL)))sql"};
inline constexpr StepStatement v12_s4{Form::single, R"sql(CREATE INDEX ban_entries_banned_at_utc ON ban_entries(banned_at_utc, id))sql"};

// Step 13, "admin-read-revisions-v13".
inline constexpr StepStatement v13_s1{Form::single, R"sql(CREATE TABLE admin_read_revisions (scope TEXT PRIMARY KEY, revision INTEGER NOT NULL CHECK(revision >= 0)))sql"};
inline constexpr StepStatement v13_s2{Form::single, R"sql(INSERT INTO admin_read_revisions (scope, revision) VALUES ('users', 0), ('bans', 0))sql"};
inline constexpr StepStatement v13_s3{Form::single, R"sql(CREATE TRIGGER admin_read_users_after_insert AFTER INSERT ON users BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v13_s4{Form::single, R"sql(CREATE TRIGGER admin_read_users_after_update AFTER UPDATE ON users BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v13_s5{Form::single, R"sql(CREATE TRIGGER admin_read_users_after_delete AFTER DELETE ON users BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v13_s6{Form::single, R"sql(CREATE TRIGGER admin_read_bans_after_insert AFTER INSERT ON ban_entries BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'bans'; END)sql"};
inline constexpr StepStatement v13_s7{Form::single, R"sql(CREATE TRIGGER admin_read_bans_after_update AFTER UPDATE ON ban_entries BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'bans'; END)sql"};
inline constexpr StepStatement v13_s8{Form::single, R"sql(CREATE TRIGGER admin_read_bans_after_delete AFTER DELETE ON ban_entries BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'bans'; END)sql"};

// Step 14, "linked-servers-v14".
inline constexpr StepStatement v14_s1{Form::single, R"sql(CREATE TABLE linked_servers (hostname TEXT COLLATE NOCASE NOT NULL, port INTEGER NOT NULL CHECK(port BETWEEN 1 AND 65535), enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)), password_ciphertext BLOB NOT NULL, PRIMARY KEY(hostname, port)))sql"};

// Step 15, "linked-server-revisions-v15".
inline constexpr StepStatement v15_s1{Form::single, R"sql(INSERT INTO admin_read_revisions (scope, revision) VALUES ('linked_servers', 0))sql"};
inline constexpr StepStatement v15_s2{Form::single, R"sql(CREATE TRIGGER admin_read_linked_servers_after_insert AFTER INSERT ON linked_servers BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'linked_servers'; END)sql"};
inline constexpr StepStatement v15_s3{Form::single, R"sql(CREATE TRIGGER admin_read_linked_servers_after_update AFTER UPDATE ON linked_servers BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'linked_servers'; END)sql"};
inline constexpr StepStatement v15_s4{Form::single, R"sql(CREATE TRIGGER admin_read_linked_servers_after_delete AFTER DELETE ON linked_servers BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'linked_servers'; END)sql"};

// Step 16, "link-sync-fields-v16".
inline constexpr StepStatement v16_s1{Form::single, R"sql(CREATE TABLE user_link_sync (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, password_ciphertext BLOB, downloads INTEGER NOT NULL DEFAULT 0 CHECK(downloads >= 0), uploads INTEGER NOT NULL DEFAULT 0 CHECK(uploads >= 0), last_ip INTEGER NOT NULL DEFAULT 0 CHECK(last_ip >= 0), last_seen INTEGER NOT NULL DEFAULT 0 CHECK(last_seen >= 0), state_bits INTEGER NOT NULL DEFAULT 0 CHECK(state_bits >= 0), created INTEGER NOT NULL CHECK(created >= 0), created_by TEXT NOT NULL, last_set_by TEXT NOT NULL))sql"};
inline constexpr StepStatement v16_s2{Form::single, R"sql(CREATE TABLE ban_link_sync (ban_id BLOB PRIMARY KEY NOT NULL REFERENCES ban_entries(id) ON DELETE CASCADE, admin TEXT, banned_at INTEGER CHECK(banned_at >= 0), expires_at INTEGER CHECK(expires_at >= 0), last_attempt INTEGER NOT NULL DEFAULT 0 CHECK(last_attempt >= 0), using_value TEXT NOT NULL DEFAULT '', tries INTEGER NOT NULL DEFAULT 0 CHECK(tries >= 0)))sql"};
inline constexpr StepStatement v16_s3{Form::single, R"sql(INSERT INTO user_link_sync (user_id, password_ciphertext, created, created_by, last_set_by)
             SELECT id, NULL, created_at, created_by, created_by FROM users)sql"};
inline constexpr StepStatement v16_s4{Form::single, R"sql(INSERT INTO ban_link_sync (ban_id) SELECT id FROM ban_entries)sql"};

// Step 17, "link-sync-revisions-v17".
inline constexpr StepStatement v17_s1{Form::single, R"sql(CREATE TRIGGER link_sync_users_after_insert AFTER INSERT ON user_link_sync BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v17_s2{Form::single, R"sql(CREATE TRIGGER link_sync_users_after_update AFTER UPDATE ON user_link_sync BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v17_s3{Form::single, R"sql(CREATE TRIGGER link_sync_users_after_delete AFTER DELETE ON user_link_sync BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v17_s4{Form::single, R"sql(CREATE TRIGGER link_sync_bans_after_insert AFTER INSERT ON ban_link_sync BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'bans'; END)sql"};
inline constexpr StepStatement v17_s5{Form::single, R"sql(CREATE TRIGGER link_sync_bans_after_update AFTER UPDATE ON ban_link_sync BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'bans'; END)sql"};
inline constexpr StepStatement v17_s6{Form::single, R"sql(CREATE TRIGGER link_sync_bans_after_delete AFTER DELETE ON ban_link_sync BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'bans'; END)sql"};

// Step 18, "link-runtime-settings-v18".
inline constexpr StepStatement v18_s1{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN lan_override_ip TEXT)sql"};
inline constexpr StepStatement v18_s2{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN compression_mode TEXT NOT NULL DEFAULT 'auto' CHECK(compression_mode IN ('none', 'max', 'auto')))sql"};
inline constexpr StepStatement v18_s3{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN auto_reconnect INTEGER NOT NULL DEFAULT 1 CHECK(auto_reconnect IN (0, 1)))sql"};
inline constexpr StepStatement v18_s4{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN reconnect_seconds INTEGER NOT NULL DEFAULT 60 CHECK(reconnect_seconds >= 1))sql"};
inline constexpr StepStatement v18_s5{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN comment TEXT NOT NULL DEFAULT '')sql"};
inline constexpr StepStatement v18_s6{Form::single, R"sql(CREATE TABLE server_link_settings (id INTEGER PRIMARY KEY CHECK(id = 1), hub_mode INTEGER NOT NULL CHECK(hub_mode IN (0, 1)), sync_bans INTEGER NOT NULL CHECK(sync_bans IN (0, 1)), sync_registered INTEGER NOT NULL CHECK(sync_registered IN (0, 1))))sql"};
inline constexpr StepStatement v18_s7{Form::single, R"sql(INSERT INTO server_link_settings (id, hub_mode, sync_bans, sync_registered) VALUES (1, 0, 1, 1))sql"};

// Step 19, "registration-presence-v19".
inline constexpr StepStatement v19_s1{Form::single, R"sql(CREATE TABLE registration_presence (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, present INTEGER NOT NULL CHECK(present IN (0, 1))))sql"};
inline constexpr StepStatement v19_s2{Form::single, R"sql(INSERT INTO registration_presence (user_id, present) SELECT id, 1 FROM users)sql"};
inline constexpr StepStatement v19_s3{Form::single, R"sql(CREATE TRIGGER registration_presence_after_insert AFTER INSERT ON registration_presence BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v19_s4{Form::single, R"sql(CREATE TRIGGER registration_presence_after_update AFTER UPDATE ON registration_presence BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v19_s5{Form::single, R"sql(CREATE TRIGGER registration_presence_after_delete AFTER DELETE ON registration_presence BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};

// Step 20, "point-ledger-v20".
inline constexpr StepStatement v20_s1{Form::single, R"sql(CREATE TABLE point_accounts (user_id BLOB PRIMARY KEY REFERENCES users(id) ON DELETE RESTRICT, balance INTEGER NOT NULL, updated_at TEXT NOT NULL))sql"};
inline constexpr StepStatement v20_s2{Form::single, R"sql(INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES (?1, 1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), 'migration-v20'))sql"};
inline constexpr StepStatement v20_s3{Form::single, R"sql(INSERT INTO point_accounts (user_id, balance, updated_at) SELECT id, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM users)sql"};

// Step 23, "point-balance-only-v23".
inline constexpr StepStatement v23_s1{Form::single, R"sql(ALTER TABLE point_accounts RENAME TO point_accounts_v23_legacy)sql"};
inline constexpr StepStatement v23_s2 = v20_s1;  // the same text again
inline constexpr StepStatement v23_s3{Form::single, R"sql(INSERT INTO point_accounts (user_id, balance, updated_at) SELECT user_id, balance, updated_at FROM point_accounts_v23_legacy)sql"};
inline constexpr StepStatement v23_s4{Form::single, R"sql(DROP TABLE point_accounts_v23_legacy)sql"};
inline constexpr StepStatement v23_s5{Form::batch, R"sql(DROP TABLE IF EXISTS point_history_revisions;
             DROP INDEX IF EXISTS point_transactions_from_history;
             DROP INDEX IF EXISTS point_transactions_to_history;
             DROP TABLE IF EXISTS point_transactions;)sql"};

// Step 24, "channel-operators-v24".
inline constexpr StepStatement v24_s1{Form::single, R"sql(ALTER TABLE registered_channels ADD COLUMN operators_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(operators_json) = 1 AND json_type(operators_json) = 'array'))sql"};

// Step 25, "channel-bans-v25".
inline constexpr StepStatement v25_s1{Form::single, R"sql(CREATE TABLE channel_bans (channel_name TEXT NOT NULL REFERENCES registered_channels(name) ON DELETE CASCADE, ban TEXT NOT NULL COLLATE NOCASE, sort_order INTEGER NOT NULL CHECK(sort_order >= 0), PRIMARY KEY(channel_name, sort_order), UNIQUE(channel_name, ban)))sql"};

// Step 26, "channel-modes-v26".
inline constexpr StepStatement v26_s1{Form::batch, R"sql(ALTER TABLE registered_channels ADD COLUMN is_moderated INTEGER NOT NULL DEFAULT 0 CHECK(is_moderated IN (0, 1));
                 ALTER TABLE registered_channels ADD COLUMN is_topic_changeable INTEGER NOT NULL DEFAULT 0 CHECK(is_topic_changeable IN (0, 1));
                 UPDATE registered_channels SET is_topic_changeable = 1 WHERE topic <> '';)sql"};

// Step 27, "channel-voices-v27".
inline constexpr StepStatement v27_s1{Form::single, R"sql(ALTER TABLE registered_channels ADD COLUMN voices_json TEXT NOT NULL DEFAULT '[]' CHECK(json_valid(voices_json) = 1 AND json_type(voices_json) = 'array'))sql"};

// Step 28, "friend-accounts-v28".
inline constexpr StepStatement v28_s1{Form::single, R"sql(CREATE TABLE friend_accounts (account_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE))sql"};
inline constexpr StepStatement v28_s2{Form::single, R"sql(CREATE TRIGGER friend_accounts_after_insert AFTER INSERT ON friend_accounts BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};
inline constexpr StepStatement v28_s3{Form::single, R"sql(CREATE TRIGGER friend_accounts_after_delete AFTER DELETE ON friend_accounts BEGIN UPDATE admin_read_revisions SET revision = revision + 1 WHERE scope = 'users'; END)sql"};

// Step 29, "link-redirect-settings-v29".
inline constexpr StepStatement v29_s1{Form::single, R"sql(ALTER TABLE linked_servers RENAME TO linked_servers_v28)sql"};
inline constexpr StepStatement v29_s2{Form::single, R"sql(CREATE TABLE linked_servers (hostname TEXT COLLATE NOCASE NOT NULL, port INTEGER NOT NULL CHECK(port BETWEEN 1 AND 65535), enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)), password_ciphertext BLOB NOT NULL, lan_override_ip TEXT, compression_mode TEXT NOT NULL DEFAULT 'auto' CHECK(compression_mode IN ('none', 'max', 'auto')), auto_reconnect INTEGER NOT NULL DEFAULT 1 CHECK(auto_reconnect IN (0, 1)), reconnect_seconds INTEGER NOT NULL DEFAULT 60 CHECK(reconnect_seconds >= 1), redirect_target INTEGER NOT NULL DEFAULT 1 CHECK(redirect_target IN (0, 1)), comment TEXT NOT NULL DEFAULT '', PRIMARY KEY(hostname, port)))sql"};
inline constexpr StepStatement v29_s3{Form::single, R"sql(INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext, lan_override_ip, compression_mode, auto_reconnect, reconnect_seconds, redirect_target, comment) SELECT hostname, port, enabled, password_ciphertext, lan_override_ip, compression_mode, auto_reconnect, reconnect_seconds, 1, comment FROM linked_servers_v28)sql"};
inline constexpr StepStatement v29_s4{Form::single, R"sql(DROP TABLE linked_servers_v28)sql"};
inline constexpr StepStatement v29_s5 = v15_s2;  // the same text again
inline constexpr StepStatement v29_s6 = v15_s3;  // the same text again
inline constexpr StepStatement v29_s7 = v15_s4;  // the same text again
inline constexpr StepStatement v29_s8{Form::single, R"sql(ALTER TABLE server_link_settings RENAME TO server_link_settings_v28)sql"};
inline constexpr StepStatement v29_s9{Form::single, R"sql(CREATE TABLE server_link_settings (id INTEGER PRIMARY KEY CHECK(id = 1), hub_mode INTEGER NOT NULL CHECK(hub_mode IN (0, 1)), sync_bans INTEGER NOT NULL CHECK(sync_bans IN (0, 1)), sync_registered INTEGER NOT NULL CHECK(sync_registered IN (0, 1)), redirect_enabled INTEGER NOT NULL DEFAULT 0 CHECK(redirect_enabled IN (0, 1))))sql"};
inline constexpr StepStatement v29_s10{Form::single, R"sql(INSERT INTO server_link_settings (id, hub_mode, sync_bans, sync_registered, redirect_enabled) SELECT id, hub_mode, sync_bans, sync_registered, 0 FROM server_link_settings_v28)sql"};
inline constexpr StepStatement v29_s11{Form::single, R"sql(DROP TABLE server_link_settings_v28)sql"};

// Step 30, "credential-encoding-v30".
inline constexpr StepStatement v30_s1{Form::single, R"sql(ALTER TABLE user_link_sync ADD COLUMN credential_encoding TEXT NOT NULL DEFAULT 'raw' CHECK (credential_encoding IN ('raw','slavanap_encoded')))sql"};

// Step 31, "accept-remote-users-v31".
inline constexpr StepStatement v31_s1{Form::single, R"sql(ALTER TABLE server_link_settings ADD COLUMN accept_remote_users INTEGER NOT NULL DEFAULT 1 CHECK(accept_remote_users IN (0, 1)))sql"};

// Step 32, "announcement-delivery-v32".
inline constexpr StepStatement v32_s1{Form::single, R"sql(CREATE TABLE IF NOT EXISTS announcement_delivery (subject_key BLOB PRIMARY KEY NOT NULL, sent_count INTEGER NOT NULL CHECK(sent_count >= 0), last_sent_at INTEGER NOT NULL))sql"};

// Step 33, "announcement-sender-guard-v33".
inline constexpr StepStatement v33_s1{Form::batch, R"sql(CREATE TRIGGER users_announcement_sender_insert BEFORE INSERT ON users WHEN NEW.username_key = COALESCE((SELECT json_extract(json_value, '$.announcementSenderKey') FROM app_settings WHERE section = 'open_nap_runtime'), '') BEGIN SELECT RAISE(ABORT, 'reserved announcement sender'); END;
             CREATE TRIGGER users_announcement_sender_update BEFORE UPDATE OF username, username_key ON users WHEN NEW.username_key = COALESCE((SELECT json_extract(json_value, '$.announcementSenderKey') FROM app_settings WHERE section = 'open_nap_runtime'), '') BEGIN SELECT RAISE(ABORT, 'reserved announcement sender'); END;)sql"};

// Step 34, "announcement-sender-key-v34".
inline constexpr StepStatement v34_s1{Form::batch, R"sql(DROP TRIGGER users_announcement_sender_insert;
             DROP TRIGGER users_announcement_sender_update;
             CREATE TRIGGER users_announcement_sender_insert BEFORE INSERT ON users WHEN NEW.username_key = COALESCE((SELECT json_extract(json_value, '$.announcementSenderKey') FROM app_settings WHERE section = 'open_nap_runtime'), '') BEGIN SELECT RAISE(ABORT, 'reserved announcement sender'); END;
             CREATE TRIGGER users_announcement_sender_update BEFORE UPDATE OF username, username_key ON users WHEN NEW.username_key = COALESCE((SELECT json_extract(json_value, '$.announcementSenderKey') FROM app_settings WHERE section = 'open_nap_runtime'), '') BEGIN SELECT RAISE(ABORT, 'reserved announcement sender'); END;)sql"};

// Step 35, "role-label-reservation-v35".
inline constexpr StepStatement v35_s1{Form::batch, R"sql(DROP TRIGGER users_announcement_sender_insert;
             DROP TRIGGER users_announcement_sender_update;
             CREATE TRIGGER users_announcement_sender_insert BEFORE INSERT ON users WHEN NEW.username_key = COALESCE((SELECT json_extract(json_value, '$.announcementSenderKey') FROM app_settings WHERE section = 'open_nap_runtime'), '') OR EXISTS(SELECT 1 FROM json_each(COALESCE((SELECT json_extract(json_value, '$.roleReservedKeys') FROM app_settings WHERE section = 'open_nap_runtime'), '[]')) WHERE value = NEW.username_key) BEGIN SELECT RAISE(ABORT, 'reserved username'); END;
             CREATE TRIGGER users_announcement_sender_update BEFORE UPDATE OF username, username_key ON users WHEN NEW.username_key = COALESCE((SELECT json_extract(json_value, '$.announcementSenderKey') FROM app_settings WHERE section = 'open_nap_runtime'), '') OR EXISTS(SELECT 1 FROM json_each(COALESCE((SELECT json_extract(json_value, '$.roleReservedKeys') FROM app_settings WHERE section = 'open_nap_runtime'), '[]')) WHERE value = NEW.username_key) BEGIN SELECT RAISE(ABORT, 'reserved username'); END;)sql"};

// Step 36, "client-software-stats-v36".
inline constexpr StepStatement v36_s1{Form::single, R"sql(CREATE TABLE client_software_stats (normalized_key TEXT PRIMARY KEY, display_name TEXT NOT NULL, login_count INTEGER NOT NULL))sql"};

// Step 37, "channel-motd-v37".
inline constexpr StepStatement v37_s1{Form::single, R"sql(ALTER TABLE registered_channels ADD COLUMN motd TEXT NOT NULL DEFAULT '')sql"};

// Step 38, "filename-block-rules-v38".
inline constexpr StepStatement v38_s1{Form::single, R"sql(CREATE TABLE filename_block_rules (sort_order INTEGER PRIMARY KEY CHECK(sort_order >= 0), rule_text TEXT NOT NULL))sql"};

// Step 39, "sync-blocks-v39".
inline constexpr StepStatement v39_s1{Form::single, R"sql(ALTER TABLE server_link_settings ADD COLUMN sync_blocks INTEGER NOT NULL DEFAULT 0 CHECK(sync_blocks IN (0, 1)))sql"};
inline constexpr StepStatement v39_s2{Form::single, R"sql(UPDATE server_link_settings SET sync_blocks = hub_mode)sql"};

// Step 40, "max-direct-links-v40".
inline constexpr StepStatement v40_s1{Form::single, R"sql(ALTER TABLE server_link_settings ADD COLUMN max_direct_links INTEGER NOT NULL DEFAULT 0 CHECK(max_direct_links >= 0))sql"};

// Step 41, "msgserv-messages-v41".
inline constexpr StepStatement v41_s1{Form::single, R"sql(CREATE TABLE msgserv_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient TEXT NOT NULL, unread INTEGER NOT NULL CHECK(unread IN (0, 1)), stamp_date TEXT NOT NULL, stamp_time TEXT NOT NULL, sender TEXT NOT NULL, body TEXT NOT NULL))sql"};
inline constexpr StepStatement v41_s2{Form::single, R"sql(CREATE INDEX msgserv_messages_recipient ON msgserv_messages (recipient, id))sql"};

// Step 42, "password-deny-entries-v42".
inline constexpr StepStatement v42_s1{Form::single, R"sql(CREATE TABLE password_deny_entries (sort_order INTEGER PRIMARY KEY CHECK(sort_order >= 0), password_text TEXT NOT NULL))sql"};

// Step 43, "user-id-deny-entries-v43".
inline constexpr StepStatement v43_s1{Form::single, R"sql(CREATE TABLE user_id_deny_entries (sort_order INTEGER PRIMARY KEY CHECK(sort_order >= 0), fragment_text TEXT NOT NULL))sql"};

// Step 44, "anonymous-channel-v44".
inline constexpr StepStatement v44_s1{Form::single, R"sql(ALTER TABLE registered_channels ADD COLUMN is_anonymous INTEGER NOT NULL DEFAULT 0 CHECK(is_anonymous IN (0, 1)))sql"};
inline constexpr StepStatement v44_s2{Form::single, R"sql(ALTER TABLE registered_channels ADD COLUMN anonymous_label TEXT NOT NULL DEFAULT '')sql"};

// Step 45, "anonymous-channel-policy-v45".
inline constexpr StepStatement v45_s1{Form::single, R"sql(ALTER TABLE channel_runtime_policy ADD COLUMN anonymous_leech_identity INTEGER NOT NULL DEFAULT 1 CHECK(anonymous_leech_identity IN (0, 1)))sql"};
inline constexpr StepStatement v45_s2{Form::single, R"sql(ALTER TABLE channel_runtime_policy ADD COLUMN anonymous_user_cap INTEGER NOT NULL DEFAULT 1000 CHECK(anonymous_user_cap BETWEEN 2 AND 65535))sql"};

// Step 46, "login-consent-v46".
inline constexpr StepStatement v46_s1{Form::single, R"sql(CREATE TABLE login_consent (subject_key BLOB PRIMARY KEY NOT NULL, approved_at INTEGER, mistyped INTEGER NOT NULL DEFAULT 0 CHECK(mistyped >= 0), banned_until INTEGER))sql"};

// Step 47, "smtp-settings-v47".
inline constexpr StepStatement v47_s1{Form::single, R"sql(CREATE TABLE smtp_settings (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), host TEXT NOT NULL, port INTEGER NOT NULL CHECK(port BETWEEN 1 AND 65535), transport_security TEXT NOT NULL CHECK(transport_security IN ('none', 'starttls', 'implicit-tls')), auth_mode TEXT NOT NULL CHECK(auth_mode IN ('none', 'username-password')), username TEXT NOT NULL, password_ciphertext BLOB))sql"};

// Step 48, "access-control-rules-v48".
inline constexpr StepStatement v48_s1{Form::single, R"sql(CREATE TABLE access_control_rules (id INTEGER PRIMARY KEY AUTOINCREMENT, value TEXT NOT NULL, kind TEXT NOT NULL CHECK(kind IN ('hostname', 'ipv4', 'ipv6', 'cidr', 'netmask')), action TEXT NOT NULL CHECK(action IN ('deny-always', 'deny-bad-auth', 'clear-consent', 'reflect-ban')), enabled INTEGER NOT NULL CHECK(enabled IN (0, 1))))sql"};

// Step 49, "access-ban-provenance-v49".
inline constexpr StepStatement v49_s1{Form::single, R"sql(CREATE TABLE access_ban_provenance (ban_id BLOB PRIMARY KEY NOT NULL REFERENCES ban_entries(id) ON DELETE CASCADE, rule_id INTEGER NOT NULL))sql"};

// Step 50, "generated-password-v50".
inline constexpr StepStatement v50_s1{Form::single, R"sql(CREATE TABLE generated_password_settings (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)), mark_consented INTEGER NOT NULL CHECK(mark_consented IN (0, 1)), secret_ciphertext BLOB NOT NULL, updated_at INTEGER NOT NULL))sql"};

// Step 51, "password-recovery-v51".
inline constexpr StepStatement v51_s1{Form::single, R"sql(CREATE TABLE account_recovery_emails (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, address TEXT NOT NULL CHECK(length(address) BETWEEN 3 AND 254 AND instr(address, char(13)) = 0 AND instr(address, char(10)) = 0 AND instr(address, char(0)) = 0), updated_at INTEGER NOT NULL, updated_by TEXT NOT NULL))sql"};
inline constexpr StepStatement v51_s2{Form::single, R"sql(CREATE TABLE password_reissue_pending (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, temporary_hash TEXT NOT NULL, issued_at INTEGER NOT NULL, expires_at INTEGER NOT NULL CHECK(expires_at > issued_at), issued_by TEXT NOT NULL))sql"};

// Step 52, "smtp-sender-v52".
inline constexpr StepStatement v52_s1{Form::single, R"sql(ALTER TABLE smtp_settings ADD COLUMN sender_address TEXT NOT NULL DEFAULT '' CHECK(length(sender_address) <= 254 AND instr(sender_address, char(13)) = 0 AND instr(sender_address, char(10)) = 0 AND instr(sender_address, char(0)) = 0))sql"};

// Step 53, "meta-ports-v53".
inline constexpr StepStatement v53_s1{Form::single, R"sql(ALTER TABLE server_link_settings ADD COLUMN meta_ports TEXT NOT NULL DEFAULT '8875' CHECK(length(meta_ports) <= 512 AND instr(meta_ports, char(13)) = 0 AND instr(meta_ports, char(10)) = 0 AND instr(meta_ports, char(0)) = 0))sql"};

// Step 54, "link-auth-mode-v54".
inline constexpr StepStatement v54_s1{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN auth_mode TEXT NOT NULL DEFAULT 'password' CHECK(auth_mode IN ('resolve', 'password')))sql"};
inline constexpr StepStatement v54_s2{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN remote_password_ciphertext BLOB NOT NULL DEFAULT x'')sql"};
inline constexpr StepStatement v54_s3{Form::single, R"sql(UPDATE linked_servers SET remote_password_ciphertext = password_ciphertext)sql"};

// Step 55, "link-alias-v55".
inline constexpr StepStatement v55_s1{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN alias TEXT NOT NULL DEFAULT '' CHECK(length(alias) <= 253 AND instr(alias, char(13)) = 0 AND instr(alias, char(10)) = 0 AND instr(alias, char(0)) = 0))sql"};

// Step 59, "link-network-build-v59".
inline constexpr StepStatement v59_s1{Form::single, R"sql(ALTER TABLE linked_servers ADD COLUMN network_build TEXT NOT NULL DEFAULT '19' CHECK(network_build IN ('18', '19')))sql"};

// Step 60, "point-negative-limit-v60".
inline constexpr StepStatement v60_s1{Form::single, R"sql(UPDATE app_settings SET json_value = ?1 WHERE section = ?2)sql"};
inline constexpr StepStatement v60_s2{Form::single, R"sql(UPDATE point_accounts SET balance = 0, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE balance < 0)sql"};

// Step 61, "guild-peers-v61".
inline constexpr StepStatement v61_s1{Form::batch, R"sql(CREATE TABLE guild_peers (hostname TEXT COLLATE NOCASE NOT NULL PRIMARY KEY CHECK(length(hostname) BETWEEN 1 AND 63 AND hostname NOT GLOB '*[^A-Za-z0-9._-]*'), port INTEGER NOT NULL CHECK(port BETWEEN 1 AND 65535), connect_host TEXT CHECK(connect_host IS NULL OR (length(connect_host) BETWEEN 1 AND 253 AND instr(connect_host, ' ') = 0)), enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)), key_ciphertext BLOB NOT NULL, auto_reconnect INTEGER NOT NULL DEFAULT 1 CHECK(auto_reconnect IN (0, 1)), remote_abbreviation TEXT NOT NULL DEFAULT '' CHECK(length(CAST(remote_abbreviation AS BLOB)) <= 64), comment TEXT NOT NULL DEFAULT ''))sql"};

// Step 62, "admin-access-lan-v62".
inline constexpr StepStatement v62_s1{Form::batch, R"sql(CREATE TABLE admin_access_policy_v2 (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), exposure TEXT NOT NULL CHECK(exposure IN ('loopback','lan','external')), password_configured INTEGER NOT NULL CHECK(password_configured IN (0,1)));
INSERT INTO admin_access_policy_v2 (singleton, exposure, password_configured) SELECT singleton, exposure, password_configured FROM admin_access_policy;
DROP TABLE admin_access_policy;
ALTER TABLE admin_access_policy_v2 RENAME TO admin_access_policy;)sql"};

// Step 63, "last-seen-unification-v63".
inline constexpr StepStatement v63_s1{Form::single, R"sql(ALTER TABLE user_link_sync RENAME COLUMN last_ip TO last_ipv4)sql"};
inline constexpr StepStatement v63_s2{Form::single, R"sql(ALTER TABLE user_link_sync ADD COLUMN last_ipv6 TEXT)sql"};
inline constexpr StepStatement v63_s3{Form::single, R"sql(UPDATE user_link_sync SET last_seen = unixepoch(user_activity.last_visit_utc) FROM user_activity WHERE user_activity.user_id = user_link_sync.user_id AND unixepoch(user_activity.last_visit_utc) > user_link_sync.last_seen)sql"};
inline constexpr StepStatement v63_s4{Form::single, R"sql(DROP TABLE user_activity)sql"};

// Step 64, "metric-kpi-columns-v64".
inline constexpr StepStatement v64_s1{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN online_users REAL)sql"};
inline constexpr StepStatement v64_s2{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN committed_files REAL)sql"};
inline constexpr StepStatement v64_s3{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN connected_links REAL)sql"};
inline constexpr StepStatement v64_s4{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN receive_bytes_per_second REAL)sql"};
inline constexpr StepStatement v64_s5{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN transmit_bytes_per_second REAL)sql"};
inline constexpr StepStatement v64_s6{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN searches INTEGER)sql"};
inline constexpr StepStatement v64_s7{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN transfers INTEGER)sql"};
inline constexpr StepStatement v64_s8{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN browses INTEGER)sql"};
inline constexpr StepStatement v64_s9{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN disk_read_bytes_per_second REAL)sql"};
inline constexpr StepStatement v64_s10{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN disk_write_bytes_per_second REAL)sql"};
inline constexpr StepStatement v64_s11{Form::single, R"sql(ALTER TABLE metric_buckets ADD COLUMN disk_free_bytes INTEGER)sql"};

// Step 65, "user-online-rates-v65".
inline constexpr StepStatement v65_s1{Form::batch, R"sql(CREATE TABLE user_online_rates (user_id BLOB PRIMARY KEY NOT NULL REFERENCES users(id) ON DELETE CASCADE, online_rate REAL NOT NULL CHECK(online_rate >= 0 AND online_rate <= 1), rate_online INTEGER NOT NULL CHECK(rate_online IN (0, 1)), rate_updated_at INTEGER NOT NULL CHECK(rate_updated_at >= 0)))sql"};

// Step 66, "registered-user-rows-v66": one row per present account holding every field of the
// registered-user list, so that a page is one range read of one table. Its field texts hold the
// SQL quote() forms of the values joined by ',' (quote() keeps each value's storage class; a
// missing joined row gives NULLs): `fields` the username, level and friend flag; `link_fields`
// last_ipv6, last_seen, last_ipv4, state_bits, downloads, uploads, credential_encoding and
// password_ciphertext; `rate_fields` online_rate, rate_online and rate_updated_at; `balance` is
// the point balance as stored. The view forms the rows and the step fills the table from it. The
// triggers on users, registration_presence, user_online_rates and friend_accounts form a changed
// account's row again from the view (removing it when the account is no longer present); those
// on user_link_sync, which every session end writes, and on point_accounts, which every transfer
// writes, rewrite only their own column.
inline constexpr StepStatement v66_s1{Form::single, R"sql(CREATE TABLE registered_user_rows (username_key TEXT PRIMARY KEY NOT NULL, user_id BLOB NOT NULL, fields TEXT NOT NULL, balance INTEGER, link_fields TEXT NOT NULL, rate_fields TEXT NOT NULL) WITHOUT ROWID)sql"};
inline constexpr StepStatement v66_s2{Form::single, R"sql(CREATE VIEW registered_user_fields AS SELECT users.username_key AS username_key, users.id AS user_id, quote(users.username) || ',' || quote(users.level) || ',' || EXISTS(SELECT 1 FROM friend_accounts WHERE friend_accounts.account_id = users.id) AS fields, point_accounts.balance AS balance, quote(user_link_sync.last_ipv6) || ',' || quote(user_link_sync.last_seen) || ',' || quote(user_link_sync.last_ipv4) || ',' || quote(user_link_sync.state_bits) || ',' || quote(user_link_sync.downloads) || ',' || quote(user_link_sync.uploads) || ',' || quote(user_link_sync.credential_encoding) || ',' || quote(user_link_sync.password_ciphertext) AS link_fields, quote(user_online_rates.online_rate) || ',' || quote(user_online_rates.rate_online) || ',' || quote(user_online_rates.rate_updated_at) AS rate_fields FROM users JOIN registration_presence ON registration_presence.user_id = users.id LEFT JOIN point_accounts ON point_accounts.user_id = users.id LEFT JOIN user_link_sync ON user_link_sync.user_id = users.id LEFT JOIN user_online_rates ON user_online_rates.user_id = users.id WHERE registration_presence.present = 1)sql"};
inline constexpr StepStatement v66_s3{Form::single, R"sql(INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields)sql"};
inline constexpr StepStatement v66_s4{Form::single, R"sql(CREATE TRIGGER registered_user_rows_users_insert AFTER INSERT ON users BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.id; END)sql"};
inline constexpr StepStatement v66_s5{Form::single, R"sql(CREATE TRIGGER registered_user_rows_users_update AFTER UPDATE OF id, username, username_key, level ON users BEGIN DELETE FROM registered_user_rows WHERE username_key = OLD.username_key; DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.id; END)sql"};
inline constexpr StepStatement v66_s6{Form::single, R"sql(CREATE TRIGGER registered_user_rows_users_delete AFTER DELETE ON users BEGIN DELETE FROM registered_user_rows WHERE username_key = OLD.username_key; END)sql"};
inline constexpr StepStatement v66_s7{Form::single, R"sql(CREATE TRIGGER registered_user_rows_registration_presence_insert AFTER INSERT ON registration_presence BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v66_s8{Form::single, R"sql(CREATE TRIGGER registered_user_rows_registration_presence_update AFTER UPDATE OF user_id, present ON registration_presence BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v66_s9{Form::single, R"sql(CREATE TRIGGER registered_user_rows_registration_presence_key_update AFTER UPDATE OF user_id ON registration_presence WHEN OLD.user_id IS NOT NEW.user_id BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v66_s10{Form::single, R"sql(CREATE TRIGGER registered_user_rows_registration_presence_delete AFTER DELETE ON registration_presence BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v66_s11{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_link_sync_insert AFTER INSERT ON user_link_sync BEGIN UPDATE registered_user_rows SET link_fields = quote(NEW.last_ipv6) || ',' || quote(NEW.last_seen) || ',' || quote(NEW.last_ipv4) || ',' || quote(NEW.state_bits) || ',' || quote(NEW.downloads) || ',' || quote(NEW.uploads) || ',' || quote(NEW.credential_encoding) || ',' || quote(NEW.password_ciphertext) WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v66_s12{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_link_sync_update AFTER UPDATE OF user_id, last_ipv6, last_seen, last_ipv4, state_bits, downloads, uploads, credential_encoding, password_ciphertext ON user_link_sync BEGIN UPDATE registered_user_rows SET link_fields = quote(NEW.last_ipv6) || ',' || quote(NEW.last_seen) || ',' || quote(NEW.last_ipv4) || ',' || quote(NEW.state_bits) || ',' || quote(NEW.downloads) || ',' || quote(NEW.uploads) || ',' || quote(NEW.credential_encoding) || ',' || quote(NEW.password_ciphertext) WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v66_s13{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_link_sync_key_update AFTER UPDATE OF user_id ON user_link_sync WHEN OLD.user_id IS NOT NEW.user_id BEGIN UPDATE registered_user_rows SET link_fields = 'NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL' WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v66_s14{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_link_sync_delete AFTER DELETE ON user_link_sync BEGIN UPDATE registered_user_rows SET link_fields = 'NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL' WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v66_s15{Form::single, R"sql(CREATE TRIGGER registered_user_rows_point_accounts_insert AFTER INSERT ON point_accounts BEGIN UPDATE registered_user_rows SET balance = NEW.balance WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v66_s16{Form::single, R"sql(CREATE TRIGGER registered_user_rows_point_accounts_update AFTER UPDATE OF user_id, balance ON point_accounts BEGIN UPDATE registered_user_rows SET balance = NEW.balance WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v66_s17{Form::single, R"sql(CREATE TRIGGER registered_user_rows_point_accounts_key_update AFTER UPDATE OF user_id ON point_accounts WHEN OLD.user_id IS NOT NEW.user_id BEGIN UPDATE registered_user_rows SET balance = NULL WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v66_s18{Form::single, R"sql(CREATE TRIGGER registered_user_rows_point_accounts_delete AFTER DELETE ON point_accounts BEGIN UPDATE registered_user_rows SET balance = NULL WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v66_s19{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_online_rates_insert AFTER INSERT ON user_online_rates BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v66_s20{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_online_rates_update AFTER UPDATE OF user_id, online_rate, rate_online, rate_updated_at ON user_online_rates BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v66_s21{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_online_rates_key_update AFTER UPDATE OF user_id ON user_online_rates WHEN OLD.user_id IS NOT NEW.user_id BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v66_s22{Form::single, R"sql(CREATE TRIGGER registered_user_rows_user_online_rates_delete AFTER DELETE ON user_online_rates BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v66_s23{Form::single, R"sql(CREATE TRIGGER registered_user_rows_friend_accounts_insert AFTER INSERT ON friend_accounts BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.account_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.account_id; END)sql"};
inline constexpr StepStatement v66_s24{Form::single, R"sql(CREATE TRIGGER registered_user_rows_friend_accounts_update AFTER UPDATE OF account_id ON friend_accounts BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.account_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = NEW.account_id; END)sql"};
inline constexpr StepStatement v66_s25{Form::single, R"sql(CREATE TRIGGER registered_user_rows_friend_accounts_key_update AFTER UPDATE OF account_id ON friend_accounts WHEN OLD.account_id IS NOT NEW.account_id BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.account_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = OLD.account_id; END)sql"};
inline constexpr StepStatement v66_s26{Form::single, R"sql(CREATE TRIGGER registered_user_rows_friend_accounts_delete AFTER DELETE ON friend_accounts BEGIN DELETE FROM registered_user_rows WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.account_id); INSERT OR REPLACE INTO registered_user_rows (username_key, user_id, fields, balance, link_fields, rate_fields) SELECT username_key, user_id, fields, balance, link_fields, rate_fields FROM registered_user_fields WHERE user_id = OLD.account_id; END)sql"};

// Step 67, "registered-user-packed-v67": the registered-user list's rows as one packed value per
// present account, read as two columns (name key, packed) and taken apart in one forward pass.
// It replaces step 66's table, view and triggers. `packed` is, in order: the balance slot of 22
// bytes ('i', the balance in 20 characters by printf('%020d'), ';'; or 'n' or, for a value of any
// other class, 'x', each followed by 21 spaces); the friend flag ('0' or '1'); the offset of the
// link segment in 10 digits (wide enough for any SQLite value, so it never overflows); the head
// (id, username, level, online_rate, rate_online, rate_updated_at); the link segment (last_ipv6,
// last_seen, last_ipv4, state_bits, downloads, uploads, credential_encoding,
// password_ciphertext). Each value keeps its storage class: 'n' for NULL; 'i', the digits and ';'
// for an integer; 'r', quote() and ';' for a real; 't' or 'b', the byte length, ':' and the bytes
// for a text or a blob (raw, no escaping). The view forms the rows and the step fills the table
// from it; the triggers on users, registration_presence, user_online_rates and friend_accounts
// form a changed account's row again from the view (removing it when the account is no longer
// present); those on user_link_sync, which every session end writes, replace only the link
// segment after the stored offset, and those on point_accounts, which every transfer writes,
// only the balance slot.
inline constexpr StepStatement v67_s1{Form::batch, R"sql(DROP TRIGGER registered_user_rows_users_insert; DROP TRIGGER registered_user_rows_users_update; DROP TRIGGER registered_user_rows_users_delete; DROP TRIGGER registered_user_rows_registration_presence_insert; DROP TRIGGER registered_user_rows_registration_presence_update; DROP TRIGGER registered_user_rows_registration_presence_key_update; DROP TRIGGER registered_user_rows_registration_presence_delete; DROP TRIGGER registered_user_rows_user_link_sync_insert; DROP TRIGGER registered_user_rows_user_link_sync_update; DROP TRIGGER registered_user_rows_user_link_sync_key_update; DROP TRIGGER registered_user_rows_user_link_sync_delete; DROP TRIGGER registered_user_rows_point_accounts_insert; DROP TRIGGER registered_user_rows_point_accounts_update; DROP TRIGGER registered_user_rows_point_accounts_key_update; DROP TRIGGER registered_user_rows_point_accounts_delete; DROP TRIGGER registered_user_rows_user_online_rates_insert; DROP TRIGGER registered_user_rows_user_online_rates_update; DROP TRIGGER registered_user_rows_user_online_rates_key_update; DROP TRIGGER registered_user_rows_user_online_rates_delete; DROP TRIGGER registered_user_rows_friend_accounts_insert; DROP TRIGGER registered_user_rows_friend_accounts_update; DROP TRIGGER registered_user_rows_friend_accounts_key_update; DROP TRIGGER registered_user_rows_friend_accounts_delete; DROP VIEW registered_user_fields; DROP TABLE registered_user_rows;)sql"};
inline constexpr StepStatement v67_s2{Form::single, R"sql(CREATE TABLE registered_user_packed (username_key TEXT PRIMARY KEY NOT NULL, user_id BLOB NOT NULL, packed BLOB NOT NULL) WITHOUT ROWID)sql"};
inline constexpr StepStatement v67_s3{Form::single, R"sql(CREATE VIEW registered_user_packing AS SELECT username_key, user_id, CAST(balance_slot || friend || printf('%010d', length(CAST(head AS BLOB)) + 33) || head || link AS BLOB) AS packed FROM (SELECT users.username_key AS username_key, users.id AS user_id, (CASE typeof(point_accounts.balance) WHEN 'integer' THEN 'i' || printf('%020d', point_accounts.balance) || ';' WHEN 'null' THEN 'n                     ' ELSE 'x                     ' END) AS balance_slot, EXISTS(SELECT 1 FROM friend_accounts WHERE friend_accounts.account_id = users.id) AS friend, (CASE typeof(users.id) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || users.id || ';' WHEN 'real' THEN 'r' || quote(users.id) || ';' WHEN 'text' THEN 't' || length(CAST(users.id AS BLOB)) || ':' || users.id ELSE 'b' || length(users.id) || ':' || users.id END) || (CASE typeof(users.username) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || users.username || ';' WHEN 'real' THEN 'r' || quote(users.username) || ';' WHEN 'text' THEN 't' || length(CAST(users.username AS BLOB)) || ':' || users.username ELSE 'b' || length(users.username) || ':' || users.username END) || (CASE typeof(users.level) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || users.level || ';' WHEN 'real' THEN 'r' || quote(users.level) || ';' WHEN 'text' THEN 't' || length(CAST(users.level AS BLOB)) || ':' || users.level ELSE 'b' || length(users.level) || ':' || users.level END) || (CASE typeof(user_online_rates.online_rate) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_online_rates.online_rate || ';' WHEN 'real' THEN 'r' || quote(user_online_rates.online_rate) || ';' WHEN 'text' THEN 't' || length(CAST(user_online_rates.online_rate AS BLOB)) || ':' || user_online_rates.online_rate ELSE 'b' || length(user_online_rates.online_rate) || ':' || user_online_rates.online_rate END) || (CASE typeof(user_online_rates.rate_online) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_online_rates.rate_online || ';' WHEN 'real' THEN 'r' || quote(user_online_rates.rate_online) || ';' WHEN 'text' THEN 't' || length(CAST(user_online_rates.rate_online AS BLOB)) || ':' || user_online_rates.rate_online ELSE 'b' || length(user_online_rates.rate_online) || ':' || user_online_rates.rate_online END) || (CASE typeof(user_online_rates.rate_updated_at) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_online_rates.rate_updated_at || ';' WHEN 'real' THEN 'r' || quote(user_online_rates.rate_updated_at) || ';' WHEN 'text' THEN 't' || length(CAST(user_online_rates.rate_updated_at AS BLOB)) || ':' || user_online_rates.rate_updated_at ELSE 'b' || length(user_online_rates.rate_updated_at) || ':' || user_online_rates.rate_updated_at END) AS head, (CASE typeof(user_link_sync.last_ipv6) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.last_ipv6 || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.last_ipv6) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.last_ipv6 AS BLOB)) || ':' || user_link_sync.last_ipv6 ELSE 'b' || length(user_link_sync.last_ipv6) || ':' || user_link_sync.last_ipv6 END) || (CASE typeof(user_link_sync.last_seen) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.last_seen || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.last_seen) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.last_seen AS BLOB)) || ':' || user_link_sync.last_seen ELSE 'b' || length(user_link_sync.last_seen) || ':' || user_link_sync.last_seen END) || (CASE typeof(user_link_sync.last_ipv4) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.last_ipv4 || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.last_ipv4) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.last_ipv4 AS BLOB)) || ':' || user_link_sync.last_ipv4 ELSE 'b' || length(user_link_sync.last_ipv4) || ':' || user_link_sync.last_ipv4 END) || (CASE typeof(user_link_sync.state_bits) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.state_bits || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.state_bits) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.state_bits AS BLOB)) || ':' || user_link_sync.state_bits ELSE 'b' || length(user_link_sync.state_bits) || ':' || user_link_sync.state_bits END) || (CASE typeof(user_link_sync.downloads) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.downloads || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.downloads) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.downloads AS BLOB)) || ':' || user_link_sync.downloads ELSE 'b' || length(user_link_sync.downloads) || ':' || user_link_sync.downloads END) || (CASE typeof(user_link_sync.uploads) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.uploads || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.uploads) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.uploads AS BLOB)) || ':' || user_link_sync.uploads ELSE 'b' || length(user_link_sync.uploads) || ':' || user_link_sync.uploads END) || (CASE typeof(user_link_sync.credential_encoding) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.credential_encoding || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.credential_encoding) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.credential_encoding AS BLOB)) || ':' || user_link_sync.credential_encoding ELSE 'b' || length(user_link_sync.credential_encoding) || ':' || user_link_sync.credential_encoding END) || (CASE typeof(user_link_sync.password_ciphertext) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || user_link_sync.password_ciphertext || ';' WHEN 'real' THEN 'r' || quote(user_link_sync.password_ciphertext) || ';' WHEN 'text' THEN 't' || length(CAST(user_link_sync.password_ciphertext AS BLOB)) || ':' || user_link_sync.password_ciphertext ELSE 'b' || length(user_link_sync.password_ciphertext) || ':' || user_link_sync.password_ciphertext END) AS link FROM users JOIN registration_presence ON registration_presence.user_id = users.id LEFT JOIN point_accounts ON point_accounts.user_id = users.id LEFT JOIN user_link_sync ON user_link_sync.user_id = users.id LEFT JOIN user_online_rates ON user_online_rates.user_id = users.id WHERE registration_presence.present = 1))sql"};
inline constexpr StepStatement v67_s4{Form::single, R"sql(INSERT INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing)sql"};
inline constexpr StepStatement v67_s5{Form::single, R"sql(CREATE TRIGGER registered_user_packed_users_insert AFTER INSERT ON users BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.id; END)sql"};
inline constexpr StepStatement v67_s6{Form::single, R"sql(CREATE TRIGGER registered_user_packed_users_update AFTER UPDATE OF id, username, username_key, level ON users BEGIN DELETE FROM registered_user_packed WHERE username_key = OLD.username_key; DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.id; END)sql"};
inline constexpr StepStatement v67_s7{Form::single, R"sql(CREATE TRIGGER registered_user_packed_users_delete AFTER DELETE ON users BEGIN DELETE FROM registered_user_packed WHERE username_key = OLD.username_key; END)sql"};
inline constexpr StepStatement v67_s8{Form::single, R"sql(CREATE TRIGGER registered_user_packed_registration_presence_insert AFTER INSERT ON registration_presence BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v67_s9{Form::single, R"sql(CREATE TRIGGER registered_user_packed_registration_presence_update AFTER UPDATE OF user_id, present ON registration_presence BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v67_s10{Form::single, R"sql(CREATE TRIGGER registered_user_packed_registration_presence_key_update AFTER UPDATE OF user_id ON registration_presence WHEN OLD.user_id IS NOT NEW.user_id BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v67_s11{Form::single, R"sql(CREATE TRIGGER registered_user_packed_registration_presence_delete AFTER DELETE ON registration_presence BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v67_s12{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_link_sync_insert AFTER INSERT ON user_link_sync BEGIN UPDATE registered_user_packed SET packed = CAST(substr(packed, 1, CAST(CAST(substr(packed, 24, 10) AS TEXT) AS INTEGER)) || (CASE typeof(NEW.last_ipv6) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.last_ipv6 || ';' WHEN 'real' THEN 'r' || quote(NEW.last_ipv6) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.last_ipv6 AS BLOB)) || ':' || NEW.last_ipv6 ELSE 'b' || length(NEW.last_ipv6) || ':' || NEW.last_ipv6 END) || (CASE typeof(NEW.last_seen) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.last_seen || ';' WHEN 'real' THEN 'r' || quote(NEW.last_seen) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.last_seen AS BLOB)) || ':' || NEW.last_seen ELSE 'b' || length(NEW.last_seen) || ':' || NEW.last_seen END) || (CASE typeof(NEW.last_ipv4) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.last_ipv4 || ';' WHEN 'real' THEN 'r' || quote(NEW.last_ipv4) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.last_ipv4 AS BLOB)) || ':' || NEW.last_ipv4 ELSE 'b' || length(NEW.last_ipv4) || ':' || NEW.last_ipv4 END) || (CASE typeof(NEW.state_bits) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.state_bits || ';' WHEN 'real' THEN 'r' || quote(NEW.state_bits) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.state_bits AS BLOB)) || ':' || NEW.state_bits ELSE 'b' || length(NEW.state_bits) || ':' || NEW.state_bits END) || (CASE typeof(NEW.downloads) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.downloads || ';' WHEN 'real' THEN 'r' || quote(NEW.downloads) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.downloads AS BLOB)) || ':' || NEW.downloads ELSE 'b' || length(NEW.downloads) || ':' || NEW.downloads END) || (CASE typeof(NEW.uploads) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.uploads || ';' WHEN 'real' THEN 'r' || quote(NEW.uploads) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.uploads AS BLOB)) || ':' || NEW.uploads ELSE 'b' || length(NEW.uploads) || ':' || NEW.uploads END) || (CASE typeof(NEW.credential_encoding) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.credential_encoding || ';' WHEN 'real' THEN 'r' || quote(NEW.credential_encoding) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.credential_encoding AS BLOB)) || ':' || NEW.credential_encoding ELSE 'b' || length(NEW.credential_encoding) || ':' || NEW.credential_encoding END) || (CASE typeof(NEW.password_ciphertext) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.password_ciphertext || ';' WHEN 'real' THEN 'r' || quote(NEW.password_ciphertext) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.password_ciphertext AS BLOB)) || ':' || NEW.password_ciphertext ELSE 'b' || length(NEW.password_ciphertext) || ':' || NEW.password_ciphertext END) AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v67_s13{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_link_sync_update AFTER UPDATE OF user_id, last_ipv6, last_seen, last_ipv4, state_bits, downloads, uploads, credential_encoding, password_ciphertext ON user_link_sync BEGIN UPDATE registered_user_packed SET packed = CAST(substr(packed, 1, CAST(CAST(substr(packed, 24, 10) AS TEXT) AS INTEGER)) || (CASE typeof(NEW.last_ipv6) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.last_ipv6 || ';' WHEN 'real' THEN 'r' || quote(NEW.last_ipv6) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.last_ipv6 AS BLOB)) || ':' || NEW.last_ipv6 ELSE 'b' || length(NEW.last_ipv6) || ':' || NEW.last_ipv6 END) || (CASE typeof(NEW.last_seen) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.last_seen || ';' WHEN 'real' THEN 'r' || quote(NEW.last_seen) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.last_seen AS BLOB)) || ':' || NEW.last_seen ELSE 'b' || length(NEW.last_seen) || ':' || NEW.last_seen END) || (CASE typeof(NEW.last_ipv4) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.last_ipv4 || ';' WHEN 'real' THEN 'r' || quote(NEW.last_ipv4) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.last_ipv4 AS BLOB)) || ':' || NEW.last_ipv4 ELSE 'b' || length(NEW.last_ipv4) || ':' || NEW.last_ipv4 END) || (CASE typeof(NEW.state_bits) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.state_bits || ';' WHEN 'real' THEN 'r' || quote(NEW.state_bits) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.state_bits AS BLOB)) || ':' || NEW.state_bits ELSE 'b' || length(NEW.state_bits) || ':' || NEW.state_bits END) || (CASE typeof(NEW.downloads) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.downloads || ';' WHEN 'real' THEN 'r' || quote(NEW.downloads) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.downloads AS BLOB)) || ':' || NEW.downloads ELSE 'b' || length(NEW.downloads) || ':' || NEW.downloads END) || (CASE typeof(NEW.uploads) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.uploads || ';' WHEN 'real' THEN 'r' || quote(NEW.uploads) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.uploads AS BLOB)) || ':' || NEW.uploads ELSE 'b' || length(NEW.uploads) || ':' || NEW.uploads END) || (CASE typeof(NEW.credential_encoding) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.credential_encoding || ';' WHEN 'real' THEN 'r' || quote(NEW.credential_encoding) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.credential_encoding AS BLOB)) || ':' || NEW.credential_encoding ELSE 'b' || length(NEW.credential_encoding) || ':' || NEW.credential_encoding END) || (CASE typeof(NEW.password_ciphertext) WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || NEW.password_ciphertext || ';' WHEN 'real' THEN 'r' || quote(NEW.password_ciphertext) || ';' WHEN 'text' THEN 't' || length(CAST(NEW.password_ciphertext AS BLOB)) || ':' || NEW.password_ciphertext ELSE 'b' || length(NEW.password_ciphertext) || ':' || NEW.password_ciphertext END) AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v67_s14{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_link_sync_key_update AFTER UPDATE OF user_id ON user_link_sync WHEN OLD.user_id IS NOT NEW.user_id BEGIN UPDATE registered_user_packed SET packed = CAST(substr(packed, 1, CAST(CAST(substr(packed, 24, 10) AS TEXT) AS INTEGER)) || 'nnnnnnnn' AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v67_s15{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_link_sync_delete AFTER DELETE ON user_link_sync BEGIN UPDATE registered_user_packed SET packed = CAST(substr(packed, 1, CAST(CAST(substr(packed, 24, 10) AS TEXT) AS INTEGER)) || 'nnnnnnnn' AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v67_s16{Form::single, R"sql(CREATE TRIGGER registered_user_packed_point_accounts_insert AFTER INSERT ON point_accounts BEGIN UPDATE registered_user_packed SET packed = CAST((CASE typeof(NEW.balance) WHEN 'integer' THEN 'i' || printf('%020d', NEW.balance) || ';' WHEN 'null' THEN 'n                     ' ELSE 'x                     ' END) || substr(packed, 23) AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v67_s17{Form::single, R"sql(CREATE TRIGGER registered_user_packed_point_accounts_update AFTER UPDATE OF user_id, balance ON point_accounts BEGIN UPDATE registered_user_packed SET packed = CAST((CASE typeof(NEW.balance) WHEN 'integer' THEN 'i' || printf('%020d', NEW.balance) || ';' WHEN 'null' THEN 'n                     ' ELSE 'x                     ' END) || substr(packed, 23) AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); END)sql"};
inline constexpr StepStatement v67_s18{Form::single, R"sql(CREATE TRIGGER registered_user_packed_point_accounts_key_update AFTER UPDATE OF user_id ON point_accounts WHEN OLD.user_id IS NOT NEW.user_id BEGIN UPDATE registered_user_packed SET packed = CAST('n                     ' || substr(packed, 23) AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v67_s19{Form::single, R"sql(CREATE TRIGGER registered_user_packed_point_accounts_delete AFTER DELETE ON point_accounts BEGIN UPDATE registered_user_packed SET packed = CAST('n                     ' || substr(packed, 23) AS BLOB) WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); END)sql"};
inline constexpr StepStatement v67_s20{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_online_rates_insert AFTER INSERT ON user_online_rates BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v67_s21{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_online_rates_update AFTER UPDATE OF user_id, online_rate, rate_online, rate_updated_at ON user_online_rates BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.user_id; END)sql"};
inline constexpr StepStatement v67_s22{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_online_rates_key_update AFTER UPDATE OF user_id ON user_online_rates WHEN OLD.user_id IS NOT NEW.user_id BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v67_s23{Form::single, R"sql(CREATE TRIGGER registered_user_packed_user_online_rates_delete AFTER DELETE ON user_online_rates BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.user_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = OLD.user_id; END)sql"};
inline constexpr StepStatement v67_s24{Form::single, R"sql(CREATE TRIGGER registered_user_packed_friend_accounts_insert AFTER INSERT ON friend_accounts BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.account_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.account_id; END)sql"};
inline constexpr StepStatement v67_s25{Form::single, R"sql(CREATE TRIGGER registered_user_packed_friend_accounts_update AFTER UPDATE OF account_id ON friend_accounts BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = NEW.account_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = NEW.account_id; END)sql"};
inline constexpr StepStatement v67_s26{Form::single, R"sql(CREATE TRIGGER registered_user_packed_friend_accounts_key_update AFTER UPDATE OF account_id ON friend_accounts WHEN OLD.account_id IS NOT NEW.account_id BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.account_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = OLD.account_id; END)sql"};
inline constexpr StepStatement v67_s27{Form::single, R"sql(CREATE TRIGGER registered_user_packed_friend_accounts_delete AFTER DELETE ON friend_accounts BEGIN DELETE FROM registered_user_packed WHERE username_key = (SELECT username_key FROM users WHERE id = OLD.account_id); INSERT OR REPLACE INTO registered_user_packed (username_key, user_id, packed) SELECT username_key, user_id, packed FROM registered_user_packing WHERE user_id = OLD.account_id; END)sql"};

// Step 68, "account-change-orders-v68": the order (change time in milliseconds, then the name of
// the server that made it) of the last change of an account's level (part 1) and of its password
// (part 2) that this server applied, keyed by the account's folded name, so that a restart
// brings each order back with the value and an older copy heard later never wins over it.
inline constexpr StepStatement v68_s1{Form::batch, R"sql(CREATE TABLE account_change_orders (username_key TEXT NOT NULL, part INTEGER NOT NULL CHECK(part IN (1, 2)), change_ms INTEGER NOT NULL CHECK(change_ms >= 0), server_name TEXT NOT NULL CHECK(length(server_name) > 0), PRIMARY KEY (username_key, part)) WITHOUT ROWID)sql"};

// Step 69, "channel-ban-orders-v69": the order (change time in milliseconds, then the name of the
// server that made it) of the last change of each ban text of a registered channel (a ban or its
// removal, the text in ASCII lower case) and, under the empty text, of the last clear of its bans,
// keyed by the channel's key, so that a restart brings the bans back with their orders.
inline constexpr StepStatement v69_s1{Form::batch, R"sql(CREATE TABLE channel_ban_orders (channel_key TEXT NOT NULL CHECK(length(channel_key) > 0), ban_key TEXT NOT NULL, change_ms INTEGER NOT NULL CHECK(change_ms >= 0), server_name TEXT NOT NULL CHECK(length(server_name) > 0), PRIMARY KEY (channel_key, ban_key)) WITHOUT ROWID)sql"};
// Step 70, "channel-setting-orders-v70": the order of the last change of each setting of a
// registered channel that this server applied (part 1 the topic, 2 to 4 the PRIVATE, MODERATED
// and TOPIC letters, 5 the member limit, 6 the level), keyed by the channel's key rather than
// its row, which every settings write replaces, so that a restart brings each order back with
// the value and an older copy heard later never wins over it.
inline constexpr StepStatement v70_s1{Form::batch, R"sql(CREATE TABLE channel_setting_orders (channel_key TEXT NOT NULL CHECK(length(channel_key) > 0), part INTEGER NOT NULL CHECK(part BETWEEN 1 AND 6), change_ms INTEGER NOT NULL CHECK(change_ms >= 0), server_name TEXT NOT NULL CHECK(length(server_name) > 0), PRIMARY KEY (channel_key, part)) WITHOUT ROWID)sql"};
// Step 71, "user-state-orders-v71": the order (change time in milliseconds, then the name of the
// server that made it) of the last change of a ban target (kind 0, keyed by the target in its
// normal folded form "user!address") and of a user's muzzle (kind 1, keyed by the folded name)
// that this server applied, a removal (an unban, an unmuzzle) included, so that a restart brings
// each order back and an older change heard later, or a stale copy, never wins over it.
inline constexpr StepStatement v71_s1{Form::batch, R"sql(CREATE TABLE user_state_orders (kind INTEGER NOT NULL CHECK(kind IN (0, 1)), state_key TEXT NOT NULL, change_ms INTEGER NOT NULL CHECK(change_ms >= 0), server_name TEXT NOT NULL CHECK(length(server_name) > 0), PRIMARY KEY (kind, state_key)) WITHOUT ROWID)sql"};
}  // namespace korvane::db::schema::sql
