// The chat view, over the conversations that chat_store.js keeps. A channel shows its topic
// and its members, each with the operator's actions (a private message, whois, browse, operator
// and voice given or taken, kick, ban, address ban); those that act in the channel are the
// console user's in-chat commands, whose answers come back as the channel's lines. Every text
// is shown as text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { bytes, number } from "asset:format.js";
import { t } from "asset:i18n.js";
import { notice_sentence } from "asset:notice_words.js";
import { CONSOLE, LINE_LIMIT, add_line, channel_conversation, chat, close_conversation, conversations, private_conversation, select, unread_changed } from "asset:chat_store.js";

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

// The console's own line comes back on the channel stream, as the server keeps it for every page.
async function send_private(conv, text) {
  try {
    const answer = await api.post(`${CONSOLE}im`, { target: conv.name, text });
    if (answer.body && typeof answer.body.sender === "string") chat.own_name = answer.body.sender;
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
      // Told in the console's language from its record, as the operation log tells it.
      return el("li", { class: "chat-notice", attrs }, (line.record && notice_sentence(line.record)) || line.text);
    default:
      if (line.emote) return el("li", { class: "chat-emote", attrs }, "* ", el("span", { class: "nick" }, line.sender), " ", el("span", {}, line.text));
      return el("li", { class: line.kind === "own" ? "chat-own" : "", attrs }, el("span", { class: "nick" }, line.sender), " ", el("span", {}, line.text));
  }
}

// The lines as shown, with a mark before each run of messages that arrived before the server
// last started: the server kept them unread over its restart.
function with_restart_marks(lines) {
  const shown = [];
  let restored = false;
  for (const line of lines) {
    if (line.restored && !restored) shown.push(el("li", { class: "chat-notice chat-restored" }, t("chat.restoredBefore")));
    restored = line.restored === true;
    shown.push(line_node(line));
  }
  return shown;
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
          const conv = conversations.get(chat.active);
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

  // A channel the console is no longer in (kicked, or renamed since) is only closed.
  async function leave(conv) {
    if (!conv.joined) {
      forget(conv);
      return;
    }
    try {
      await api.post(`${CONSOLE}channel/part`, { channel: conv.name });
      forget(conv);
    } catch {
      status.textContent = t("chat.actionFailed");
    }
  }

  function forget(conv) {
    close_conversation(conv);
    if (chat.active === conv.key) chat.active = null;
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
                class: conv.key === chat.active ? "conversation active" : "conversation",
                attrs: { "data-conversation": conv.key, "aria-current": conv.key === chat.active ? "true" : "false" },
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
      const conv = conversations.get(chat.active);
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
      const conv = conversations.get(chat.active);
      members_box.hidden = !conv || conv.kind !== "channel";
      if (!conv || conv.kind !== "channel") return;
      const rows = conv.members || [];
      members_title.textContent = t("chat.members", { count: number(rows.length) });
      replace(members, rows.map((member) => member_row(conv, member)));
    },
    conversation() {
      const conv = conversations.get(chat.active);
      render.list();
      render.header();
      const earlier = conv && conv.dropped ? [el("li", { class: "chat-notice chat-dropped" }, t("chat.earlierDropped", { count: number(conv.dropped) }))] : [];
      replace(lines, conv ? [...earlier, ...with_restart_marks(conv.lines)] : []);
      lines.lastElementChild?.scrollIntoView({ block: "nearest" });
      render.members();
      conversation_box.dataset.active = chat.active || "";
    },
  };

  chat.view = render;
  const outside = (event) => {
    if (!event.target.closest || !event.target.closest(".chat-members .row-actions")) {
      for (const menu of members.querySelectorAll(".row-menu")) menu.hidden = true;
    }
  };
  document.addEventListener("click", outside);
  if (!chat.active || !conversations.has(chat.active)) {
    const first = conversations.keys().next();
    chat.active = first.done ? null : first.value;
  }
  if (chat.active) select(chat.active);
  else render.conversation();
  return () => {
    document.removeEventListener("click", outside);
    if (chat.view === render) chat.view = null;
  };
}
