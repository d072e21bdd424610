// A long list on a page: its first parts with how many more items there are, and every line
// within reach in a box of bounded height that opens below them (an import of thousands of
// lines is no page of thousands of lines).

import { el } from "asset:dom.js";
import { number } from "asset:format.js";
import { t } from "asset:i18n.js";

// The parts of a list shown before "and N more".
const LISTED_PARTS = 50;

// "3, 7–5000, 5003": each run of consecutive numbers by its ends, with how many numbers it holds.
export function runs_of(list) {
  const parts = [];
  for (let at = 0; at < list.length; ) {
    let end = at;
    while (end + 1 < list.length && list[end + 1] === list[end] + 1) end += 1;
    parts.push({ text: end > at ? `${list[at]}\u2013${list[end]}` : String(list[at]), count: end - at + 1 });
    at = end + 1;
  }
  return parts;
}

// The first parts of a list joined, and how many more items there are past them.
export function first_parts(parts, separator) {
  const shown = parts.slice(0, LISTED_PARTS);
  const counted = shown.reduce((sum, part) => sum + part.count, 0);
  const total = parts.reduce((sum, part) => sum + part.count, 0);
  const text = shown.map((part) => part.text).join(separator);
  return counted < total ? `${text} ${t("settings.value.andMore", { count: number(total - counted) })}` : text;
}

// A long list shown shortly: its first parts (each {text, count}), how many more items there are,
// and, when `every` (every line) says more than those parts, every line in a box of bounded
// height that opens below them, so that no line is out of reach and no list makes the page long.
// `whole`: a part tells all of its items (a run of numbers by its ends), so only parts past the
// first ones leave anything out.
export function long_list(parts, every, separator = "\n", whole = false) {
  const shown = el("span", { class: separator.includes("\n") ? "field-fact lines" : "field-fact" }, parts.length ? first_parts(parts, separator) : t("settings.value.empty"));
  const told = parts.length <= LISTED_PARTS && (whole || parts.every((part) => part.count === 1));
  if (told || !every.length) return [shown];
  const all = el("div", { class: "long-list-all", attrs: { tabindex: "0", role: "region", "aria-label": t("settings.value.everyLine", { count: number(every.length) }) } }, every.join("\n"));
  return [shown, el("details", { class: "long-list" }, el("summary", {}, t("settings.value.everyLine", { count: number(every.length) })), all)];
}

