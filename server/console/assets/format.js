// Number, byte and time formatting shared by the views; results are plain strings.

import { current_locale, t } from "asset:i18n.js";

export function number(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return t("kpi.none");
  return value.toLocaleString(current_locale() === "ja" ? "ja-JP" : "en-US");
}

export function bytes(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return t("kpi.none");
  const units = ["format.bytes", "format.kib", "format.mib", "format.gib", "format.tib"];
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Whole bytes below a kibibyte; one decimal above.
  return t(units[unit], { value: unit ? value.toFixed(1) : Math.round(value) });
}

export function time(text) {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return String(text);
  return date.toLocaleTimeString(current_locale() === "ja" ? "ja-JP" : "en-US", { hour12: false });
}

// A moment as a date and time of the operator's own clock.
export function date_time(text) {
  const date = new Date(text);
  if (text === null || text === undefined || Number.isNaN(date.getTime())) return t("kpi.none");
  return date.toLocaleString(current_locale() === "ja" ? "ja-JP" : "en-US", {
    year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false,
  });
}

// A moment of the operator's own clock as its hour and minute when it falls today, else as a date
// and time.
export function clock_time(text) {
  const date = new Date(text);
  if (text === null || text === undefined || Number.isNaN(date.getTime())) return t("kpi.none");
  if (date.toDateString() !== new Date().toDateString()) return date_time(text);
  return date.toLocaleTimeString(current_locale() === "ja" ? "ja-JP" : "en-US", { hour: "2-digit", minute: "2-digit", hour12: false });
}

// A length of time in its two largest units ("3 days 4 hours", "5 minutes").
export function duration(seconds) {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) return t("kpi.none");
  const units = [["list.unit.days", 86400], ["list.unit.hours", 3600], ["list.unit.minutes", 60], ["list.unit.seconds", 1]];
  const parts = [];
  let rest = Math.round(seconds);
  for (const [key, size] of units) {
    const count = Math.floor(rest / size);
    rest -= count * size;
    if (count > 0 || (parts.length === 0 && size === 1)) parts.push(t(key, { count: number(count) }));
    if (parts.length === 2) break;
    if (parts.length === 1 && count === 0) break;
  }
  return parts.join(" ");
}

// A built-in level named in the console's language; a name an operator gave, as given.
const LEVELS = ["Leech", "User", "Moderator", "Admin", "Elite", "Console"];
export const level_text = (name, i = LEVELS.indexOf(name)) => (LEVELS[i] === name ? t(`management.level.${name.toLowerCase()}`) : name);
