// The settings page's contents: its groups, sections and panels with the family each reads and
// saves, the kind of each field where its value alone does not tell it, the actions a panel
// offers beside Save and the fields a family's refusals name.

import { bytes, date_time, number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";

const U16 = 65535;
const U32 = 4294967295;

// [group, [[section, [[panel, path, options]...]]...]]; options: plain (no If-Match), read (GET
// only), template (a download link), send (the document to PUT from the edited values), saved
// (the words of a save that succeeded, when they say more than "saved"),
// languages (the route that lists the language files installed, offered to the panel's fields as
// "installedLanguages"), moves (the field of the endpoints a save may stop listening on: what that
// does is told beside it, and shown while it runs).
export const GROUPS = [
  ["server", [
    ["connection", [
      ["serverName", "settings/server-name"], ["dynvale", "dynvale", { own: true }], ["listener", "settings/listener", { moves: "endpoints" }],
      ["redirect", "settings/redirect"], ["openNapTls", "settings/open-nap-tls"],
      ["openNapTlsCertificate", "settings/open-nap-tls/certificate", { own: true }], ["upnp", "settings/upnp"],
      ["externalAddress", "external-address", { read: true }],
      ["upnpRun", null, { own: true }], ["portVerification", null, { own: true }],
      ["local2global", "settings/local2global"],
      ["accessControl", "access-control/rules", { own: true }], ["console", "settings/console"],
    ]],
    // The link options take effect when the server starts again, which the saved note says.
    ["link", [["linkSettings", "link-settings", { plain: true, saved: "settings.linkSettings.saved" }]]],
    ["extendedReport", [["extendedReport", "settings/extended-report"]]],
    ["operation", [
      ["adminAccess", "settings/admin-access", { own: true }], ["adminHttps", "admin-https", { own: true }],
      ["updateCheck", "settings/update-check"], ["startupBrowser", "settings/startup-browser"],
      ["startupRegistration", "startup-registration", { plain: true }],
      ["protocolLanguage", "settings/protocol-language", { template: "settings/protocol-language/template", languages: "settings/protocol-language/files" }],
    ]],
    ["data", [
      ["backup", "settings/backup"], ["restore", null, { own: true }], ["logging", "settings/logging"],
      ["diagnosticLog", "/api/v1/settings/log-output", { send: log_output_document }],
    ]],
  ]],
  ["users", [
    ["login", [
      ["login", "settings/login"], ["consent", "settings/consent"], ["passwordRules", "settings/password-rules"],
      ["userIdBlacklist", "settings/user-id-blacklist"], ["generatedPassword", "settings/generated-password", { plain: true }],
      ["smtp", "settings/smtp", { plain: true }],
    ]],
    ["accounts", [["levelNames", "settings/level-names"], ["leechHistory", "settings/leech-history"]]],
    ["ban", [["ban", "settings/ban"], ["clientBlock", "settings/client-blocklist"], ["filenameBlock", "settings/filename-blocklist"]]],
    ["facenapCompat", [["facenapCompat", "settings/facenap-compat", { plain: true }]]],
  ]],
  ["features", [
    ["sharing", [
      ["search", "settings/search"], ["shareLimits", "settings/share-limits"], ["minimumShare", "settings/minimum-share"],
      ["transferRequest", "settings/transfer-request-limit"],
    ]],
    ["channel", [["channel", "settings/channel"]]],
    ["message", [
      ["privateMessage", "settings/private-message"], ["msgserv", "settings/msgserv"], ["announcement", "settings/announcement"],
      ["loginNotice", "settings/login-notice"], ["motd", "settings/motd"],
    ]],
    ["points", [["points", "settings/points"]]],
  ]],
  ["import", [
    ["importSettings", [["importFolder", "import/facenap", { own: true }], ["importSettings", "import/facenap", { own: true }]]],
    ["importUsers", [["importUsers", "import/facenap", { own: true }]]],
    ["importBans", [["importBans", "import/facenap", { own: true }]]],
    ["importChannels", [["importChannels", "import/facenap", { own: true }]]],
    ["importLinks", [["importLinks", "import/facenap", { own: true }]]],
    ["importRun", [["importRun", "import/facenap", { own: true }], ["import", "import/facenap", { read: true }]]],
  ]],
];

// The kind of a field where its value alone does not tell it. Kinds:
//   choices: [words]          a select; each word is shown as "settings.choice.<word>"
//   suggest: name             a text offering the words of the panel's list of that name
//   min, max                  a number in that range
//   nullable                  "no limit" or a number (null when no limit)
//   text: true                a text that may be empty where the value is null
//   lines: true               a text area
//   list: "text" | "number" | "choice" | {item}   rows to add and remove (a "choice" row is a
//                             select of `choices`); {item} holds each row's fields
//   fixed: true               list rows cannot be added or removed
//   readOnly: true            shown as text, never sent
//   secret: true              a password input, never filled from the server
//   hidden: true              neither shown nor sent
//   keep: true                not shown, sent back as read
const PORT = { min: 1, max: U16 };
const COUNT = { min: 1, max: U32 };
const BYTES = { min: 1, max: Number.MAX_SAFE_INTEGER };
const SHARE_THRESHOLD = { enabled: {}, value: { min: 0, max: U32 }, unit: { choices: ["mb", "gb"] } };
// The import's status and result are facts: shown as words of the catalog, never sent.

// The stored backups, one line each: when it was made, its size, the accounts it holds, its file.
function generation_lines(generations) {
  if (!Array.isArray(generations) || !generations.length) return t("settings.value.none");
  return generations
    .map((g) =>
      t("settings.backup.generation", {
        time: date_time(g.createdAt), size: bytes(g.sizeBytes), users: number(g.registeredUsers), file: String(g.fileName),
      }))
    .join("\n");
}

// A panel's action beside Save: its button's words, the words while it runs, the route it posts
// to (with the values on the panel when `sends`), and the words of its answer. `shows`: the
// answer is the panel's document again.
export const PANEL_ACTIONS = {
  backup: {
    label: "settings.backup.run",
    busy: "settings.backup.running",
    path: "backup/run",
    shows: true,
    done: () => ["settings.backup.made", "ok"],
  },
  smtp: {
    label: "settings.smtp.test",
    busy: "settings.smtp.testing",
    path: "settings/smtp/test",
    sends: true,
    done: (body) => {
      const word = body && typeof body.result === "string" ? body.result : "";
      const key = `settings.smtp.result.${word}`;
      return [has_text(key) ? key : "settings.smtp.result.other", word === "success" ? "ok" : "error"];
    },
  },
};
// The import's facts are told in the words of the import's review, a module fetched with the
// import group's panels rather than with the page.
let import_words = null;
export const load_import_words = () => import("asset:facenap_import_review.js").then((module) => (import_words = module.IMPORT_FACT_WORDS));
const import_word = (name) => (value) => import_words[name](value);
const facts = (...keys) => Object.fromEntries(keys.map((key) => [key, { readOnly: true }]));
const IMPORT_SUMMARY = {
  backupFile: { readOnly: true },
  fileSha256: { readOnly: true, shown: import_word("digests") },
  targets: { readOnly: true, shown: import_word("targets") },
  bans: { group: facts("added", "duplicateLines", "expiredLines", "imported", "overwritten") },
  channels: { group: facts("added", "imported", "layout", "overwritten") },
  links: { group: facts("added", "imported", "overwritten") },
  settings: { group: { channelsToCreate: { readOnly: true }, overwritten: { readOnly: true, shown: import_word("items") }, warnings: { readOnly: true, shown: import_word("warnings") } } },
  users: {
    group: facts("added", "clearedLeechActivity", "imported", "layout", "notImportedLines", "overwritten", "passwordReissueLines"),
  },
};
export const FIELDS = {
  // The server's display name holds at most 253 characters, as its settings record does.
  serverName: { displayName: { maxChars: 253 } },
  import: {
    files: { readOnly: true, shown: import_word("files") },
    job: {
      group: {
        ...facts("state", "done", "total", "backupFile", "linksApplied"),
        details: { group: IMPORT_SUMMARY },
        error: { group: { error: { readOnly: true, shown: import_word("error") } } },
      },
    },
    lastResult: { group: { details: { group: IMPORT_SUMMARY }, occurredAt: { readOnly: true, shown: date_time }, ...facts("outcome") } },
  },
  listener: {
    endpoints: { list: { address: {}, port: PORT }, empty: { address: "0.0.0.0", port: 8888 } },
    maxSessions: { min: 1, max: U16 },
    loginTimeoutSeconds: { min: 1, max: U32 },
    maxConnectionsPerIp: { min: 0, max: 256 },
    maxNewLoginsPerMinute: { min: 0, max: U32 },
  },
  redirect: { redirectPorts: { list: "number", min: 1, max: U16 } },
  externalAddress: {
    service: { readOnly: true }, address: { readOnly: true }, status: { readOnly: true }, source: { readOnly: true },
    ipv6: { readOnly: true }, ipv6State: { readOnly: true }, ipv6Observed: { readOnly: true },
    ipv6ObservedState: { readOnly: true }, ipv6Mismatch: { readOnly: true },
  },
  local2global: { externalAddress: { text: true } },
  console: { consoleSpeed: { min: 0, max: 10 } },
  linkSettings: { maxDirectLinks: { min: 0, max: U16 } },
  extendedReport: { port: PORT },
  updateCheck: { defaultEndpoint: { readOnly: true } },
  startupRegistration: { supported: { readOnly: true } },
  protocolLanguage: { name: { suggest: "installedLanguages" } },
  // The server keeps backups for the days its stored settings give; nothing here changes that.
  backup: { retentionDays: { readOnly: true }, generations: { readOnly: true, shown: generation_lines } },
  logging: { retentionDays: { min: 1, max: U16 } },
  diagnosticLog: {
    hiddenNoticeModes: { options: "availableNoticeModes" },
    availableNoticeModes: { hidden: true },
    availableDiagnosticLogSpans: { hidden: true },
    diagnosticLogActiveSpan: { choices: [null, "1h", "6h", "24h"], from: "availableDiagnosticLogSpans" },
    diagnosticLogExpiresAt: { readOnly: true },
  },
  login: { unregisteredLevel: { choices: ["user", "leech"] }, commonPassword: { secret: true } },
  consent: {
    body: { lines: true },
    mistypeBanAttempts: { min: 0, max: U32 },
    mistypeBanHours: { min: 0, max: U32 },
    retentionDays: { min: 1, max: U32 },
  },
  passwordRules: { deniedPasswords: { list: "text" }, minimumLength: { min: 1, max: 255 } },
  userIdBlacklist: { fragments: { list: "text" } },
  generatedPassword: { secretConfigured: { readOnly: true } },
  smtp: {
    port: PORT,
    transportSecurity: { choices: ["STARTTLS", "implicit TLS", "none"] },
    authMode: { choices: ["username/password", "none"] },
    password: { secret: true },
    passwordConfigured: { readOnly: true },
  },
  levelNames: {
    roleDisplayNames: {
      list: "text",
      fixed: true,
      rows: ["leech", "user", "moderator", "admin", "elite", "console"].map((word) => `settings.levelNames.level.${word}`),
    },
  },
  ban: { defaultBanTimeoutSecs: { min: 60, max: 2147483647 } },
  clientBlock: {
    rules: {
      list: { enabled: {}, pattern: {}, matchMode: { choices: ["exact", "prefix", "contains"] }, rejectionMessage: {}, comment: {} },
      empty: { enabled: true, pattern: "", matchMode: "contains", rejectionMessage: "", comment: "" },
    },
  },
  filenameBlock: { rules: { list: "text" } },
  facenapCompat: { cryptidKeyConfigured: { readOnly: true }, cryptidKey: { secret: true } },
  search: {
    browseMaxResults: COUNT,
    combinedQueryRateLimit: { min: 1, max: 20 },
    remoteBrowseMaxResults: COUNT,
    remoteSearchMaxResults: COUNT,
    searchDefaultResults: COUNT,
    searchPerOwnerResultCap: COUNT,
  },
  shareLimits: { perUserCap: { nullable: true, ...COUNT }, serverTotalCap: { nullable: true, ...COUNT } },
  minimumShare: {
    banCombination: { choices: ["or", "and"] },
    leechCombination: { choices: ["or", "and"] },
    banMinBytes: { nullable: true, ...BYTES },
    banMinFiles: { nullable: true, ...COUNT },
    leechMinBytes: { nullable: true, ...BYTES },
    leechMinFiles: { nullable: true, ...COUNT },
    graceSecs: { min: 1, max: U32 },
  },
  transferRequest: {
    banMinutes: { min: 1, max: U32 },
    blockDuration: { min: 1, max: U32 },
    blockUnit: { choices: ["minutes", "hours", "days"] },
    method: { choices: ["block", "leech", "ban"] },
    requestCount: { min: 1, max: U32 },
    windowMinutes: { min: 1, max: U32 },
  },
  channel: {
    policyRevision: { keep: true },
    anonymousUserCap: { min: 0, max: U32 },
    channelLogRetentionDays: { min: 1, max: U32 },
    channelMessageByteLimit: { min: 1, max: U32 },
    chatFloodMuteMinutes: { min: 1, max: U32 },
    chatFloodSameMessageCount: { min: 1, max: U32 },
    chatFloodTotalMessageCount: { min: 1, max: U32 },
    chatFloodWindowSeconds: { min: 1, max: U32 },
    forceEnterRules: {
      list: { channelName: {}, levels: { list: "choice", choices: ["leech", "user", "moderator", "admin", "elite"] } },
      empty: { channelName: "", levels: ["user"] },
    },
    serverChannelCountCap: { min: 0, max: U32 },
    userChannelMembershipCap: { min: 0, max: U32 },
  },
  privateMessage: { byteLimit: { min: 1, max: U32 } },
  announcement: { body: { lines: true }, intervalDays: { min: 1, max: U16 }, maxDeliveries: { min: 1, max: U32 } },
  loginNotice: { body: { lines: true } },
  motd: { body: { lines: true } },
  points: {
    initialGrant: { min: 0, max: U32 },
    channelMessageCredit: { min: 0, max: U32 },
    acceptedSearchCost: { min: 0, max: U32 },
    transferRequesterCost: { min: 0, max: U32 },
    transferSharerReward: { min: 0, max: U32 },
    negativeLimit: { min: 0, max: U32 },
    searchBlock: { group: { shareCount: { group: SHARE_THRESHOLD }, shareSize: { group: SHARE_THRESHOLD }, combination: { choices: ["or", "and"] } } },
    browseQueueBlock: { group: { shareCount: { group: SHARE_THRESHOLD }, shareSize: { group: SHARE_THRESHOLD }, combination: { choices: ["or", "and"] } } },
  },
};

// The field a family's own refusal names.
export const ERROR_FIELDS = {
  invalid_update_check_endpoint: "endpoint",
  invalid_minimum_length: "minimumLength",
  invalid_password_deny_entry: "deniedPasswords",
  invalid_user_id_fragment: "fragments",
  filename_block_rule_too_short: "rules",
  invalid_minimum_share_grace: "graceSecs",
  invalid_protocol_language_name: "name",
};

// The panels that only show the server's state: every value in them is a fact.
export const READ_PANELS = new Set(
  GROUPS.flatMap(([, sections]) => sections.flatMap(([, panels]) => panels.filter(([, , o]) => o && o.read).map(([name]) => name))),
);

// The log-output document is read with the choices it offers and written without them.
function log_output_document(values) {
  return {
    loginLogout: values.loginLogout,
    searchRequests: values.searchRequests,
    fileTransfers: values.fileTransfers,
    browse: values.browse,
    hiddenNoticeModes: values.hiddenNoticeModes,
    diagnosticLogSpan: values.diagnosticLogActiveSpan,
  };
}
