// The FaceNap import on the settings page: the installation folder (typed, or chosen in the
// server's folder dialog where it has one) and its scan; one panel per part of the installation
// (settings, users, bans, channels, linked servers) to choose it and, once reviewed, to show what
// it would change; and the review and its confirmation, followed until the import has ended, the
// server's restart included when settings or channels are taken. The panels of one settings page
// share one import in progress; the import panel beside them shows the job and the last import.

import { api } from "asset:api.js";
import { el, field_label, replace } from "asset:dom.js";
import { bytes, number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";
import { confirm_action } from "asset:panel_actions.js";
import { channel_importable, channel_line, fact_row, failure_words, refusal_words, review_part } from "asset:facenap_import_review.js";

const BASE = "/api/v1/admin/import/facenap";
const TARGETS = ["settings", "users", "bans", "channels", "links"];
// Each target's file in the installation folder.
const FILES = { settings: "config", users: "users", bans: "bans", channels: "channels", links: "servers" };
const RESTARTS = new Set(["settings", "channels"]);
const RUNNING = new Set(["hashing", "writing", "restarting"]);
const FOLLOW_MS = 500;
// The refusals that name the folder the operator typed.
const FOLDER_REFUSALS = new Set([
  "invalid-folder-path", "folder-not-found", "not-a-folder", "folder-unreadable", "ambiguous-file", "no-folder", "folder-changed",
]);
// The refusals that name the channels chosen.
const CHANNEL_REFUSALS = new Set(["no-channel-selected", "unknown-channel", "channel-selection-without-target", "channel-rejected"]);

// The import in progress on one settings page: what the panels show and change together.
function new_import() {
  const listeners = new Set();
  const state = {
    folder: "", scan: null, chosen: new Set(), channels: new Set(), review: null,
    busy: null, job: null, marks: new Map(), served: null, following: false, line: null,
  };
  const changed = () => listeners.forEach((listener) => listener());
  // The status read once: a server without the import's routes leaves every panel of it out.
  api.get(BASE).then(
    (answer) => {
      state.served = true;
      state.job = answer.body && answer.body.job;
      if (job_running(state)) state.line = job_words(state.job);
      changed();
    },
    (error) => {
      state.served = !(error && error.status === 404);
      changed();
    },
  );
  return { state, changed, watch: (listener) => listeners.add(listener) };
}

let current = null;

// A choice changed after a review: the review no longer says what would be imported.
function choose(import_state, set, value, taken) {
  if (taken) set.add(value);
  else set.delete(value);
  if (import_state.state.review) {
    import_state.state.review = null;
    import_state.changed();
  }
}

const job_running = (state) => Boolean(state.job && RUNNING.has(state.job.state));
const idle = (state) => !state.busy && !job_running(state);

function panel_frame(name, import_state, render) {
  const message = el("p", { class: "panel-message", attrs: { role: "status" } });
  const body = el("div", { class: "panel-fields" });
  const section = el("section", { class: "panel", attrs: { "data-panel": name } }, el("h3", {}, t(`settings.panel.${name}`)), message, body);
  const say = (key, values = {}, kind = "") => {
    message.textContent = key ? t(key, values) : "";
    message.className = `panel-message ${kind}`;
  };
  const draw = () => {
    if (import_state.state.served === false) {
      // Once the page has placed it (the status may be read before a later panel is built).
      queueMicrotask(() => section.remove());
      return;
    }
    render(body, say);
  };
  import_state.watch(draw);
  draw();
  return { section, say, body };
}

// A field row: a label with its description, the control, and the place of a refusal's words.
function field_row(name, label_key, control, hint_key, reason_text) {
  const reason = el("span", { class: "field-reason", attrs: { role: "alert" }, hidden: !reason_text }, reason_text || "");
  return el(
    "div",
    { class: reason_text ? "field invalid" : "field", attrs: { "data-field": name } },
    field_label(t(label_key), hint_key ? t(hint_key) : "", control),
    el("div", { class: "field-control" }, control, reason),
  );
}

// A refusal of a route: its words in the panel, and on the field it names.
function refused(import_state, error, say) {
  const { state } = import_state;
  const id = error && error.body && typeof error.body === "object" ? error.body.error : "";
  state.marks.clear();
  const words = failure_words(error);
  if (FOLDER_REFUSALS.has(id)) state.marks.set("folder", words);
  else if (CHANNEL_REFUSALS.has(id)) state.marks.set("channels", words);
  else if (id === "no-target") for (const target of TARGETS) state.marks.set(target, words);
  else if (id === "missing-file") {
    const target = TARGETS.find((name) => FILES[name] === error.body.file);
    if (target) state.marks.set(target, words);
  }
  if (id === "import-running") follow(import_state);
  say("settings.action.failed", { reason: words }, "error");
}

// Runs one action of the import: nothing else starts while it runs.
async function act(import_state, busy, work) {
  const { state } = import_state;
  if (!idle(state)) return;
  state.busy = busy;
  state.marks.clear();
  import_state.changed();
  try {
    await work();
  } finally {
    state.busy = null;
    import_state.changed();
  }
}

// The folder: typed, or chosen in the server's dialog; then scanned.
function folder_panel(import_state) {
  const { state } = import_state;
  const input = el("input", { name: "folder", value: state.folder, attrs: { autocomplete: "off", spellcheck: "false", size: "60" } });
  input.addEventListener("input", () => (state.folder = input.value));
  let picker = false;
  const browse = el("button", { type: "button", class: "import-browse", hidden: true }, t("settings.importRun.browse"));
  const scan = el("button", { type: "button", class: "primary import-scan" }, t("settings.importRun.scan"));
  const frame = panel_frame("importFolder", import_state, (body) => {
    input.value = state.folder;
    browse.hidden = !picker;
    browse.disabled = !idle(state);
    scan.disabled = !idle(state);
    const rows = [field_row("folder", "settings.importRun.folder", el("div", { class: "field-nullable" }, input, browse), "settings.importRun.folder.hint", state.marks.get("folder"))];
    if (!picker) rows.push(fact_row("settings.importRun.folderDialog", t("settings.importRun.pickerUnavailable")));
    if (state.scan) {
      const files = Array.isArray(state.scan.files) ? state.scan.files : [];
      rows.push(fact_row("settings.importRun.files", files.length ? files.map((f) => t("settings.importRun.fileLine", { name: String(f.name), size: bytes(f.size) })) : [t("settings.importRun.noFiles")]));
      // Entries named as import files that are links or no plain files: never read, and said so.
      const left_out = Array.isArray(state.scan.leftOut) ? state.scan.leftOut.map(String) : [];
      if (left_out.length) rows.push(fact_row("settings.importRun.leftOut", left_out));
    }
    replace(body, rows, scan);
  });
  // The server tells whether it can open a folder dialog; only then is the button offered.
  api.get(`${BASE}/folder-picker`).then((answer) => {
    picker = Boolean(answer.body && answer.body.available === true);
    import_state.changed();
  }, () => {});
  browse.addEventListener("click", () => act(import_state, "pick", async () => {
    frame.say("settings.importRun.picking");
    try {
      const answer = await api.post(`${BASE}/folder-picker`, {});
      const folder = answer.body && typeof answer.body.folder === "string" ? answer.body.folder : null;
      if (folder === null) return frame.say("settings.importRun.pickCancelled");
      state.folder = folder;
      frame.say("settings.importRun.picked", {}, "ok");
    } catch (error) {
      refused(import_state, error, frame.say);
    }
  }));
  scan.addEventListener("click", () => act(import_state, "scan", async () => {
    // A new scan forgets the previous one and its review, as the server does.
    state.scan = null;
    state.review = null;
    frame.say("settings.importRun.scanning");
    try {
      const answer = await api.post(`${BASE}/scan`, { folder: state.folder });
      state.scan = answer.body;
      const found = new Set(Array.isArray(answer.body.targets) ? answer.body.targets : []);
      for (const target of [...state.chosen]) if (!found.has(target)) state.chosen.delete(target);
      const listed = answer.body.channels && Array.isArray(answer.body.channels.channels) ? answer.body.channels.channels : [];
      // Only what the import can take starts ticked: a channel its own scan calls unimportable
      // would fail the first review.
      state.channels = new Set(listed.filter(channel_importable).map((c) => String(c.name)));
      frame.say("settings.importRun.scanned", { count: number((answer.body.files || []).length) }, "ok");
    } catch (error) {
      refused(import_state, error, frame.say);
    }
  }));
  return frame.section;
}

// The channels of the scanned channels file, each to take or leave.
function channel_choice(import_state) {
  const { state } = import_state;
  const scanned = state.scan && state.scan.channels;
  if (state.scan && state.scan.channelsError) {
    return fact_row("settings.importRun.channelsFile", refusal_words(state.scan.channelsError) || t("settings.importRun.channelsReason.other"));
  }
  if (!scanned || !Array.isArray(scanned.channels)) return null;
  if (!scanned.channels.length) return fact_row("settings.importRun.channelsChosen", t("settings.importRun.noChannels"));
  const boxes = scanned.channels.map((channel) => {
    const name = String(channel.name);
    const box = el("input", { type: "checkbox", name: `channel.${name}`, checked: state.channels.has(name), disabled: !idle(state) });
    box.addEventListener("change", () => choose(import_state, state.channels, name, box.checked));
    return el("label", { class: "option", attrs: { "data-user-text": "" } }, box, el("span", {}, channel_line(channel)));
  });
  return field_row("channels", "settings.importRun.channelsChosen", el("div", { class: "field-list" }, boxes), null, state.marks.get("channels"));
}

// One part of the installation: whether to take it, and what the review says of it.
function target_panel(import_state, target) {
  const { state } = import_state;
  const name = `import${target[0].toUpperCase()}${target.slice(1)}`;
  const frame = panel_frame(name, import_state, (body) => {
    const found = Boolean(state.scan && Array.isArray(state.scan.targets) && state.scan.targets.includes(target));
    const box = el("input", { type: "checkbox", name: `target.${target}`, checked: found && state.chosen.has(target), disabled: !found || !idle(state) });
    box.addEventListener("change", () => choose(import_state, state.chosen, target, box.checked));
    const hint = !state.scan ? "settings.importRun.notScanned" : found ? (RESTARTS.has(target) ? "settings.importRun.atNextStart" : null) : null;
    const missing = state.scan && !found ? t("settings.importRun.fileMissing", { file: FILES[target] }) : "";
    const rows = [field_row(`target.${target}`, `settings.importRun.take.${target}`, el("span", {}, box, missing ? el("small", { class: "field-hint" }, missing) : null), hint, state.marks.get(target))];
    if (target === "channels" && found) rows.push(channel_choice(import_state));
    const review = state.review && review_part(target, state.review.preview);
    replace(body, rows, review ? [el("h4", {}, t("settings.importRun.reviewOf")), review] : []);
  });
  return frame.section;
}

// The words of a job's state; `restarted` when the server came back after the import's restart.
function job_words(job, last, restarted) {
  if (restarted) {
    const outcome = last && typeof last.outcome === "string" && has_text(`settings.choice.${last.outcome}`) ? t(`settings.choice.${last.outcome}`) : t("kpi.none");
    return [t("settings.importRun.job.back", { outcome }), last && last.outcome === "applied" ? "ok" : "error"];
  }
  switch (job && job.state) {
    case "hashing": return [t("settings.importRun.job.hashing", { done: number(job.done), total: number(job.total) }), ""];
    case "writing": return [t("settings.importRun.job.writing"), ""];
    case "restarting": return [t("settings.importRun.job.restarting"), ""];
    case "done": {
      const done = t("settings.importRun.job.done", { file: String(job.backupFile) });
      return [job.linksApplied === false ? `${done} ${t("settings.importRun.job.linksLater")}` : done, "ok"];
    }
    case "changed": return [t("settings.importRun.job.changed"), "error"];
    case "failed": return [t("settings.importRun.job.failed", { reason: refusal_words(job.error) || t("settings.choice.job") }), "error"];
    default: return ["", ""];
  }
}

// Follows the job until it ends: through the server's restart when the import needs one.
function follow(import_state) {
  const { state } = import_state;
  if (state.following) return;
  state.following = true;
  const step = async () => {
    // The settings page was left: a later visit follows the job again.
    if (import_state.shown && !import_state.shown()) {
      state.following = false;
      return;
    }
    let answer = null;
    try {
      answer = (await api.get(BASE)).body;
    } catch {
      // The server is away while it restarts: the import ends when it answers again.
      state.line = [t("settings.importRun.waitingServer"), ""];
    }
    if (answer) {
      const job = answer.job || {};
      // Every start of the server begins idle: a job followed until then was applied by a restart
      // (which may have come and gone between two reads).
      const back = job.state === "idle";
      state.job = job;
      state.line = job_words(job, answer.lastResult, back);
      if (back || !RUNNING.has(job.state)) {
        state.following = false;
        // The server drops its review when a job ends.
        state.review = null;
        document.querySelector('[data-panel="import"]')?.dispatchEvent(new Event("panel-reload"));
        import_state.changed();
        return;
      }
    }
    import_state.changed();
    setTimeout(step, FOLLOW_MS);
  };
  step();
}

// Asks before the import is written; resolves true when the operator confirms.
function confirm_import(restart) {
  return confirm_action(t("settings.importRun.confirmBody"), t("settings.importRun.confirmOk"), {
    title: t("settings.importRun.confirmTitle"),
    notes: restart ? [t("settings.importRun.confirmRestart")] : [],
    kind: "import-confirm",
    ok_class: "import-confirm-ok",
    cancel_text: t("settings.importRun.confirmCancel"),
  });
}

// The review of the chosen parts and its confirmation, and the job it starts.
function run_panel(import_state) {
  const { state } = import_state;
  const review = el("button", { type: "button", class: "primary import-review-run" }, t("settings.importRun.review"));
  const apply = el("button", { type: "button", class: "import-apply" }, t("settings.importRun.apply"));
  const line = el("p", { class: "panel-message import-job", attrs: { role: "status" } });
  const frame = panel_frame("importRun", import_state, (body) => {
    review.disabled = !idle(state) || !state.scan;
    apply.disabled = !idle(state) || !state.review;
    const rows = [];
    if (state.review) {
      const preview = state.review.preview || {};
      const parts = (preview.targets || []).map((target) => t(`settings.import.${target}`));
      rows.push(fact_row("settings.importRun.reviewParts", parts.join(t("settings.importRun.separator"))));
      rows.push(fact_row("settings.importRun.whenApplied", t(preview.restartRequired ? "settings.importRun.appliedAtStart" : "settings.importRun.appliedAtOnce")));
    }
    const [words, kind] = state.line || ["", ""];
    line.textContent = words;
    line.className = `panel-message import-job ${kind}`;
    replace(body, rows, review, apply);
    body.after(line);
  });
  review.addEventListener("click", () => act(import_state, "preview", async () => {
    state.review = null;
    state.line = null;
    frame.say("settings.importRun.reviewing");
    const targets = TARGETS.filter((target) => state.chosen.has(target));
    const sent = { folder: state.folder, targets };
    if (targets.includes("channels")) sent.channels = [...state.channels];
    try {
      const answer = await api.post(`${BASE}/preview`, sent);
      state.review = { folder: state.folder, id: answer.body.previewId, preview: answer.body.preview };
      frame.say("settings.importRun.reviewed", {}, "ok");
    } catch (error) {
      refused(import_state, error, frame.say);
    }
  }));
  apply.addEventListener("click", () => act(import_state, "apply", async () => {
    const taken = state.review;
    if (!taken) return;
    if (!(await confirm_import(Boolean(taken.preview && taken.preview.restartRequired)))) return;
    frame.say("settings.importRun.starting");
    try {
      await api.post(`${BASE}/apply`, { folder: taken.folder, previewId: taken.id });
      frame.say("");
      state.job = { state: "hashing", done: 0, total: 0 };
      state.line = job_words(state.job);
      follow(import_state);
    } catch (error) {
      // A stale review is gone on the server: a new one is needed.
      if (error && error.body && error.body.error === "preview-stale") state.review = null;
      refused(import_state, error, frame.say);
    }
  }));
  import_state.shown = () => frame.section.isConnected;
  // A job still running when the page opens is followed too.
  const follow_running = () => {
    if (job_running(state) && !state.following) follow(import_state);
  };
  import_state.watch(follow_running);
  // The status may have been read before this panel was built; the panel is on the page once
  // this task has ended.
  setTimeout(follow_running, 0);
  return frame.section;
}

// The panels the settings page registers, by name; the folder's comes first and begins the
// import that the others of the same page share.
export const FACENAP_IMPORT_PANELS = {
  importFolder: () => {
    current = new_import();
    return folder_panel(current);
  },
  ...Object.fromEntries(TARGETS.map((target) => [`import${target[0].toUpperCase()}${target.slice(1)}`, () => target_panel(current, target)])),
  importRun: () => run_panel(current),
};
