// The admin-access panel of the settings page: from where the console may be reached (this
// computer, the local network, anywhere), and the console's own user name and password, set,
// changed, switched on or removed. The password is typed twice and never shown or read back;
// the server says only whether one protects the console and whether a restart is needed. A new
// password for the name signed in now needs no name typed; the console signs in again with it, so
// that the next action is not refused; removing the password is asked first.

import { api, set_csrf_token } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { t } from "asset:i18n.js";
import { ask } from "asset:list_actions.js";

const PATH = "/api/v1/admin/settings/admin-access";
const EXPOSURES = ["loopback", "lan", "external"];

// The refusals of the admin-access route, each with its own words.
const REFUSALS = new Set([
  "admin_username_required",
  "admin_password_required",
  "external_admin_password_required",
  "admin_username_invalid",
  "admin_password_invalid",
  "admin_access_settings_unavailable",
]);

export function refusal_text(error) {
  const id = error && error.error;
  if (REFUSALS.has(id)) return t(`access.error.${id}`);
  return t("access.error.other");
}

// What the operator typed, checked before anything is sent: the problem's words, or null.
// `signed_in`: the name of the password session the page runs in, which a new password without a
// typed name is for.
export function entry_problem({ exposure, enabled, username, password, confirm, configured, signed_in = "" }) {
  if (password !== confirm) return t("access.error.mismatch");
  return other_problem({ exposure, enabled, username, password, configured, signed_in });
}

// The field a problem of entry_problem is about: the confirmation for a mismatch, else the one
// the words name; none for a problem of the whole panel.
function problem_field(entered) {
  if (entered.password !== entered.confirm) return "passwordConfirm";
  const problem = other_problem(entered);
  if (problem === t("access.error.admin_username_required")) return "username";
  if (problem === t("access.error.admin_password_required")) return "password";
  if (problem === t("access.error.external_admin_password_required")) return "passwordEnabled";
  return null;
}

function other_problem({ exposure, enabled, username, password, configured, signed_in = "" }) {
  if (password && !username.trim() && !(configured && signed_in)) return t("access.error.admin_username_required");
  if (username.trim() && !password) return t("access.error.admin_password_required");
  if (enabled && !configured && !password) return t("access.error.admin_password_required");
  if (exposure === "external" && !enabled) return t("access.error.external_admin_password_required");
  return null;
}

// `changed(view)` is told every document the server answered a save with.
export function admin_access_panel(changed = () => {}) {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const form = el("form", { class: "panel-fields access-fields" });
  const section = el(
    "section",
    { class: "panel", id: "panel-adminAccess", attrs: { "data-panel": "adminAccess" } },
    el("h3", {}, t("settings.panel.adminAccess")),
    el("p", { class: "panel-intro" }, t("access.intro")),
    message,
    form,
  );
  let view = null;
  // The name of the password session this page runs in ("" for none: no password, or the
  // loopback bypass).
  let signed_in = "";

  function say(text, kind = "") {
    message.textContent = text;
    message.className = `panel-message ${kind}`;
  }

  function field(name, label, control, hint) {
    return el(
      "label",
      { class: "field", attrs: { "data-field": name } },
      el("span", {}, label),
      control,
      hint ? el("small", { class: "field-hint" }, hint) : null,
    );
  }

  function show(document) {
    view = document;
    const exposure = el("select", { name: "exposure" });
    for (const word of EXPOSURES) {
      exposure.append(el("option", { value: word, selected: word === document.exposure }, t(`access.exposure.${word}`)));
    }
    const enabled = el("input", { type: "checkbox", name: "passwordEnabled", checked: Boolean(document.passwordConfigured) });
    const username = el("input", { name: "username", autocomplete: "username" });
    const password = el("input", { type: "password", name: "password", autocomplete: "new-password" });
    const confirm = el("input", { type: "password", name: "passwordConfirm", autocomplete: "new-password" });
    const state = el(
      "p",
      { class: document.passwordConfigured ? "access-state protected" : "access-state unprotected", attrs: { "data-access-state": "" } },
      t(document.passwordConfigured ? "access.state.protected" : "access.state.unprotected"),
    );
    const restart = el("p", { class: "access-restart", hidden: !document.restartRequired, attrs: { "data-access-restart": "" } }, t("access.restartNote"));
    const save = el("button", { type: "submit", class: "primary" }, t("control.save"));
    const remove = el(
      "button",
      { type: "button", class: "access-remove", hidden: !document.passwordConfigured, on: { click: () => remove_password(exposure.value) } },
      t("access.remove"),
    );
    replace(
      form,
      state,
      restart,
      field("exposure", t("access.field.exposure"), exposure, t("access.field.exposureHint")),
      field("passwordEnabled", t("access.field.enabled"), enabled, t("access.field.enabledHint")),
      field("username", t("access.field.username"), username, t(document.passwordConfigured ? (signed_in ? "access.field.keepNameHint" : "access.field.keepHint") : "access.field.usernameHint")),
      field("password", t("access.field.password"), password),
      field("passwordConfirm", t("access.field.confirm"), confirm),
      el("div", { class: "panel-buttons" }, save, remove),
    );
  }

  // A new password ends the sessions opened with the old one, this page's too: a page that ran
  // in a password session signs in again with the new one at once.
  async function sign_in_again(username, password) {
    try {
      const answer = await api.post("/api/v1/auth/login", { username, password });
      if (answer.body && typeof answer.body.csrfToken === "string") set_csrf_token(answer.body.csrfToken);
      return true;
    } catch {
      return false;
    }
  }

  // `switched`: the exposure or the password switch differs from the stored one. With nothing
  // switched and nothing typed, or only the password in force typed again (which the server
  // keeps), the server still answers (the session is checked), but the panel does not call that
  // a change.
  async function send(document, switched = true) {
    say(t("settings.family.saving"));
    try {
      const answer = await api.put(PATH, document);
      const same = Boolean(answer.body && answer.body.passwordUnchanged);
      const again = Boolean(document.password && !same && signed_in && answer.body && answer.body.passwordConfigured);
      const kept = again && (await sign_in_again(document.username, document.password));
      if (kept) signed_in = document.username;
      show(answer.body);
      const words = same ? (switched ? "access.savedSamePassword" : "access.samePassword")
        : kept ? "access.savedSignedIn" : document.password ? "access.saved"
        : switched ? "settings.family.saved" : "access.nothingChanged";
      say(t(words), "ok");
      changed(answer.body);
    } catch (error) {
      say(refusal_text(error), "error");
    }
  }

  async function remove_password(exposure) {
    if (exposure === "external") {
      say(t("access.error.external_admin_password_required"), "error");
      return;
    }
    const sure = await ask(t("access.remove"), { question: t("access.removeQuestion"), confirm_only: true });
    if (sure === null) return;
    send({ exposure, passwordEnabled: false, username: "", password: "" });
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const entered = {
      exposure: form.elements.namedItem("exposure").value,
      enabled: form.elements.namedItem("passwordEnabled").checked,
      username: form.elements.namedItem("username").value,
      password: form.elements.namedItem("password").value,
      confirm: form.elements.namedItem("passwordConfirm").value,
      configured: Boolean(view && view.passwordConfigured),
      signed_in,
    };
    for (const row of form.querySelectorAll(".field.invalid")) {
      row.classList.remove("invalid");
      row.querySelector("input, select")?.removeAttribute("aria-invalid");
    }
    const problem = entry_problem(entered);
    if (problem) {
      const row = form.querySelector(`.field[data-field="${problem_field(entered)}"]`);
      if (row) {
        row.classList.add("invalid");
        const control = row.querySelector("input, select");
        control?.setAttribute("aria-invalid", "true");
        control?.focus();
      }
      say(problem, "error");
      return;
    }
    const switched = entered.exposure !== (view && view.exposure) || entered.enabled !== entered.configured;
    // The password leaves the fields as soon as it is sent.
    form.elements.namedItem("password").value = "";
    form.elements.namedItem("passwordConfirm").value = "";
    const username = entered.username.trim() || (entered.password ? signed_in : "");
    send({ exposure: entered.exposure, passwordEnabled: entered.enabled, username, password: entered.password }, switched);
  });

  (async () => {
    say(t("settings.family.loading"));
    try {
      const session = (await api.get("/api/v1/auth/session").catch(() => ({ body: null }))).body || {};
      signed_in = session.authenticated === true && !session.bypass && typeof session.username === "string" ? session.username : "";
      const answer = await api.get(PATH);
      show(answer.body);
      say("");
    } catch {
      say(t("settings.family.loadError"), "error");
    }
  })();
  return section;
}
