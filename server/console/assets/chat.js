// Chat as the console user: one conversation per channel the console is in, one per private
// partner and one for the server's notices, fed by the "channel" stream from sign-in on and kept
// while the page lives, whichever view is open. Lines of a conversation that is not on screen
// count as unread, per conversation and in the chat button's badge. A channel shows its topic
// and its members, each with the operator's actions (a private message, whois, browse, operator
// and voice given or taken, kick, ban, address ban); those that act in the channel are the
// console user's in-chat commands, whose answers come back as the channel's lines. Every text
// is shown as text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { bytes, number } from "asset:format.js";
import { t } from "asset:i18n.js";

const CONSOLE = "/api/v1/console/";
const LINE_LIMIT = 500;
// Lines that an operator reads as said by someone; joins, parts and topic changes are not
// counted as unread.
const SAID = new Set(["public", "emote", "private", "notice", "own"]);

const conversations = new Map();
let active = null;
let view = null;
let stop_stream = null;
let report_unread = () => {};
let own_name = "";
let generation = 0;

function channel_key(name) {
  return `channel:${name.toLowerCase()}`;
}

function private_key(name) {
  return `private:${name.toLowerCase()}`;
}

const SERVER_KEY = "server";

function conversation(key, kind, name) {
  let found = conversations.get(key);
  if (!found) {
    found = { key, kind, name, lines: [], unread: 0, topic: "", members: null, joined: kind === "channel" };
    conversations.set(key, found);
    if (view) view.list();
  }
  return found;
}

const channel_conversation = (name) => conversation(channel_key(name), "channel", name);
const private_conversation = (name) => conversation(private_key(name), "private", name);
const server_conversation = () => conversation(SERVER_KEY, "server", "");

function shown(conv) {
  return Boolean(view) && active === conv.key && document.visibilityState !== "hidden";
}

export function unread_total() {
  let total = 0;
  for (const conv of conversations.values()) total += conv.unread;
  return total;
}

function unread_changed() {
  report_unread(unread_total());
  if (view) view.list();
}

function add_line(conv, line) {
  conv.lines.push({ time: new Date(), ...line });
  if (conv.lines.length > LINE_LIMIT) conv.lines.splice(0, conv.lines.length - LINE_LIMIT);
  if (SAID.has(line.kind) && line.kind !== "own" && !shown(conv)) {
    conv.unread += 1;
    unread_changed();
  }
  if (view && active === conv.key) view.line(line, conv.lines[conv.lines.length - 1]);
}

const same_name = (a, b) => String(a || "").toLowerCase() === String(b || "").toLowerCase();

// A member row from a join's "shares speed".
function joined_member(name, rest) {
  const [shares, speed] = String(rest || "").trim().split(/\s+/).map(Number);
  return { username: name, sharedFiles: Number.isFinite(shares) ? shares : 0, linkSpeed: Number.isFinite(speed) ? speed : 0 };
}

function receive(type, data) {
  if (type === "unavailable") {
    if (view) view.problem(t("chat.unavailable"));
    return;
  }
  if (!data || typeof data !== "object") return;
  const channel = typeof data.channel === "string" ? data.channel : "";
  const sender = typeof data.sender === "string" ? data.sender : "";
  const text = typeof data.text === "string" ? data.text : "";
  switch (data.kind) {
    case "public":
    case "emote":
      if (channel) add_line(channel_conversation(channel), { kind: same_name(sender, own_name) ? "own" : data.kind, sender, text, emote: data.kind === "emote" });
      return;
    case "joined": {
      const conv = channel_conversation(channel);
      conv.joined = true;
      if (conv.members && !conv.members.some((m) => same_name(m.username, sender))) conv.members.push(joined_member(sender, text));
      add_line(conv, { kind: "joined", sender });
      if (view && active === conv.key) view.members();
      return;
    }
    case "parted": {
      // A part from a channel no conversation is kept for (the console's own, once it left) is
      // nothing to show.
      const conv = conversations.get(channel_key(channel));
      if (!conv) return;
      if (conv.members) conv.members = conv.members.filter((m) => !same_name(m.username, sender));
      if (same_name(sender, own_name)) conv.joined = false;
      add_line(conv, { kind: "parted", sender });
      if (view && active === conv.key) view.members();
      return;
    }
    case "topic": {
      const conv = channel_conversation(channel);
      conv.topic = text;
      add_line(conv, { kind: "topic", text });
      if (view && active === conv.key) view.header();
      return;
    }
    case "notice":
      add_line(channel ? channel_conversation(channel) : server_conversation(), { kind: "notice", text });
      return;
    case "private":
      if (sender) add_line(private_conversation(sender), { kind: "private", sender, text });
      return;
    default:
  }
}

async function read_channels(current) {
  try {
    const answer = await api.get(`${CONSOLE}channel/channels`);
    if (current !== generation) return;
    for (const name of (answer.body && answer.body.channels) || []) channel_conversation(String(name));
    if (!active && view) {
      const first = conversations.keys().next();
      if (!first.done) select(first.value);
    }
  } catch {
    // The conversations come with the channels' own lines.
  }
}

async function read_own_name(current) {
  try {
    const answer = await api.get("/api/v1/admin/settings/console");
    if (current === generation && answer.body && typeof answer.body.consoleUsername === "string") own_name = answer.body.consoleUsername;
  } catch {
    // Without the name the console's own joins and parts read as anyone's.
  }
}

// From sign-in on: the stream is followed and the console's channels read. Calling it again
// starts over.
export function start(events, on_unread) {
  stop();
  generation += 1;
  report_unread = on_unread || (() => {});
  stop_stream = events.subscribe("channel", receive);
  read_own_name(generation);
  read_channels(generation);
}

// At sign-out or when the session ended: the stream is left and the conversations forgotten.
export function stop() {
  if (stop_stream) stop_stream();
  stop_stream = null;
  conversations.clear();
  active = null;
  own_name = "";
  report_unread(0);
}

// The "Message" action elsewhere: a private conversation with the user, shown when the chat
// view opens.
export function open_private(name) {
  active = private_conversation(name).key;
}

function select(key) {
  if (!conversations.has(key)) return;
  active = key;
  const conv = conversations.get(key);
  if (conv.unread) {
    conv.unread = 0;
    unread_changed();
  }
  if (view) view.conversation();
  if (conv.kind === "channel" && conv.joined) refresh_members(conv);
}

async function refresh_members(conv) {
  try {
    const answer = await api.get(`${CONSOLE}channel/members?channel=${encodeURIComponent(conv.name)}`);
    const members = answer.body && Array.isArray(answer.body.members) ? answer.body.members : [];
    conv.members = members.filter((m) => m && typeof m.username === "string");
  } catch {
    conv.members = [];
  }
  if (view && active === conv.key) view.members();
}

// A small modal dialog: a title, rows of label and value or inputs, and its buttons. Resolves
// the entered values, or null when closed.
function dialog_of(title, { rows = [], inputs = [], submit = null }) {
  return new Promise((resolve) => {
    const form = el("form", { method: "dialog", class: "action-form" }, el("h2", {}, title));
    const dialog = el("dialog", { class: "action-dialog chat-dialog" }, form);
    const done = (value) => {
      dialog.close();
      dialog.remove();
      resolve(value);
    };
    if (rows.length) form.append(el("dl", { class: "properties" }, rows.flatMap(([label, value]) => [el("dt", {}, label), el("dd", {}, value)])));
    for (const [name, label] of inputs) form.append(el("label", { class: "field" }, el("span", {}, label), el("input", { name })));
    const buttons = el("div", { class: "dialog-buttons" });
    if (submit) buttons.append(el("button", { type: "submit", class: "primary" }, submit));
    buttons.append(el("button", { type: "button", class: "cancel", on: { click: () => done(null) } }, t(submit ? "management.cancel" : "control.close")));
    form.append(buttons);
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const values = {};
      for (const [name] of inputs) values[name] = form.elements.namedItem(name).value;
      done(values);
    });
    dialog.addEventListener("cancel", (event) => (event.preventDefault(), done(null)));
    document.body.append(dialog);
    dialog.showModal();
  });
}

function seconds_text(value) {
  if (typeof value !== "number") return t("kpi.none");
  const hours = Math.floor(value / 3600);
  const minutes = Math.floor((value % 3600) / 60);
  return hours ? t("chat.duration.hours", { hours, minutes }) : t("chat.duration.minutes", { minutes });
}

async function show_whois(name) {
  let rows;
  try {
    const answer = await api.post(`${CONSOLE}whois`, { target: name });
    const w = answer.body || {};
    const text = (value) => (value === undefined || value === null || value === "" ? t("kpi.none") : String(value));
    rows = [
      [t("chat.whois.state"), t(w.online ? "chat.whois.online" : "chat.whois.offline")],
      [t("chat.whois.level"), text(w.level)],
    ];
    if (w.online) {
      rows.push(
        [t("chat.whois.onlineTime"), seconds_text(w.onlineSeconds)],
        [t("chat.whois.channels"), text(w.channels)],
        [t("chat.whois.shared"), number(w.shared)],
        [t("chat.whois.software"), text(w.software)],
        [t("chat.whois.ip"), text(w.ip)],
        [t("chat.whois.server"), text(w.server)],
      );
    } else if (typeof w.lastSeen === "number") {
      rows.push([t("chat.whois.lastSeen"), new Date(w.lastSeen * 1000).toLocaleString()]);
    }
  } catch (error) {
    rows = [[t("chat.whois.state"), t(error && error.status === 404 ? "chat.whois.notFound" : "chat.actionFailed")]];
  }
  await dialog_of(t("chat.whois.title", { name }), { rows });
}

async function show_browse(name) {
  let rows;
  try {
    const answer = await api.post(`${CONSOLE}browse`, { target: name });
    const files = (answer.body && Array.isArray(answer.body.files) && answer.body.files) || [];
    rows = files.slice(0, 200).map((file) => [String(file.filename || ""), bytes(file.size)]);
    rows.unshift([t("chat.browse.count"), number(files.length)]);
  } catch {
    rows = [[t("chat.browse.count"), t("chat.actionFailed")]];
  }
  await dialog_of(t("chat.browse.title", { name }), { rows });
}

// A line of the channel said by the console user; its answer shows among the channel's lines,
// a refusal as a notice of the conversation.
async function speak(conv, text) {
  try {
    const answer = await api.post(`${CONSOLE}channel/speak`, { channel: conv.name, text });
    if (answer.body && answer.body.ok === false) add_line(conv, { kind: "notice", text: t("chat.speakRefused") });
    return true;
  } catch {
    add_line(conv, { kind: "notice", text: t("chat.speakRefused") });
    return false;
  }
}

async function send_private(conv, text) {
  try {
    const answer = await api.post(`${CONSOLE}im`, { target: conv.name, text });
    if (answer.body && typeof answer.body.sender === "string") own_name = answer.body.sender;
    add_line(conv, { kind: "own", sender: own_name || t("chat.you"), text });
    return true;
  } catch {
    add_line(conv, { kind: "notice", text: t("chat.imRefused", { name: conv.name }) });
    return false;
  }
}

// The member actions: [key, what it does]. Those in the channel take an optional reason.
const MEMBER_ACTIONS = [
  ["message", (conv, name) => {
    select(private_conversation(name).key);
  }],
  ["whois", (conv, name) => show_whois(name)],
  ["browse", (conv, name) => show_browse(name)],
  ["op", (conv, name) => speak(conv, `>op ${name}`)],
  ["deop", (conv, name) => speak(conv, `>deop ${name}`)],
  ["voice", (conv, name) => speak(conv, `>voice ${name}`)],
  ["unvoice", (conv, name) => speak(conv, `>unvoice ${name}`)],
  ["kick", (conv, name) => with_reason(conv, name, "kick", ">kick")],
  ["ban", (conv, name) => with_reason(conv, name, "ban", ">ban")],
  ["ipBan", (conv, name) => with_reason(conv, name, "ipBan", ">banip")],
];

async function with_reason(conv, name, key, command) {
  const entered = await dialog_of(t(`chat.member.${key}Title`, { name, channel: conv.name }), {
    inputs: [["reason", t("chat.member.reason")]],
    submit: t(`chat.member.${key}`),
  });
  if (entered === null) return;
  const reason = entered.reason.trim();
  await speak(conv, reason ? `${command} ${name} ${reason}` : `${command} ${name}`);
}

function line_node(line) {
  const attrs = { "data-time": line.time.toLocaleTimeString([], { hour12: false, hour: "2-digit", minute: "2-digit" }), "data-kind": line.kind };
  switch (line.kind) {
    case "joined":
      return el("li", { class: "chat-event", attrs }, t("chat.line.joined", { name: line.sender }));
    case "parted":
      return el("li", { class: "chat-event", attrs }, t("chat.line.parted", { name: line.sender }));
    case "topic":
      return el("li", { class: "chat-event", attrs }, t("chat.line.topic", { topic: line.text }));
    case "notice":
      return el("li", { class: "chat-notice", attrs }, line.text);
    default:
      if (line.emote) return el("li", { class: "chat-emote", attrs }, "* ", el("span", { class: "nick" }, line.sender), " ", el("span", {}, line.text));
      return el("li", { class: line.kind === "own" ? "chat-own" : "", attrs }, el("span", { class: "nick" }, line.sender), " ", el("span", {}, line.text));
  }
}

function conversation_label(conv) {
  if (conv.kind === "server") return t("chat.serverNotices");
  return conv.name;
}

export function mount(container) {
  const problem = el("p", { class: "load-error", hidden: true, attrs: { role: "alert" } });
  const status = el("p", { class: "chat-status", attrs: { role: "status" } });
  const channel_input = el("input", { name: "channel", attrs: { placeholder: t("chat.channelPlaceholder"), "aria-label": t("chat.channel") } });
  const user_input = el("input", { name: "user", attrs: { placeholder: t("chat.userPlaceholder"), "aria-label": t("chat.user") } });
  const list = el("ul", { class: "chat-conversations" });
  const title = el("h2", { class: "chat-title" });
  const topic = el("p", { class: "chat-topic" });
  const tools = el("div", { class: "chat-tools" });
  const lines = el("ol", { class: "chat-lines", attrs: { "aria-live": "polite" } });
  const text = el("input", { name: "text", attrs: { placeholder: t("chat.message"), "aria-label": t("chat.message") }, autocomplete: "off" });
  const members_title = el("h3", {});
  const members = el("ul", { class: "chat-members" });
  const members_box = el("aside", { class: "chat-member-list", hidden: true }, members_title, members);

  const join_form = el(
    "form",
    { class: "toolbar chat-join", on: { submit: (event) => (event.preventDefault(), join(channel_input.value.trim())) } },
    channel_input,
    el("button", { type: "submit" }, t("chat.join")),
  );
  const open_form = el(
    "form",
    {
      class: "chat-open",
      on: {
        submit: (event) => {
          event.preventDefault();
          const name = user_input.value.trim();
          if (!name) return;
          user_input.value = "";
          select(private_conversation(name).key);
        },
      },
    },
    user_input,
    el("button", { type: "submit" }, t("chat.openPrivate")),
  );
  const send_form = el(
    "form",
    {
      class: "toolbar chat-send",
      on: {
        submit: async (event) => {
          event.preventDefault();
          const conv = conversations.get(active);
          const said = text.value;
          if (!conv || conv.kind === "server" || !said.trim()) return;
          text.value = "";
          const sent = conv.kind === "channel" ? await speak(conv, said) : await send_private(conv, said);
          if (!sent && !text.value) text.value = said;
        },
      },
    },
    text,
    el("button", { type: "submit" }, t("chat.send")),
  );
  const conversation_box = el("section", { class: "chat-conversation" }, el("div", { class: "chat-heading" }, title, tools), topic, lines, send_form);
  replace(
    container,
    el("h1", {}, t("tab.chat")),
    problem,
    status,
    el("div", { class: "chat-layout" }, el("aside", { class: "chat-side" }, join_form, open_form, list), conversation_box, members_box),
  );

  async function join(name) {
    if (!name) return;
    status.textContent = "";
    try {
      await api.post(`${CONSOLE}channel/join`, { channel: name });
      channel_input.value = "";
      const conv = channel_conversation(name);
      conv.joined = true;
      select(conv.key);
    } catch (error) {
      status.textContent = t(error && error.status === 409 ? "chat.joinRefused" : "chat.actionFailed", { channel: name });
    }
  }

  async function leave(conv) {
    try {
      await api.post(`${CONSOLE}channel/part`, { channel: conv.name });
      forget(conv);
    } catch {
      status.textContent = t("chat.actionFailed");
    }
  }

  function forget(conv) {
    conversations.delete(conv.key);
    if (active === conv.key) active = null;
    unread_changed();
    const first = conversations.keys().next();
    if (!first.done) select(first.value);
    else render.conversation();
  }

  async function set_topic(conv) {
    const entered = await dialog_of(t("chat.topicTitle", { channel: conv.name }), { inputs: [["topic", t("chat.topic")]], submit: t("control.save") });
    if (entered === null) return;
    await speak(conv, `>topic ${entered.topic}`);
  }

  function member_row(conv, member) {
    const menu = el(
      "div",
      { class: "row-menu", hidden: true, attrs: { role: "menu" } },
      MEMBER_ACTIONS.map(([key, act]) =>
        el(
          "button",
          {
            type: "button",
            attrs: { role: "menuitem", "data-action": key },
            on: {
              click: () => {
                menu.hidden = true;
                act(conv, member.username);
              },
            },
          },
          t(`chat.member.${key}`),
        ),
      ),
    );
    const open = el(
      "button",
      {
        type: "button",
        class: "row-menu-button",
        attrs: { "aria-haspopup": "menu", "aria-label": t("chat.member.actionsFor", { name: member.username }) },
        on: {
          click: () => {
            const was_hidden = menu.hidden;
            for (const other of members.querySelectorAll(".row-menu")) other.hidden = true;
            menu.hidden = !was_hidden;
          },
        },
      },
      t("management.actions"),
    );
    return el(
      "li",
      { attrs: { "data-member": member.username } },
      el("span", { class: "nick" }, member.username),
      " ",
      el("span", { class: "member-files" }, t("chat.memberFiles", { count: number(member.sharedFiles) })),
      el("span", { class: "row-actions" }, open, menu),
    );
  }

  const render = {
    problem(message) {
      problem.textContent = message;
      problem.hidden = false;
    },
    list() {
      replace(
        list,
        [...conversations.values()].map((conv) =>
          el(
            "li",
            {},
            el(
              "button",
              {
                type: "button",
                class: conv.key === active ? "conversation active" : "conversation",
                attrs: { "data-conversation": conv.key, "aria-current": conv.key === active ? "true" : "false" },
                on: { click: () => select(conv.key) },
              },
              el("span", { class: "conversation-name" }, conversation_label(conv)),
              conv.unread
                ? el("span", { class: "badge unread-count", attrs: { "aria-label": t("chat.unreadCount", { count: conv.unread }) } }, String(conv.unread))
                : null,
            ),
          ),
        ),
      );
    },
    header() {
      const conv = conversations.get(active);
      title.textContent = conv ? conversation_label(conv) : t("chat.none");
      topic.hidden = !conv || conv.kind !== "channel";
      topic.textContent = conv && conv.topic ? t("chat.topicShown", { topic: conv.topic }) : t("chat.noTopic");
      const buttons = [];
      if (conv && conv.kind === "channel") {
        buttons.push(
          el("button", { type: "button", class: "chat-set-topic", on: { click: () => set_topic(conv) } }, t("chat.setTopic")),
          el("button", { type: "button", class: "chat-leave", on: { click: () => leave(conv) } }, t("chat.leave")),
        );
      } else if (conv) {
        buttons.push(el("button", { type: "button", class: "chat-close", on: { click: () => forget(conv) } }, t("chat.close")));
      }
      replace(tools, buttons);
      // Nothing can be said where no one listens: the server's notices, or no conversation.
      for (const control of send_form.elements) control.disabled = !conv || conv.kind === "server";
    },
    line(line, stored) {
      lines.append(line_node(stored || line));
      while (lines.childElementCount > LINE_LIMIT) lines.firstElementChild.remove();
      lines.lastElementChild.scrollIntoView({ block: "nearest" });
    },
    members() {
      const conv = conversations.get(active);
      members_box.hidden = !conv || conv.kind !== "channel";
      if (!conv || conv.kind !== "channel") return;
      const rows = conv.members || [];
      members_title.textContent = t("chat.members", { count: number(rows.length) });
      replace(members, rows.map((member) => member_row(conv, member)));
    },
    conversation() {
      const conv = conversations.get(active);
      render.list();
      render.header();
      replace(lines, conv ? conv.lines.map(line_node) : []);
      lines.lastElementChild?.scrollIntoView({ block: "nearest" });
      render.members();
      conversation_box.dataset.active = active || "";
    },
  };

  view = render;
  const outside = (event) => {
    if (!event.target.closest || !event.target.closest(".chat-members .row-actions")) {
      for (const menu of members.querySelectorAll(".row-menu")) menu.hidden = true;
    }
  };
  document.addEventListener("click", outside);
  if (!active || !conversations.has(active)) {
    const first = conversations.keys().next();
    active = first.done ? null : first.value;
  }
  if (active) select(active);
  else render.conversation();
  return () => {
    document.removeEventListener("click", outside);
    if (view === render) view = null;
  };
}
