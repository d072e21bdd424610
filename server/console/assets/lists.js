// The management lists (online users, registered users, channels, BAN list, linked servers,
// guild): one paged table per view over its list route, with a filter, the footer's page size
// and refresh interval, and a menu on each row with the view's actions. Every cell is text; a
// view whose route cannot be read shows the load-error text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { t } from "asset:i18n.js";

const ONLINE_ACTIONS = "/api/v1/admin/users/online/actions";
const REGISTERED = "/api/v1/admin/users/registered";
const REGISTERED_CHANNELS = "/api/v1/admin/channels/registered";
const LINKED = "/api/v1/admin/linked-servers";
const GUILD = "/api/v1/admin/guild-peers";

// The inputs of an action's dialog: [name, label key, kind]. Kinds: text, password, number,
// checkbox, level (0 to 4).
const REASON = ["reason", "management.field.reason", "text"];
const LEVEL = ["level", "management.field.level", "level"];

const online = (action, extra = {}) => (row) => api.post(ONLINE_ACTIONS, { action, names: [row.name], ...extra });
const registered = (action, extra = {}) => (row) => api.post(`${REGISTERED}/actions`, { action, ids: [row.id], ...extra });
const user_path = (row, rest) => `/api/v1/admin/users/${encodeURIComponent(row.id)}/${rest}`;
const channel_document = (v) => ({ name: v.name, topic: v.topic, private: v.private, minLevel: v.minLevel });
const link_target = (row) => ({ hostname: row.hostname, port: row.port });

// One entry per menu item: key (its catalog word is "management.action.<key>"), the dialog's
// inputs and defaults from the row, whether it asks before it acts, and what it does. `run`
// answers the API's reply; a reply with `results` shows the first entry's result word.
const VIEW_ACTIONS = {
  online_users: [
    { key: "properties", show: true },
    { key: "refresh", reload: true },
    // A private conversation with the user, in the chat view.
    { key: "message", label: "chat.messageAction", go: "message" },
    { key: "muzzle", run: online("toggleMuzzle") },
    { key: "disconnect", confirm: true, run: online("disconnect") },
    { key: "deleteAccount", confirm: true, run: online("nuke") },
    { key: "ban", inputs: [REASON], run: (row, v) => online("idBan", { reason: v.reason })(row) },
    { key: "ipBan", inputs: [REASON], run: (row, v) => online("ipBan", { reason: v.reason })(row) },
    {
      key: "disconnectAndBan",
      inputs: [REASON],
      run: async (row, v) => {
        const banned = await online("idBan", { reason: v.reason })(row);
        await online("disconnect")(row);
        return banned;
      },
    },
    { key: "register", run: online("register") },
  ],
  registered_users: [
    { key: "delete", confirm: true, run: (row) => api.del(`${REGISTERED}/${encodeURIComponent(row.id)}`) },
    { key: "ban", inputs: [REASON], run: (row, v) => registered("idBan", { reason: v.reason })(row) },
    { key: "ipBan", inputs: [REASON], run: (row, v) => registered("ipBan", { reason: v.reason })(row) },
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
      run: (row, v) => api.put(REGISTERED_CHANNELS, channel_document({ ...v, name: row.name })),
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
    {
      key: "enable",
      // The update writes every setting it is given a default for, so the row's own go with it.
      run: (row) =>
        api.put(LINKED, {
          ...link_target(row),
          enabled: !row.enabled,
          compressionMode: row.compressionMode,
          autoReconnect: row.autoReconnect,
          reconnectSeconds: row.reconnectSeconds,
          redirectTarget: row.redirectTarget,
          comment: row.comment,
          ...(row.lanOverrideIp ? { lanOverrideIp: row.lanOverrideIp } : {}),
        }),
    },
    { key: "connect", run: (row) => api.post(`${LINKED}/connect`, link_target(row)) },
    { key: "delete", confirm: true, run: (row) => api.del(LINKED, link_target(row)) },
  ],
  guild: [
    { key: "connect", run: (row) => api.post(`${GUILD}/connect`, { hostname: row.hostname }) },
    { key: "delete", confirm: true, run: (row) => api.del(GUILD, { hostname: row.hostname }) },
  ],
};

// The toolbar's "add" of a view: its inputs and its call.
const VIEW_ADD = {
  registered_users: {
    key: "register",
    inputs: [["username", "management.field.username", "text"], ["password", "management.field.password", "password"], LEVEL],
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
    inputs: [["target", "management.field.target", "text"], REASON],
    run: (v) => {
      const target = v.target.trim();
      const address = /^[0-9.:/a-fA-F]+$/.test(target) && /[.:]/.test(target);
      return api.post("/api/v1/admin/bans", {
        [address ? "ipAddress" : "username"]: target,
        reason: v.reason,
        durationSecs: null,
      });
    },
  },
  link_servers: {
    key: "addLink",
    inputs: [
      ["hostname", "management.field.hostname", "text"],
      ["port", "management.field.port", "number"],
      ["password", "management.field.linkPassword", "password"],
    ],
    defaults: () => ({ port: 8888 }),
    run: (v) => api.post(LINKED, { hostname: v.hostname, port: v.port, enabled: true, password: v.password }),
  },
};

const VIEWS = {
  online_users: { title: "views.onlineUsers", path: "/api/v1/admin/users/online", paged: true },
  registered_users: { title: "views.registeredUsers", path: REGISTERED, paged: true },
  channels: { title: "views.channels", path: "/api/v1/admin/channels", paged: true },
  ban_list: { title: "views.banList", path: "/api/v1/admin/bans", paged: true },
  link_servers: { title: "views.linkServers", path: LINKED, paged: false },
  guild: { title: "views.guild", path: GUILD, paged: false },
};

const LEVEL_WORDS = ["leech", "user", "moderator", "admin", "elite"];

function cell(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

function rows_of(body) {
  if (Array.isArray(body)) return body;
  if (body && Array.isArray(body.rows)) return body.rows;
  if (body && typeof body === "object") {
    const list = Object.values(body).find(Array.isArray);
    if (list) return list;
  }
  return [];
}

// The text of an action's outcome: the result word of its first entry when the reply lists
// results, else done.
function outcome_text(reply) {
  const body = reply && reply.body;
  const first = body && Array.isArray(body.results) && body.results[0];
  const word = (first && first.result) || (body && typeof body.result === "string" && body.result) || "ok";
  const key = `management.result.${word}`;
  const text = t(key);
  return text === key ? t("management.result.other", { result: word }) : text;
}

function input_for([name, , kind], value) {
  if (kind === "checkbox") return el("input", { type: "checkbox", name, checked: Boolean(value) });
  if (kind === "textarea") return el("textarea", { name, rows: 6, value: value === undefined ? "" : String(value) });
  if (kind === "level" || kind === "word") {
    const select = el("select", { name });
    LEVEL_WORDS.forEach((word, level) => {
      const option_value = kind === "level" ? String(level) : word;
      select.append(el("option", { value: option_value, selected: String(value) === option_value }, t(`management.level.${word}`)));
    });
    return select;
  }
  const type = kind === "password" ? "password" : kind === "number" ? "number" : "text";
  return el("input", { type, name, value: value === undefined || value === null ? "" : String(value) });
}

function value_of([name, , kind], form) {
  const input = form.elements.namedItem(name);
  if (kind === "checkbox") return input.checked;
  if (kind === "number" || kind === "level") return Number(input.value);
  return input.value;
}

// A modal dialog of the action: its title, the row's properties or the inputs, and OK and
// Cancel. Resolves the entered values, or null when cancelled.
function ask(title, { inputs = [], values = {}, lines = [], confirm_only = false }) {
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
    if (confirm_only) form.append(el("p", {}, t("management.confirm")));
    for (const input of inputs) {
      form.append(el("label", { class: "field" }, el("span", {}, t(input[1])), input_for(input, values[input[0]])));
    }
    const buttons = el("div", { class: "dialog-buttons" });
    if (!lines.length || inputs.length) buttons.append(el("button", { type: "submit", class: "primary", value: "ok" }, t("management.ok")));
    buttons.append(el("button", { type: "button", class: "cancel", on: { click: () => done(null) } }, t(lines.length && !inputs.length ? "control.close" : "management.cancel")));
    form.append(buttons);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const entered = {};
      for (const input of inputs) entered[input[0]] = value_of(input, form);
      done(entered);
    });
    dialog.addEventListener("cancel", (event) => (event.preventDefault(), done(null)));
    document.body.append(dialog);
    dialog.showModal();
  });
}

export function mount(container, context) {
  const view = VIEWS[context.view];
  const actions = VIEW_ACTIONS[context.view] || [];
  const add = VIEW_ADD[context.view];
  const state = { cursor: null, history: [], next: null, busy: false };
  const filter = el("input", { type: "search", attrs: { placeholder: t("management.filter") } });
  const message = el("p", { class: "list-message", attrs: { role: "status" } });
  const table = el("table", { class: "list-table" });
  const next = el("button", { type: "button", on: { click: () => load(state.next) } }, t("management.next"));
  const previous = el("button", { type: "button", on: { click: () => load(state.history.pop() || null, true) } }, t("management.previous"));
  const toolbar = el(
    "form",
    { class: "toolbar", on: { submit: (e) => (e.preventDefault(), (state.history = []), load(null)) } },
    filter,
    el("button", { type: "submit" }, t("management.refresh")),
    add ? el("button", { type: "button", class: "list-add", on: { click: () => run_add() } }, t(`management.action.${add.key}`)) : null,
  );
  replace(container, el("h1", {}, t(view.title)), toolbar, message, table, el("div", { class: "pager" }, previous, next));

  // Only one menu is open at a time; a click elsewhere closes it.
  function close_menus() {
    for (const menu of table.querySelectorAll(".row-menu")) menu.hidden = true;
  }
  const outside = (event) => {
    if (!event.target.closest || !event.target.closest(".row-actions")) close_menus();
  };
  document.addEventListener("click", outside);

  async function perform(title, entry, row) {
    let values = entry.defaults ? entry.defaults(row || {}) : {};
    const lines = [];
    try {
      if (entry.load) {
        const loaded = await entry.load(row);
        values = { ...values, ...loaded };
        if (loaded.balance !== undefined) lines.push([t("management.field.balance"), cell(loaded.balance)]);
      }
    } catch {
      message.textContent = t("management.action.failed");
      return;
    }
    state.busy = true;
    const entered = await ask(title, { inputs: entry.inputs, values, lines, confirm_only: Boolean(entry.confirm) });
    if (entered === null) {
      state.busy = false;
      return;
    }
    message.textContent = t("management.loading");
    try {
      const reply = row ? await entry.run(row, entered) : await entry.run(entered);
      message.textContent = outcome_text(reply);
    } catch (error) {
      message.textContent = error && error.body && error.body.result ? outcome_text({ body: error.body }) : t("management.action.failed");
    }
    state.busy = false;
    await load(state.cursor, true, true);
  }

  function run_add() {
    perform(t(`management.action.${add.key}`), add, null);
  }

  async function choose(entry, row) {
    close_menus();
    const title = `${t(`management.action.${entry.key}`)}: ${row.name || row.username || row.hostname || row.ipAddress || row.id || ""}`;
    if (entry.reload) return load(state.cursor, true);
    if (entry.go === "message") {
      const chat = await import("asset:chat.js");
      chat.open_private(row.name);
      return context.navigate("/admin/chat");
    }
    if (entry.show) {
      state.busy = true;
      await ask(title, { lines: Object.keys(row).map((k) => [k, cell(row[k])]) });
      state.busy = false;
      return undefined;
    }
    return perform(title, entry, row);
  }

  function row_menu(row) {
    const menu = el(
      "div",
      { class: "row-menu", hidden: true, attrs: { role: "menu" } },
      actions.map((entry) =>
        el("button", { type: "button", attrs: { role: "menuitem", "data-action": entry.key }, on: { click: () => choose(entry, row) } }, t(entry.label || `management.action.${entry.key}`)),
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
            close_menus();
            menu.hidden = !was_hidden;
          },
        },
      },
      t("management.actions"),
    );
    return el("td", { class: "row-actions" }, open, menu);
  }

  async function load(cursor, back = false, quiet = false) {
    if (!back && cursor) state.history.push(state.cursor);
    state.cursor = cursor;
    if (!quiet) message.textContent = t("management.loading");
    const query = new URLSearchParams();
    if (view.paged) {
      query.set("limit", String(context.page_size()));
      if (cursor) query.set("cursor", cursor);
      if (filter.value.trim()) query.set("filter", filter.value.trim());
    }
    try {
      const answer = await api.get(query.size ? `${view.path}?${query}` : view.path);
      const rows = rows_of(answer.body);
      state.next = answer.body && answer.body.nextCursor;
      next.disabled = !state.next;
      previous.disabled = state.history.length === 0;
      const columns = [...new Set(rows.flatMap((r) => (r && typeof r === "object" ? Object.keys(r) : [])))];
      const head = columns.map((c) => el("th", {}, c));
      if (actions.length) head.push(el("th", {}, ""));
      const body = rows.map((r) => {
        const cells = columns.map((c) => el("td", { attrs: { "data-column": c } }, cell(r[c])));
        if (actions.length) cells.push(row_menu(r));
        return el("tr", {}, cells);
      });
      replace(table, el("thead", {}, el("tr", {}, head)), el("tbody", {}, body));
      if (!quiet) message.textContent = rows.length ? "" : t("empty.list");
      context.updated();
    } catch {
      replace(table);
      message.textContent = t("management.error");
    }
  }
  load(null);

  // The list follows the footer's refresh interval, except while a menu or dialog is open.
  const timer = setInterval(() => {
    const menu_open = table.querySelector(".row-menu:not([hidden])");
    if (!state.busy && !menu_open) load(state.cursor, true, true);
  }, context.refresh_seconds() * 1000);
  return () => {
    clearInterval(timer);
    document.removeEventListener("click", outside);
  };
}
