// The settings page's two reachability actions. The UPnP run, beside the UPnP switch, asks the
// router at once to forward the client ports and tells, port by port, what the router did and
// whether the port answered from outside, then the address the server is seen with. The port
// check asks the Dynvale service to connect back to the ports typed (or, with none typed, the
// server's own) and tells the outcome of each. Neither saves anything; a run shows that it runs
// and cannot be started twice; every answer is told in words.

import { api } from "asset:api.js";
import { el, field_label, replace } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { has_text, t } from "asset:i18n.js";

const A = "/api/v1/admin/";

// The catalog text of a word the server answered, under `prefix`; a word this console does not
// know yet gets the prefix's "other" text.
function word_text(prefix, word, values = {}) {
  const key = `${prefix}.${word}`;
  return has_text(key) ? t(key, values) : t(`${prefix}.other`, values);
}

// The words of a refusal: the panel's own text for the error id where it has one, else the
// console's general words for it.
function refusal_text(prefix, error) {
  const id = error && typeof error.error === "string" ? error.error : "";
  return id && has_text(`${prefix}.error.${id}`) ? t(`${prefix}.error.${id}`) : error_text(error);
}

// A panel with an introduction, optional fields, one button and the list of what the last run
// answered. `start(fields)` answers the request's promise, or a [field, reason] pair when a
// field's value cannot be sent; `shown(body)` answers the result lines; `after(body)` resolves
// the note under them (empty for none).
function action_panel(name, { fields = [], start, shown, after }) {
  const prefix = `settings.${name}`;
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const results = el("ul", { class: "action-results", attrs: { "data-results": "" } });
  const note = el("p", { class: "panel-note", hidden: true });
  const button = el("button", { type: "submit", class: "primary" }, t(`${prefix}.run`));
  const rows = fields.map(([field, control]) => {
    const reason = el("span", { class: "field-reason", attrs: { role: "alert" }, hidden: true });
    const hint = has_text(`${prefix}.${field}.hint`) ? t(`${prefix}.${field}.hint`) : "";
    const row = el(
      "div",
      { class: "field", attrs: { "data-field": field } },
      field_label(t(`${prefix}.${field}`), hint, control),
      el("div", { class: "field-control" }, control, reason),
    );
    return { field, control, row, reason };
  });
  const form = el("form", { class: "panel-fields", attrs: { novalidate: "" } }, rows.map((r) => r.row), el("div", { class: "panel-buttons" }, button));
  const section = el(
    "section",
    { class: "panel", attrs: { "data-panel": name } },
    el("h3", {}, t(`settings.panel.${name}`)),
    el("p", { class: "panel-intro" }, t(`${prefix}.intro`)),
    message,
    form,
    results,
    note,
  );

  function say(key, values = {}, kind = "") {
    message.textContent = key ? t(key, values) : "";
    message.className = `panel-message ${kind}`;
  }
  function say_text(text, kind) {
    message.textContent = text;
    message.className = `panel-message ${kind}`;
  }
  function mark(field, text) {
    for (const r of rows) {
      const marked = r.field === field;
      r.row.classList.toggle("invalid", marked);
      r.reason.hidden = !marked;
      r.reason.textContent = marked ? text : "";
    }
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (button.disabled) return;
    mark(null);
    const values = Object.fromEntries(rows.map((r) => [r.field, r.control.value]));
    const request = start(values);
    if (Array.isArray(request)) {
      mark(request[0], request[1]);
      say("settings.family.checkFields", {}, "error");
      return;
    }
    button.disabled = true;
    section.setAttribute("aria-busy", "true");
    say(`${prefix}.running`);
    try {
      const answer = await request;
      const lines = shown(answer.body || {});
      replace(results, lines.map((line) => el("li", {}, line)));
      say(lines.length ? `${prefix}.done` : `${prefix}.none`, {}, "ok");
      if (after) {
        const extra = await after(answer.body || {}).catch(() => "");
        note.textContent = extra;
        note.hidden = !extra;
      }
    } catch (error) {
      replace(results);
      // A value the server refused is the panel's only field.
      if ((error.status === 400 || error.status === 422) && rows.length) mark(rows[0].field, t(`${prefix}.refused`));
      say_text(t("settings.action.failed", { reason: refusal_text(prefix, error) }), "error");
    }
    button.disabled = false;
    section.removeAttribute("aria-busy");
  });
  return section;
}

// How a port answered from outside, in the words shared by both panels.
const reachability_text = (word) => word_text("settings.portVerification.result", word);

// The address the server is seen with from outside, after a UPnP run: where it came from, or
// that none is known.
async function external_address_line() {
  const { body } = await api.get(`${A}external-address`);
  if (!body || typeof body.address !== "string") return t("settings.upnpRun.externalNone");
  const source = typeof body.source === "string" ? body.source : "none";
  return t("settings.upnpRun.external", { address: body.address, source: word_text("settings.upnpRun.source", source) });
}

export function upnp_run_panel() {
  return action_panel("upnpRun", {
    start: () => api.post(`${A}settings/upnp/run`, {}),
    shown: (body) =>
      (Array.isArray(body.results) ? body.results : []).map((row) =>
        t("settings.upnpRun.row", {
          port: String(row.port),
          mapping: word_text("settings.upnpRun.mapping", row.mapping, { router: row.routerAddress || t("settings.value.none") }),
          reachability: reachability_text(row.reachability),
        })),
    after: external_address_line,
  });
}

// The ports typed: numbers of 1 to 65535 separated by spaces or commas; none typed checks the
// server's own. Answers the list, or the reason it cannot be sent.
export function typed_ports(text) {
  const words = text.split(/[\s,、]+/).filter(Boolean);
  const ports = [];
  for (const word of words) {
    const port = /^\d{1,5}$/.test(word) ? Number(word) : NaN;
    if (!(port >= 1 && port <= 65535)) return t("settings.portVerification.badPort", { value: word });
    ports.push(port);
  }
  return ports;
}

export function port_verification_panel() {
  const ports = el("input", { name: "ports", attrs: { inputmode: "numeric", autocomplete: "off" } });
  let service = "";
  return action_panel("portVerification", {
    fields: [["ports", ports]],
    start: ({ ports: text }) => {
      const list = typed_ports(text);
      if (typeof list === "string") return ["ports", list];
      return api.post(`${A}port-verification`, { ports: list });
    },
    shown: (body) => {
      service = typeof body.service === "string" ? body.service : "";
      return (Array.isArray(body.results) ? body.results : []).map((row) =>
        t("settings.portVerification.row", { port: String(row.port), result: reachability_text(row.result) }));
    },
    after: async () => (service ? t("settings.portVerification.service", { service }) : ""),
  });
}
