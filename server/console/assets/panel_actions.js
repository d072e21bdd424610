// What the settings panels that act on the server (the Dynvale link, admin HTTPS, the client
// certificate) share: a panel frame with its message line, one action at a time (every action
// button of the panel is disabled while one runs, and the panel says what runs), a question asked
// in a modal dialog before a disruptive action, a labelled field that can be marked with the
// reason of a refusal, and facts shown as a list of words.

import { el, field_label, replace } from "asset:dom.js";
import { describe_by } from "asset:field_check.js";
import { t } from "asset:i18n.js";

// A panel: its section (data-panel NAME, the title settings.panel.NAME), the message line, and
// the body the panel fills.
export function action_panel(name, intro_key) {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const body = el("div", { class: "panel-body" });
  const section = el(
    "section",
    { class: "panel", id: `panel-${name}`, attrs: { "data-panel": name } },
    el("h3", {}, t(`settings.panel.${name}`)),
    intro_key ? el("p", { class: "panel-intro" }, t(intro_key)) : null,
    message,
    body,
  );
  const say = (text, kind = "") => {
    message.textContent = text;
    message.className = `panel-message ${kind}`;
  };
  let running = false;
  // Runs `work` unless an action already runs; the panel's action buttons stay disabled and the
  // message says `busy_text` meanwhile. Resolves what `work` resolved, or undefined when another
  // action was running.
  const run = async (busy_text, work) => {
    if (running) return undefined;
    running = true;
    const buttons = [...section.querySelectorAll("button")];
    for (const button of buttons) button.disabled = true;
    section.setAttribute("aria-busy", "true");
    say(busy_text, "busy");
    try {
      return await work();
    } finally {
      running = false;
      section.removeAttribute("aria-busy");
      for (const button of section.querySelectorAll("button")) button.disabled = false;
    }
  };
  return { section, body, say, run, show: (...nodes) => replace(body, ...nodes) };
}

// Asks `question` in a modal dialog with `ok_text` and Cancel; resolves true only for OK. Options: a
// title above the question, notes below it, the dialog's own class, classes of the OK button beside
// "primary", and the Cancel button's words.
export function confirm_action(question, ok_text, options = {}) {
  const { title = "", notes = [], kind = "confirm-dialog", ok_class = "", cancel_text = t("settings.confirm.cancel") } = options;
  return new Promise((resolve) => {
    const form = el("form", { method: "dialog", class: "action-form" });
    const dialog = el("dialog", { class: `action-dialog ${kind}` }, form);
    const done = (answer) => {
      dialog.close();
      dialog.remove();
      resolve(answer);
    };
    form.append(
      title ? el("h2", {}, title) : null,
      el("p", { class: "dialog-question" }, question),
      ...notes.map((note) => el("p", {}, note)),
      el(
        "div",
        { class: "dialog-buttons" },
        el("button", { type: "submit", class: ok_class ? `primary ${ok_class}` : "primary", value: "ok" }, ok_text),
        el("button", { type: "button", class: "cancel", on: { click: () => done(false) } }, cancel_text),
      ),
    );
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      done(true);
    });
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      done(false);
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}

// A labelled control with a hint and a place for the reason of a refusal; `mark(reason)` shows
// the reason (null clears it).
export function marked_field(name, label, control, hint = "") {
  const reason = el("span", { class: "field-reason", hidden: true, attrs: { role: "alert" } });
  const row = el(
    "div",
    { class: "field", attrs: { "data-field": name } },
    field_label(label, hint, control),
    el("div", { class: "field-control" }, control, reason),
  );
  const inputs = control.matches("input, select, textarea") ? [control] : [...control.querySelectorAll("input, select, textarea")];
  const mark = (text) => {
    row.classList.toggle("invalid", Boolean(text));
    reason.hidden = !text;
    reason.textContent = text || "";
    for (const input of inputs) describe_by(input, reason, Boolean(text));
  };
  return { row, mark };
}

// Facts as a definition list: [name, label, text, data] rows; a `data` text is the server's
// (an address, a host name), not a word of the console.
export function fact_list(rows) {
  return el(
    "dl",
    { class: "panel-fields panel-facts" },
    rows.flatMap(([name, label, text, data]) => [
      el("dt", { attrs: { "data-fact": name } }, label),
      el("dd", { attrs: data ? { "data-fact": name, "data-user-text": "" } : { "data-fact": name } }, text),
    ]),
  );
}

// The word of `value` among `known` under `prefix`, else the `other` key's word.
export function word_of(prefix, value, known, other) {
  return known.includes(value) ? t(`${prefix}.${value}`) : t(other);
}
