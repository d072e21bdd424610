// The console user's conversations: one per channel the console is in, one per private partner
// and one for the server's notices. The server keeps them (their recent lines, unread counts and
// topics, whether or not a page is open): the "channel" stream sends them whole at each
// subscription ("channel_history"), then every message kept after them, so a reload, a second
// tab or a phone shows the same conversations. A conversation read here is marked read on the
// server, which tells every other page. The chat view (chat.js) draws them; this module is all
// that a page without the chat view loads of them.

import { api } from "asset:api.js";
import { t } from "asset:i18n.js";

export const CONSOLE = "/api/v1/console/";
export const LINE_LIMIT = 500;
// Lines that an operator reads as said by someone; joins, parts and topic changes are not
// counted as unread.
const SAID = new Set(["public", "emote", "private", "notice", "own"]);

export const conversations = new Map();
// What the chat view reads and sets: the conversation on screen, the view's drawing hooks while
// it is mounted, and the console user's own name.
export const chat = { active: null, view: null, own_name: "" };
let stop_stream = null;
let report_unread = () => {};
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
    found = { key, kind, name, lines: [], unread: 0, dropped: 0, topic: "", members: null, joined: kind === "channel" };
    conversations.set(key, found);
    if (chat.view) chat.view.list();
  }
  return found;
}

export const channel_conversation = (name) => conversation(channel_key(name), "channel", name);
export const private_conversation = (name) => conversation(private_key(name), "private", name);
const server_conversation = () => conversation(SERVER_KEY, "server", "");

function key_of(kind, name) {
  if (kind === "channel") return channel_key(name);
  if (kind === "private") return private_key(name);
  return SERVER_KEY;
}

function shown(conv) {
  return Boolean(chat.view) && chat.active === conv.key && document.visibilityState !== "hidden";
}

// What the chat button counts: lines said to the console user. The server's notices (an
// operator's own changes, a link's retries) keep their count in their own conversation only.
export function unread_total() {
  let total = 0;
  for (const conv of conversations.values()) if (conv.kind !== "server") total += conv.unread;
  return total;
}

export function unread_changed() {
  report_unread(unread_total());
  if (chat.view) chat.view.list();
}

// The server marks the conversation read and tells every page; a mark asked for while one is on
// its way is sent once more after it.
function mark_read(conv) {
  if (conv.reading) {
    conv.read_again = true;
    return;
  }
  conv.reading = true;
  api
    .post(`${CONSOLE}chat/read`, { kind: conv.kind, name: conv.name })
    .catch(() => {})
    .finally(() => {
      conv.reading = false;
      if (conv.read_again) {
        conv.read_again = false;
        mark_read(conv);
      }
    });
}

// The conversation closed in this page is no longer kept by the server either.
export function close_conversation(conv) {
  conversations.delete(conv.key);
  api.post(`${CONSOLE}chat/close`, { kind: conv.kind, name: conv.name }).catch(() => {});
}

export function add_line(conv, line) {
  conv.lines.push({ time: new Date(), ...line });
  if (conv.lines.length > LINE_LIMIT) conv.lines.splice(0, conv.lines.length - LINE_LIMIT);
  if (SAID.has(line.kind) && line.kind !== "own") {
    if (shown(conv)) {
      mark_read(conv);
    } else {
      conv.unread += 1;
      unread_changed();
    }
  }
  if (chat.view && chat.active === conv.key) chat.view.line(line, conv.lines[conv.lines.length - 1]);
}

const same_name = (a, b) => String(a || "").toLowerCase() === String(b || "").toLowerCase();

// A line as the view shows it: the console user's own lines apart from what others said.
function line_of(kind, sender, text, recipient, own = false) {
  if (recipient || (own && kind === "private")) return { kind: "own", sender, text };
  if (own && (kind === "public" || kind === "emote")) return { kind: "own", sender, text, emote: kind === "emote" };
  if ((kind === "public" || kind === "emote") && same_name(sender, chat.own_name)) return { kind: "own", sender, text, emote: kind === "emote" };
  return { kind, sender, text, emote: kind === "emote" };
}

// A server notice's record, from which the view tells it in the console's language.
const record_of = (message) => (message.kind === "notice" && message.record && typeof message.record === "object" ? { record: message.record } : {});

// A member row from a join's "shares speed".
function joined_member(name, rest) {
  const [shares, speed] = String(rest || "").trim().split(/\s+/).map(Number);
  return { username: name, sharedFiles: Number.isFinite(shares) ? shares : 0, linkSpeed: Number.isFinite(speed) ? speed : 0 };
}

// The channels the console is in, as last read; null until read.
let member_channels = null;

// The server's conversations replace the page's; a conversation opened here that holds nothing
// yet stays, and each keeps the members the page read.
function load_history(data) {
  const previous = new Map(conversations);
  conversations.clear();
  for (const kept of (data && Array.isArray(data.conversations) && data.conversations) || []) {
    if (!kept || !["channel", "private", "server"].includes(kept.kind)) continue;
    const name = typeof kept.name === "string" ? kept.name : "";
    const key = key_of(kept.kind, name);
    const conv = previous.get(key) || { key, kind: kept.kind, name, members: null };
    previous.delete(key);
    conv.lines = (Array.isArray(kept.lines) ? kept.lines : []).map((line) => ({
      time: new Date(typeof line.time === "number" ? line.time : Date.now()),
      ...line_of(
        String(line.kind || ""),
        typeof line.sender === "string" ? line.sender : "",
        typeof line.text === "string" ? line.text : "",
        typeof line.recipient === "string" ? line.recipient : "",
        line.own === true,
      ),
      ...record_of(line),
      ...(line.restored === true ? { restored: true } : {}),
    }));
    conv.unread = Number.isFinite(kept.unread) ? kept.unread : 0;
    conv.dropped = Number.isFinite(kept.dropped) ? kept.dropped : 0;
    conv.topic = typeof kept.topic === "string" ? kept.topic : "";
    conv.joined = conv.kind === "channel" && (member_channels ? member_channels.has(key) : true);
    conversations.set(key, conv);
  }
  for (const [key, conv] of previous) {
    if (conv.kind !== "server" && conv.lines.length === 0) conversations.set(key, conv);
  }
  const active = chat.active && conversations.get(chat.active);
  if (chat.active && !active) chat.active = null;
  unread_changed();
  if (chat.view) {
    if (!chat.active) {
      const first = conversations.keys().next();
      if (!first.done) chat.active = first.value;
    }
    if (chat.active) select(chat.active);
    else chat.view.conversation();
  }
}

function receive(type, data) {
  if (type === "unavailable") {
    if (chat.view) chat.view.problem(t("chat.unavailable"));
    return;
  }
  if (type === "channel_history") {
    load_history(data);
    read_channels(generation);
    return;
  }
  if (!data || typeof data !== "object") return;
  const channel = typeof data.channel === "string" ? data.channel : "";
  const sender = typeof data.sender === "string" ? data.sender : "";
  const text = typeof data.text === "string" ? data.text : "";
  const recipient = typeof data.recipient === "string" ? data.recipient : "";
  switch (data.kind) {
    case "public":
    case "emote":
      if (channel) add_line(channel_conversation(channel), line_of(data.kind, sender, text, ""));
      return;
    case "joined": {
      const conv = channel_conversation(channel);
      conv.joined = true;
      if (conv.members && !conv.members.some((m) => same_name(m.username, sender))) conv.members.push(joined_member(sender, text));
      add_line(conv, { kind: "joined", sender });
      if (chat.view && chat.active === conv.key) chat.view.members();
      return;
    }
    case "parted": {
      // A part from a channel no conversation is kept for (the console's own, once it left) is
      // nothing to show.
      const conv = conversations.get(channel_key(channel));
      if (!conv) return;
      if (conv.members) conv.members = conv.members.filter((m) => !same_name(m.username, sender));
      if (same_name(sender, chat.own_name)) conv.joined = false;
      add_line(conv, { kind: "parted", sender });
      if (chat.view && chat.active === conv.key) chat.view.members();
      return;
    }
    case "topic": {
      const conv = channel_conversation(channel);
      conv.topic = text;
      add_line(conv, { kind: "topic", text });
      if (chat.view && chat.active === conv.key) chat.view.header();
      return;
    }
    case "notice":
      add_line(channel ? channel_conversation(channel) : server_conversation(), { kind: "notice", text, ...record_of(data) });
      return;
    case "private":
      if (recipient) add_line(private_conversation(recipient), line_of("private", sender, text, recipient));
      else if (sender) add_line(private_conversation(sender), { kind: "private", sender, text });
      return;
    case "read": {
      // Read in some page: read in this one too.
      const conv = conversations.get(channel ? channel_key(channel) : sender ? private_key(sender) : SERVER_KEY);
      if (conv && conv.unread) {
        conv.unread = 0;
        unread_changed();
      }
      return;
    }
    default:
  }
}

async function read_channels(current) {
  try {
    const answer = await api.get(`${CONSOLE}channel/channels`);
    if (current !== generation) return;
    member_channels = new Set();
    for (const name of (answer.body && answer.body.channels) || []) {
      member_channels.add(channel_key(String(name)));
      channel_conversation(String(name));
    }
    for (const conv of conversations.values()) {
      if (conv.kind === "channel") conv.joined = member_channels.has(conv.key);
    }
    if (chat.view) {
      if (!chat.active) {
        const first = conversations.keys().next();
        if (!first.done) select(first.value);
      } else {
        chat.view.header();
      }
    }
  } catch {
    // The conversations come with the channels' own lines.
  }
}

async function read_own_name(current) {
  try {
    const answer = await api.get("/api/v1/admin/settings/console");
    if (current === generation && answer.body && typeof answer.body.consoleUsername === "string") chat.own_name = answer.body.consoleUsername;
  } catch {
    // Without the name the console's own joins and parts read as anyone's.
  }
}

// A page shown again reads the conversation on screen.
function on_visible() {
  if (document.visibilityState === "hidden" || !chat.view || !chat.active) return;
  const conv = conversations.get(chat.active);
  if (conv && conv.unread) select(conv.key);
}

// From sign-in on: the stream is followed and the console's channels read. Calling it again
// starts over.
export function start(events, on_unread) {
  stop();
  generation += 1;
  report_unread = on_unread || (() => {});
  member_channels = null;
  document.addEventListener("visibilitychange", on_visible);
  stop_stream = events.subscribe("channel", receive);
  read_own_name(generation);
}

// At sign-out or when the session ended: the stream is left and the conversations forgotten.
export function stop() {
  if (stop_stream) stop_stream();
  stop_stream = null;
  document.removeEventListener("visibilitychange", on_visible);
  conversations.clear();
  chat.active = null;
  chat.own_name = "";
  report_unread(0);
}

// The "Message" action elsewhere: a private conversation with the user, shown when the chat
// view opens.
export function open_private(name) {
  chat.active = private_conversation(name).key;
}

export function select(key) {
  if (!conversations.has(key)) return;
  chat.active = key;
  const conv = conversations.get(key);
  if (conv.unread && document.visibilityState !== "hidden") {
    conv.unread = 0;
    unread_changed();
    mark_read(conv);
  }
  if (chat.view) chat.view.conversation();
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
  if (chat.view && chat.active === conv.key) chat.view.members();
}
