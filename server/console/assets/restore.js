// The settings page's restore panel, beside the backups: a stored backup chosen from the list
// the server keeps, or a database file uploaded from this computer, staged to replace the
// server's data when it next starts. It asks before it stages anything, says that nothing
// changes until the next start, and refuses a file too short to be a database before sending it.

import { api } from "asset:api.js";
import { el, field_label, replace } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { bytes, date_time, number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";
import { confirm_action } from "asset:panel_actions.js";

const A = "/api/v1/admin/";
// The smallest file that can hold an SQLite database's header.
const HEADER_BYTES = 100;

// The words of a refusal by its error id, for the generation or the upload ("settings.restore.
// error.<id>"), else the console's general words.
function refusal_text(error) {
  const id = error && typeof error.error === "string" ? error.error : "";
  if (id && has_text(`settings.restore.error.${id}`)) return t(`settings.restore.error.${id}`);
  return error_text(error);
}

const generation_text = (g) =>
  t("settings.backup.generation", { time: date_time(g.createdAt), size: bytes(g.sizeBytes), users: number(g.registeredUsers), file: String(g.fileName) });

// Asks before a restore is staged; resolves true when the operator confirms.
function confirm_restore(question) {
  return confirm_action(question, t("settings.restore.confirm"), {
    title: t("settings.restore.confirmTitle"),
    notes: [t("settings.restore.confirmNote")],
    kind: "restore-dialog",
    ok_class: "danger",
    cancel_text: t("settings.restore.cancel"),
  });
}

// Why a chosen file cannot be sent, or null.
export function file_problem(file) {
  if (!file) return t("settings.restore.noFile");
  if (file.size < HEADER_BYTES) return t("settings.restore.error.invalid_restore_upload");
  return null;
}

export function restore_panel() {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const choice = el("select", { name: "generation" });
  const from_generation = el("button", { type: "button", class: "restore-generation" }, t("settings.restore.fromGeneration"));
  const file = el("input", { type: "file", name: "file", attrs: { accept: ".sqlite,.db,application/octet-stream" } });
  const from_file = el("button", { type: "button", class: "restore-file" }, t("settings.restore.fromFile"));
  const staged = el("p", { class: "restore-staged", hidden: true, attrs: { "data-restore-staged": "" } }, t("settings.restore.staged"));
  const marks = {};
  const row = (field, control, button) => {
    const reason = el("span", { class: "field-reason", attrs: { role: "alert" }, hidden: true });
    const node = el(
      "div",
      { class: "field", attrs: { "data-field": field } },
      field_label(t(`settings.restore.${field}`), t(`settings.restore.${field}.hint`), control),
      el("div", { class: "field-control" }, control, button, reason),
    );
    marks[field] = { node, reason };
    return node;
  };
  const section = el(
    "section",
    { class: "panel", attrs: { "data-panel": "restore" } },
    el("h3", {}, t("settings.panel.restore")),
    el("p", { class: "panel-intro" }, t("settings.restore.intro")),
    message,
    el("div", { class: "panel-fields" }, row("generation", choice, from_generation), row("file", file, from_file)),
    staged,
  );
  let generations = [];
  let running = false;

  function say(text, kind = "") {
    message.textContent = text;
    message.className = `panel-message ${kind}`;
  }
  function mark(field, text) {
    for (const [name, { node, reason }] of Object.entries(marks)) {
      const marked = name === field;
      node.classList.toggle("invalid", marked);
      reason.hidden = !marked;
      reason.textContent = marked ? text : "";
    }
  }
  function busy(on) {
    running = on;
    from_generation.disabled = on || !generations.length;
    from_file.disabled = on;
    section.toggleAttribute("aria-busy", on);
  }

  async function list() {
    try {
      const { body } = await api.get(`${A}settings/backup`);
      generations = body && Array.isArray(body.generations) ? body.generations : [];
      const chosen = choice.value;
      replace(choice, generations.length
        ? generations.map((g) => el("option", { value: String(g.fileName), selected: g.fileName === chosen }, generation_text(g)))
        : el("option", { value: "" }, t("settings.restore.noGeneration")));
      choice.disabled = !generations.length;
      busy(running);
    } catch {
      say(t("settings.family.loadError"), "error");
    }
  }

  // One staging: asks first, then sends; the reply is told in words.
  async function stage(field, question, send) {
    if (running) return;
    mark(null);
    if (!(await confirm_restore(question))) return;
    busy(true);
    say(t("settings.restore.staging"));
    try {
      const { body } = await send();
      staged.hidden = false;
      const warning = body && body.auditWarning === true ? ` ${t("settings.restore.auditWarning")}` : "";
      say(t("settings.restore.done") + warning, "ok");
    } catch (error) {
      const text = refusal_text(error);
      if (error && error.status >= 400 && error.status < 500) mark(field, text);
      say(t("settings.action.failed", { reason: text }), "error");
    }
    busy(false);
  }

  from_generation.addEventListener("click", () => {
    const chosen = generations.find((g) => g.fileName === choice.value);
    if (!chosen) return;
    stage("generation", t("settings.restore.askGeneration", { time: date_time(chosen.createdAt) }), () =>
      api.post(`${A}restore/generation`, { fileName: chosen.fileName }));
  });
  from_file.addEventListener("click", () => {
    const picked = file.files && file.files[0];
    const problem = file_problem(picked);
    if (problem) {
      mark("file", problem);
      say(t("settings.family.checkFields"), "error");
      return;
    }
    stage("file", t("settings.restore.askFile", { name: picked.name, size: bytes(picked.size) }), async () =>
      api.upload(`${A}restore/file`, await picked.arrayBuffer()));
  });

  // A backup made from the panel beside this one shows its list again: this one follows it.
  const follow = () => {
    const backup = section.parentElement && section.parentElement.querySelector('[data-panel="backup"] .panel-fields');
    if (backup) new MutationObserver(() => list()).observe(backup, { childList: true });
  };
  queueMicrotask(follow);
  busy(false);
  list();
  return section;
}
