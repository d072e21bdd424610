// The operations log: a live table of operation events from the "log" stream (its snapshot,
// then each new event), with pause, clear, copy, a category and a keyword filter, and older
// pages on demand; a row whose event names a user or an address has a menu that BANs them.
// Every value of an event is shown as text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { number, time } from "asset:format.js";
import { has_text, load_parts, t } from "asset:i18n.js";
import { notice_sentence, tidy_notice } from "asset:notice_words.js";
import { VIEW_ACTIONS, actions_for, ask, close_menus, close_menus_outside, event_subject, failure_text, menu_cell, menu_open } from "asset:list_actions.js";

const CATEGORIES = ["login", "logout", "search", "system", "browse", "transfer", "admin", "link", "local2global", "guild", "audit"];

function action_text(event) {
  const key = [`log.action.${event.messageKey}`, `oplog.action.${event.messageKey}`].find(has_text);
  return key ? t(key) : String(event.messageKey || "");
}

// A port is a name, not an amount: told without digit grouping, alone or in a list.
const is_port = (key) => typeof key === "string" && /(^p|P)orts?$/.test(key);

// A value of a saved setting as words: on or off, none, a list joined, a number in the console's
// way; never JSON. The fields of a record are named by `name_of`; `key` is the value's own field.
function value_text(value, name_of = String, key = "") {
  if (value === null || value === undefined || value === "") return t("oplog.value.none");
  if (typeof value === "boolean") return t(value ? "oplog.value.on" : "oplog.value.off");
  if (typeof value === "number") return is_port(key) ? String(value) : value.toLocaleString(document.documentElement.lang === "ja" ? "ja-JP" : "en-US");
  if (Array.isArray(value)) return value.length ? value.map((item) => value_text(item, name_of, key)).join(", ") : t("oplog.value.none");
  if (typeof value === "object") return Object.entries(value).map(([k, v]) => `${name_of(k)}: ${value_text(v, name_of, k)}`).join(", ");
  return String(value);
}

// The settings panel a family's name belongs to, for its words ("server-name": serverName).
const FAMILY_PANELS = {
  "client-blocklist": "clientBlock",
  "filename-blocklist": "filenameBlock",
  "transfer-request-limit": "transferRequest",
  "log-output": "diagnosticLog",
};

function family_panel(family) {
  return FAMILY_PANELS[family] || String(family).replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase());
}

function family_text(family) {
  const key = `settings.panel.${family_panel(family)}`;
  return has_text(key) ? t(key) : String(family);
}

// The languages' own names, from the status document; a language change names them rather than
// their codes.
let locale_names = {};

function change_value_text(family, name, value) {
  if (family === "ui-locale" && name === "locale" && typeof value === "string" && locale_names[value]) return locale_names[value];
  return value_text(value, (field) => setting_text(family, field, name), name);
}

// A setting's words as its panel labels it; a field of a record setting (an endpoint's port) by
// the words of its place in that setting first.
function setting_text(family, name, within = "") {
  const panel = family_panel(family);
  const own = within ? [`settings.${panel}.${within}.${name}`] : [];
  for (const key of [...own, `settings.${panel}.${name}`, `settings.field.${name}`, `access.field.${name}`]) if (has_text(key)) return t(key);
  return String(name);
}

// The catalog's word for a value, or the value itself where it has none.
function word_of(prefix, value) {
  const key = `${prefix}.${value}`;
  return has_text(key) ? t(key) : String(value ?? "");
}

// A guild connection's event: the peer, which side called, who ended it and why, in words.
function guild_values(fields) {
  const values = {};
  values.peer = String(fields.peer || "");
  values.direction = word_of("oplog.guild.direction", fields.direction);
  values.by = word_of("oplog.guild.by", fields.by);
  // This server's own detail, or the side that ended it, tells more than the code where it can:
  // a rename names the server name now announced.
  const by = String(fields.by ?? "");
  const keys = by ? [`oplog.guild.reason.${by}.${fields.detail}`, `oplog.guild.reason.${by}.${fields.reason}`] : [];
  keys.push(`oplog.guild.reason.${fields.reason}`);
  const told = keys.find((key) => has_text(key));
  const named = { name: String(fields.announced ?? ""), server: String(fields.server ?? "") };
  values.reason = told ? t(told, named) : t("oplog.guild.reason.other", { code: String(fields.reason ?? "") });
  const detail = `oplog.guild.detail.${fields.detail}`;
  values.detail = has_text(detail) ? t(detail) : t("oplog.guild.detail.other");
  return values;
}

// A list of changed settings in words; a secret given anew is told as replaced, never by value.
function changes_text(list, setting, value) {
  const changes = (Array.isArray(list) ? list : []).filter((c) => c && !internal_setting(c.key));
  if (!changes.length) return t("oplog.noChange");
  return changes
    .map((c) =>
      c.new === "[REDACTED]"
        ? t("oplog.secretChange", { setting: setting(c.key) })
        : t("oplog.change", { setting: setting(c.key), old: value(c.key, c.old), new: value(c.key, c.new) }),
    )
    .join(t("oplog.changeSeparator"));
}

// The words of a linked server's and a guild peer's settings, as their editors label them.
const ROW_CHANGES = {
  "admin.linked_server_changed": "oplog.row.link",
  "admin.guild_peer_changed": "oplog.row.guild",
};

function row_setting_text(words, key) {
  const found = `${words}.${key}`;
  return has_text(found) ? t(found) : String(key);
}

function row_value_text(words, key, value) {
  const found = `${words}.${key}.${value}`;
  return typeof value === "string" && has_text(found) ? t(found) : value_text(value, String, key);
}

// Counters that a save raises by itself (a policy's version) are no change an operator made.
const internal_setting = (key) => typeof key === "string" && /(^r|R)evision$/.test(key);

// What happened to a server link: filed under the link category, told from its notice's record.
const is_link_event = (event) => String(event.messageKey || "").startsWith("link.");

// The console's own user has no address: its login says what it is rather than "from 0.0.0.0".
const UNADDRESSED = "0.0.0.0";

// The event as a sentence in the console's language, or null where the catalog has none for it.
function sentence(event) {
  const fields = event.fields && typeof event.fields === "object" ? event.fields : {};
  let key = `oplog.sentence.${event.messageKey}`;
  if (event.messageKey === "admin.action" || is_link_event(event)) {
    const told = notice_sentence(fields.display);
    if (told !== null) return told;
    if (typeof fields.notice === "string") return tidy_notice(fields.notice);
  }
  if (String(event.messageKey).startsWith("guild.") && has_text(key)) {
    return t(key, guild_values(fields));
  }
  if (event.messageKey === "login.accepted" && fields.ip === UNADDRESSED) key = "oplog.sentence.login.acceptedConsole";
  if (!has_text(key)) return null;
  const values = { actor: event.actor || t("oplog.someone") };
  for (const [name, value] of Object.entries(fields)) values[name] = value_text(value, String, name);
  if (event.messageKey === "admin.settings_saved") {
    values.family = family_text(fields.target);
    values.changes = changes_text(fields.changes, (key) => setting_text(fields.target, key), (key, value) => change_value_text(fields.target, key, value));
  }
  if (ROW_CHANGES[event.messageKey]) {
    const words = ROW_CHANGES[event.messageKey];
    values.changes = changes_text(fields.changes, (key) => row_setting_text(words, key), (key, value) => row_value_text(words, key, value));
  }
  if (event.messageKey === "system.database_backup") {
    const outcome = `oplog.backup.${fields.outcome}`;
    values.outcome = has_text(outcome) ? t(outcome) : String(fields.outcome || "");
  }
  if (event.messageKey === "login.rejected") {
    const reason = `oplog.reason.${fields.reason}`;
    values.reason = has_text(reason) ? t(reason) : String(fields.reason || "");
  }
  if (event.messageKey === "audit.recorded") {
    const action = `oplog.audit.${fields.action}`;
    values.action = has_text(action) ? t(action) : String(fields.action || "");
    const outcome = `oplog.outcome.${fields.outcome}`;
    values.outcome = has_text(outcome) ? t(outcome) : String(fields.outcome || "");
  }
  return t(key, values);
}

// An operator notice is recorded under the console user's name, to whom it was delivered; the
// one who acted is the notice's source.
function notice_source(event) {
  const display = event.fields && typeof event.fields.display === "object" ? event.fields.display : null;
  return display && display.sourceKind === "actor" && typeof display.sourceName === "string" ? display : null;
}

// The console operator a notice of the console user names, when it names one.
function notice_operator(display) {
  const details = display && Array.isArray(display.details) ? display.details : [];
  const found = details.find((detail) => detail && detail.field === "operator" && typeof detail.value === "string");
  return found ? found.value : "";
}

function actor_text(event) {
  const display = event.messageKey === "admin.action" || is_link_event(event) ? notice_source(event) : null;
  return String(notice_operator(display) || (display && display.sourceName) || event.actor || "");
}

// The user an audit target or a notice target names: "alice 3", "alice!*" and "alice" are alice.
const target_user = (text) => String(text || "").split(" ")[0].replace(/!\*$/, "").toLowerCase();

// A console action is recorded twice: as its audit record, which names the operator, and as the
// notice its own user's action gave the operators. The page shows the audit record: the notices
// of the console's own user about a user an audit record of the same minute names are left out.
// Both stay stored.
const PAIRING_MS = 60 * 1000;
function console_notice_duplicates(list) {
  const audited = new Map();
  for (const event of list) {
    if (event.messageKey !== "audit.recorded" || !event.fields) continue;
    const user = target_user(event.fields.target);
    if (!user) continue;
    if (!audited.has(user)) audited.set(user, []);
    audited.get(user).push(Date.parse(event.timestampUtc));
  }
  const hidden = new Set();
  for (const event of list) {
    if (event.messageKey !== "admin.action") continue;
    const display = notice_source(event);
    if (!display || display.sourceName !== event.actor) continue;
    const at = Date.parse(event.timestampUtc);
    const times = audited.get(target_user(display.target)) || [];
    if (times.some((time) => Math.abs(time - at) <= PAIRING_MS)) hidden.add(event.id);
  }
  for (const id of link_end_twins(list)) hidden.add(id);
  return hidden;
}

// An operator's drop or kill of a link is recorded as the link's end and as the administrative
// action of its notice to the operators; the page shows the link's end.
const LINK_ENDS = new Set(["serverDelink", "serverKill"]);
const notice_key = (display) => `${display.kind}\u0000${display.sourceName}\u0000${display.target}`;
function link_end_twins(list) {
  const ends = new Map();
  for (const event of list) {
    const display = is_link_event(event) ? notice_source(event) : null;
    if (!display || !LINK_ENDS.has(display.kind)) continue;
    const key = notice_key(display);
    if (!ends.has(key)) ends.set(key, []);
    ends.get(key).push(Date.parse(event.timestampUtc));
  }
  const twins = [];
  for (const event of list) {
    const display = event.messageKey === "admin.action" ? notice_source(event) : null;
    if (!display || !LINK_ENDS.has(display.kind)) continue;
    const at = Date.parse(event.timestampUtc);
    if ((ends.get(notice_key(display)) || []).some((time) => Math.abs(time - at) <= PAIRING_MS)) twins.push(event.id);
  }
  return twins;
}


// The words that name settings families and their fields (every group's, never those of the
// panels with a module of their own), fetched once a settings save is to be told (most of a
// first page's events are none): until they are here such a row says it is loading, and it is
// built again once they are.
const SETTINGS_FAMILY_PARTS = ["settings", "settingsServer", "settingsUsers", "settingsFeatures", "settingsImport"];
const needs_family_words = (event) => event.messageKey === "admin.settings_saved";
let family_words = null;
let family_words_ready = false;
function load_family_words() {
  family_words = family_words || load_parts(SETTINGS_FAMILY_PARTS).then(() => (family_words_ready = true));
  family_words.catch(() => (family_words = null));
  return family_words;
}

// An event the catalog has no sentence for shows its values in words, never its record's keys.
function detail_text(event) {
  if (needs_family_words(event) && !family_words_ready) return t("management.loading");
  const said = sentence(event);
  if (said !== null) return said;
  const fields = event.fields && typeof event.fields === "object" ? event.fields : {};
  return Object.values(fields)
    .filter((value) => value !== null && value !== undefined && value !== "")
    .map((value) => value_text(value))
    .join(", ");
}

export function mount(container, context) {
  const limit = (context.status && context.status.listPolicy && context.status.listPolicy.operationLogDisplayLimit) || 1000;
  locale_names = (context.status && context.status.localeNames) || {};
  const events = [];
  const seen = new Set();
  let paused = false;
  let unseen = 0;

  const body = el("tbody");
  const empty = el("p", { class: "empty" }, t("empty.log"));
  const problem = el("p", { class: "load-error", hidden: true, attrs: { role: "alert" } });
  const message = el("p", { class: "list-message", attrs: { role: "status" } });
  const badge = el("span", { class: "badge", hidden: true });
  const category = el("select", { class: "category-filter", attrs: { "aria-label": t("log.categoryLabel") }, on: { change: render } });
  category.append(el("option", { value: "" }, t("log.allCategories")));
  for (const name of CATEGORIES) category.append(el("option", { value: name }, t(`log.category.${name}`)));
  const keyword = el("input", { type: "search", class: "keyword-filter", attrs: { placeholder: t("log.filter"), "aria-label": t("log.filterLabel") }, on: { input: render } });
  const follow = el("input", { type: "checkbox", checked: true });
  const pause = el("button", { type: "button", on: { click: toggle_pause } }, t("control.pause"));
  const older_button = el("button", { type: "button", on: { click: () => older() } }, t("control.older"));
  const toolbar = el(
    "div",
    { class: "toolbar" },
    pause,
    el("button", { type: "button", on: { click: clear } }, t("control.clear")),
    el("button", { type: "button", on: { click: copy } }, t("control.copy")),
    older_button,
    category,
    keyword,
    el("label", {}, follow, t("control.autoScroll")),
    badge,
  );
  const table = el(
    "table",
    { class: "log-table" },
    el(
      "thead",
      {},
      el("tr", {}, ["table.time", "table.category", "table.user", "table.action", "table.detail"].map((k) => el("th", {}, t(k))), el("th", { class: "row-actions" }, t("management.actions"))),
    ),
    body,
  );
  replace(container, el("h1", {}, t("views.operations")), toolbar, problem, message, table, empty);
  const outside = close_menus_outside(body);
  const close = () => close_menus(body);
  document.addEventListener("click", outside);
  addEventListener("scroll", close, true);

  // A BAN of what the row's event names, asked for with its reason; the outcome is told above
  // the table.
  async function choose(entry, subject) {
    close();
    const target = entry.target(subject);
    const entered = await ask(`${t(`management.action.${entry.key}`)}: ${target}`, { inputs: entry.inputs, question: entry.question(subject) });
    if (entered === null) return;
    message.textContent = t("management.loading");
    try {
      await entry.run(subject, entered);
      message.textContent = t("oplog.ban.done", { target });
    } catch (error) {
      message.textContent = failure_text(error);
    }
  }

  function visible(event) {
    if (category.value && event.category !== category.value) return false;
    const word = keyword.value.trim().toLowerCase();
    if (!word) return true;
    return [event.actor, event.messageKey, detail_text(event)].some((text) => String(text || "").toLowerCase().includes(word));
  }

  // Rows are built once per event and kept, so that a row's open menu outlives the events that
  // arrive after it.
  const rows = new Map();
  function row(event) {
    if (!rows.has(event.id)) rows.set(event.id, build_row(event));
    return rows.get(event.id);
  }

  function build_row(event) {
    const subject = event_subject(event);
    const entries = actions_for(VIEW_ACTIONS.operations, subject);
    return el(
      "tr",
      { attrs: { "data-id": event.id } },
      el("td", { class: "time" }, time(event.timestampUtc)),
      el("td", { class: "category" }, has_text(`log.category.${event.category}`) ? t(`log.category.${event.category}`) : String(event.category || "")),
      el("td", { class: "actor" }, actor_text(event)),
      el("td", { class: "action" }, action_text(event)),
      el("td", { class: "detail" }, detail_text(event)),
      entries.length ? menu_cell(body, entries, subject, choose) : el("td", { class: "row-actions" }),
    );
  }

  // Puts the rows in the body in order, moving only those out of place.
  function show_rows(nodes) {
    const wanted = new Set(nodes);
    for (const child of [...body.children]) if (!wanted.has(child)) child.remove();
    let at = body.firstElementChild;
    for (const node of nodes) {
      if (node === at) at = at.nextElementSibling;
      else body.insertBefore(node, at);
    }
  }

  // The events the table shows, in order.
  function shown_events() {
    const duplicates = console_notice_duplicates(events);
    return events.filter((event) => !duplicates.has(event.id) && visible(event));
  }

  // Rows told before the family words came are built again with them.
  let waiting_words = false;
  function words_for(list) {
    if (family_words_ready || waiting_words || !list.some(needs_family_words)) return;
    waiting_words = true;
    load_family_words().then(
      () => {
        for (const event of events) if (needs_family_words(event)) rows.delete(event.id);
        render();
      },
      () => {},
    ).finally(() => (waiting_words = false));
  }

  function render() {
    words_for(events);
    show_rows(shown_events().map(row));
    empty.hidden = events.length > 0;
    badge.hidden = unseen === 0;
    badge.textContent = t("log.newCount", { count: unseen });
    if (follow.checked && !paused && !menu_open(body)) table.lastElementChild.lastElementChild?.scrollIntoView({ block: "nearest" });
  }

  // Past the display limit the end away from what was added goes: a page of older events shows
  // rather than being dropped at once. Answers the events added.
  function add(list, at_end) {
    const fresh = list.filter((event) => event && typeof event.id === "string" && !seen.has(event.id));
    for (const event of fresh) seen.add(event.id);
    if (at_end) events.push(...fresh);
    else events.unshift(...fresh);
    if (at_end && fresh.length) newest = fresh[fresh.length - 1];
    while (events.length > limit) {
      const gone = at_end ? events.shift() : events.pop();
      seen.delete(gone.id);
      rows.delete(gone.id);
      // The table's first event let go: there is something earlier to ask for again.
      if (at_end) at_start = false;
      else newest_gone = true;
    }
    return fresh;
  }

  // Clear empties the table, not the log: the newest event the page has had (the table may
  // have let it go to show older ones) is kept as the place from which Older events reads back,
  // so that every stored event can be shown again.
  let newest = null;
  let resume = null;
  function clear() {
    if (newest) resume = newest;
    events.length = 0;
    seen.clear();
    rows.clear();
    at_start = false;
    newest_gone = false;
    older_button.disabled = Boolean(fetching);
    message.textContent = "";
    render();
  }

  let held = [];
  function toggle_pause() {
    paused = !paused;
    pause.textContent = t(paused ? "control.resume" : "control.pause");
    if (!paused) {
      add(held, true);
      held = [];
      unseen = 0;
      render();
    }
  }

  // Once the oldest stored event is in the table there is nothing older to ask for.
  let at_start = false;
  // Whether newer events were let go to show older ones (the table holds at most `limit`).
  let newest_gone = false;
  function reached_start() {
    at_start = true;
    older_button.disabled = true;
  }

  // Earlier events, a page at a time, until `wanted` more rows show (events the filters or the
  // pairing of a console action with its audit record hide are no rows) or the log's start.
  // The button waits while a page is on its way.
  let fetching = null;
  function older(wanted = page, quiet = false) {
    if (fetching) return fetching;
    older_button.disabled = true;
    fetching = fetch_older(wanted, quiet).finally(() => {
      fetching = null;
      older_button.disabled = at_start;
    });
    return fetching;
  }

  // The rows among `list` that the table shows.
  function shown_among(list) {
    const ids = new Set(list.map((event) => event.id));
    return shown_events().filter((event) => ids.has(event.id)).length;
  }

  async function fetch_older(wanted, quiet) {
    // A cleared table reads back from the newest event it held; one that never held any has
    // nothing earlier to show.
    if (!events.length && resume) add([resume], false);
    if (!events.length) {
      if (!quiet) message.textContent = t("log.noEarlier");
      return;
    }
    try {
      // Each event is one row at most: asking for as many events as rows are missing never
      // shows more than wanted. A full table lets its newest events go to take earlier ones.
      let gained = 0;
      for (;;) {
        const missing = Math.min(wanted - gained, limit);
        const oldest = events[0];
        if (at_start || missing <= 0 || !oldest) break;
        const answer = await api.get(`/api/v1/logs/history?before=${encodeURIComponent(oldest.id)}&limit=${missing}`);
        const older_events = (answer.body && answer.body.events) || [];
        // Events the table holds already are no earlier ones.
        const fresh = add(older_events, false);
        gained += shown_among(fresh);
        if (older_events.length < missing || fresh.length === 0) reached_start();
      }
      if (at_start) message.textContent = t(newest_gone ? "log.noEarlierNewestGone" : "log.noEarlier", { limit: number(limit) });
      else if (newest_gone) message.textContent = t("log.newestGone", { limit: number(limit) });
      else if (!quiet) message.textContent = "";
      render();
    } catch {
      problem.textContent = t("log.loadError");
      problem.hidden = false;
    }
  }

  function copy() {
    const lines = shown_events().map((e) => [e.timestampUtc, e.category, actor_text(e), e.messageKey, detail_text(e)].join("\t"));
    navigator.clipboard?.writeText(lines.join("\n")).catch(() => {});
  }

  // The table opens on one page of the newest events, as Rows per page says; Older events adds
  // a page at a time.
  const page = typeof context.page_size === "function" ? context.page_size() : 100;
  const stop = context.events.subscribe("log", (type, data) => {
    if (type === "unavailable") {
      problem.textContent = t("log.loadError");
      problem.hidden = false;
      return;
    }
    problem.hidden = true;
    const list = type === "log_snapshot" ? (Array.isArray(data) ? data : []) : [data];
    if (paused) {
      held.push(...list);
      unseen += list.length;
      badge.hidden = false;
      badge.textContent = t("log.newCount", { count: unseen });
      return;
    }
    add(list, true);
    render();
    // The first page is a page of rows: the events it does not show are made up from earlier ones.
    if (type === "log_snapshot" && shown_events().length < page) older(page - shown_events().length, true);
  }, { limit: page });
  render();
  return () => {
    stop();
    document.removeEventListener("click", outside);
    removeEventListener("scroll", close, true);
  };
}
