// The settings page: four groups of sections of panels, with a contents list. Each panel reads
// its family with GET and saves it with PUT (with If-Match where the family is revisioned). Every
// field has a label and a description in the console's language and a control by its kind:
// choices as selects, numbers with their range (checked before anything is sent), "no limit" or a
// number, lists as rows to add and remove, long texts as text areas, stored facts as plain text.
// A stale revision re-reads the family and keeps what the operator typed beside the server's
// values; a refused value marks its field with the reason. A family this server does not serve
// is left out of the page. The page's contents and its field controls are modules of their own.
// A panel is built, and its family read, when it comes near the view, when its section is chosen
// from the contents list or when the page is opened at it; until then it stands as its title.

import { api, revision_of } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { describe_by } from "asset:field_check.js";
import { error_text } from "asset:errors.js";
import { number } from "asset:format.js";
import { load_parts, t } from "asset:i18n.js";
import { template_button } from "asset:language_template.js";
import { ERROR_FIELDS, FIELDS, GROUPS, PANEL_ACTIONS, load_import_words } from "asset:settings_families.js";
import { fact_text, flatten, group_controls, read_members, same } from "asset:settings_fields.js";

const A = "/api/v1/admin/";

// The value a panel was read with at a field's path ("endpoints.port" inside its group).
function stored_value(document, path) {
  return path.split(".").reduce((value, key) => (value && typeof value === "object" ? value[key] : undefined), document);
}

// The value a field holds now; a value that cannot be read is none.
function typed_value(member) {
  try {
    return member.control.read();
  } catch {
    return undefined;
  }
}

function url(path) {
  return path.startsWith("/") ? path : A + path;
}

// The custom languages of the status document: its `locales` after the two built-in ones.
function installed_languages(status) {
  const locales = status && Array.isArray(status.locales) ? status.locales : [];
  return locales.slice(2).filter((name) => typeof name === "string" && name);
}

// An endpoint as a socket address: "127.0.0.1:8888", "[::]:8888"; the port in digits alone.
function endpoint_text(endpoint) {
  const address = String(endpoint && endpoint.address);
  return `${address.includes(":") ? `[${address}]` : address}:${String(endpoint && endpoint.port)}`;
}

// The endpoints a save stops listening on and those it adds, or null when it stops none: a
// listener is stopped only once the clients still on it have left or the login time limit the
// server started with has passed, and the save answers then.
function moved_endpoints(before, after, key) {
  const list = (document) => (document && Array.isArray(document[key]) ? document[key].map(endpoint_text) : []);
  const old = list(before);
  const now = list(after);
  const gone = old.filter((endpoint) => !now.includes(endpoint));
  return gone.length ? { gone, added: now.filter((endpoint) => !old.includes(endpoint)) } : null;
}

// The login time limit as read: how long a stopped listener gives the clients still on it.
const grace_seconds = (document) => (document && Number.isInteger(document.loginTimeoutSeconds) ? document.loginTimeoutSeconds : 0);

// What a change of the endpoints does and how long it takes, told beside their field.
function move_note(members, key, document) {
  const member = members.find((m) => m.key === key);
  const control = member && member.row && member.row.querySelector(".field-control");
  if (!control) return;
  const note = el("p", { class: "field-note", id: `note-${key}` }, t("settings.listener.endpoints.change", { seconds: number(grace_seconds(document)) }));
  control.append(note);
  // The field's group is described by the note too, beside its own description.
  const group = control.firstElementChild;
  if (group) group.setAttribute("aria-describedby", [group.getAttribute("aria-describedby"), note.id].filter(Boolean).join(" "));
}

// The move under way: what happens now and the time it may still take, with a bar that fills as
// the login time limit passes; `end` takes it away once the server has answered.
function move_progress(message, moved, seconds) {
  const started = Date.now();
  const bar = el("progress", { class: "move-progress", attrs: { max: String(Math.max(seconds, 1)), value: "0", "aria-label": t("settings.listener.moveProgress") } });
  message.after(bar);
  message.className = "panel-message";
  const tell = () => {
    const passed = Math.floor((Date.now() - started) / 1000);
    bar.value = Math.min(passed, seconds);
    const values = { added: moved.added.join(", ") || t("settings.value.none"), gone: moved.gone.join(", "), seconds: number(seconds), left: number(Math.max(seconds - passed, 0)) };
    message.textContent = t(passed < seconds ? "settings.listener.moving" : "settings.listener.movingEnds", values);
  };
  tell();
  const timer = setInterval(tell, 1000);
  return {
    end: () => {
      clearInterval(timer);
      bar.remove();
    },
  };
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

  // A refused field is marked for assistive technology too, not by its colour alone.
  const controls_of = (member) => member.row.querySelectorAll(".field-control input, .field-control select, .field-control textarea");

  function clear_marks() {
    for (const member of flatten(members).values()) {
      member.row.classList.remove("invalid");
      for (const control of controls_of(member)) {
        control.removeAttribute("aria-invalid");
        describe_by(control, member.reason, false);
      }
      member.reason.hidden = true;
      member.server.hidden = true;
    }
  }

  function mark(member, reason) {
    member.row.classList.add("invalid");
    // The reason is read with the control, as its hint is.
    for (const control of controls_of(member)) {
      control.setAttribute("aria-invalid", "true");
      describe_by(control, member.reason, true);
    }
    member.reason.textContent = reason;
    member.reason.hidden = false;
  }

  // The first marked field is brought into view and given the focus: in a long panel it may lie
  // far from the button that was pressed. Its row may have no box of its own (its label and
  // control stand in the panel's grid), so its control is what is scrolled to.
  function show_first_mark() {
    const first = section.querySelector(".field.invalid");
    if (!first) return;
    (first.querySelector(".field-control") || first).scrollIntoView({ block: "center" });
    first.querySelector(".field-control input, .field-control select, .field-control textarea")?.focus({ preventScroll: true });
  }

  // The language files as the server lists them now (en.lng and ja.lng too: the server answers
  // in no built-in language of those names); one installed since the page opened is offered too.
  // The shell's status read, which lists the console's own languages, stands in when this fails.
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
    if (options.moves) move_note(members, options.moves, document);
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
    const files = options.languages ? api.get(url(options.languages)).catch(() => null) : null;
    const answer = await api.get(url(path));
    revision = revision_of(answer);
    const listed = files && (await files);
    if (listed && listed.body && Array.isArray(listed.body.files)) {
      languages = listed.body.files.filter((name) => typeof name === "string" && name);
    }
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
        show_first_mark();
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
      show_first_mark();
      return;
    }
    const document = options.send ? options.send(values) : values;
    const moved = options.moves ? moved_endpoints(loaded, document, options.moves) : null;
    const moving = moved ? move_progress(message, moved, grace_seconds(loaded)) : null;
    if (!moving) say("settings.family.saving");
    // A move is not asked for twice while the first one runs.
    save.disabled = Boolean(moving);
    try {
      const answer = await api.put(url(path), document, options.plain ? undefined : revision).finally(() => {
        save.disabled = false;
        if (moving) moving.end();
      });
      revision = revision_of(answer);
      if (answer.body && typeof answer.body === "object") show(answer.body);
      if (path === "settings/server-name") dispatchEvent(new CustomEvent("server-name", { detail: answer.body.serverName }));
      if (moved) say("settings.listener.moved", { added: moved.added.join(", ") || t("settings.value.none"), gone: moved.gone.join(", ") }, "ok");
      else say(options.saved || "settings.family.saved", {}, "ok");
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
        const by_id = (error.body && typeof error.body.field === "string" && error.body.field) || ERROR_FIELDS[error.error];
        const sent = [...flatten(members).values()].filter((m) => m.sent);
        let named = sent.filter((m) => m.key === by_id || new RegExp(`\\b${m.key}\\b`).test(detail));
        let reason_of = (member) => (member.key === by_id ? error_text(error) : t("settings.field.refused"));
        // A refusal of the whole family names no field: the fields changed since the panel was
        // read are the ones it can be about.
        if (!named.length && !by_id) {
          named = sent.filter((m) => m.row && !m.nested && !same(typed_value(m), stored_value(loaded, m.path)));
          reason_of = () => error_text(error);
        }
        for (const member of named) mark(member, reason_of(member));
        say(named.length ? "settings.family.checkFields" : "settings.family.refused", { reason: error_text(error) }, "error");
        show_first_mark();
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

// The catalog parts of each group's families, fetched with the first of its sections that is
// built; the page's first section's words come with the page. The FaceNap import's family panel
// tells its facts in the words of the import's own panels.
const GROUP_PARTS = {
  server: ["settingsServer"], users: ["settingsUsers"], features: ["settingsFeatures"], import: ["settingsImport", "facenapImport"],
};
// The modules a group's family panels need beyond the page's, fetched with its words.
const GROUP_MODULES = { import: load_import_words };
// Groups whose panels share what the first of them begins (the FaceNap import's panels share one
// import, begun by its folder's panel): built whole, each panel made once the one before it is,
// once one of them is reached. A section after the page's first is built whole in the same way
// (the restore panel follows the backup panel beside it).
const BUILT_WHOLE = new Set(["import"]);

// A panel with a module of its own, fetched with the panel's own words (a catalog part, or null)
// when the panel is built; `make` builds the panel from the module and the shell's context. The
// panel is put in its place as soon as it is made (`context.place`), since a panel may look at its
// neighbours once it is on the page.
function own_panel(load, part, make) {
  return (context) =>
    Promise.all([load(), part && load_parts([part])]).then(([module]) => {
      const made = make(module, context);
      if (context.place) context.place(made);
      return made;
    });
}

// Panels with a form of their own: each entry builds its panel from the shell's context, at once
// or as a promise of it.
const OWN_PANELS = {
  adminAccess: own_panel(() => import("asset:access.js"), null, (module, context) => module.admin_access_panel(context.access_changed)),
  accessControl: own_panel(() => import("asset:access_rules.js"), "accessRules", (module) => module.access_rules_panel()),
  dynvale: own_panel(() => import("asset:dynvale.js"), "dynvaleLink", (module) => module.dynvale_panel()),
  openNapTlsCertificate: own_panel(() => import("asset:tls_certificate.js"), "tlsCertificate", (module) => module.tls_certificate_panel()),
  adminHttps: own_panel(() => import("asset:admin_https.js"), "adminHttps", (module) => module.admin_https_panel()),
  upnpRun: own_panel(() => import("asset:reachability.js"), "reachability", (module) => module.upnp_run_panel()),
  portVerification: own_panel(() => import("asset:reachability.js"), "reachability", (module) => module.port_verification_panel()),
  restore: own_panel(() => import("asset:restore.js"), "restore", (module) => module.restore_panel()),
  ...Object.fromEntries(
    ["importFolder", "importSettings", "importUsers", "importBans", "importChannels", "importLinks", "importRun"].map((name) => [
      name, own_panel(() => import("asset:facenap_import.js"), "facenapImport", (module) => module.FACENAP_IMPORT_PANELS[name]()),
    ])),
};

// Panels built when the operator opens them rather than when they come near the view: the
// Dynvale link's module and words are the page's largest, and it stands on the first screen.
const ON_REQUEST = new Set(["dynvale"]);

// How far from the view a panel is built before it is scrolled to.
const NEAR = "100px 0px";

export function mount(container, context = {}) {
  const toc = el("nav", { class: "settings-toc" }, el("h2", {}, t("settings.toc")));
  const body = el("div", { class: "settings-groups" });
  let live = true;
  // The panels not built yet: each one's title standing in for it, with what builds it.
  const waiting = new Map();
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) build(entry.target);
  }, { rootMargin: NEAR });

  function build(holder) {
    const job = waiting.get(holder);
    if (!job || !job.batch || job.asked) return build_one(holder);
    let before = null;
    return Promise.all(job.batch.map((member) => (before = build_one(member, before && before.catch(() => null)) || before)));
  }

  // The panel in place of its title (once `after` has settled, when given); a panel whose module
  // or words could not be fetched says so and is tried again when its section is chosen from the
  // contents list.
  function build_one(holder, after = null) {
    const job = waiting.get(holder);
    if (!job) return null;
    waiting.delete(holder);
    observer.unobserve(holder);
    const place = (panel) => live && holder.isConnected && holder.replaceWith(panel);
    const ready = job.prepare || after ? Promise.all([job.prepare && job.prepare(), after]) : null;
    const made = ready ? ready.then(() => job.make(place)) : job.make(place);
    if (!(made instanceof Promise)) {
      place(made);
      return null;
    }
    return made.then(
      (panel) => place(panel),
      () => {
        if (!live) return;
        holder.querySelector(".panel-message")?.remove();
        holder.append(el("p", { class: "panel-message error", attrs: { role: "status" } }, t("settings.family.loadError")));
        waiting.set(holder, job);
      },
    );
  }

  const sections = [];
  for (const [group, group_sections] of GROUPS) {
    const whole = BUILT_WHOLE.has(group) ? [] : null;
    const list = el("ul");
    const block = el("section", { class: "settings-group" }, el("h2", {}, t(`settings.group.${group}`)));
    for (const [section, panels] of group_sections) {
      const anchor = `section-${group}-${section}`;
      const target = el("section", { class: "settings-section", id: anchor }, el("h2", {}, t(`settings.section.${section}`)));
      const prepare = sections.length ? () => Promise.all([load_parts(GROUP_PARTS[group]), GROUP_MODULES[group] && GROUP_MODULES[group]()]) : null;
      const holders = panels.map(([name, path, options]) => {
        const asked = ON_REQUEST.has(name);
        const holder = el("section", { class: asked ? "panel-placeholder on-request" : "panel-placeholder", attrs: { "data-panel": name } }, el("h3", {}, t(`settings.panel.${name}`)));
        if (asked) holder.append(el("button", { type: "button", class: "panel-open", on: { click: () => build(holder) } }, t("settings.placeholder.open")));
        const make = (place) => (options && options.own ? OWN_PANELS[name]({ ...context, place }) : panel(name, path, options, context));
        waiting.set(holder, { prepare, make, asked });
        return holder;
      });
      // Built whole: the group's panels, or this section's after the page's first.
      const batch = whole || (sections.length ? holders.filter((holder) => !waiting.get(holder).asked) : null);
      if (whole) whole.push(...holders);
      for (const holder of holders) waiting.get(holder).batch = batch;
      target.append(...holders);
      const open = () => Promise.all(holders.filter((holder) => !waiting.get(holder)?.asked).map(build));
      sections.push({ anchor, names: panels.map(([name]) => name), open });
      // The contents list builds its section and scrolls to it; the address and the page stay as
      // they are.
      const entry = el("li", {}, el("a", { href: `#${anchor}`, on: { click: (event) => {
        event.preventDefault();
        open();
        target.scrollIntoView({ block: "start" });
      } } }, t(`settings.section.${section}`)));
      list.append(entry);
      block.append(target);
      // A section left without panels (families this server does not serve) leaves the page.
      new MutationObserver(() => {
        if (!target.querySelector(".panel, .panel-placeholder")) {
          target.remove();
          entry.remove();
        }
      }).observe(target, { childList: true });
    }
    toc.append(el("h3", {}, t(`settings.group.${group}`)), list);
    body.append(block);
  }
  replace(container, el("h1", {}, t("tab.settings")), toc, body);
  // The page's first panel at once; the others as they come near the view.
  build(waiting.keys().next().value);
  for (const [holder, job] of waiting) if (!job.asked) observer.observe(holder);
  // Opened at a section or at a panel ("panel-NAME", an element of that panel): that section is
  // built, the panel too, and shown once it is.
  const wanted = context.anchor ? sections.find((s) => s.anchor === context.anchor || s.names.some((name) => context.anchor === `panel-${name}`)) : null;
  if (wanted) {
    const named = body.querySelector(`.panel-placeholder[data-panel="${CSS.escape(context.anchor.replace(/^panel-/, ""))}"]`);
    Promise.all([wanted.open(), named && build(named)]).then(() => live && document.getElementById(context.anchor)?.scrollIntoView({ block: "start" }));
  }
  return () => {
    live = false;
    observer.disconnect();
  };
}
