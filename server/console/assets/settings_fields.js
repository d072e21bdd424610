// The settings page's fields: the words of each, a control by its kind (choices, numbers with
// their range, "no limit" or a number, rows to add and remove, texts, stored facts as plain text)
// and the reading of a panel's values back into the document it sends.

import { el, field_label, replace } from "asset:dom.js";
import { number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";
import { first_parts, long_list, runs_of } from "asset:long_list.js";
import { READ_PANELS } from "asset:settings_families.js";

// Boolean facts about a stored secret ("commonPasswordSet"): shown, never sent.
const FACT = /(Set|Stored|Configured)$/;
const NOT_SENT = new Set(["revision", "sentPayload"]);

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
export function fact_text(value) {
  if (value === null || value === undefined || value === "") return t("settings.value.none");
  if (typeof value === "boolean") return t(value ? "settings.value.yes" : "settings.value.no");
  if (typeof value === "number") return number(value);
  // A list of whole numbers is a list of line numbers or ids: digits alone, so that no thousands
  // separator reads as one more comma of the list, and a run of them told by its two ends.
  if (Array.isArray(value) && value.length && value.every(Number.isInteger)) return number_runs(value);
  if (Array.isArray(value)) return value.length ? value.map(fact_text).join(", ") : t("settings.value.empty");
  if (typeof value === "object") return Object.values(value).map(fact_text).join(", ");
  const word = `settings.choice.${value}`;
  return has_text(word) ? t(word) : String(value);
}

function number_runs(list) {
  return first_parts(runs_of(list), ", ");
}

// A list of line numbers or ids as a fact: its runs, and every run in a box that opens.
function number_list(list) {
  const runs = runs_of(list);
  return long_list(runs, runs.map((run) => run.text), ", ", true);
}

function choice_text(word) {
  if (word === null) return t("settings.choice.off");
  const key = `settings.choice.${word}`;
  return has_text(key) ? t(key) : String(word);
}

// A bound at or past the largest signed 32-bit number is the stored number's width, not a limit
// anyone means: such a range is told by its lower end alone.
const STORAGE_BOUND = 2147483647;
function range_text(shape) {
  const min = shape.min ?? 0;
  const max = shape.max ?? Number.MAX_SAFE_INTEGER;
  return max >= STORAGE_BOUND ? t("settings.range.atLeast", { min: number(min) }) : t("settings.range.between", { min: number(min), max: number(max) });
}

// The range check of a number field: null when the value fits, else the reason.
function range_problem(shape, value) {
  if (value === null) return null;
  if (!Number.isFinite(value) || !Number.isInteger(value)) return t("settings.range.whole");
  const min = shape.min ?? 0;
  const max = shape.max ?? Number.MAX_SAFE_INTEGER;
  if (value < min || value > max) return range_text(shape);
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
    read: () => {
      // A text with a length limit is refused here, with the limit, before the server must.
      if (shape.maxChars !== undefined && [...input.value].length > shape.maxChars) {
        throw t("settings.range.tooLong", { max: number(shape.maxChars) });
      }
      return shape.text && value === null && input.value.trim() === "" ? null : input.value;
    },
    set: (v) => (input.value = v === null || v === undefined ? "" : String(v)),
  };
}

// Rows to add and remove: each row one value (text or number) or one record of fields.
function list_control(panel, name, path, values, shape, context) {
  const body = el("div", { class: "list-rows" });
  const rows = [];
  const item = typeof shape.list === "object" ? shape.list : null;
  const kind = shape.list === "number" || (!shape.list && typeof values[0] === "number") ? "number" : "text";
  // Each row's control is named by the field and the row: by the row's own word where the rows
  // are fixed ones (a level's name), else by its number.
  const field = words(panel, path).label;
  const row_name = (index) => (shape.rows && shape.rows[index] ? `${field}: ${t(shape.rows[index])}` : `${field} ${index + 1}`);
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
    if (!item) control.node.setAttribute("aria-label", row_name(rows.length));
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
export function group_controls(panel, prefix, value, shapes, context) {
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
      // Thousands of line numbers: their runs, and every run within reach.
      const numbers = !shape.shown && Array.isArray(current) && current.length && current.every(Number.isInteger);
      const node = numbers ? number_list(current) : shown;
      control = { node, read: () => current, set: (v) => ((numbers ? node[0] : shown).textContent = text_of(v)) };
    } else {
      control = control_for(panel, path, path, current, shape, context);
    }
    const reason = el("span", { class: "field-reason", attrs: { role: "alert" }, hidden: true });
    const server = el("span", { class: "field-server", hidden: true });
    const range = shape.min !== undefined && !shape.list ? el("span", { class: "field-range" }, range_text(shape)) : null;
    const row = el(
      "div",
      { class: fact ? "field fact" : "field", attrs: { "data-field": path } },
      fact
        ? el("div", { class: "field-label" }, el("span", { class: "field-name" }, label), hint ? el("small", { class: "field-hint" }, hint) : null)
        : field_label(label, hint, control.node),
      el("div", { class: "field-control" }, control.node, range, reason, server),
    );
    members.push({ key, path, control, row, reason, server, sent: !fact, shape, nested: control.members });
  }
  return members;
}

// Every member of a panel, nested groups included, by path.
export function flatten(members, into = new Map()) {
  for (const member of members) {
    if (!member.row) continue;
    into.set(member.path, member);
    if (member.nested) flatten(member.nested, into);
  }
  return into;
}

export function read_members(members) {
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

export function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}
