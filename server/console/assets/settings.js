// The settings page: four groups of sections of panels, with a contents list. Each panel reads
// its family with GET and saves it with PUT (with If-Match where the family is revisioned). Every
// field has a label and a description in the console's language and a control by its kind:
// choices as selects, numbers with their range (checked before anything is sent), "no limit" or a
// number, lists as rows to add and remove, long texts as text areas, stored facts as plain text.
// A stale revision re-reads the family and keeps what the operator typed beside the server's
// values; a refused value marks its field with the reason. A family this server does not serve
// is left out of the page.

import { admin_access_panel } from "asset:access.js";
import { access_rules_panel } from "asset:access_rules.js";
import { api, revision_of } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { bytes, date_time, number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";

const A = "/api/v1/admin/";
const U16 = 65535;
const U32 = 4294967295;

// [group, [[section, [[panel, path, options]...]]...]]; options: plain (no If-Match), read (GET
// only), template (a download link), send (the document to PUT from the edited values), saved
// (the words of a save that succeeded, when they say more than "saved"),
// languages (the language files installed, as the status document lists them, offered to the
// panel's fields as "installedLanguages").
const GROUPS = [
  ["server", [
    ["connection", [
      ["serverName", "settings/server-name"], ["dynvale", "dynvale", { read: true }], ["listener", "settings/listener"],
      ["redirect", "settings/redirect"], ["openNapTls", "settings/open-nap-tls"], ["upnp", "settings/upnp"],
      ["externalAddress", "external-address", { read: true }], ["local2global", "settings/local2global"],
      ["accessControl", "access-control/rules", { own: true }], ["console", "settings/console"],
    ]],
    // The link options take effect when the server starts again, which the saved note says.
    ["link", [["linkSettings", "link-settings", { plain: true, saved: "settings.linkSettings.saved" }]]],
    ["extendedReport", [["extendedReport", "settings/extended-report"]]],
    ["operation", [
      ["adminAccess", "settings/admin-access", { own: true }], ["adminHttps", "admin-https", { read: true }],
      ["updateCheck", "settings/update-check"], ["startupBrowser", "settings/startup-browser"],
      ["startupRegistration", "startup-registration", { plain: true }],
      ["protocolLanguage", "settings/protocol-language", { template: "settings/protocol-language/template", languages: true }],
    ]],
    ["data", [
      ["backup", "settings/backup"], ["logging", "settings/logging"],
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
  ["import", [["importSettings", [["import", "import/facenap", { read: true }]]]]],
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
const PANEL_ACTIONS = {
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
const facts = (...keys) => Object.fromEntries(keys.map((key) => [key, { readOnly: true }]));
const IMPORT_SUMMARY = {
  ...facts("backupFile", "fileSha256", "targets"),
  bans: { group: facts("added", "duplicateLines", "expiredLines", "imported", "overwritten") },
  channels: { group: facts("added", "imported", "layout", "overwritten") },
  links: { group: facts("added", "imported", "overwritten") },
  settings: { group: facts("channelsToCreate", "overwritten", "warnings") },
  users: {
    group: facts("added", "clearedLeechActivity", "imported", "layout", "notImportedLines", "overwritten", "passwordReissueLines"),
  },
};
const FIELDS = {
  import: {
    files: { readOnly: true },
    job: {
      group: {
        ...facts("state", "done", "total", "backupFile", "linksApplied"),
        details: { group: IMPORT_SUMMARY },
        error: { group: facts("error") },
      },
    },
    lastResult: { group: { details: { group: IMPORT_SUMMARY }, ...facts("occurredAt", "outcome") } },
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
  levelNames: { roleDisplayNames: { list: "text", fixed: true } },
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
const ERROR_FIELDS = {
  invalid_update_check_endpoint: "endpoint",
  invalid_minimum_length: "minimumLength",
  invalid_password_deny_entry: "deniedPasswords",
  invalid_user_id_fragment: "fragments",
  filename_block_rule_too_short: "rules",
  invalid_minimum_share_grace: "graceSecs",
  invalid_protocol_language_name: "name",
};

// Boolean facts about a stored secret ("commonPasswordSet"): shown, never sent.
const FACT = /(Set|Stored|Configured)$/;
// The panels that only show the server's state: every value in them is a fact.
const READ_PANELS = new Set(
  GROUPS.flatMap(([, sections]) => sections.flatMap(([, panels]) => panels.filter(([, , o]) => o && o.read).map(([name]) => name))),
);
const NOT_SENT = new Set(["revision", "sentPayload"]);

function url(path) {
  return path.startsWith("/") ? path : A + path;
}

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

// The words of a field: its label and description, by panel and path ("searchBlock.shareSize.value"
// also falls back to the words of its last two parts, shared by the nested groups).
function words(panel, path) {
  const parts = path.split(".");
  const tried = [path, parts.slice(-2).join("."), parts[parts.length - 1]].map((p) => `settings.${panel}.${p}`);
  const label = tried.find(has_text) || `settings.field.${parts[parts.length - 1]}`;
  const hint = `${label}.hint`;
  return { label: t(label), hint: has_text(hint) ? t(hint) : "" };
}

// A value as a plain sentence for a read-only fact.
function fact_text(value) {
  if (value === null || value === undefined || value === "") return t("settings.value.none");
  if (typeof value === "boolean") return t(value ? "settings.value.yes" : "settings.value.no");
  if (typeof value === "number") return number(value);
  if (Array.isArray(value)) return value.length ? value.map(fact_text).join(", ") : t("settings.value.empty");
  if (typeof value === "object") return Object.values(value).map(fact_text).join(", ");
  const word = `settings.choice.${value}`;
  return has_text(word) ? t(word) : String(value);
}

function choice_text(word) {
  if (word === null) return t("settings.choice.off");
  const key = `settings.choice.${word}`;
  return has_text(key) ? t(key) : String(word);
}

// The range check of a number field: null when the value fits, else the reason.
function range_problem(shape, value) {
  if (value === null) return null;
  if (!Number.isFinite(value) || !Number.isInteger(value)) return t("settings.range.whole");
  const min = shape.min ?? 0;
  const max = shape.max ?? Number.MAX_SAFE_INTEGER;
  if (value < min || value > max) return t("settings.range.between", { min: number(min), max: number(max) });
  return null;
}

// A number input with its range; `read` answers the value or throws the reason.
function number_control(name, value, shape) {
  const input = el("input", { type: "number", name, value: value === null || value === undefined ? "" : String(value), attrs: { step: "1" } });
  if (shape.min !== undefined) input.min = String(shape.min);
  if (shape.max !== undefined) input.max = String(shape.max);
  return {
    node: input,
    read: () => {
      const text = input.value.trim();
      const parsed = text === "" ? NaN : Number(text);
      const problem = range_problem(shape, parsed);
      if (problem) throw problem;
      return parsed;
    },
    set: (v) => (input.value = v === null || v === undefined ? "" : String(v)),
  };
}

// One control per kind; each answers {node, read, set}. `read` throws a reason text when the
// value cannot be sent.
function control_for(panel, name, path, value, shape, context) {
  if ((shape.choices && !shape.list) || shape.from) {
    const offered = shape.from && Array.isArray(context[shape.from]) ? [null, ...context[shape.from]] : shape.choices;
    const words = offered.includes(value) ? offered : [...offered, value];
    const select = el("select", { name });
    words.forEach((word, index) => select.append(el("option", { value: String(index), selected: word === value }, choice_text(word))));
    return { node: select, read: () => words[Number(select.value)], set: (v) => (select.value = String(Math.max(0, words.indexOf(v)))) };
  }
  if (shape.options) {
    const offered = Array.isArray(context[shape.options]) ? context[shape.options] : [];
    const boxes = offered.map((word) => [word, el("input", { type: "checkbox", name: `${name}.${word}`, checked: (value || []).includes(word) })]);
    const node = el("div", { class: "field-options" }, boxes.map(([word, box]) => el("label", { class: "option" }, box, el("span", {}, choice_text(word)))));
    return {
      node,
      read: () => boxes.filter(([, box]) => box.checked).map(([word]) => word),
      set: (v) => boxes.forEach(([word, box]) => (box.checked = (v || []).includes(word))),
    };
  }
  if (shape.secret) {
    const input = el("input", { type: "password", name, autocomplete: "new-password", attrs: { placeholder: t("settings.secret.keep") } });
    // Sent empty when nothing is typed: the server then keeps the secret it holds.
    return { node: input, read: () => input.value, set: () => (input.value = "") };
  }
  if (shape.group || (value && typeof value === "object" && !Array.isArray(value))) {
    const members = group_controls(panel, path, value || {}, shape.group || {}, context);
    const node = el("fieldset", { class: "field-group" }, members.map((m) => m.row));
    return {
      node,
      read: () => Object.fromEntries(members.filter((m) => m.sent).map((m) => [m.key, m.control.read()])),
      set: (v) => members.forEach((m) => m.control.set((v || {})[m.key])),
      members,
    };
  }
  if (shape.list || Array.isArray(value)) return list_control(panel, name, path, value || [], shape, context);
  if (shape.nullable) {
    const limited = number_control(name, value ?? shape.min ?? 0, shape);
    const none = el("input", { type: "checkbox", name: `${name}.none`, checked: value === null });
    limited.node.disabled = value === null;
    none.addEventListener("change", () => (limited.node.disabled = none.checked));
    const node = el("div", { class: "field-nullable" }, el("label", { class: "option" }, none, el("span", {}, t("settings.value.noLimit"))), limited.node);
    return {
      node,
      read: () => (none.checked ? null : limited.read()),
      set: (v) => {
        none.checked = v === null;
        limited.node.disabled = v === null;
        if (v !== null) limited.set(v);
      },
    };
  }
  if (typeof value === "boolean") {
    const input = el("input", { type: "checkbox", checked: value, name });
    return { node: input, read: () => input.checked, set: (v) => (input.checked = Boolean(v)) };
  }
  if (typeof value === "number" || shape.min !== undefined) return number_control(name, value, shape);
  const text = value === null || value === undefined ? "" : String(value);
  const multi = shape.lines || text.includes("\n");
  const input = multi ? el("textarea", { name, value: text, rows: 8 }) : el("input", { name, value: text });
  // The names the server lists, offered as the operator types; any other name can still be typed.
  const offered = shape.suggest && Array.isArray(context[shape.suggest]) ? context[shape.suggest] : [];
  let node = input;
  if (!multi && offered.length) {
    const list = el("datalist", { id: `suggest-${panel}-${path}` }, offered.map((word) => el("option", { value: word })));
    input.setAttribute("list", list.id);
    node = el("div", { class: "field-suggest" }, input, list);
  }
  return {
    node,
    read: () => (shape.text && value === null && input.value.trim() === "" ? null : input.value),
    set: (v) => (input.value = v === null || v === undefined ? "" : String(v)),
  };
}

// Rows to add and remove: each row one value (text or number) or one record of fields.
function list_control(panel, name, path, values, shape, context) {
  const body = el("div", { class: "list-rows" });
  const rows = [];
  const item = typeof shape.list === "object" ? shape.list : null;
  const kind = shape.list === "number" || (!shape.list && typeof values[0] === "number") ? "number" : "text";
  function add_row(value) {
    let control;
    if (item) {
      const members = group_controls(panel, path, value, item, context);
      control = {
        node: el("div", { class: "list-record" }, members.map((m) => m.row)),
        read: () => Object.fromEntries(members.map((m) => [m.key, m.control.read()])),
      };
    } else if (kind === "number") {
      control = number_control(name, value, shape);
    } else if (shape.list === "choice") {
      const select = el("select", { name });
      for (const word of shape.choices) select.append(el("option", { value: word, selected: word === value }, choice_text(word)));
      control = { node: select, read: () => select.value };
    } else {
      const input = el("input", { name, value: value === undefined || value === null ? "" : String(value) });
      control = { node: input, read: () => input.value };
    }
    const entry = { control };
    const remove = el("button", { type: "button", class: "list-remove", hidden: Boolean(shape.fixed), on: { click: () => {
      rows.splice(rows.indexOf(entry), 1);
      entry.node.remove();
    } } }, t("settings.list.remove"));
    entry.node = el("div", { class: "list-row" }, control.node, remove);
    rows.push(entry);
    body.append(entry.node);
  }
  function fill(list) {
    rows.splice(0);
    replace(body);
    for (const value of list || []) add_row(value);
  }
  fill(values);
  const blank = () => (kind === "number" ? shape.min ?? 0 : shape.list === "choice" ? shape.choices[0] : "");
  const add = el("button", { type: "button", class: "list-add", hidden: Boolean(shape.fixed), on: { click: () => add_row(structuredClone(shape.empty ?? blank())) } }, t("settings.list.add"));
  return { node: el("div", { class: "field-list" }, body, add), read: () => rows.map((r) => r.control.read()), set: fill };
}

// The rows of a record's fields: a label with its description and the control.
function group_controls(panel, prefix, value, shapes, context) {
  const keys = [...new Set([...Object.keys(value || {}), ...Object.keys(shapes).filter((k) => shapes[k].secret)])];
  const members = [];
  for (const key of keys) {
    if (NOT_SENT.has(key)) continue;
    const shape = shapes[key] || {};
    if (shape.hidden) continue;
    if (shape.keep) {
      const kept = (value || {})[key];
      members.push({ key, path: key, control: { read: () => kept, set: () => {} }, row: null, sent: true, shape });
      continue;
    }
    const path = prefix ? `${prefix}.${key}` : key;
    const current = (value || {})[key];
    // A group of facts in a panel that only shows stays a group, each of its values a fact.
    const group = current !== null && typeof current === "object" && !Array.isArray(current);
    const fact = shape.readOnly || (READ_PANELS.has(panel) && !group) || (typeof current === "boolean" && FACT.test(key));
    const { label, hint } = words(panel, path);
    let control;
    if (fact) {
      // A stored text (an address, a name) is the server's data, not a word of the console.
      const data = typeof current === "string" && !has_text(`settings.choice.${current}`);
      const text_of = shape.shown || fact_text;
      const attrs = data ? { "data-user-text": "" } : {};
      const shown = el("span", { class: shape.shown ? "field-fact lines" : "field-fact", attrs }, text_of(current));
      control = { node: shown, read: () => current, set: (v) => (shown.textContent = text_of(v)) };
    } else {
      control = control_for(panel, path, path, current, shape, context);
    }
    const reason = el("span", { class: "field-reason", attrs: { role: "alert" }, hidden: true });
    const server = el("span", { class: "field-server", hidden: true });
    const range = shape.min !== undefined && !shape.list ? el("span", { class: "field-range" }, t("settings.range.between", { min: number(shape.min), max: number(shape.max ?? Number.MAX_SAFE_INTEGER) })) : null;
    const row = el(
      "div",
      { class: fact ? "field fact" : "field", attrs: { "data-field": path } },
      el("label", { class: "field-label" }, el("span", { class: "field-name" }, label), hint ? el("small", { class: "field-hint" }, hint) : null),
      el("div", { class: "field-control" }, control.node, range, reason, server),
    );
    members.push({ key, path, control, row, reason, server, sent: !fact, shape, nested: control.members });
  }
  return members;
}

// Every member of a panel, nested groups included, by path.
function flatten(members, into = new Map()) {
  for (const member of members) {
    if (!member.row) continue;
    into.set(member.path, member);
    if (member.nested) flatten(member.nested, into);
  }
  return into;
}

function read_members(members) {
  const document = {};
  const problems = [];
  for (const member of members) {
    if (!member.sent) continue;
    try {
      document[member.key] = member.control.read();
    } catch (reason) {
      problems.push([member, typeof reason === "string" ? reason : t("settings.range.invalid")]);
    }
  }
  return { document, problems };
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The custom languages of the status document: its `locales` after the two built-in ones.
function installed_languages(status) {
  const locales = status && Array.isArray(status.locales) ? status.locales : [];
  return locales.slice(2).filter((name) => typeof name === "string" && name);
}

// `app`: the shell's context (the status document among it).
function panel(name, path, options = {}, app = {}) {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const form = el("form", { class: "panel-fields", attrs: { novalidate: "" } });
  const save = el("button", { type: "submit", class: "primary", hidden: !!options.read }, t("control.save"));
  const action = PANEL_ACTIONS[name];
  const run = action ? el("button", { type: "button", class: "panel-action", on: { click: () => run_action() } }, t(action.label)) : null;
  const section = el("section", { class: "panel", attrs: { "data-panel": name } }, el("h3", {}, t(`settings.panel.${name}`)), message, form);
  let revision = null;
  let members = [];
  let loaded = null;

  function say(key, values, kind) {
    message.textContent = key ? t(key, values) : "";
    message.className = `panel-message ${kind || ""}`;
  }

  function clear_marks() {
    for (const member of flatten(members).values()) {
      member.row.classList.remove("invalid");
      member.reason.hidden = true;
      member.server.hidden = true;
    }
  }

  function mark(member, reason) {
    member.row.classList.add("invalid");
    member.reason.textContent = reason;
    member.reason.hidden = false;
  }

  // The language files as the server lists them now: one installed since the page opened is
  // offered too. The shell's status read stands in when this one fails.
  let languages = installed_languages(app.status);
  const with_extras = (document) => (options.languages ? { ...document, installedLanguages: languages } : document);

  function show(body) {
    loaded = body;
    const document = body && typeof body === "object" && !Array.isArray(body) ? body : {};
    members = group_controls(name, "", document, FIELDS[name] || {}, with_extras(document));
    replace(form, members.map((m) => m.row).filter(Boolean), save, run);
    // A panel with nothing to change (a feature this system does not offer) has no Save.
    save.hidden = Boolean(options.read) || !members.some((m) => m.sent && m.row);
    if (options.template) {
      form.append(el("a", { href: url(options.template), class: "template-link", attrs: { download: "template.lng" } }, t("settings.protocolLanguage.template")));
    }
  }

  // After a conflict: the server's current values replace those the operator left alone; a
  // value the operator changed stays as typed, with the server's value shown beside it.
  function merge(typed, before, current) {
    const current_document = current && typeof current === "object" ? current : {};
    members = group_controls(name, "", current_document, FIELDS[name] || {}, with_extras(current_document));
    replace(form, members.map((m) => m.row).filter(Boolean), save, run);
    // A panel with nothing to change (a feature this system does not offer) has no Save.
    save.hidden = Boolean(options.read) || !members.some((m) => m.sent && m.row);
    loaded = current;
    for (const member of members) {
      if (!member.sent || !(member.key in typed)) continue;
      if (same(typed[member.key], before[member.key])) continue;
      member.control.set(typed[member.key]);
      if (!same(typed[member.key], current_document[member.key])) {
        member.server.textContent = t("settings.conflict.serverValue", { value: fact_text(current_document[member.key]) });
        member.server.hidden = false;
      }
    }
  }

  async function read() {
    const status = options.languages ? api.get("/api/v1/status").catch(() => null) : null;
    const answer = await api.get(url(path));
    revision = revision_of(answer);
    const listed = status && (await status);
    if (listed) languages = installed_languages(listed.body);
    return answer.body;
  }

  async function load() {
    say("settings.family.loading");
    try {
      show(await read());
      say("");
    } catch (error) {
      // A family this server does not serve is not offered at all.
      if (error && error.status === 404) {
        section.remove();
        return;
      }
      replace(form);
      say("settings.family.loadError", {}, "error");
    }
  }

  async function run_action() {
    clear_marks();
    let sent = {};
    if (action.sends) {
      const { document: values, problems } = read_members(members);
      for (const [member, reason] of problems) mark(member, reason);
      if (problems.length) {
        say("settings.family.checkFields", {}, "error");
        return;
      }
      sent = values;
    }
    run.disabled = true;
    say(action.busy);
    try {
      const answer = await api.post(url(action.path), sent);
      if (action.shows && answer.body && typeof answer.body === "object") {
        revision = revision_of(answer);
        show(answer.body);
      }
      const [key, kind] = action.done(answer.body);
      say(key, {}, kind);
    } catch (error) {
      say("settings.action.failed", { reason: error_text(error) }, "error");
    }
    run.disabled = false;
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    clear_marks();
    const { document: values, problems } = read_members(members);
    for (const [member, reason] of problems) mark(member, reason);
    if (problems.length) {
      say("settings.family.checkFields", {}, "error");
      return;
    }
    const document = options.send ? options.send(values) : values;
    say("settings.family.saving");
    try {
      const answer = await api.put(url(path), document, options.plain ? undefined : revision);
      revision = revision_of(answer);
      if (answer.body && typeof answer.body === "object") show(answer.body);
      say(options.saved || "settings.family.saved", {}, "ok");
    } catch (error) {
      if (error.status === 412) {
        const before = loaded || {};
        try {
          merge(values, before, await read());
        } catch {
          // The values typed stay on the page.
        }
        say("settings.revisionConflict", {}, "error");
      } else if (error.error === "payload_too_large" && typeof error.body.size === "number" && typeof error.body.limit === "number") {
        say("settings.payloadTooLarge", { size: number(error.body.size), limit: number(error.body.limit) }, "error");
      } else if (error.status === 400 || error.status === 422) {
        // The answer may name the refused field; its text itself is never shown.
        const detail = typeof error.body === "string" ? error.body : "";
        const by_id = ERROR_FIELDS[error.error];
        const named = [...flatten(members).values()].filter((m) => m.sent && (m.key === by_id || new RegExp(`\\b${m.key}\\b`).test(detail)));
        for (const member of named) mark(member, member.key === by_id ? error_text(error) : t("settings.field.refused"));
        say(named.length ? "settings.family.checkFields" : "settings.family.refused", { reason: error_text(error) }, "error");
      } else {
        say("settings.family.saveFailed", { reason: error_text(error) }, "error");
      }
    }
  });
  load();
  return section;
}

// Panels with a form of their own.
const OWN_PANELS = {
  adminAccess: (context) => admin_access_panel(context.access_changed),
  accessControl: () => access_rules_panel(),
};

export function mount(container, context = {}) {
  const toc = el("nav", { class: "settings-toc" }, el("h2", {}, t("settings.toc")));
  const body = el("div", { class: "settings-groups" });
  // The first section's panels are built, and their families read, at once, and so is every
  // section up to the one the page is opened at; each later section's in a task of its own, so
  // that the first answers are shown while the rest of the page is still being built.
  const later = [];
  let reached = !context.anchor;
  let built = false;
  for (const [group, sections] of GROUPS) {
    const list = el("ul");
    const block = el("section", { class: "settings-group" }, el("h2", {}, t(`settings.group.${group}`)));
    for (const [section, panels] of sections) {
      const anchor = `section-${group}-${section}`;
      const target = el("section", { class: "settings-section", id: anchor }, el("h2", {}, t(`settings.section.${section}`)));
      const build = () => target.append(...panels.map(([name, path, options]) => (options && options.own ? OWN_PANELS[name](context) : panel(name, path, options, context))));
      // The contents list scrolls to its section; the address and the page stay as they are.
      const entry = el("li", {}, el("a", { href: `#${anchor}`, on: { click: (event) => {
        event.preventDefault();
        target.scrollIntoView({ block: "start" });
      } } }, t(`settings.section.${section}`)));
      list.append(entry);
      block.append(target);
      // A section left without panels (families this server does not serve) leaves the page.
      new MutationObserver(() => {
        if (!target.querySelector(".panel")) {
          target.remove();
          entry.remove();
        }
      }).observe(target, { childList: true });
      if (reached && built) {
        later.push(build);
      } else {
        build();
        built = true;
        reached = reached || Boolean(target.querySelector(`#${CSS.escape(context.anchor)}`));
      }
    }
    toc.append(el("h3", {}, t(`settings.group.${group}`)), list);
    body.append(block);
  }
  replace(container, el("h1", {}, t("tab.settings")), toc, body);
  let timer = setTimeout(function next() {
    const build = later.shift();
    if (!build) return;
    build();
    timer = setTimeout(next, 0);
  }, 0);
  return () => clearTimeout(timer);
}
