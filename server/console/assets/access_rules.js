// The access-control rules panel of the settings page: the sources of client connections (a host
// name, an address, an address block or a network with its mask) and what a login from each
// meets. A rule is added with its source, its action chosen among the four and whether it is on;
// each listed rule can be switched on or off and removed. The list is read again after every
// change, since the server keeps no revision of it.

import { api } from "asset:api.js";
import { el, field_label, replace } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { t } from "asset:i18n.js";

const PATH = "/api/v1/admin/access-control/rules";
const ACTIONS = ["deny-always", "deny-bad-auth", "clear-consent", "reflect-ban"];
const KINDS = ["hostname", "ipv4", "ipv6", "cidr", "netmask"];
// The longest source the server keeps, in bytes of UTF-8.
const VALUE_LIMIT = 255;

const word = (group, value, known) => (known.includes(value) ? t(`settings.accessControl.${group}.${value}`) : t("kpi.none"));

// What is wrong with a typed source before anything is sent, or null.
export function value_problem(value) {
  const trimmed = value.trim();
  if (!trimmed) return t("settings.accessControl.error.required");
  if (new TextEncoder().encode(trimmed).length > VALUE_LIMIT) return t("settings.accessControl.error.tooLong", { limit: VALUE_LIMIT });
  return null;
}

// The words for a refusal: the value's own reason where the server gives one.
function refusal(error) {
  if (error && error.error === "invalid_access_rule") {
    const required = error.body && typeof error.body.detail === "string" && error.body.detail.includes("required");
    return t(required ? "settings.accessControl.error.required" : "settings.accessControl.error.malformed");
  }
  return error_text(error);
}

export function access_rules_panel() {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const table = el("table", { class: "list-table access-rules" });
  const value = el("input", { name: "value", required: true, attrs: { maxlength: String(VALUE_LIMIT), placeholder: t("settings.accessControl.valuePlaceholder") } });
  const value_note = el("span", { class: "field-reason", hidden: true, attrs: { role: "alert" } });
  const action = el("select", { name: "action" }, ACTIONS.map((a) => el("option", { value: a }, t(`settings.accessControl.action.${a}`))));
  const enabled = el("input", { type: "checkbox", name: "enabled", checked: true });
  const value_field = () => value.closest(".field");
  const mark = (problem) => {
    value_note.hidden = !problem;
    value_note.textContent = problem || "";
    value_field().classList.toggle("invalid", Boolean(problem));
  };
  const field = (label, control, hint, note = null) =>
    el(
      "div",
      { class: "field", attrs: { "data-field": control.name } },
      field_label(label, hint, control),
      el("div", { class: "field-control" }, control, note),
    );
  const form = el(
    "form",
    { class: "panel-fields access-rule-add", attrs: { novalidate: "" } },
    field(t("settings.accessControl.value"), value, t("settings.accessControl.valueHint"), value_note),
    field(t("settings.accessControl.action"), action, t("settings.accessControl.actionHint")),
    field(t("settings.accessControl.enabled"), enabled),
    el("button", { type: "submit", class: "primary" }, t("settings.accessControl.add")),
  );
  const section = el(
    "section",
    { class: "panel", id: "panel-accessControl", attrs: { "data-panel": "accessControl" } },
    el("h3", {}, t("settings.panel.accessControl")),
    el("p", { class: "panel-intro" }, t("settings.accessControl.intro")),
    message,
    el("div", { class: "list-scroll" }, table),
    form,
  );

  function say(text, kind = "") {
    message.textContent = text;
    message.className = `panel-message ${kind}`;
  }

  function show(rules) {
    const head = el("thead", {}, el("tr", {}, ["value", "kind", "action", "enabled", "remove"].map((c) => el("th", { attrs: { scope: "col" } }, t(`settings.accessControl.column.${c}`)))));
    const rows = rules.map((rule) => {
      const toggle = el("input", { type: "checkbox", checked: rule.enabled === true, attrs: { "aria-label": t("settings.accessControl.switchFor", { value: rule.value }) } });
      toggle.addEventListener("change", () => change(() => api.post(`${PATH}/${rule.id}`, { enabled: toggle.checked }), "settings.accessControl.switched"));
      const remove = el("button", { type: "button", class: "access-rule-remove", on: { click: () => change(() => api.del(`${PATH}/${rule.id}`), "settings.accessControl.removed") } }, t("settings.accessControl.remove"));
      return el(
        "tr",
        { attrs: { "data-rule": String(rule.id) } },
        el("td", { attrs: { "data-column": "value", "data-user-text": "" } }, String(rule.value)),
        el("td", { attrs: { "data-column": "kind" } }, word("kind", rule.kind, KINDS)),
        el("td", { attrs: { "data-column": "action" } }, word("action", rule.action, ACTIONS)),
        el("td", { attrs: { "data-column": "enabled" } }, toggle),
        el("td", { attrs: { "data-column": "remove" } }, remove),
      );
    });
    const body = rows.length ? rows : [el("tr", {}, el("td", { attrs: { colspan: "5" } }, t("settings.accessControl.none")))];
    replace(table, head, el("tbody", {}, body));
  }

  // Reads the list; `then` is said once it is shown.
  async function load(then = "") {
    try {
      const answer = await api.get(PATH);
      show(answer.body && Array.isArray(answer.body.rules) ? answer.body.rules : []);
      say(then ? t(then) : "", then ? "ok" : "");
      return true;
    } catch (error) {
      // A server that keeps no rules leaves the panel out.
      if (error && error.status === 404) section.remove();
      else say(t("settings.family.loadError"), "error");
      return false;
    }
  }

  async function change(send, done) {
    say(t("settings.family.saving"));
    try {
      await send();
      await load(done);
    } catch (error) {
      const text = refusal(error);
      await load();
      say(text, "error");
    }
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const problem = value_problem(value.value);
    mark(problem);
    if (problem) {
      say(t("settings.family.checkFields"), "error");
      return;
    }
    say(t("settings.family.saving"));
    try {
      await api.post(PATH, { value: value.value.trim(), action: action.value, enabled: enabled.checked });
      value.value = "";
      await load("settings.accessControl.added");
    } catch (error) {
      if (error && error.error === "invalid_access_rule") {
        mark(refusal(error));
        say(t("settings.family.checkFields"), "error");
      } else {
        say(refusal(error), "error");
      }
    }
  });

  say(t("settings.family.loading"));
  load();
  return section;
}
