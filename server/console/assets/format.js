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
  return t(units[unit], { value: unit === 0 ? String(value) : value.toFixed(1) });
}

export function time(text) {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return String(text);
  return date.toLocaleTimeString(current_locale() === "ja" ? "ja-JP" : "en-US", { hour12: false });
}
