// The console user's conversations: one per channel the console is in, one per private partner
// and one for the server's notices, fed by the "channel" stream from sign-in on and kept while
// the page lives, whichever view is open. Lines of a conversation that is not on screen count as
// unread, per conversation and in the chat button's badge. The chat view (chat.js) draws them;
// this module is all that a page without the chat view loads of them.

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
    found = { key, kind, name, lines: [], unread: 0, topic: "", members: null, joined: kind === "channel" };
    conversations.set(key, found);
    if (chat.view) chat.view.list();
  }
  return found;
}

export const channel_conversation = (name) => conversation(channel_key(name), "channel", name);
export const private_conversation = (name) => conversation(private_key(name), "private", name);
const server_conversation = () => conversation(SERVER_KEY, "server", "");

function shown(conv) {
  return Boolean(chat.view) && chat.active === conv.key && document.visibilityState !== "hidden";
}

export function unread_total() {
  let total = 0;
  for (const conv of conversations.values()) total += conv.unread;
  return total;
}

export function unread_changed() {
  report_unread(unread_total());
  if (chat.view) chat.view.list();
}

export function add_line(conv, line) {
  conv.lines.push({ time: new Date(), ...line });
  if (conv.lines.length > LINE_LIMIT) conv.lines.splice(0, conv.lines.length - LINE_LIMIT);
  if (SAID.has(line.kind) && line.kind !== "own" && !shown(conv)) {
    conv.unread += 1;
    unread_changed();
  }
  if (chat.view && chat.active === conv.key) chat.view.line(line, conv.lines[conv.lines.length - 1]);
}

const same_name = (a, b) => String(a || "").toLowerCase() === String(b || "").toLowerCase();

// A member row from a join's "shares speed".
function joined_member(name, rest) {
  const [shares, speed] = String(rest || "").trim().split(/\s+/).map(Number);
  return { username: name, sharedFiles: Number.isFinite(shares) ? shares : 0, linkSpeed: Number.isFinite(speed) ? speed : 0 };
}

function receive(type, data) {
  if (type === "unavailable") {
    if (chat.view) chat.view.problem(t("chat.unavailable"));
    return;
  }
  if (!data || typeof data !== "object") return;
  const channel = typeof data.channel === "string" ? data.channel : "";
  const sender = typeof data.sender === "string" ? data.sender : "";
  const text = typeof data.text === "string" ? data.text : "";
  switch (data.kind) {
    case "public":
    case "emote":
      if (channel) add_line(channel_conversation(channel), { kind: same_name(sender, chat.own_name) ? "own" : data.kind, sender, text, emote: data.kind === "emote" });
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
    if (!chat.active && chat.view) {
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
    if (current === generation && answer.body && typeof answer.body.consoleUsername === "string") chat.own_name = answer.body.consoleUsername;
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
  if (conv.unread) {
    conv.unread = 0;
    unread_changed();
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
