// The management lists (online users, registered users, channels, BAN list, linked servers,
// guild): one paged table per view over its list route, with a filter and a refresh. Every cell
// is text; a view whose route cannot be read shows the load-error text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { t } from "asset:i18n.js";

const VIEWS = {
  online_users: { title: "views.onlineUsers", path: "/api/v1/admin/users/online", paged: true },
  registered_users: { title: "views.registeredUsers", path: "/api/v1/admin/users/registered", paged: true },
  channels: { title: "views.channels", path: "/api/v1/admin/channels", paged: true },
  ban_list: { title: "views.banList", path: "/api/v1/admin/bans", paged: true },
  link_servers: { title: "views.linkServers", path: "/api/v1/admin/linked-servers", paged: false },
  guild: { title: "views.guild", path: "/api/v1/admin/guild-peers", paged: false },
};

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

export function mount(container, context) {
  const view = VIEWS[context.view];
  const policy = (context.status && context.status.listPolicy) || { defaultPageSize: 200, allowedPageSizes: [200] };
  const state = { cursor: null, history: [] };
  const filter = el("input", { type: "search", attrs: { placeholder: t("management.filter") } });
  const size = el("select", {});
  for (const n of policy.allowedPageSizes) size.append(el("option", { value: n, selected: n === policy.defaultPageSize }, String(n)));
  const message = el("p", { class: "list-message" });
  const table = el("table", { class: "list-table" });
  const next = el("button", { type: "button", on: { click: () => load(state.next) } }, t("management.next"));
  const previous = el("button", { type: "button", on: { click: () => load(state.history.pop() || null, true) } }, t("management.previous"));
  const toolbar = el(
    "form",
    { class: "toolbar", on: { submit: (e) => (e.preventDefault(), (state.history = []), load(null)) } },
    filter,
    size,
    el("button", { type: "submit" }, t("management.refresh")),
  );
  replace(container, el("h1", {}, t(view.title)), toolbar, message, table, el("div", { class: "pager" }, previous, next));

  async function load(cursor, back = false) {
    if (!back && cursor) state.history.push(state.cursor);
    state.cursor = cursor;
    message.textContent = t("management.loading");
    const query = new URLSearchParams();
    if (view.paged) {
      query.set("limit", size.value);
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
      replace(
        table,
        el("thead", {}, el("tr", {}, columns.map((c) => el("th", {}, c)))),
        el("tbody", {}, rows.map((r) => el("tr", {}, columns.map((c) => el("td", {}, cell(r[c])))))),
      );
      message.textContent = rows.length ? "" : t("empty.list");
    } catch {
      replace(table);
      message.textContent = t("management.error");
    }
  }
  load(null);
}
