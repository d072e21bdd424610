// An operator notice told from its record (kind, who, whom and its fields) in the console's
// language, whatever language the server rendered its text in when it was made: the operation
// log's rows and the chat's server notices tell notices alike, built-in level names included. A failed connection's reason is
// told by the word of its error, never by the operating system's own English text.

import { level_text } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";

const REASONED = new Set(["unregister", "muzzle", "kill", "nuke", "banAdd", "banRemove"]);

// The sentence of the record; null for a kind the catalog has no sentence for, or a record
// without a value its sentence names (one the server could not write whole), which is then shown
// as the server rendered it.
export function notice_sentence(display) {
  if (!display || typeof display !== "object" || typeof display.kind !== "string") return null;
  let key = `oplog.notice.${display.kind}`;
  if (!has_text(key)) return null;
  const values = { actor: display.sourceName || t("oplog.someone"), target: String(display.target || "") };
  const details = Array.isArray(display.details) ? display.details : [];
  for (const detail of details) if (detail && typeof detail.field === "string") values[detail.field] = String(detail.value ?? "");
  // A change the console user made on an operator's request is that operator's.
  if (values.operator) values.actor = values.operator;
  // A kind told at several stages (how a dialled server left a login unanswered) has a sentence per stage.
  if (values.stage && has_text(`${key}.${values.stage}`)) key = `${key}.${values.stage}`;
  // A built-in level is named as the console's lists name it.
  if (values.level) values.level = level_text(values.level);
  if (values.error) {
    const error = `oplog.connectionError.${values.error}`;
    values.reason = t(has_text(error) ? error : "oplog.connectionError.other");
  }
  const named = [...t(key).matchAll(/\{([A-Za-z][A-Za-z0-9_]*)\}/g)].map((m) => m[1]);
  if (!values.target || named.some((name) => !Object.prototype.hasOwnProperty.call(values, name))) return null;
  let said = t(key, values);
  // The reason an operator gave for a change to a user follows its sentence.
  if (values.reason && REASONED.has(display.kind)) said += t("oplog.notice.withReason", { reason: values.reason });
  // Refusals held back while one such notice was shown come with their count.
  if (values.value && values.value !== "0") said += t("oplog.notice.heldBack", { count: values.value });
  return said;
}

// A notice's text as a sentence: one whose reason was left out ends in its colon ("X killed
// ivan:"), which goes, with a full stop where the language has none left.
export function tidy_notice(text) {
  const trimmed = String(text || "").trim();
  if (!trimmed.endsWith(":")) return trimmed;
  const cut = trimmed.slice(0, -1).trimEnd();
  return /[A-Za-z0-9)\]"']$/.test(cut) ? `${cut}.` : cut;
}
