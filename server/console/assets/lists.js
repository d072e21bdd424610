// The management lists (online users, registered users, channels, BAN list, linked servers,
// guild): one paged table per view over its list route, with its own columns and translated
// headers, readable values (level names, local times, words for states), the total and the
// position of the page, a filter applied as the operator types, the footer's page size and
// refresh interval, and a menu on each row with the view's actions. Every cell is text; a view
// whose route cannot be read shows the load-error text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { bytes, clock_time, date_time, duration, level_text, number } from "asset:format.js";
import { has_text, t } from "asset:i18n.js";
import {
  GUILD, LINKED, REGISTERED, VIEW_ACTIONS, VIEW_ADD, actions_for, ask, close_menus_outside, failure_text, follow_menus, menu_cell,
  menu_open, outcome_text, show_generated_password,
} from "asset:list_actions.js";

const VIEWS = {
  online_users: { title: "views.onlineUsers", path: "/api/v1/admin/users/online", paged: true },
  registered_users: { title: "views.registeredUsers", path: REGISTERED, paged: true },
  channels: { title: "views.channels", path: "/api/v1/admin/channels", paged: true },
  ban_list: { title: "views.banList", path: "/api/v1/admin/bans", paged: true },
  link_servers: { title: "views.linkServers", path: LINKED, paged: false },
  guild: { title: "views.guild", path: GUILD, paged: false },
};

const FILTER_DELAY_MS = 300;

const yes_no = (value) => t(value ? "list.value.yes" : "list.value.no");
const text_or_dash = (value) => (value === null || value === undefined || value === "" || value === "*" ? t("kpi.none") : String(value));
const words = (pairs) => {
  const shown = pairs.filter(([on]) => on).map(([, key]) => t(key));
  return shown.length ? shown.join(", ") : t("kpi.none");
};
const names = (list) => (Array.isArray(list) && list.length ? list.map((e) => (typeof e === "string" ? e : e && (e.name || e.username) ? e.name || e.username : "")).filter(Boolean).join(", ") : t("kpi.none"));
const state_word = (value) => {
  if (value === null || value === undefined) return t("list.state.none");
  const word = typeof value === "string" ? value : value.state || value.phase || "";
  const key = `list.state.${word}`;
  const text = t(key);
  return text === key ? String(word) : text;
};

// Calls from an address closed after failed proofs, with when they are taken again.
const throttle_text = (closed) =>
  t("list.throttle", {
    minutes: number(Math.round(closed.closedSeconds / 60)),
    failures: number(closed.failedProofs),
    address: closed.address,
    until: clock_time(closed.untilUtc),
  });

// The address a last attempt called and its connection's error, in words.
const end_values = (r) => {
  const error = `oplog.connectionError.${r.lastErrorCause}`;
  return {
    address: String(r.lastErrorCalled || ""),
    error: t(r.lastErrorCause && has_text(error) ? error : "oplog.connectionError.other"),
  };
};

// A link's state; one not connected tells why: its calls refused for a while after failed proofs,
// else how its last attempt ended. Two servers under one name are told so whatever the state of
// their link.
const link_state = (r) => {
  if (!r.enabled) return t("list.value.disabled");
  // The finer word of the two the row gives: lastError keeps to the six every caller knows.
  const end = `list.end.${r.lastErrorDetail}`;
  const why =
    r.lastErrorDetail && has_text(end) ? ` (${t(end, { ...end_values(r), name: r.announcedName || "" })})` : "";
  const clash = r.lastErrorDetail === "name_clash" ? why : "";
  if (r.state === "linked_via") return t("list.state.linked_via", { via: r.stateVia }) + clash;
  if (r.state !== "disconnected") return state_word(r.state) + clash;
  if (r.proofThrottle) return `${t("list.state.none")} (${throttle_text(r.proofThrottle)})`;
  return t("list.state.none") + why;
};

// How a guild peer's last connection or attempt ended, in a sentence: by the side that ended it
// and its reason code (this server's own detail word where the code says too little), else by
// the side alone. The other server's own description is never looked up.
const guild_end = (close) => {
  if (!close || typeof close !== "object") return "";
  const by = String(close.by);
  const keys = [`${by}.${close.reason}`, `${close.reason}`, by];
  if (by !== "remote") keys.unshift(`${by}.${close.description}`);
  const found = keys.map((key) => `list.guildEnd.${key}`).find((key) => has_text(key));
  return found ? t(found, { name: String(close.announcedName ?? "") }) : "";
};

// A guild peer's state as the running guild tells it: connected, connecting, waiting to retry;
// idle, or no guild running, is not connected; one not connected tells how it last ended.
const guild_state = (r) => {
  const word = r.status && r.status.state;
  if (!r.enabled || word === "disabled") return t("list.value.disabled");
  const shown = !word || word === "idle" ? t("list.state.none") : state_word(word);
  const end = word === "waiting" || word === "idle" ? guild_end(r.status.lastClose) : "";
  return end ? `${shown} (${end})` : shown;
};

// The columns of each view: [id, header key, the cell's text from the row, wraps].
const COLUMNS = {
  online_users: [
    ["name", "list.column.name", (r) => r.name],
    ["level", "list.column.level", (r) => level_text(r.levelName, r.level)],
    ["sharedFileCount", "list.column.sharedFiles", (r) => number(r.sharedFileCount)],
    ["clientSoftware", "list.column.software", (r) => text_or_dash(r.clientSoftware), true],
    ["reportedSpeed", "list.column.speed", (r) => (r.reportedSpeed === "Unknown" ? t("list.value.unknown") : text_or_dash(r.reportedSpeed))],
    ["ipAddress", "list.column.ipAddress", (r) => text_or_dash(r.ipAddress)],
    ["serverName", "list.column.server", (r) => text_or_dash(r.serverName)],
    ["status", "list.column.status", (r) => words([[r.muzzled, "list.value.muzzled"], [r.cloaked, "list.value.cloaked"]])],
    ["terminalCount", "list.column.terminals", (r) => number(r.terminalCount)],
  ],
  registered_users: [
    ["username", "list.column.user", (r) => r.username],
    ["level", "list.column.level", (r) => level_text(r.levelName, r.level)],
    ["transfer", "list.column.transfers", (r) => t("list.value.transfers", { downloads: number(r.transfer && r.transfer.downloads), uploads: number(r.transfer && r.transfer.uploads) })],
    ["lastIpAddress", "list.column.lastIp", (r) => text_or_dash(r.lastIpAddress)],
    ["lastVisitUtc", "list.column.lastVisit", (r) => (r.lastIpAddress === null && r.onlineRate === null ? t("list.value.never") : date_time(r.lastVisitUtc))],
    ["status", "list.column.status", (r) => words([[r.isFriend, "list.value.friend"], [r.muzzled, "list.value.muzzled"], [r.cloaked, "list.value.cloaked"], [r.passwordUnset, "list.value.noPassword"]])],
  ],
  channels: [
    ["name", "list.column.name", (r) => r.name],
    ["memberCount", "list.column.users", (r) => number(r.memberCount)],
    ["topic", "list.column.topic", (r) => text_or_dash(r.topic), true],
    ["state", "list.column.state", (r) => words([
      [r.state && r.state.registered, "list.value.registered"], [r.state && r.state.private, "list.value.private"],
      [r.state && r.state.moderated, "list.value.moderated"], [r.state && r.state.anonymous, "list.value.anonymous"],
      [r.state && r.state.topicChangeable, "list.value.topicOpen"],
    ]), true],
    ["level", "list.column.level", (r) => r.requiredLevelName],
    ["capacity", "list.column.capacity", (r) => number(r.capacity)],
    ["operators", "list.column.operators", (r) => names(r.operators), true],
    ["voices", "list.column.voices", (r) => names(r.voices), true],
  ],
  ban_list: [
    ["username", "list.column.user", (r) => text_or_dash(r.username)],
    ["ipAddress", "list.column.ipAddress", (r) => text_or_dash(r.ipAddress)],
    ["reason", "list.column.reason", (r) => text_or_dash(r.reason), true],
    ["bannedAtUtc", "list.column.bannedAt", (r) => date_time(r.bannedAtUtc)],
    ["duration", "list.column.duration", (r) => (r.expiresAtUtc ? duration((Date.parse(r.expiresAtUtc) - Date.parse(r.bannedAtUtc)) / 1000) : t("list.value.forever"))],
    ["expiresAtUtc", "list.column.expires", (r) => (r.expiresAtUtc ? date_time(r.expiresAtUtc) : t("list.value.never"))],
  ],
  link_servers: [
    ["hostname", "list.column.server", (r) => `${r.hostname}:${r.port}`],
    // A state is a sentence: it wraps, so that the columns after it stay on the screen.
    ["state", "list.column.state", (r) => link_state(r), true],
    ["fileCount", "list.column.files", (r) => (r.fileCount === null ? t("kpi.none") : number(r.fileCount))],
    ["totalBytes", "list.column.size", (r) => (r.totalBytes === null ? t("kpi.none") : bytes(r.totalBytes))],
    ["connectedSeconds", "list.column.connected", (r) => (r.connectedSeconds === null ? t("kpi.none") : duration(r.connectedSeconds))],
    ["comment", "list.column.comment", (r) => text_or_dash(r.comment), true],
  ],
  guild: [
    ["hostname", "list.column.server", (r) => `${r.hostname}:${r.port}`],
    ["state", "list.column.state", (r) => guild_state(r), true],
    ["users", "list.column.users", (r) => number(r.status?.users)],
    ["files", "list.column.files", (r) => number(r.status?.files)],
    ["connected", "list.column.connected", (r) => (r.status && typeof r.status.connectedSeconds === "number" ? duration(r.status.connectedSeconds) : t("kpi.none"))],
    ["comment", "list.column.comment", (r) => text_or_dash(r.comment), true],
  ],
};

// The properties dialog: each column's header and text, then the facts no column shows.
function property_lines(view, row) {
  return COLUMNS[view].map(([, key, text]) => [t(key), text(row)]);
}

function rows_of(body) {
  if (Array.isArray(body)) return body;
  if (body && Array.isArray(body.rows)) return body.rows;
  return [];
}

export function mount(container, context) {
  const view = VIEWS[context.view];
  const actions = VIEW_ACTIONS[context.view] || [];
  const add = VIEW_ADD[context.view];
  const columns = COLUMNS[context.view];
  // offset: the rows on the pages before this one; history: the cursors and offsets of those pages.
  const state = { cursor: null, offset: 0, history: [], next: null, busy: false, shown: 0 };
  const filter = el("input", { type: "search", attrs: { placeholder: t("management.filter"), "aria-label": t("management.filter") } });
  const message = el("p", { class: "list-message", attrs: { role: "status" } });
  const position = el("p", { class: "list-position" });
  const table = el("table", { class: "list-table" });
  const next = el("button", { type: "button", class: "page-next", on: { click: () => load(state.next) } }, t("management.next"));
  const previous = el("button", { type: "button", class: "page-previous", on: { click: () => {
    const before = state.history.pop();
    if (before) {
      state.offset = before.offset;
      load(before.cursor, true);
    }
  } } }, t("management.previous"));
  // The filter applies as the operator types, once typing pauses.
  let typing = 0;
  const from_first_page = () => {
    state.history = [];
    state.offset = 0;
    load(null, true);
  };
  filter.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(from_first_page, FILTER_DELAY_MS);
  });
  const toolbar = el(
    "form",
    { class: "toolbar", on: { submit: (e) => (e.preventDefault(), clearTimeout(typing), from_first_page()) } },
    filter,
    el("button", { type: "submit" }, t("management.refresh")),
    add ? el("button", { type: "button", class: "list-add", on: { click: () => run_add() } }, t(`management.action.${add.key}`)) : null,
  );
  replace(container, el("h1", {}, t(view.title)), toolbar, message, el("div", { class: "list-scroll" }, table), el("div", { class: "pager" }, previous, position, next));

  const close = () => follow_menus(table);
  addEventListener("scroll", close, true);
  const outside = close_menus_outside(table);
  document.addEventListener("click", outside);

  async function perform(title, entry, row) {
    let values = entry.defaults ? entry.defaults(row || {}) : {};
    const lines = [];
    try {
      if (entry.load) {
        const loaded = await entry.load(row);
        values = { ...values, ...loaded };
        if (loaded.balance !== undefined) lines.push([t("management.field.balance"), number(loaded.balance)]);
      }
    } catch (error) {
      message.textContent = failure_text(error);
      return;
    }
    if (entry.lines && row) lines.push(...entry.lines(row));
    state.busy = true;
    const question = entry.question && row ? entry.question(row) : "";
    // A dialog with inputs stays open until the server takes what was typed; one without
    // (a confirmation) tells its outcome beside the list.
    const submit = entry.inputs && entry.inputs.length ? async (entered) => ({ entered, reply: await (row ? entry.run(row, entered) : entry.run(entered)) }) : null;
    const answered = await ask(title, { inputs: entry.inputs, values, lines, question, confirm_only: Boolean(entry.confirm), submit });
    if (answered === null) {
      state.busy = false;
      return;
    }
    try {
      let reply = answered.reply;
      if (!submit) {
        message.textContent = t("management.loading");
        reply = row ? await entry.run(row, answered) : await entry.run(answered);
      }
      const entered = submit ? answered.entered : answered;
      message.textContent = outcome_text(reply);
      const generated = reply && reply.body && reply.body.generatedPassword;
      if (typeof generated === "string" && generated) await show_generated_password(entered.username, generated);
    } catch (error) {
      message.textContent = failure_text(error);
    }
    state.busy = false;
    await load(state.cursor, true, true);
  }

  function run_add() {
    perform(t(`management.action.${add.key}`), add, null);
  }

  async function choose(entry, row) {
    close();
    // A BAN of an address alone has "*" for its user: its title names the address.
    const named = [row.name, row.username, row.hostname, row.ipAddress, row.id].find((v) => v && v !== "*") || "";
    const title = `${t(entry.label_of?.(row) || `management.action.${entry.key}`)}: ${named}`;
    if (entry.reload) return load(state.cursor, true);
    if (entry.go === "message") {
      const chat = await import("asset:chat_store.js");
      chat.open_private(row.name);
      return context.navigate("/admin/chat");
    }
    if (entry.show) {
      state.busy = true;
      await ask(title, { lines: property_lines(context.view, row) });
      state.busy = false;
      return undefined;
    }
    return perform(title, entry, row);
  }

  async function load(cursor, back = false, quiet = false) {
    if (!back && cursor) {
      state.history.push({ cursor: state.cursor, offset: state.offset });
      state.offset += state.shown;
    }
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
      let rows = rows_of(answer.body);
      // Lists served whole are filtered here.
      const needle = filter.value.trim().toLowerCase();
      if (!view.paged && needle) rows = rows.filter((r) => columns.some(([, , text]) => String(text(r)).toLowerCase().includes(needle)));
      state.next = (answer.body && answer.body.nextCursor) || null;
      state.shown = rows.length;
      next.disabled = !state.next;
      previous.disabled = state.history.length === 0;
      const total = answer.body && typeof answer.body.totalCount === "number" && view.paged ? answer.body.totalCount : rows.length;
      position.textContent = rows.length
        ? t("list.position", { from: number(state.offset + 1), to: number(state.offset + rows.length), total: number(total) })
        : t("list.total", { total: number(total) });
      const head = columns.map(([id, key]) => el("th", { attrs: { "data-column": id, scope: "col" } }, t(key)));
      if (actions.length) head.push(el("th", { class: "row-actions", attrs: { scope: "col" } }, t("management.actions")));
      const body = rows.map((r) => {
        const cells = columns.map(([id, , text, wraps]) => el("td", { class: wraps ? "wrap" : null, attrs: { "data-column": id } }, text(r)));
        if (actions.length) cells.push(menu_cell(table, actions_for(actions, r), r, choose));
        return el("tr", {}, cells);
      });
      replace(table, el("thead", {}, el("tr", {}, head)), el("tbody", {}, body));
      if (!quiet) message.textContent = rows.length ? "" : t("empty.list");
      context.updated();
    } catch (error) {
      replace(table);
      position.textContent = "";
      message.textContent = error && error.status === 401 ? failure_text(error) : t("management.error");
    }
  }
  load(null);

  // The list follows the footer's refresh interval, except while a menu or dialog is open.
  const timer = setInterval(() => {
    if (!state.busy && !menu_open(table)) load(state.cursor, true, true);
  }, context.refresh_seconds() * 1000);
  return () => {
    clearInterval(timer);
    clearTimeout(typing);
    document.removeEventListener("click", outside);
    removeEventListener("scroll", close, true);
  };
}
