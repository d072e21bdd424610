// Editing a linked server from its row's menu (fetched, with its words, when first chosen: the
// lists' first page stays as light as it was): whether it is in use, how the link proves itself,
// new passwords (empty keeps the stored ones, which are never shown), the address to use on the
// local network, compression, reconnecting, whether users may be redirected to it, and the
// comment; and the other server's server name and port, which change when it was renamed or
// moved (the row is still sent under the ones it has, with the new ones beside them). What the
// store would refuse keeps the dialog from being sent, with the reason on the field.

import { api } from "asset:api.js";
import { el } from "asset:dom.js";
import { checked_control } from "asset:field_check.js";
import { load_parts, t } from "asset:i18n.js";

const LINKED = "/api/v1/admin/linked-servers";
const SECRET_BYTES = 1024;
const MAX_SECONDS = Number.MAX_SAFE_INTEGER;

// The row switched off, or on again, all else kept as it is.
export const switched = (row) => link_document(row, { enabled: !row.enabled });

// The update writes every setting it has a default for, so what a change leaves alone goes as
// the row has it; a password goes only when one is typed.
export function link_document(row, changes = {}) {
  const values = {
    enabled: row.enabled,
    authentication: row.authMode,
    lanOverrideIp: row.lanOverrideIp,
    compressionMode: row.compressionMode,
    autoReconnect: row.autoReconnect,
    reconnectSeconds: row.reconnectSeconds,
    redirectTarget: row.redirectTarget,
    comment: row.comment,
    ...changes,
  };
  const lan = typeof values.lanOverrideIp === "string" ? values.lanOverrideIp.trim() : "";
  const document = {
    hostname: row.hostname,
    port: row.port,
    enabled: Boolean(values.enabled),
    compressionMode: values.compressionMode,
    autoReconnect: Boolean(values.autoReconnect),
    reconnectSeconds: values.reconnectSeconds,
    redirectTarget: Boolean(values.redirectTarget),
    comment: values.comment || "",
    lanOverrideIp: lan || null,
  };
  const hostname = typeof values.hostname === "string" ? values.hostname.trim() : "";
  if (hostname && hostname.toLowerCase() !== String(row.hostname).toLowerCase()) document.newHostname = hostname;
  const port = values.port === undefined ? row.port : Number(values.port);
  if (port !== row.port) document.newPort = port;
  if (values.authentication === "resolve" || values.authentication === "password") document.authentication = values.authentication;
  if (values.password) document.password = values.password;
  if (values.remotePassword) document.remotePassword = values.remotePassword;
  return document;
}

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
const IPV6 = /^[0-9A-Fa-f:.]+$/;

// What the store would refuse of a field's typed value: the reason, or "".
export const PROBLEMS = {
  hostname: (text) => (text.trim() ? "" : t("settings.linkEdit.badHostname")),
  port: (text) => {
    const port = /^\d+$/.test(text.trim()) ? Number(text) : NaN;
    return port >= 1 && port <= 65535 ? "" : t("settings.linkEdit.badPort");
  },
  lanOverrideIp: (text) => {
    const lan = text.trim();
    return lan && !IPV4.test(lan) && !(lan.includes(":") && IPV6.test(lan)) ? t("settings.linkEdit.badAddress") : "";
  },
  password: (text) => (new TextEncoder().encode(text).length > SECRET_BYTES ? t("settings.linkEdit.longPassword", { max: SECRET_BYTES }) : ""),
  reconnectSeconds: (text) => {
    const seconds = /^\d+$/.test(text.trim()) ? Number(text) : NaN;
    return seconds >= 1 && seconds <= MAX_SECONDS ? "" : t("settings.linkEdit.badSeconds");
  },
};
PROBLEMS.remotePassword = PROBLEMS.password;

// A control that the browser keeps the dialog from submitting while its value would be refused.
const checked = (type) => (name, value) => checked_control(type, (text) => PROBLEMS[name](text))(name, value);

// A select of the words, each shown as "<label key>.<word>".
const choice = (label, words) => (name, value) =>
  el("select", { name }, words.map((word) => el("option", { value: word, selected: word === value }, t(`${label}.${word}`))));

// Makes the row menu's entry (see VIEW_ACTIONS) the editor, once its words are there; answers
// the row's values for the dialog.
export async function prepare_edit(entry, row) {
  await load_parts(["linkEdit"]);
  Object.assign(entry, LINK_EDIT);
  return LINK_EDIT.defaults(row);
}

const AUTHENTICATION = "settings.linkEdit.authentication";
const COMPRESSION = "settings.linkEdit.compressionMode";
const LINK_EDIT = {
  inputs: [
    ["hostname", "settings.linkEdit.hostname", checked("text"), "settings.linkEdit.hostname.hint"],
    ["port", "settings.linkEdit.port", checked("number"), "settings.linkEdit.port.hint"],
    ["enabled", "settings.linkEdit.enabled", "checkbox"],
    ["authentication", AUTHENTICATION, choice(AUTHENTICATION, ["resolve", "password"]), "settings.linkEdit.authentication.hint"],
    ["password", "settings.linkEdit.password", checked("password"), "settings.linkEdit.keepHint"],
    ["remotePassword", "settings.linkEdit.remotePassword", checked("password"), "settings.linkEdit.keepHint"],
    ["lanOverrideIp", "settings.linkEdit.lanOverrideIp", checked("text"), "settings.linkEdit.lanOverrideIp.hint"],
    ["compressionMode", COMPRESSION, choice(COMPRESSION, ["auto", "max", "none"])],
    ["autoReconnect", "settings.linkEdit.autoReconnect", "checkbox"],
    ["reconnectSeconds", "settings.linkEdit.reconnectSeconds", checked("number")],
    ["redirectTarget", "settings.linkEdit.redirectTarget", "checkbox", "settings.linkEdit.redirectTarget.hint"],
    ["comment", "settings.linkEdit.comment", "text"],
  ],
  defaults: (row) => ({
    hostname: row.hostname,
    port: row.port,
    enabled: row.enabled,
    authentication: row.authMode,
    lanOverrideIp: row.lanOverrideIp || "",
    compressionMode: row.compressionMode,
    autoReconnect: row.autoReconnect,
    reconnectSeconds: row.reconnectSeconds,
    redirectTarget: row.redirectTarget,
    comment: row.comment,
  }),
  run: (row, values) =>
    api.put(LINKED, link_document(row, { ...values, port: Number(values.port), reconnectSeconds: Number(values.reconnectSeconds) })),
};
