// Adding a guild peer from the toolbar and editing one from its row's menu (fetched when first
// chosen): the other server's server name (fixed once added: it names the row), its client port,
// the address to dial it at, the guild key (never shown; empty on an edit keeps the stored one),
// whether it is in use and dialled again, and the comment; each field with the line that tells
// what it must hold. What the server would refuse keeps the dialog open, with the reason under
// the field, before anything is sent.

import { api } from "asset:api.js";
import { checked_control } from "asset:field_check.js";
import { number } from "asset:format.js";
import { t } from "asset:i18n.js";

const GUILD = "/api/v1/admin/guild-peers";
const MIN_KEY_DIGITS = 32;
const MAX_KEY_DIGITS = 2048;
const MAX_CONNECT_HOST = 253;
const MAX_COMMENT = 1000;

// The key's text with white space around it, as the server reads it.
const trimmed = (text) => text.replace(/^\s+|\s+$/gu, "");

// What the server would refuse of a field's typed value: the reason, or "". An edit's empty key
// keeps the stored one.
export const PROBLEMS = {
  hostname: (text) => (/^[A-Za-z0-9._-]{1,63}$/.test(text) ? "" : t("management.guild.badHostname")),
  port: (text) => {
    const port = /^\d+$/.test(text.trim()) ? Number(text) : NaN;
    return port >= 1 && port <= 65535 ? "" : t("management.guild.badPort");
  },
  connectHost: (text) => {
    const host = trimmed(text);
    if (/[\s\u0000-\u001f\u007f-\u009f]/u.test(host)) return t("management.guild.badConnectHost");
    return new TextEncoder().encode(host).length > MAX_CONNECT_HOST ? t("management.guild.longConnectHost", { max: number(MAX_CONNECT_HOST) }) : "";
  },
  key: (text, keeps_empty = false) => {
    const digits = trimmed(text);
    if (!digits && keeps_empty) return "";
    const wrong = [...digits].find((c) => !/[0-9A-Fa-f]/.test(c));
    if (wrong !== undefined) return t("management.guild.keyNotHex", { character: wrong });
    if (digits.length < MIN_KEY_DIGITS) return t("management.guild.keyShort", { count: number(digits.length), min: number(MIN_KEY_DIGITS) });
    if (digits.length % 2 !== 0) return t("management.guild.keyOdd", { count: number(digits.length) });
    return digits.length > MAX_KEY_DIGITS ? t("management.guild.keyLong", { max: number(MAX_KEY_DIGITS) }) : "";
  },
  comment: (text) => ([...text].length > MAX_COMMENT ? t("management.guild.longComment", { max: number(MAX_COMMENT) }) : ""),
};

const field = (name, type) => [name, `management.guild.${name}`, checked_control(type, PROBLEMS[name]), `management.guild.${name}.hint`];

// The peer as the store takes it: an empty address is none, an empty key on an edit is left out.
export function guild_document(row, values) {
  const connect = trimmed(values.connectHost || "");
  const document = {
    hostname: row ? row.hostname : values.hostname,
    port: Number(values.port),
    connectHost: connect || null,
    enabled: row ? Boolean(values.enabled) : true,
    autoReconnect: Boolean(values.autoReconnect),
    comment: values.comment || "",
  };
  if (trimmed(values.key || "")) document.key = values.key;
  return document;
}

const ADD = {
  inputs: [
    field("hostname", "text"),
    field("port", "number"),
    field("connectHost", "text"),
    ["key", "management.guild.key", checked_control("password", (text) => PROBLEMS.key(text)), "management.guild.key.hint"],
    ["autoReconnect", "management.guild.autoReconnect", "checkbox", "management.guild.autoReconnect.hint"],
    field("comment", "text"),
  ],
  defaults: () => ({ port: 8888, autoReconnect: true }),
  run: (values) => api.post(GUILD, guild_document(null, values)),
};

const EDIT = {
  inputs: [
    ["enabled", "management.guild.enabled", "checkbox", "management.guild.enabled.hint"],
    field("port", "number"),
    field("connectHost", "text"),
    ["key", "management.guild.newKey", checked_control("password", (text) => PROBLEMS.key(text, true)), "management.guild.newKey.hint"],
    ["autoReconnect", "management.guild.autoReconnect", "checkbox", "management.guild.autoReconnect.hint"],
    field("comment", "text"),
  ],
  defaults: (row) => ({
    enabled: row.enabled,
    port: row.port,
    connectHost: row.connectHost || "",
    autoReconnect: row.autoReconnect,
    comment: row.comment,
  }),
  // The server name names the row and stays as it is: the dialog tells it in a line.
  lines: (row) => [[t("management.guild.hostname"), row.hostname]],
  run: (row, values) => api.put(GUILD, guild_document(row, values)),
};

// The peer switched off, or on again, all else kept as it is (the key left out keeps the stored one).
export function switched(row) {
  return guild_document(row, { ...EDIT.defaults(row), enabled: !row.enabled });
}

// Makes the toolbar's entry (VIEW_ADD) the add dialog, or a row menu's entry (VIEW_ACTIONS) the
// editor; answers the values the dialog starts from.
export function prepare_add(entry) {
  Object.assign(entry, ADD);
  return ADD.defaults();
}

export function prepare_edit(entry, row) {
  Object.assign(entry, EDIT);
  return EDIT.defaults(row);
}
