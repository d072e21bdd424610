// What the console reads and checks before its shell: the session document and the sign-in form
// that opens one, and the views' registry (each view's module and catalog parts) that the status
// document's navigation must match.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { t } from "asset:i18n.js";

function valid_session(body) {
  const optional = (value, type) => value === null || typeof value === type;
  return (
    body &&
    typeof body.authenticated === "boolean" &&
    typeof body.bypass === "boolean" &&
    optional(body.username, "string") &&
    optional(body.level, "number") &&
    optional(body.csrfToken, "string") &&
    typeof body.passwordRequired === "boolean"
  );
}

export async function read_session() {
  try {
    const answer = await api.get("/api/v1/auth/session");
    if (valid_session(answer.body)) return answer.body;
  } catch {
    // Counts as not signed in.
  }
  return { authenticated: false, bypass: false, passwordRequired: true };
}

// The server's sign-in attempt limit: this many tries per address in this window.
const SIGN_IN_ATTEMPTS = 3;
const SIGN_IN_WINDOW_MS = 300 * 1000;
// When this page's sign-ins were refused.
const refused_sign_ins = [];

// `root`: the element the form replaces; `start`: the console's start once signed in; `ended`:
// the session this page ran in has just ended, which the form says.
export function render_sign_in(root, start, ended = false) {
  const username = el("input", { name: "username", autocomplete: "username", required: true });
  const password = el("input", { name: "password", type: "password", autocomplete: "current-password" });
  const failure = el("p", { class: "sign-in-failure", attrs: { role: "alert" }, hidden: true });
  const form = el(
    "form",
    { class: "sign-in", on: { submit: (event) => submit(event) } },
    el("h1", {}, t("auth.title")),
    ended ? el("p", { class: "session-ended", attrs: { role: "status" } }, t("session.ended")) : null,
    el("label", {}, el("span", {}, t("auth.username")), username),
    el("label", {}, el("span", {}, t("auth.password")), password),
    failure,
    el("button", { type: "submit", class: "primary" }, t("auth.submit")),
  );
  async function submit(event) {
    event.preventDefault();
    const body = { username: username.value, password: password.value };
    password.value = "";
    failure.hidden = true;
    try {
      const answer = await api.post("/api/v1/auth/login", body);
      if (!valid_session(answer.body)) throw new Error("session");
      await start();
    } catch (error) {
      // The server answers a sign-in its attempt limit refused as it answers a wrong password;
      // after as many refusals as the limit allows, the next one is told as the limit.
      const now = Date.now();
      const earlier = refused_sign_ins.filter((at) => now - at < SIGN_IN_WINDOW_MS);
      const limited = error && error.status === 401 && earlier.length >= SIGN_IN_ATTEMPTS;
      if (error && error.status === 401) refused_sign_ins.splice(0, refused_sign_ins.length, ...earlier, now);
      failure.textContent = t(limited ? "dialog.signIn.limited" : "auth.failed");
      failure.hidden = false;
    }
  }
  replace(root, el("main", { class: "sign-in-page" }, el("div", { class: "wordmark" }, t("brand.name")), form));
  username.focus();
}

// The navigation the server must send in its status document, in order.
export const ROUTE_REGISTRY = [
  ["operations", "/admin/operations", "views.operations"],
  ["online_users", "/admin/users/online", "views.onlineUsers"],
  ["registered_users", "/admin/users/registered", "views.registeredUsers"],
  ["channels", "/admin/channels", "views.channels"],
  ["ban_list", "/admin/bans", "views.banList"],
  ["link_servers", "/admin/linked-servers", "views.linkServers"],
  ["guild", "/admin/guild", "views.guild"],
];

// Each view's module, with the modules it imports fetched beside it rather than once it has been
// read (the shared formatter is preloaded by the page).
const view_module = (view, ...imports) => Promise.all([view, ...imports]).then(([module]) => module);
// A view's own style sheet, put in the page once; the view waits until it applies (or could not
// be fetched, when the view shows all the same).
const sheets = new Map();
function style_sheet(href) {
  if (!sheets.has(href)) {
    sheets.set(href, new Promise((resolve) => document.head.append(el("link", { rel: "stylesheet", href, on: { load: resolve, error: resolve } }))));
  }
  return sheets.get(href);
}
const list_view = () => view_module(import("asset:lists.js"), import("asset:list_actions.js"), import("asset:errors.js"));
export const VIEW_LOADERS = {
  dashboard: () => import("asset:dashboard.js"),
  operations: () => view_module(import("asset:operations.js"), import("asset:list_actions.js"), import("asset:errors.js")),
  online_users: list_view,
  registered_users: list_view,
  channels: list_view,
  ban_list: list_view,
  link_servers: list_view,
  guild: list_view,
  chat: () => view_module(import("asset:chat.js"), import("asset:chat_store.js")),
  // A settings panel with a module of its own fetches it when the panel is built.
  settings: () =>
    view_module(import("asset:settings.js"), import("asset:settings_families.js"), import("asset:settings_fields.js"), import("asset:errors.js"), style_sheet("asset:settings.css")),
};

// The catalog parts a view needs beyond every page's words: the operations log's rows' BANs are
// worded as the lists' (it fetches the words that name settings families and their fields itself,
// once it has a settings save to tell); the chat's member menus are worded as the lists' too. The
// settings page fetches its later groups' words as their sections are built.
export const VIEW_PARTS = {
  operations: ["operations", "notices", "lists"],
  online_users: ["lists"],
  registered_users: ["lists"],
  channels: ["lists"],
  ban_list: ["lists"],
  // A linked server's last attempt names its connection's error in the notices' words.
  link_servers: ["lists", "network", "notices"],
  guild: ["lists", "network"],
  chat: ["lists", "chat", "notices"],
  settings: ["settings"],
};

export function valid_status(body) {
  if (!body || typeof body !== "object" || !Array.isArray(body.routes) || !body.listPolicy) return false;
  if (body.routes.length !== ROUTE_REGISTRY.length) return false;
  const same = ROUTE_REGISTRY.every(([id, path, label], i) => {
    const route = body.routes[i];
    return route && route.id === id && route.path === path && route.labelKey === label;
  });
  const policy = body.listPolicy;
  return same && Array.isArray(policy.allowedPageSizes) && policy.allowedPageSizes.includes(policy.defaultPageSize);
}
