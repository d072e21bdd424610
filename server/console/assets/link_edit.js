// Editing a linked server from its row's menu: whether it is in use, how the link proves itself,
// new passwords (empty keeps the stored ones, which are never shown), the address to use on the
// local network, compression, reconnecting, whether users may be redirected to it, and the
// comment. The host name and port name the link and stay as they are. What the store would
// refuse is checked in the dialog first, with the field marked.

import { api } from "asset:api.js";
import { t } from "asset:i18n.js";

const LINKED = "/api/v1/admin/linked-servers";
const SECRET_BYTES = 1024;
const MAX_SECONDS = Number.MAX_SAFE_INTEGER;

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
  if (values.authentication === "resolve" || values.authentication === "password") document.authentication = values.authentication;
  if (values.password) document.password = values.password;
  if (values.remotePassword) document.remotePassword = values.remotePassword;
  return document;
}

const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
const IPV6 = /^[0-9A-Fa-f:.]+$/;

// The first value the store would refuse: [field, reason], or null.
export function link_edit_problem(values) {
  const lan = values.lanOverrideIp.trim();
  if (lan && !IPV4.test(lan) && !(lan.includes(":") && IPV6.test(lan))) return ["lanOverrideIp", t("management.linkEdit.badAddress")];
  for (const field of ["password", "remotePassword"]) {
    if (new TextEncoder().encode(values[field]).length > SECRET_BYTES) return [field, t("management.linkEdit.longPassword", { max: SECRET_BYTES })];
  }
  if (!Number.isInteger(values.reconnectSeconds) || values.reconnectSeconds < 1 || values.reconnectSeconds > MAX_SECONDS) {
    return ["reconnectSeconds", t("management.linkEdit.badSeconds")];
  }
  return null;
}

// The row menu's entry (see VIEW_ACTIONS).
export const LINK_EDIT = {
  key: "edit",
  inputs: [
    ["enabled", "management.linkEdit.enabled", "checkbox"],
    ["authentication", "management.linkEdit.authentication", "choice", "management.linkEdit.authentication.hint", ["resolve", "password"]],
    ["password", "management.linkEdit.password", "password", "management.linkEdit.keepHint"],
    ["remotePassword", "management.linkEdit.remotePassword", "password", "management.linkEdit.keepHint"],
    ["lanOverrideIp", "management.linkEdit.lanOverrideIp", "text", "management.linkEdit.lanOverrideIp.hint"],
    ["compressionMode", "management.linkEdit.compressionMode", "choice", null, ["auto", "max", "none"]],
    ["autoReconnect", "management.linkEdit.autoReconnect", "checkbox"],
    ["reconnectSeconds", "management.linkEdit.reconnectSeconds", "number"],
    ["redirectTarget", "management.linkEdit.redirectTarget", "checkbox", "management.linkEdit.redirectTarget.hint"],
    ["comment", "management.linkEdit.comment", "text"],
  ],
  defaults: (row) => ({
    enabled: row.enabled,
    authentication: row.authMode,
    lanOverrideIp: row.lanOverrideIp || "",
    compressionMode: row.compressionMode,
    autoReconnect: row.autoReconnect,
    reconnectSeconds: row.reconnectSeconds,
    redirectTarget: row.redirectTarget,
    comment: row.comment,
  }),
  check: (row, values) => link_edit_problem(values),
  run: (row, values) => api.put(LINKED, link_document(row, values)),
};
