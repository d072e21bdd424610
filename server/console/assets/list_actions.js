// What the management lists can do: the menu of each row and the toolbar's "add" of each view,
// with the dialogs that ask for their values. A refusal is told in words by the error's id; a
// password the server generated for a new account is shown once, with a button that copies it.

import { api } from "asset:api.js";
import { el, tie_field } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { duration } from "asset:format.js";
import { t } from "asset:i18n.js";

const ONLINE_ACTIONS = "/api/v1/admin/users/online/actions";
const BANS = "/api/v1/admin/bans";
export const REGISTERED = "/api/v1/admin/users/registered";
const REGISTERED_CHANNELS = "/api/v1/admin/channels/registered";
export const LINKED = "/api/v1/admin/linked-servers";
export const GUILD = "/api/v1/admin/guild-peers";

// The choices of a BAN's length, in seconds: the server's default length (null), forever (0),
// then fixed lengths.
const BAN_LENGTHS = [null, 0, 3600, 86400, 7 * 86400, 30 * 86400];

// The inputs of an action's dialog: [name, label key, kind, hint key]. Kinds: text, password,
// number, checkbox, level (0 to 4), word (a level word), textarea, banLength, or a
// function (name, value) making the control.
const REASON = ["reason", "management.field.reason", "text"];
const LEVEL = ["level", "management.field.level", "level"];

// A reason typed in a dialog, left out when blank: the server tells a disconnected or muzzled
// user the reason given.
const with_reason = (v) => (v && typeof v.reason === "string" && v.reason.trim() ? { reason: v.reason.trim() } : {});
const online = (action, extra = {}) => (row) => api.post(ONLINE_ACTIONS, { action, names: [row.name], ...extra });
const registered = (action, extra = {}) => (row) => api.post(`${REGISTERED}/actions`, { action, ids: [row.id], ...extra });
const user_path = (row, rest) => `/api/v1/admin/users/${encodeURIComponent(row.id)}/${rest}`;
const channel_document = (v) => ({ name: v.name, topic: v.topic, private: v.private, minLevel: v.minLevel });
const link_target = (row) => ({ hostname: row.hostname, port: row.port });

// How a new link's peer proves itself: by the link passwords (first, the one that works between
// servers on one machine) or by its name resolving to the address it calls from.
const link_proof_choice = (name, value) =>
  el("select", { name }, ["password", "resolve"].map((word) => el("option", { value: word, selected: word === value }, t(`management.field.linkProof.${word}`))));

// The new link as the store takes it: an empty address or remote password is left out (no
// address; the remote password the same as this server's).
export function new_link_document(v) {
  const lan = typeof v.lanOverrideIp === "string" ? v.lanOverrideIp.trim() : "";
  const document = {
    hostname: v.hostname,
    port: v.port,
    enabled: true,
    password: v.password,
    authentication: v.authentication,
    autoReconnect: Boolean(v.autoReconnect),
  };
  if (lan) document.lanOverrideIp = lan;
  if (v.remotePassword) document.remotePassword = v.remotePassword;
  return document;
}

// A BAN taken from the operation log lasts until it is lifted; its reason starts with the user
// the event names, so the BAN list tells whom an address BAN was aimed at.
const log_ban = (target, row, v) =>
  api.post(BANS, { ...target, reason: row.username ? `${row.username}: ${v.reason}` : v.reason, durationSecs: null });

// An IPv6 address alone is BANned with its /64 network, the part of it that one user holds.
export function ban_address(address) {
  return address.includes(":") && !address.includes("/") ? `${address}/64` : address;
}

// The user and the address an operation event names, the row its menu acts on.
export function event_subject(event) {
  const fields = event && event.fields && typeof event.fields === "object" ? event.fields : {};
  const text = (value) => (typeof value === "string" && value.trim() ? value.trim() : null);
  return { id: event.id, username: text(fields.username), ipAddress: text(fields.ip) };
}

// The server refuses to disconnect the console's own user, through which the console chats: that
// refusal says so rather than a bare "Refused.".
async function disconnect(row, v) {
  const reply = await online("disconnect", with_reason(v))(row);
  const first = reply && reply.body && Array.isArray(reply.body.results) && reply.body.results[0];
  if (!first || first.result !== "rejected") return reply;
  const own = await api.get("/api/v1/admin/settings/console").then((answer) => answer.body && answer.body.consoleUsername, () => "");
  const same = typeof own === "string" && own.toLowerCase() === String(row.name).toLowerCase();
  return same ? { ...reply, body: { ...reply.body, results: [{ ...first, result: "ownUser" }] } } : reply;
}

// The muzzle dialog says what the user's state is now and what the action will make of it.
const muzzle_lines = (row) => [[t("dialog.muzzle.state"), t(row.muzzled ? "dialog.muzzle.muzzled" : "dialog.muzzle.free")]];
const muzzle_question = (row) => t(row.muzzled ? "dialog.muzzle.lift" : "dialog.muzzle.apply", { name: row.name || row.username });

// One entry per menu item: key (its catalog word is "management.action.<key>" unless `label`
// names another), the rows it applies to (`when`; every row without it), the dialog's inputs and
// defaults from the row, whether it asks before it acts, and what it does. `run` answers the API's reply; a reply with `results` shows the first
// entry's result word.
// Switches a row off or on (its editor makes the document); named as it would act.
const switch_entry = (path, edit) => ({
  key: "enable",
  label_of: (r) => `management.action.${r.enabled ? "disable" : "enable"}`,
  run: async (r) => api.put(path, (await edit()).switched(r)),
});

export const VIEW_ACTIONS = {
  online_users: [
    { key: "properties", show: true },
    { key: "refresh", reload: true },
    // A private conversation with the user, in the chat view.
    { key: "message", label: "chat.messageAction", go: "message" },
    { key: "muzzle", lines: muzzle_lines, question: muzzle_question, inputs: [REASON], run: (row, v) => online("toggleMuzzle", with_reason(v))(row) },
    { key: "disconnect", inputs: [REASON], run: disconnect },
    { key: "deleteAccount", confirm: true, run: online("nuke") },
    { key: "ban", inputs: [REASON], run: (row, v) => online("idBan", { reason: v.reason })(row) },
    { key: "ipBan", inputs: [REASON], run: (row, v) => online("ipBan", { reason: v.reason })(row) },
    {
      key: "disconnectAndBan",
      inputs: [REASON],
      // The BAN of an online user disconnects the user itself, with the reason.
      run: (row, v) => online("idBan", { reason: v.reason })(row),
    },
    { key: "register", run: online("register") },
  ],
  registered_users: [
    { key: "delete", confirm: true, run: (row) => api.del(`${REGISTERED}/${encodeURIComponent(row.id)}`) },
    { key: "ban", inputs: [REASON], run: (row, v) => registered("idBan", { reason: v.reason })(row) },
    { key: "ipBan", inputs: [REASON], run: (row, v) => registered("ipBan", { reason: v.reason })(row) },
    { key: "muzzle", lines: muzzle_lines, question: muzzle_question, inputs: [REASON], run: (row, v) => registered("toggleMuzzle", with_reason(v))(row) },
    {
      key: "setLevel",
      inputs: [LEVEL],
      defaults: (row) => ({ level: row.level }),
      run: (row, v) => api.put(`${REGISTERED}/${encodeURIComponent(row.id)}/level`, { level: v.level }),
    },
    {
      key: "friend",
      run: (row) => {
        const path = `${REGISTERED}/${encodeURIComponent(row.id)}/friend`;
        return row.isFriend ? api.del(path) : api.put(path, {});
      },
    },
    {
      key: "password",
      inputs: [["password", "management.field.password", "password"]],
      run: (row, v) => api.put(user_path(row, "password"), { password: v.password }),
    },
    {
      key: "recoveryAddress",
      inputs: [["address", "management.field.address", "text"]],
      load: async (row) => ({ address: (await api.get(user_path(row, "recovery-email"))).body.address || "" }),
      run: (row, v) =>
        v.address ? api.put(user_path(row, "recovery-email"), { address: v.address }) : api.del(user_path(row, "recovery-email")),
    },
    { key: "passwordReissue", confirm: true, run: (row) => api.post(user_path(row, "password-reissue"), {}) },
    {
      key: "points",
      inputs: [
        ["delta", "management.field.delta", "number"],
        REASON,
      ],
      load: async (row) => ({ balance: (await api.get(user_path(row, "points"))).body.balance }),
      run: (row, v) => api.post(user_path(row, "points/adjustments"), { delta: v.delta, reason: v.reason }),
    },
  ],
  channels: [
    {
      key: "edit",
      inputs: [
        ["topic", "management.field.topic", "text"],
        ["private", "management.field.private", "checkbox"],
        ["minLevel", "management.field.level", "word"],
      ],
      defaults: (row) => ({ topic: row.topic, private: row.private, minLevel: row.requiredLevel }),
      // The update writes every setting of the channel: those the dialog does not show go as they are.
      run: (row, v) =>
        api.put(REGISTERED_CHANNELS, {
          ...channel_document({ ...v, name: row.name }),
          anonymous: Boolean(row.state && row.state.anonymous),
          memberLimit: row.capacity,
        }),
    },
    { key: "delete", confirm: true, run: (row) => api.del(REGISTERED_CHANNELS, { name: row.name }) },
    {
      key: "motd",
      inputs: [["motd", "management.field.motd", "textarea"]],
      defaults: (row) => ({ motd: row.motd }),
      run: (row, v) => api.put(`/api/v1/admin/channels/${encodeURIComponent(row.id)}/motd`, { motd: v.motd }),
    },
    { key: "join", run: (row) => api.post("/api/v1/console/channel/join", { channel: row.name }) },
  ],
  ban_list: [
    {
      key: "unban",
      inputs: [REASON],
      run: (row, v) => api.post("/api/v1/admin/bans/unban", { username: row.username, ipAddress: row.ipAddress, reason: v.reason }),
    },
  ],
  link_servers: [
    // The editor, a module fetched when first needed, fills this entry in.
    { key: "edit", async load(row) { return (await import("asset:link_edit.js")).prepare_edit(this, row); } },
    switch_entry(LINKED, () => import("asset:link_edit.js")),
    { key: "connect", run: (row) => api.post(`${LINKED}/connect`, link_target(row)) },
    { key: "delete", confirm: true, run: (row) => api.del(LINKED, link_target(row)) },
  ],
  guild: [
    // The editor, a module fetched when first needed, fills this entry in.
    { key: "edit", async load(row) { return (await import("asset:guild_edit.js")).prepare_edit(this, row); } },
    switch_entry(GUILD, () => import("asset:guild_edit.js")),
    { key: "connect", run: (row) => api.post(`${GUILD}/connect`, { hostname: row.hostname }) },
    { key: "delete", confirm: true, run: (row) => api.del(GUILD, { hostname: row.hostname }) },
  ],
  // The rows of the operation log, by what their event names (`event_subject`).
  operations: [
    {
      key: "ban",
      when: (row) => row.username,
      target: (row) => row.username,
      inputs: [REASON],
      question: (row) => t("oplog.ban.user", { name: row.username }),
      run: (row, v) => log_ban({ username: row.username }, row, v),
    },
    {
      key: "ipBan",
      when: (row) => row.ipAddress,
      target: (row) => ban_address(row.ipAddress),
      inputs: [REASON],
      question: (row) => t(row.username ? "oplog.ban.addressOf" : "oplog.ban.address", { address: ban_address(row.ipAddress), name: row.username }),
      run: (row, v) => log_ban({ ipAddress: ban_address(row.ipAddress) }, row, v),
    },
  ],
};

// The entries of a view's menu that apply to the row.
export function actions_for(entries, row) {
  return entries.filter((entry) => !entry.when || entry.when(row));
}

// A menu opens beside its button, above the list's own scroll box, and stays on screen: its
// right edge at the button's (the stylesheet's right: 0 let go, or it would stretch across the
// page), under the button or, where the screen ends, over it.
function place_menu(button, menu) {
  const box = button.getBoundingClientRect();
  menu.style.position = "fixed";
  menu.style.right = "auto";
  menu.style.top = "0px";
  menu.style.left = "0px";
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  const left = Math.max(4, Math.min(box.right - width, innerWidth - width - 4));
  const below = box.bottom + 2;
  const top = below + height > innerHeight - 4 ? Math.max(4, box.top - height - 2) : below;
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

// Only one menu is open at a time; a click outside every menu closes it.
export function close_menus(root) {
  for (const menu of root.querySelectorAll(".row-menu")) menu.hidden = true;
}

// A scroll carries an open menu along with its button; one whose button left the screen closes.
export function follow_menus(root) {
  for (const menu of root.querySelectorAll(".row-menu:not([hidden])")) {
    const button = menu.previousElementSibling;
    const box = button.getBoundingClientRect();
    if (box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) menu.hidden = true;
    else place_menu(button, menu);
  }
}

export function menu_open(root) {
  return Boolean(root.querySelector(".row-menu:not([hidden])"));
}

export function close_menus_outside(root) {
  return (event) => {
    if (!event.target.closest || !event.target.closest(".row-actions")) close_menus(root);
  };
}

// The Actions cell of a row: its button and the menu of the entries given, each chosen with
// `choose(entry, row)`.
export function menu_cell(root, entries, row, choose) {
  const menu = el(
    "div",
    { class: "row-menu", hidden: true, attrs: { role: "menu" } },
    entries.map((entry) =>
      el("button", { type: "button", attrs: { role: "menuitem", "data-action": entry.key }, on: { click: () => choose(entry, row) } }, t(entry.label_of?.(row) || entry.label || `management.action.${entry.key}`)),
    ),
  );
  const open = el(
    "button",
    {
      type: "button",
      class: "row-menu-button",
      attrs: { "aria-haspopup": "menu" },
      on: {
        click: () => {
          const was_hidden = menu.hidden;
          close_menus(root);
          menu.hidden = !was_hidden;
          if (!menu.hidden) place_menu(open, menu);
        },
      },
    },
    t("management.actions"),
  );
  return el("td", { class: "row-actions" }, open, menu);
}

// An address, a range or an IPv6 address: the rest of a BAN target is a user name.
function is_address(text) {
  return /^[0-9.:/a-fA-F*]+$/.test(text) && /[.:]/.test(text);
}

// Digits and dots that are no dotted quad, no network of one with /0 to /32 and no range of two
// ("999.1.2.3", "10.0.0.0/33"): the server refuses them as it does, so the dialog says so at once.
const QUAD = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
function invalid_ipv4(text) {
  if (!/^[0-9./+-]+$/.test(text) || !text.includes(".")) return false;
  if (text.includes("-")) {
    const [low, high, ...more] = text.split("-");
    return !(more.length === 0 && QUAD.test(low) && QUAD.test(high));
  }
  const [network, prefix, ...more] = text.split("/");
  if (prefix === undefined) return !QUAD.test(network);
  return !(more.length === 0 && QUAD.test(network) && /^\+?\d+$/.test(prefix) && Number(prefix) <= 32);
}

// The toolbar's "add" of a view: its inputs and its call.
export const VIEW_ADD = {
  registered_users: {
    key: "register",
    inputs: [
      ["username", "management.field.username", "text"],
      ["password", "dialog.register.password", "password", "dialog.register.passwordHint"],
      LEVEL,
    ],
    defaults: () => ({ level: 1 }),
    run: (v) => api.post(REGISTERED, { username: v.username, password: v.password, level: v.level }),
  },
  channels: {
    key: "register",
    inputs: [
      ["name", "management.field.name", "text"],
      ["topic", "management.field.topic", "text"],
      ["private", "management.field.private", "checkbox"],
      ["minLevel", "management.field.level", "word"],
    ],
    defaults: () => ({ minLevel: "leech" }),
    run: (v) => api.post(REGISTERED_CHANNELS, channel_document(v)),
  },
  ban_list: {
    key: "addBan",
    inputs: [
      ["target", "management.field.target", "text", "dialog.ban.targetHint"],
      ["durationSecs", "dialog.ban.length", "banLength"],
      REASON,
    ],
    run: (v) => {
      const target = v.target.trim();
      if (invalid_ipv4(target)) return Promise.reject({ status: 400, error: "invalid_ban_address", body: {} });
      return api.post("/api/v1/admin/bans", {
        [is_address(target) ? "ipAddress" : "username"]: target,
        reason: v.reason,
        durationSecs: v.durationSecs,
      });
    },
  },
  // Every field of a guild peer, each with the line that tells what it must hold (the dialog
  // comes with its module, fetched when first opened).
  guild: { key: "addPeer", async load() { return (await import("asset:guild_edit.js")).prepare_add(this); } },
  // Every field a working link needs, each with the line that tells what it must hold: the
  // other server is named by the server name it announces, reached at its address on the local
  // network when one is given, and each side's password is the other's remote password.
  link_servers: {
    key: "addLink",
    inputs: [
      ["hostname", "management.field.linkHost", "text", "management.field.linkHost.hint"],
      ["port", "management.field.port", "number", "management.field.linkPort.hint"],
      ["lanOverrideIp", "management.field.linkLan", "text", "management.field.linkLan.hint"],
      ["authentication", "management.field.linkProof", link_proof_choice, "management.field.linkProof.hint"],
      ["password", "management.field.linkPassword", "password", "management.field.linkPassword.hint"],
      ["remotePassword", "management.field.linkRemotePassword", "password", "management.field.linkRemotePassword.hint"],
      ["autoReconnect", "management.field.linkDials", "checkbox", "management.field.linkDials.hint"],
    ],
    defaults: () => ({ port: 8888, authentication: "password", autoReconnect: false }),
    run: (v) => api.post(LINKED, new_link_document(v)),
  },
};

const LEVEL_WORDS = ["leech", "user", "moderator", "admin", "elite"];

function ban_length_text(seconds) {
  if (seconds === null) return t("dialog.ban.default");
  if (seconds === 0) return t("dialog.ban.forever");
  return duration(seconds);
}

function input_for([name, , kind], value) {
  if (typeof kind === "function") return kind(name, value);
  if (kind === "checkbox") return el("input", { type: "checkbox", name, checked: Boolean(value) });
  if (kind === "textarea") return el("textarea", { name, rows: 6, value: value === undefined ? "" : String(value) });
  if (kind === "banLength") {
    const select = el("select", { name });
    BAN_LENGTHS.forEach((seconds, index) => select.append(el("option", { value: String(index) }, ban_length_text(seconds))));
    return select;
  }
  if (kind === "level" || kind === "word") {
    const select = el("select", { name });
    LEVEL_WORDS.forEach((word, level) => {
      const option_value = kind === "level" ? String(level) : word;
      select.append(el("option", { value: option_value, selected: String(value) === option_value }, t(`management.level.${word}`)));
    });
    return select;
  }
  const type = kind === "password" ? "password" : kind === "number" ? "number" : "text";
  return el("input", { type, name, value: value === undefined || value === null ? "" : String(value), attrs: kind === "password" ? { autocomplete: "new-password" } : {} });
}

function value_of([name, , kind], form) {
  const input = form.elements.namedItem(name);
  if (kind === "checkbox") return input.checked;
  if (kind === "banLength") return BAN_LENGTHS[Number(input.value)];
  if (kind === "number" || kind === "level") return Number(input.value);
  return input.value;
}

function modal(dialog, on_cancel) {
  dialog.addEventListener("cancel", (event) => (event.preventDefault(), on_cancel()));
  document.body.append(dialog);
  dialog.showModal();
}

// The field a refusal of the API is about, by its error id: the dialog marks it.
const REFUSAL_FIELDS = {
  username_required: "username",
  username_too_long: "username",
  username_not_ascii: "username",
  invalid_username: "username",
  username_taken: "username",
  invalid_ban_target: "target",
  invalid_ban_address: "target",
  ban_exists: "target",
  invalid_ban_duration: "durationSecs",
  invalid_ban_reason: "reason",
  guild_peer_exists: "hostname",
  guild_peer_same_cluster: "hostname",
  registered_as_link: "hostname",
};

// A modal dialog of the action: its title, the row's properties or the inputs, and OK and
// Cancel. Resolves the entered values, or null when cancelled. With `submit`, the dialog stays
// open while submit(entered) runs and resolves what it answers; a refusal is told in the
// dialog, on the field it is about, with what was typed kept for the operator to mend.
export function ask(title, { inputs = [], values = {}, lines = [], question = "", confirm_only = false, submit = null }) {
  return new Promise((resolve) => {
    const form = el("form", { method: "dialog", class: "action-form" });
    const dialog = el("dialog", { class: "action-dialog" }, form);
    const done = (result) => {
      dialog.close();
      dialog.remove();
      resolve(result);
    };
    form.append(el("h2", {}, title));
    if (lines.length) form.append(el("dl", { class: "properties" }, lines.flatMap(([k, v]) => [el("dt", {}, k), el("dd", {}, v)])));
    if (question) form.append(el("p", { class: "dialog-question" }, question));
    else if (confirm_only) form.append(el("p", {}, t("management.confirm")));
    for (const input of inputs) {
      const hint = input[3] ? el("small", { class: "field-hint" }, t(input[3])) : null;
      const name = el("span", {}, t(input[1]));
      const control = input_for(input, values[input[0]]);
      tie_field(null, name, hint, control);
      form.append(el("label", { class: "field", attrs: { "data-field": input[0] } }, name, control, hint));
    }
    const refusal = el("p", { class: "dialog-refusal", hidden: true, attrs: { role: "alert" } });
    form.append(refusal);
    const buttons = el("div", { class: "dialog-buttons" });
    const asks = !lines.length || inputs.length || question;
    if (asks) buttons.append(el("button", { type: "submit", class: "primary", value: "ok" }, t("management.ok")));
    buttons.append(el("button", { type: "button", class: "cancel", on: { click: () => done(null) } }, t(asks ? "management.cancel" : "control.close")));
    form.append(buttons);
    const refuse = (error) => {
      for (const field of form.querySelectorAll(".field.invalid")) field.classList.remove("invalid");
      for (const control of form.querySelectorAll("[aria-invalid]")) control.removeAttribute("aria-invalid");
      refusal.textContent = failure_text(error);
      refusal.hidden = false;
      const named = REFUSAL_FIELDS[error && error.error];
      const field = named && form.querySelector(`.field[data-field="${named}"]`);
      const control = field && form.elements.namedItem(named);
      if (!field || !control) return;
      field.classList.add("invalid");
      control.setAttribute("aria-invalid", "true");
      control.setAttribute("aria-errormessage", (refusal.id ||= `dialog-refusal-${Date.now()}`));
      control.focus();
    };
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const entered = {};
      for (const input of inputs) entered[input[0]] = value_of(input, form);
      if (!submit) return done(entered);
      const ok = form.querySelector("button[type=submit]");
      ok.disabled = true;
      try {
        done(await submit(entered));
      } catch (error) {
        refuse(error);
      } finally {
        ok.disabled = false;
      }
    });
    modal(dialog, () => done(null));
  });
}

// Copies a text: the clipboard where the page may use it, else the selection of the field.
async function copy_text(field) {
  try {
    await navigator.clipboard.writeText(field.value);
    return true;
  } catch {
    field.select();
    return document.execCommand("copy");
  }
}

// The password the server generated for a new account, shown this once.
export function show_generated_password(username, password) {
  return new Promise((resolve) => {
    const field = el("input", { class: "generated-password", value: password, readOnly: true, attrs: { "aria-label": t("dialog.generated.title") } });
    const copied = el("span", { class: "copy-state", attrs: { role: "status" } });
    const copy = el("button", { type: "button", class: "copy-password", on: { click: async () => {
      copied.textContent = t((await copy_text(field)) ? "dialog.generated.copied" : "dialog.generated.copyFailed");
    } } }, t("dialog.generated.copy"));
    const dialog = el(
      "dialog",
      { class: "action-dialog generated-dialog" },
      el("h2", {}, t("dialog.generated.title")),
      el("p", {}, t("dialog.generated.body", { name: username })),
      el("div", { class: "generated-row" }, field, copy, copied),
      el("p", { class: "field-hint" }, t("dialog.generated.once")),
      el("div", { class: "dialog-buttons" }, el("button", { type: "button", class: "primary", on: { click: () => done() } }, t("control.close"))),
    );
    const done = () => {
      field.value = "";
      dialog.close();
      dialog.remove();
      resolve();
    };
    modal(dialog, done);
    field.select();
  });
}

// The text of an action's outcome: the result word of its first entry when the reply lists
// results, else done (or done until the next start, when the reply says a restart is needed).
export function outcome_text(reply) {
  const body = reply && reply.body;
  const first = body && Array.isArray(body.results) && body.results[0];
  // A change the server stored but that takes effect only once it starts again says so.
  const later = body && body.restartRequired === true ? "restartRequired" : "ok";
  const word = (first && first.result) || (body && typeof body.result === "string" && body.result) || later;
  const key = `management.result.${word}`;
  const text = t(key);
  return text === key ? t("management.result.other", { result: word }) : text;
}

// The words of a refused or failed action: the outcome word the API gave, else its error.
export function failure_text(error) {
  if (error && error.body && typeof error.body === "object" && typeof error.body.result === "string") return outcome_text({ body: error.body });
  return error_text(error);
}
