// The words of the FaceNap import: a refusal of its routes told from its error id and the details
// the server gives beside it, the scanned channels, and each part of a review (what would be
// added, what would replace stored entries, which lines would not be taken and why). Every value
// becomes a text node; names read from the FaceNap files are the operator's data, shown as read.

import { el } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { bytes, number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";
import { long_list } from "asset:long_list.js";

const LEVELS = ["leech", "user", "moderator", "admin", "elite"];

// A user level (0 to 5) as its word.
export function level_word(level) {
  if (level === 5) return t("settings.importRun.level.console");
  if (Number.isInteger(level) && level >= 0 && level < LEVELS.length) return t(`settings.choice.${LEVELS[level]}`);
  return t("kpi.none");
}

function layout_word(layout) {
  return layout === "facenap" || layout === "slavanap" ? t(`settings.choice.${layout}`) : t("settings.value.none");
}

// The placeholders a refusal's words may use, from the details beside its id.
function details(body) {
  const text = (value) => (value === null || value === undefined ? t("kpi.none") : typeof value === "number" ? number(value) : String(value));
  // A config value, a bans or servers line and a channel the registered-channel rules refuse have
  // reasons of their own; the channels file's are the others.
  const families = { config: "configReason", bans: "bansReason", servers: "serversReason", "channel-rejected": "channelRejection" };
  const family = families[body.error] || "channelsReason";
  const own = typeof body.reason === "string" ? `settings.importRun.${family}.${body.reason}` : null;
  // A config key as the file writes it: "[Server] Ports".
  const ini_key = (section, key) => (typeof section === "string" && typeof key === "string" ? `[${section}] ${key}` : t("kpi.none"));
  // The field of a bans or servers line the reason names.
  const field = `settings.importRun.fileField.${body.field}`;
  const reason = t(own && has_text(own) ? own : `settings.importRun.${family}.other`, {
    limit: text(body.limit), related: ini_key(body.relatedSection, body.relatedKey), item: text(body.item), piece: text(body.piece),
    field: t(typeof body.field === "string" && has_text(field) ? field : "settings.importRun.fileField.other"),
    found: text(body.found), firstLine: text(body.firstLine),
  });
  // A line number is digits alone: "line 1012", never "line 1,012".
  const line = typeof body.line === "number" ? String(body.line) : text(body.line);
  return {
    file: text(body.file), line, channel: text(body.channel), setting: text(body.setting),
    key: ini_key(body.section, body.key), why: reason, size: text(body.size), limit: text(body.limit),
  };
}

// The words of an import error document ({error, ...details}), or null when its id has none.
export function refusal_words(body) {
  if (!body || typeof body !== "object" || typeof body.error !== "string") return null;
  // A refusal of a whole file, not of one of its lines, has words of its own where it needs them.
  const whole = `settings.importRun.refusal.${body.error}.wholeFile`;
  const own = body.line === null && has_text(whole) ? whole : `settings.importRun.refusal.${body.error}`;
  if (has_text(own)) return t(own, details(body));
  // The job's failures share their words with the status panel.
  const shared = `settings.choice.${body.error}`;
  return has_text(shared) ? t(shared) : null;
}

// The words of a failed call of the import routes: the route's own refusal, else the API's.
export function failure_words(error) {
  return refusal_words(error && error.body) || error_text(error);
}

// One row of facts: a label of the catalog and its value as words.
export function fact_row(label_key, value, lines = false) {
  const text = Array.isArray(value) ? (value.length ? value.join("\n") : t("settings.value.empty")) : value;
  return el(
    "div",
    { class: "field fact", attrs: { "data-field": label_key.slice(label_key.lastIndexOf(".") + 1) } },
    el("div", { class: "field-label" }, el("span", { class: "field-name" }, t(label_key))),
    el("div", { class: "field-control" }, el("span", { class: lines || Array.isArray(value) ? "field-fact lines" : "field-fact" }, text)),
  );
}

// Whether the import can take a scanned channel: below 2 is no limit a registered channel holds,
// and the import refuses such a channel.
export function channel_importable(channel) {
  return Boolean(channel) && channel.memberLimit >= 2;
}

// A scanned channel as one line: its name, topic, member limit and level.
export function channel_line(channel) {
  return t("settings.importRun.channelLine", {
    name: String(channel.name),
    topic: channel.topic ? String(channel.topic) : t("settings.value.none"),
    limit: channel_importable(channel) ? number(channel.memberLimit) : t("settings.importRun.memberLimitRefused", { limit: number(channel.memberLimit) }),
    level: level_word(channel.level),
  });
}

function item_word(item) {
  for (const key of [`settings.panel.${item}`, `settings.importRun.item.${item}`]) if (has_text(key)) return t(key);
  return t("settings.importRun.item.other");
}

function warning_word(warning) {
  const key = `settings.importRun.warning.${warning}`;
  return t(has_text(key) ? key : "settings.importRun.warning.other");
}

// The words of the import panel's facts that are ids or records of the import, one per line.
const lines_of = (list, word) => (Array.isArray(list) && list.length ? list.map(word).join("\n") : t("settings.value.empty"));
export const IMPORT_FACT_WORDS = {
  targets: (list) => lines_of(list, (target) => t(has_text(`settings.import.${target}`) ? `settings.import.${target}` : "kpi.none")),
  items: (list) => lines_of(list, item_word),
  warnings: (list) => lines_of(list, warning_word),
  files: (list) => lines_of(list, (file) => t("settings.importRun.fileLine", { name: String(file && file.name), size: bytes(file && file.size) })),
  digests: (map) => lines_of(Object.entries(map || {}), ([name, digest]) => t("settings.importRun.digestLine", { name, digest: String(digest) })),
  error: (id) => refusal_words({ error: id }) || t("settings.importRun.refusal.other"),
};

function user_reason(reason) {
  const key = `settings.importRun.userReason.${reason}`;
  return has_text(key) ? t(key) : t("settings.importRun.userReason.other");
}

// A fact of many lines: its first parts and, where they leave anything out, every line within
// reach in a box that opens below them.
function long_fact_row(label_key, parts, every) {
  return el(
    "div",
    { class: "field fact", attrs: { "data-field": label_key.slice(label_key.lastIndexOf(".") + 1) } },
    el("div", { class: "field-label" }, el("span", { class: "field-name" }, t(label_key))),
    el("div", { class: "field-control" }, long_list(parts, every)),
  );
}

// The lines a review would not take: runs of consecutive lines refused for the same reason, each
// told by its ends ("Lines 12–5011: the name is reserved"), a line alone by its name; and every
// line with its name.
function refused_lines(list) {
  const lines = (Array.isArray(list) ? list : []).filter((u) => u && Number.isInteger(u.line)).sort((a, b) => a.line - b.line);
  const name_of = (u) => (u.name === null || u.name === undefined ? t("settings.importRun.noName") : String(u.name));
  const every = lines.map((u) => t("settings.importRun.notImportedLine", { line: String(u.line), name: name_of(u), reason: user_reason(u.reason) }));
  const parts = [];
  for (let at = 0; at < lines.length; ) {
    let end = at;
    while (end + 1 < lines.length && lines[end + 1].line === lines[end].line + 1 && lines[end + 1].reason === lines[at].reason) end += 1;
    const count = end - at + 1;
    const text = count === 1
      ? every[at]
      : t("settings.importRun.notImportedRun", { first: String(lines[at].line), last: String(lines[end].line), count: number(count), reason: user_reason(lines[at].reason) });
    parts.push({ text, count });
    at = end + 1;
  }
  return [parts, every];
}

const counts = (part) => [
  fact_row("settings.import.imported", number(part.imported)),
  fact_row("settings.import.added", number(part.added)),
];
const texts = (list) => (Array.isArray(list) ? list.map(String) : []);

// The rows of one part of a review, as the preview answers it.
const PARTS = {
  settings: (part) => [
    fact_row("settings.importRun.changedSettings", texts(part.overwritten).map(item_word)),
    fact_row("settings.import.channelsToCreate", number(part.channelsToCreate)),
    fact_row("settings.import.warnings", texts(part.warnings).map(warning_word)),
  ],
  users: (part) => [
    fact_row("settings.import.layout", layout_word(part.layout)),
    ...counts(part),
    fact_row("settings.importRun.replacedUsers", (part.overwritten || []).map((u) =>
      t("settings.importRun.replacedUser", { newName: String(u.newName), name: String(u.name), level: level_word(u.level), newLevel: level_word(u.newLevel) }))),
    long_fact_row("settings.importRun.notImported", ...refused_lines(part.notImported)),
    long_fact_row("settings.importRun.passwordReissue", texts(part.passwordReissue).map((name) => ({ text: name, count: 1 })), texts(part.passwordReissue)),
    fact_row("settings.import.clearedLeechActivity", number(part.clearedLeechActivity)),
  ],
  bans: (part) => [
    ...counts(part),
    fact_row("settings.importRun.replacedBans", texts(part.overwritten)),
    fact_row("settings.importRun.skipped", number(part.skipped)),
  ],
  channels: (part) => [
    fact_row("settings.import.layout", layout_word(part.layout)),
    ...counts(part),
    fact_row("settings.importRun.replacedChannels", texts(part.overwritten)),
    fact_row("settings.importRun.unusedMotdFiles", texts(part.unusedMotdFiles)),
  ],
  links: (part) => [...counts(part), fact_row("settings.importRun.replacedLinks", texts(part.overwritten))],
};

// The review of one target, or nothing when the preview has no part for it.
export function review_part(target, preview) {
  const part = preview && preview[target];
  if (!part || typeof part !== "object") return null;
  return el("div", { class: "panel-fields import-review", attrs: { "data-review": target } }, PARTS[target](part));
}
