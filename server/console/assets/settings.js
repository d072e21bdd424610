// The settings page: four groups of sections of panels, with a contents list. Each panel reads
// its family with GET and saves it with PUT (with If-Match where the family is revisioned). Every
// field has a label and a description in the console's language and a control by its kind:
// choices as selects, numbers with their range (checked before anything is sent), "no limit" or a
// number, lists as rows to add and remove, long texts as text areas, stored facts as plain text.
// A stale revision re-reads the family and keeps what the operator typed beside the server's
// values; a refused value marks its field with the reason. A family this server does not serve
// is left out of the page. The page's contents and its field controls are modules of their own.

import { admin_access_panel } from "asset:access.js";
import { access_rules_panel } from "asset:access_rules.js";
import { admin_https_panel } from "asset:admin_https.js";
import { api, revision_of } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { dynvale_panel } from "asset:dynvale.js";
import { error_text } from "asset:errors.js";
import { FACENAP_IMPORT_PANELS } from "asset:facenap_import.js";
import { number } from "asset:format.js";
import { t } from "asset:i18n.js";
import { template_button } from "asset:language_template.js";
import { port_verification_panel, upnp_run_panel } from "asset:reachability.js";
import { restore_panel } from "asset:restore.js";
import { ERROR_FIELDS, FIELDS, GROUPS, PANEL_ACTIONS } from "asset:settings_families.js";
import { fact_text, flatten, group_controls, read_members, same } from "asset:settings_fields.js";
import { tls_certificate_panel } from "asset:tls_certificate.js";

const A = "/api/v1/admin/";

function url(path) {
  return path.startsWith("/") ? path : A + path;
}

// The custom languages of the status document: its `locales` after the two built-in ones.
function installed_languages(status) {
  const locales = status && Array.isArray(status.locales) ? status.locales : [];
  return locales.slice(2).filter((name) => typeof name === "string" && name);
}

// `app`: the shell's context (the status document among it).
function panel(name, path, options = {}, app = {}) {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const form = el("form", { class: "panel-fields", attrs: { novalidate: "" } });
  const save = el("button", { type: "submit", class: "primary", hidden: !!options.read }, t("control.save"));
  const action = PANEL_ACTIONS[name];
  const run = action ? el("button", { type: "button", class: "panel-action", on: { click: () => run_action() } }, t(action.label)) : null;
  const section = el("section", { class: "panel", attrs: { "data-panel": name } }, el("h3", {}, t(`settings.panel.${name}`)), message, form);
  let revision = null;
  let members = [];
  let loaded = null;

  function say(key, values, kind) {
    message.textContent = key ? t(key, values) : "";
    message.className = `panel-message ${kind || ""}`;
  }

  function clear_marks() {
    for (const member of flatten(members).values()) {
      member.row.classList.remove("invalid");
      member.reason.hidden = true;
      member.server.hidden = true;
    }
  }

  function mark(member, reason) {
    member.row.classList.add("invalid");
    member.reason.textContent = reason;
    member.reason.hidden = false;
  }

  // The language files as the server lists them now: one installed since the page opened is
  // offered too. The shell's status read stands in when this one fails.
  let languages = installed_languages(app.status);
  const with_extras = (document) => (options.languages ? { ...document, installedLanguages: languages } : document);

  function show(body) {
    loaded = body;
    const document = body && typeof body === "object" && !Array.isArray(body) ? body : {};
    members = group_controls(name, "", document, FIELDS[name] || {}, with_extras(document));
    replace(form, members.map((m) => m.row).filter(Boolean), save, run);
    // A panel with nothing to change (a feature this system does not offer) has no Save.
    save.hidden = Boolean(options.read) || !members.some((m) => m.sent && m.row);
    if (options.template) {
      form.append(template_button(url(options.template), say));
    }
  }

  // After a conflict: the server's current values replace those the operator left alone; a
  // value the operator changed stays as typed, with the server's value shown beside it.
  function merge(typed, before, current) {
    const current_document = current && typeof current === "object" ? current : {};
    members = group_controls(name, "", current_document, FIELDS[name] || {}, with_extras(current_document));
    replace(form, members.map((m) => m.row).filter(Boolean), save, run);
    // A panel with nothing to change (a feature this system does not offer) has no Save.
    save.hidden = Boolean(options.read) || !members.some((m) => m.sent && m.row);
    loaded = current;
    for (const member of members) {
      if (!member.sent || !(member.key in typed)) continue;
      if (same(typed[member.key], before[member.key])) continue;
      member.control.set(typed[member.key]);
      if (!same(typed[member.key], current_document[member.key])) {
        member.server.textContent = t("settings.conflict.serverValue", { value: fact_text(current_document[member.key]) });
        member.server.hidden = false;
      }
    }
  }

  async function read() {
    const status = options.languages ? api.get("/api/v1/status").catch(() => null) : null;
    const answer = await api.get(url(path));
    revision = revision_of(answer);
    const listed = status && (await status);
    if (listed) languages = installed_languages(listed.body);
    return answer.body;
  }

  async function load() {
    say("settings.family.loading");
    try {
      show(await read());
      say("");
    } catch (error) {
      // A family this server does not serve is not offered at all.
      if (error && error.status === 404) {
        section.remove();
        return;
      }
      replace(form);
      say("settings.family.loadError", {}, "error");
    }
  }

  async function run_action() {
    clear_marks();
    let sent = {};
    if (action.sends) {
      const { document: values, problems } = read_members(members);
      for (const [member, reason] of problems) mark(member, reason);
      if (problems.length) {
        say("settings.family.checkFields", {}, "error");
        return;
      }
      sent = values;
    }
    run.disabled = true;
    say(action.busy);
    try {
      const answer = await api.post(url(action.path), sent);
      if (action.shows && answer.body && typeof answer.body === "object") {
        revision = revision_of(answer);
        show(answer.body);
      }
      const [key, kind] = action.done(answer.body);
      say(key, {}, kind);
    } catch (error) {
      say("settings.action.failed", { reason: error_text(error) }, "error");
    }
    run.disabled = false;
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    clear_marks();
    const { document: values, problems } = read_members(members);
    for (const [member, reason] of problems) mark(member, reason);
    if (problems.length) {
      say("settings.family.checkFields", {}, "error");
      return;
    }
    const document = options.send ? options.send(values) : values;
    say("settings.family.saving");
    try {
      const answer = await api.put(url(path), document, options.plain ? undefined : revision);
      revision = revision_of(answer);
      if (answer.body && typeof answer.body === "object") show(answer.body);
      say(options.saved || "settings.family.saved", {}, "ok");
    } catch (error) {
      if (error.status === 412) {
        const before = loaded || {};
        try {
          merge(values, before, await read());
        } catch {
          // The values typed stay on the page.
        }
        say("settings.revisionConflict", {}, "error");
      } else if (error.error === "payload_too_large" && typeof error.body.size === "number" && typeof error.body.limit === "number") {
        say("settings.payloadTooLarge", { size: number(error.body.size), limit: number(error.body.limit) }, "error");
      } else if (error.status === 400 || error.status === 422) {
        // The answer may name the refused field; its text itself is never shown.
        const detail = typeof error.body === "string" ? error.body : "";
        const by_id = ERROR_FIELDS[error.error];
        const named = [...flatten(members).values()].filter((m) => m.sent && (m.key === by_id || new RegExp(`\\b${m.key}\\b`).test(detail)));
        for (const member of named) mark(member, member.key === by_id ? error_text(error) : t("settings.field.refused"));
        say(named.length ? "settings.family.checkFields" : "settings.family.refused", { reason: error_text(error) }, "error");
      } else {
        say("settings.family.saveFailed", { reason: error_text(error) }, "error");
      }
    }
  });
  // Another panel that changed what this one shows asks it to read its family again.
  section.addEventListener("panel-reload", () => load());
  load();
  return section;
}

// Panels with a form of their own.
const OWN_PANELS = {
  adminAccess: (context) => admin_access_panel(context.access_changed),
  accessControl: () => access_rules_panel(),
  upnpRun: () => upnp_run_panel(),
  portVerification: () => port_verification_panel(),
  restore: () => restore_panel(),
  dynvale: () => dynvale_panel(),
  openNapTlsCertificate: () => tls_certificate_panel(),
  adminHttps: () => admin_https_panel(),
  ...FACENAP_IMPORT_PANELS,
};

export function mount(container, context = {}) {
  const toc = el("nav", { class: "settings-toc" }, el("h2", {}, t("settings.toc")));
  const body = el("div", { class: "settings-groups" });
  // The first section's panels are built, and their families read, at once, and so is every
  // section up to the one the page is opened at; each later section's in a task of its own, so
  // that the first answers are shown while the rest of the page is still being built.
  const later = [];
  let reached = !context.anchor;
  let built = false;
  for (const [group, sections] of GROUPS) {
    const list = el("ul");
    const block = el("section", { class: "settings-group" }, el("h2", {}, t(`settings.group.${group}`)));
    for (const [section, panels] of sections) {
      const anchor = `section-${group}-${section}`;
      const target = el("section", { class: "settings-section", id: anchor }, el("h2", {}, t(`settings.section.${section}`)));
      const build = () => target.append(...panels.map(([name, path, options]) => (options && options.own ? OWN_PANELS[name](context) : panel(name, path, options, context))));
      // The contents list scrolls to its section; the address and the page stay as they are.
      const entry = el("li", {}, el("a", { href: `#${anchor}`, on: { click: (event) => {
        event.preventDefault();
        target.scrollIntoView({ block: "start" });
      } } }, t(`settings.section.${section}`)));
      list.append(entry);
      block.append(target);
      // A section left without panels (families this server does not serve) leaves the page.
      new MutationObserver(() => {
        if (!target.querySelector(".panel")) {
          target.remove();
          entry.remove();
        }
      }).observe(target, { childList: true });
      if (reached && built) {
        later.push(build);
      } else {
        build();
        built = true;
        reached = reached || Boolean(target.querySelector(`#${CSS.escape(context.anchor)}`));
      }
    }
    toc.append(el("h3", {}, t(`settings.group.${group}`)), list);
    body.append(block);
  }
  replace(container, el("h1", {}, t("tab.settings")), toc, body);
  let timer = setTimeout(function next() {
    const build = later.shift();
    if (!build) return;
    build();
    timer = setTimeout(next, 0);
  }, 0);
  return () => clearTimeout(timer);
}
