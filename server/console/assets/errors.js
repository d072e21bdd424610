// The words for a refused or failed API call: by the field and rule or the error id the server
// answered with, when the catalog has a text for it, else by the kind of the id or the status. The server's
// own body text is never shown.

import { number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";

const STATUS_WORDS = { 400: "badRequest", 401: "signedOut", 403: "forbidden", 404: "notFound", 409: "conflict", 412: "conflict", 413: "tooLarge", 415: "badRequest", 422: "badRequest", 428: "badRequest", 429: "tooMany" };

export function error_text(error) {
  if (!error || typeof error.status !== "number") return t("error.network");
  const id = typeof error.error === "string" ? error.error : "";
  const body = error.body && typeof error.body === "object" ? error.body : {};
  if (id === "payload_too_large" && typeof body.size === "number" && typeof body.limit === "number") {
    return t("error.payload_too_large", { size: number(body.size), limit: number(body.limit) });
  }
  const by = body.field && [`error.field.${body.field}.${body.rule}`, `error.${id}.${body.field}`].find(has_text);
  if (by) return t(by, body);
  // A refusal that names a server (the one whose link network holds a would-be guild peer) says it.
  if (id && has_text(`error.${id}`)) return t(`error.${id}`, { server: String(body.server || "") });
  if (/_unavailable$/.test(id) || error.status >= 500) return t("error.unavailable");
  if (/^invalid_.*settings$/.test(id)) return t("error.invalidSettings");
  return t(`error.${STATUS_WORDS[error.status] || "failed"}`);
}
