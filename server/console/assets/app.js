// The console application: start-up (session, catalogs, status), the shell (header with the
// help dialog, navigation, footer with the list settings, the state and the last update), the
// address routing and the language and theme choices. The sign-in form and the views' registry
// are a module of their own; views are modules too, loaded when first opened.

import { api, on_session_lost, set_csrf_token } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { browser_locale, current_locale, load_catalogs, load_parts, set_locale, t } from "asset:i18n.js";
import { ROUTE_REGISTRY, VIEW_LOADERS, VIEW_PARTS, read_session, render_sign_in, valid_status } from "asset:bootstrap.js";

const LOCALE_CACHE = "korvane.ui-locale-cache";
const THEME_CACHE = "korvane.ui-theme-cache";

const root = document.getElementById("app");
// The release the console was built for, from the event client's module (loaded once signed in).
let console_release = "";
const state = {
  session: null,
  status: null,
  events: null,
  unmount: null,
  online: true,
  view_id: null,
  page_size: null,
  refresh_seconds: null,
  updated_at: null,
  // The admin-access document, for the shell's warning while no password protects a console
  // that is reachable from other computers; null until read.
  access: null,
  chat: null,
};

function read_storage(store, key) {
  try {
    return store.getItem(key);
  } catch {
    return null;
  }
}

function write_storage(store, key, value) {
  try {
    store.setItem(key, value);
  } catch {
    // Storage may be off; the console works without it.
  }
}

function apply_theme(theme) {
  const dark = theme ? theme === "dark" : matchMedia("(prefers-color-scheme: dark)").matches;
  document.documentElement.classList.toggle("theme-dark", dark);
  document.documentElement.classList.toggle("theme-light", !dark);
}

async function show_failure(key) {
  await catalog_for(current_locale());
  replace(root, el("p", { class: "bootstrap-failed", attrs: { role: "alert" } }, t(key)));
}

function route_for_path(path) {
  if (path === "/admin/chat" || path === "/admin/chat/") return "chat";
  if (path === "/admin/settings" || path === "/admin/settings/") return "settings";
  const route = (state.status ? state.status.routes : []).find((r) => path === r.path || path === `${r.path}/`);
  return route ? route.id : "dashboard";
}

// The view the address names: the status's navigation must be the registry's, so the address
// already tells which view it will be before the status is read.
function addressed_view() {
  const path = location.pathname;
  const route = ROUTE_REGISTRY.find(([, own]) => path === own || path === `${own}/`);
  return route ? route[0] : route_for_path(path);
}

function nav_entries() {
  const entries = [["dashboard", "/admin/", "tab.dashboard"]];
  for (const route of state.status ? state.status.routes : []) entries.push([route.id, route.path, route.labelKey]);
  entries.push(["chat", "/admin/chat", "tab.chat"], ["settings", "/admin/settings", "tab.settings"]);
  return entries;
}

// `anchor`: the id of an element of the view to scroll to once it is shown.
function navigate(path, anchor) {
  if (location.pathname !== path) history.pushState(null, "", path);
  show_view(anchor);
}

function link(path, key, id) {
  return el(
    "a",
    {
      href: path,
      class: id === state.view_id ? "tab active" : "tab",
      attrs: { "data-view": id },
      on: {
        click: (event) => {
          if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
          event.preventDefault();
          navigate(path);
        },
      },
    },
    t(key),
    id === "chat" ? el("span", { class: "badge chat-badge", hidden: true, attrs: { "data-chat-unread": "" } }) : null,
  );
}

// The chat button's badge: the count of unread lines said to the console user, hidden at none.
function show_chat_unread(count) {
  const badge = root.querySelector("[data-chat-unread]");
  if (!badge) return;
  badge.hidden = !(count > 0);
  badge.textContent = count > 0 ? String(count) : "";
  badge.setAttribute("aria-label", t("chat.unreadBadge", { count }));
}

// Language choices are applied one after another, so that a second choice made while the first
// is still being saved reads the revision the first one stored, and the last choice is the one
// shown and kept.
let locale_change = Promise.resolve();

function change_locale(code) {
  locale_change = locale_change.then(() => apply_locale_choice(code)).catch(() => {});
  return locale_change;
}

async function apply_locale_choice(code) {
  try {
    const read = await api.get("/api/v1/settings/ui-locale");
    const saved = await api.put("/api/v1/settings/ui-locale", { locale: code }, read.body.revision);
    const locale = saved.body && typeof saved.body.locale === "string" ? saved.body.locale : code;
    write_storage(localStorage, LOCALE_CACHE, locale);
    await refresh_status(locale);
  } catch {
    try {
      const stored = await api.get("/api/v1/settings/ui-locale");
      await refresh_status(stored.body.locale);
    } catch {
      render_shell();
    }
  }
}

// Whether an operator has chosen the console's language: the stored choice starts at revision 1
// and every choice moves it on. Counted as chosen when it cannot be read.
async function locale_chosen() {
  try {
    const answer = await api.get("/api/v1/settings/ui-locale");
    return !(answer.body && answer.body.revision === 1);
  } catch {
    return true;
  }
}

// The catalog of a locale about to be shown, fetched if need be; without it the texts are shown
// as their keys.
async function catalog_for(locale) {
  try {
    await load_catalogs([locale]);
  } catch {
    // A later load tries again.
  }
}

async function refresh_status(locale) {
  try {
    const answer = await api.get("/api/v1/status");
    if (valid_status(answer.body)) {
      state.status = answer.body;
      state.updated_at = new Date();
    }
  } catch {
    // Keep the status already read.
  }
  const entries = state.status && state.status.locale === locale ? state.status.localeEntries : undefined;
  await catalog_for(locale);
  set_locale(locale, entries);
  render_shell();
}

// The help dialog: about, developer, typeface, related service and where linking servers is told, each a heading and its text.
function open_help() {
  const sections = [
    ["help.about.title", t("help.about.body", { product: t("brand.product"), version: console_release })],
    ["help.developer.title", t("help.developer.body")],
    ["help.typeface.title", t("help.typeface.body")],
    ["help.related.title", t("help.related.body")],
    ["help.network.title", t("help.network.body")],
  ];
  const dialog = el(
    "dialog",
    { class: "help-dialog", attrs: { "aria-labelledby": "help-title" } },
    el("h2", { id: "help-title" }, t("help.title")),
    sections.map(([title, body]) => el("section", {}, el("h3", {}, t(title)), el("p", {}, body))),
    el("div", { class: "dialog-buttons" }, el("button", { type: "button", class: "help-close", on: { click: () => dialog.close() } }, t("control.close"))),
  );
  dialog.addEventListener("close", () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
}

function header() {
  const status = state.status;
  const online = el(
    "span",
    { class: state.online ? "connection online" : "connection offline", attrs: { "data-connection": "" } },
    t(state.online ? "running" : "connection.offline"),
  );
  const theme = el(
    "button",
    {
      type: "button",
      class: "theme-switch",
      on: {
        click: () => {
          const dark = !document.documentElement.classList.contains("theme-dark");
          write_storage(localStorage, THEME_CACHE, dark ? "dark" : "light");
          apply_theme(dark ? "dark" : "light");
        },
      },
    },
    t("theme"),
  );
  const items = [el("a", { href: "/admin/", class: "wordmark" }, t("brand.name")), online, theme];
  if (status) {
    const picker = el("select", {
      class: "locale-picker",
      attrs: { "aria-label": t("setting.language") },
      on: { change: () => change_locale(picker.value) },
    });
    for (const code of status.locales || []) {
      const name = (status.localeNames && status.localeNames[code]) || code;
      picker.append(el("option", { value: code, selected: code === current_locale() }, name));
    }
    items.push(picker);
  }
  items.push(el("button", { type: "button", class: "help-open", on: { click: open_help } }, t("help.open")));
  if (state.session && state.session.passwordRequired && !state.session.bypass) {
    items.push(
      el(
        "button",
        {
          type: "button",
          class: "logout",
          hidden: !signing_out_possible(),
          on: {
            click: async () => {
              try {
                await api.post("/api/v1/auth/logout", {});
              } finally {
                location.reload();
              }
            },
          },
        },
        t("logout"),
      ),
    );
  }
  return el("header", { class: "shell-header" }, items);
}

// "Sign out" is offered while a password protects the console: once it is removed, signing in
// again would need a password that no longer exists.
function signing_out_possible() {
  return !state.access || state.access.passwordConfigured !== false;
}

function show_access_state() {
  const shown = root.querySelector("[data-access-warning]");
  if (shown) shown.hidden = !access_unprotected(state.access);
  const logout = root.querySelector("header .logout");
  if (logout) logout.hidden = !signing_out_possible();
}

function access_unprotected(access) {
  return Boolean(access) && access.exposure !== "loopback" && access.passwordConfigured === false;
}

// The warning shown on every page while the console is reachable beyond this computer and no
// password protects it, with the way to the panel that sets one.
function access_warning() {
  return el(
    "div",
    { class: "access-warning", hidden: !access_unprotected(state.access), attrs: { role: "alert", "data-access-warning": "" } },
    el("span", {}, t("access.warning.unprotected")),
    " ",
    el("a", { href: "/admin/settings#panel-adminAccess", on: { click: (event) => (event.preventDefault(), navigate("/admin/settings", "panel-adminAccess")) } }, t("access.warning.setPassword")),
  );
}

async function read_access() {
  try {
    const answer = await api.get("/api/v1/admin/settings/admin-access");
    state.access = answer.body && typeof answer.body === "object" ? answer.body : null;
  } catch {
    state.access = null;
  }
  show_access_state();
}

// The admin-access panel saved a new document: the warning follows it, and a console that a
// password protects from now on asks for it (the session it ran in without one has ended).
async function access_changed(view) {
  state.access = view;
  show_access_state();
  if (state.session && state.session.bypass && view.passwordConfigured) {
    const session = await read_session();
    if (!session.authenticated) session_ended();
  }
}

// The session is gone: the view and the chat stop and the sign-in form is shown.
function session_ended() {
  if (state.unmount) {
    state.unmount();
    state.unmount = null;
  }
  if (state.chat) state.chat.stop();
  state.session = null;
  state.status = null;
  state.view_id = null;
  render_sign_in(root, start, true);
}

// A list starts at the smallest page size the server allows, until the operator picks another in
// the footer: a first page of a long list then stays a small read (a page of 200 registered
// users alone is some 60 KB), and the server's own default answers only requests without a size.
function policy() {
  const list = (state.status && state.status.listPolicy) || {};
  const sizes = Array.isArray(list.allowedPageSizes) && list.allowedPageSizes.length ? list.allowedPageSizes : [200];
  const intervals =
    Array.isArray(list.refreshIntervalsSeconds) && list.refreshIntervalsSeconds.length ? list.refreshIntervalsSeconds : [5];
  return { sizes, default_size: Math.min(...sizes), intervals };
}

function page_size() {
  const { sizes, default_size } = policy();
  return sizes.includes(state.page_size) ? state.page_size : default_size;
}

function refresh_seconds() {
  const { intervals } = policy();
  return intervals.includes(state.refresh_seconds) ? state.refresh_seconds : intervals[0];
}

function updated_text() {
  return state.updated_at ? time_text(state.updated_at) : t("kpi.none");
}

function time_text(date) {
  return date.toLocaleTimeString(current_locale() === "ja" ? "ja-JP" : "en-US", { hour12: false });
}

function set_footer(name, text) {
  const shown = root.querySelector(`[data-footer=${name}]`);
  if (shown) shown.textContent = text;
}

// A view read fresh data: the footer's last update.
function mark_updated() {
  state.updated_at = new Date();
  set_footer("updated", t("footer.lastUpdate", { time: updated_text() }));
}

// The footer names this server by its saved server name, else by the machine's host name; a page
// that saved a new server name tells it.
function server_words() {
  return t("footer.server", { host: state.server_name || state.status.serverHostname });
}

function show_server_name(name) {
  state.server_name = name.trim();
  if (state.status) set_footer("server", server_words());
}

addEventListener("server-name", (event) => show_server_name(event.detail));

function footer_select(name, key, values, current, on_change) {
  const select = el("select", { attrs: { "data-footer": name, "aria-label": t(key) }, on: { change: () => on_change(Number(select.value)) } });
  for (const value of values) select.append(el("option", { value: String(value), selected: value === current }, String(value)));
  return el("label", { class: "footer-setting" }, el("span", {}, t(key)), select);
}

// Rows per page and the refresh interval apply to the list views, which are shown again with
// the new choice.
function footer() {
  const { sizes, intervals } = policy();
  const items = [];
  if (state.status) {
    items.push(
      footer_select("page-size", "footer.rowsPerPage", sizes, page_size(), (value) => {
        state.page_size = value;
        show_view();
      }),
      footer_select("refresh", "footer.refreshInterval", intervals, refresh_seconds(), (value) => {
        state.refresh_seconds = value;
        show_view();
      }),
    );
  }
  items.push(
    el("span", { attrs: { "data-footer": "status" } }, t("footer.status", { state: t(state.online ? "running" : "connection.offline") })),
    el("span", { attrs: { "data-footer": "updated" } }, t("footer.lastUpdate", { time: updated_text() })),
    el("span", { attrs: { "data-footer": "release" } }, t("footer.release", { version: console_release })),
  );
  if (state.status) items.push(el("span", { attrs: { "data-footer": "server" } }, server_words()));
  return el("footer", { class: "shell-footer" }, items);
}

function render_shell() {
  const nav = el("nav", { class: "shell-nav" }, nav_entries().map(([id, path, key]) => link(path, key, id)));
  const main = el("main", { class: "view", id: "view" });
  if (!state.status) main.append(el("p", { class: "status-unavailable", attrs: { role: "alert" } }, t("kpi.statusUnavailable")));
  replace(root, header(), access_warning(), state.status ? nav : null, main, footer());
  if (state.chat) show_chat_unread(state.chat.unread_total());
  if (state.status) show_view();
}

async function show_view(anchor) {
  const id = route_for_path(location.pathname);
  if (state.unmount) {
    state.unmount();
    state.unmount = null;
  }
  state.view_id = id;
  for (const tab of root.querySelectorAll(".shell-nav .tab")) tab.classList.toggle("active", tab.dataset.view === id);
  const container = document.getElementById("view");
  if (!container) return;
  replace(container);
  const context = {
    status: state.status,
    events: state.events,
    view: id,
    navigate,
    page_size,
    refresh_seconds,
    updated: mark_updated,
    // The element the view is opened at, built before its mount returns or scrolled to once built.
    anchor,
    session: state.session,
    access_changed,
  };
  try {
    const [module] = await Promise.all([VIEW_LOADERS[id](), load_parts(VIEW_PARTS[id] || [])]);
    if (state.view_id !== id) return;
    state.unmount = module.mount(container, context) || null;
    if (anchor) document.getElementById(anchor)?.scrollIntoView({ block: "start" });
  } catch {
    replace(container, el("p", { class: "load-error", attrs: { role: "alert" } }, t("management.error")));
  }
}

// `session`: the session document already read, else it is read here.
async function start(session) {
  state.session = session || (await read_session());
  if (!state.session.authenticated) {
    // The sign-in form is worded in the browser's language.
    await load_catalogs([current_locale()]);
    render_sign_in(root, start);
    return;
  }
  set_csrf_token(state.session.csrfToken);
  on_session_lost(session_ended);
  // The event client and the status are fetched together; the sign-in form needs neither.
  const events_module = state.events ? null : import("asset:events.js");
  const status_answer = api.get("/api/v1/status");
  status_answer.catch(() => {});
  // The view's code is fetched while the status is read; its words wait for the status, which
  // tells the language they are shown in: a catalog fetched on a guess would be one the page may
  // never show (a Japanese browser on a console an operator set to English, or the reverse).
  const view = addressed_view();
  VIEW_LOADERS[view]().catch(() => {});
  const chosen_answer = locale_chosen();
  const cached = read_storage(localStorage, LOCALE_CACHE);
  apply_theme(read_storage(localStorage, THEME_CACHE));
  if (events_module) {
    const { CONSOLE_RELEASE, EventClient } = await events_module;
    console_release = CONSOLE_RELEASE;
    state.events = new EventClient((online) => {
      state.online = online;
      const indicator = root.querySelector("[data-connection]");
      if (indicator) {
        indicator.className = online ? "connection online" : "connection offline";
        indicator.textContent = t(online ? "running" : "connection.offline");
      }
      set_footer("status", t("footer.status", { state: t(online ? "running" : "connection.offline") }));
    });
  }
  let answer;
  try {
    answer = await status_answer;
  } catch {
    state.status = null;
    set_locale(cached || browser_locale());
    await catalog_for(current_locale());
    render_shell();
    return;
  }
  // A navigation other than the console's own registry, or a list policy that contradicts
  // itself, is refused.
  if (!valid_status(answer.body)) throw new Error("status document refused");
  state.status = answer.body;
  state.updated_at = new Date();
  // Until an operator chooses the console's language, it follows the browser's.
  const locale = (await chosen_answer) ? state.status.locale : browser_locale();
  set_locale(locale, locale === state.status.locale ? state.status.localeEntries : undefined);
  await load_parts(VIEW_PARTS[view] || []);
  write_storage(localStorage, LOCALE_CACHE, current_locale());
  render_shell();
  read_access();
  api.get("/api/v1/admin/settings/server-name").then((answer) => show_server_name(answer.body.serverName), () => {});
  start_chat();
}

// The conversations live as long as the page: their module follows the channel stream from
// sign-in on, whichever view is open, and counts what the operator has not read yet.
async function start_chat() {
  try {
    const chat = await import("asset:chat_store.js");
    if (!state.session) return;
    state.chat = chat;
    chat.start(state.events, show_chat_unread);
  } catch {
    // The chat view says so itself when it is opened.
  }
}

addEventListener("popstate", () => {
  if (state.status) show_view();
});

(async () => {
  set_locale(browser_locale());
  try {
    await start(await read_session());
  } catch {
    show_failure("bootstrap.failed");
  }
})();
