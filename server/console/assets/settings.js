// The settings page: four groups of sections of panels, with a contents list. Each panel reads
// its family with GET and saves it with PUT (with If-Match where the family is revisioned); a
// stale revision re-reads the family and shows the conflict text, an oversized text shows its
// size and limit, and a refused value marks its field.

import { admin_access_panel } from "asset:access.js";
import { api, revision_of } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { t } from "asset:i18n.js";

const A = "/api/v1/admin/";

// [group, [[section, [[panel, path, options]...]]...]]; options: plain (no If-Match), read (GET
// only), secrets (write-only texts the reply never shows: sent empty unless typed).
const GROUPS = [
  ["server", [
    ["connection", [
      ["serverName", "settings/server-name"], ["dynvale", "dynvale", { read: true }], ["listener", "settings/listener"],
      ["redirect", "settings/redirect"], ["openNapTls", "settings/open-nap-tls"], ["upnp", "settings/upnp"],
      ["externalAddress", "external-address", { read: true }], ["local2global", "settings/local2global"],
      ["accessControl", "access-control/rules", { read: true }], ["console", "settings/console"],
    ]],
    ["link", [["linkSettings", "link-settings", { plain: true }]]],
    ["extendedReport", [["extendedReport", "settings/extended-report"]]],
    ["operation", [
      ["adminAccess", "settings/admin-access", { own: true }], ["adminHttps", "admin-https", { read: true }],
      ["updateCheck", "settings/update-check"], ["startupBrowser", "settings/startup-browser"],
      ["startupRegistration", "startup-registration", { plain: true }],
      ["protocolLanguage", "settings/protocol-language", { template: "settings/protocol-language/template" }],
    ]],
    ["data", [["backup", "settings/backup"], ["logging", "settings/logging"], ["diagnosticLog", "/api/v1/settings/log-output"]]],
  ]],
  ["users", [
    ["login", [
      ["login", "settings/login", { secrets: ["commonPassword"] }], ["consent", "settings/consent"], ["passwordRules", "settings/password-rules"],
      ["userIdBlacklist", "settings/user-id-blacklist"], ["generatedPassword", "settings/generated-password", { plain: true }],
      ["smtp", "settings/smtp", { plain: true, secrets: ["password"] }],
    ]],
    ["accounts", [["levelNames", "settings/level-names"], ["leechHistory", "settings/leech-history"]]],
    ["ban", [["ban", "settings/ban"], ["clientBlock", "settings/client-blocklist"], ["filenameBlock", "settings/filename-blocklist"]]],
    ["facenapCompat", [["facenapCompat", "settings/facenap-compat", { plain: true, secrets: ["cryptidKey"] }]]],
  ]],
  ["features", [
    ["sharing", [
      ["search", "settings/search"], ["shareLimits", "settings/share-limits"], ["minimumShare", "settings/minimum-share"],
      ["transferRequest", "settings/transfer-request-limit"],
    ]],
    ["channel", [["channel", "settings/channel"]]],
    ["message", [
      ["privateMessage", "settings/private-message"], ["msgserv", "settings/msgserv"], ["announcement", "settings/announcement"],
      ["loginNotice", "settings/login-notice"], ["motd", "settings/motd"],
    ]],
    ["points", [["points", "settings/points"]]],
  ]],
  ["import", [["importSettings", [["import", "import/facenap", { read: true }]]]]],
];

const NOT_SENT = new Set(["revision", "sentPayload"]);

// Flags the reply reports about a stored secret ("commonPasswordSet"): shown, never sent.
function read_only(key, value) {
  return typeof value === "boolean" && /(Set|Stored)$/.test(key);
}

function url(path) {
  return path.startsWith("/") ? path : A + path;
}

// One input per member: a checkbox, a number, a text, or JSON text for lists, maps and null.
function field_for(name, value) {
  if (typeof value === "boolean") {
    const input = el("input", { type: "checkbox", checked: value, name });
    return { input, read: () => input.checked };
  }
  if (typeof value === "number") {
    const input = el("input", { type: "number", value: String(value), name, attrs: { step: "any" } });
    return { input, read: () => (input.value.trim() === "" ? null : Number(input.value)) };
  }
  if (typeof value === "string") {
    const multi = value.includes("\n") || value.length > 80;
    const input = multi ? el("textarea", { name, value, rows: 6 }) : el("input", { name, value });
    return { input, read: () => input.value };
  }
  const input = el("textarea", { name, value: JSON.stringify(value, null, 2), rows: 4, class: "json" });
  return {
    input,
    read: () => {
      try {
        return JSON.parse(input.value);
      } catch {
        input.classList.add("invalid");
        throw new Error(name);
      }
    },
  };
}

function panel(name, path, options = {}) {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const form = el("form", { class: "panel-fields" });
  const save = el("button", { type: "submit", class: "primary", hidden: !!options.read }, t("control.save"));
  const section = el("section", { class: "panel", attrs: { "data-panel": name } }, el("h3", {}, t(`settings.panel.${name}`)), message, form);
  let revision = null;
  let fields = new Map();

  function say(key, values, kind) {
    message.textContent = t(key, values);
    message.className = `panel-message ${kind || ""}`;
  }

  function show(body) {
    fields = new Map();
    const rows = [];
    for (const [key, value] of Object.entries(body && typeof body === "object" && !Array.isArray(body) ? body : { value: body })) {
      if (NOT_SENT.has(key)) continue;
      const field = field_for(key, value);
      if (read_only(key, value)) field.input.disabled = true;
      else fields.set(key, field);
      rows.push(el("label", { class: "field", attrs: { "data-field": key } }, el("span", {}, key), field.input));
    }
    for (const key of options.secrets || []) {
      if (fields.has(key)) continue;
      const input = el("input", { type: "password", name: key, autocomplete: "new-password" });
      fields.set(key, { input, read: () => input.value });
      rows.push(el("label", { class: "field", attrs: { "data-field": key } }, el("span", {}, key), input));
    }
    replace(form, rows, save);
    if (options.template) {
      form.append(el("a", { href: url(options.template), class: "template-link", attrs: { download: "template.lng" } }, t("settings.protocolLanguage.template")));
    }
  }

  async function load(after) {
    if (!after) say("settings.family.loading");
    try {
      const answer = await api.get(url(path));
      revision = revision_of(answer);
      show(answer.body);
      if (!after) say("", {});
      return true;
    } catch {
      replace(form);
      say("settings.family.loadError", {}, "error");
      return false;
    }
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    for (const node of form.querySelectorAll(".invalid")) node.classList.remove("invalid");
    const document = {};
    try {
      for (const [key, field] of fields) document[key] = field.read();
    } catch (error) {
      say("settings.family.invalid", { detail: error.message }, "error");
      return;
    }
    say("settings.family.saving");
    try {
      const answer = await api.put(url(path), document, options.plain ? undefined : revision);
      revision = revision_of(answer);
      if (answer.body && typeof answer.body === "object") show(answer.body);
      say("settings.family.saved", {}, "ok");
    } catch (error) {
      if (error.status === 412) {
        await load(true);
        say("settings.revisionConflict", {}, "error");
      } else if (error.error === "payload_too_large" && typeof error.body.size === "number" && typeof error.body.limit === "number") {
        say("settings.payloadTooLarge", { size: error.body.size, limit: error.body.limit }, "error");
      } else if (error.status === 400 || error.status === 422) {
        const detail = typeof error.body === "string" ? error.body : error.error || "";
        for (const [key] of fields) {
          if (detail.includes(key)) form.querySelector(`[data-field="${key}"]`)?.classList.add("invalid");
        }
        say("settings.family.invalid", { detail }, "error");
      } else {
        say("settings.family.saveError", {}, "error");
      }
    }
  });
  load(false);
  return section;
}

// Panels with a form of their own.
const OWN_PANELS = {
  adminAccess: (context) => admin_access_panel(context.access_changed),
};

export function mount(container, context = {}) {
  const toc = el("nav", { class: "settings-toc" }, el("h2", {}, t("settings.toc")));
  const body = el("div", { class: "settings-groups" });
  for (const [group, sections] of GROUPS) {
    const list = el("ul");
    const block = el("section", { class: "settings-group" }, el("h2", {}, t(`settings.group.${group}`)));
    for (const [section, panels] of sections) {
      const anchor = `section-${group}-${section}`;
      list.append(el("li", {}, el("a", { href: `#${anchor}` }, t(`settings.section.${section}`))));
      block.append(el("section", { class: "settings-section", id: anchor }, el("h2", {}, t(`settings.section.${section}`)), panels.map(([name, path, options]) => (options && options.own ? OWN_PANELS[name](context) : panel(name, path, options)))));
    }
    toc.append(el("h3", {}, t(`settings.group.${group}`)), list);
    body.append(block);
  }
  replace(container, el("h1", {}, t("tab.settings")), toc, body);
}
