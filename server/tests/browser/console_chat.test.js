// The chat page in a real headless Chromium over the real server binary and real Napster
// clients: a client's private message in its own conversation with the chat button's unread
// badge and the console's answer reaching the client, two channels keeping their own lines and
// members, conversations kept across views with the online list's "Message" action, a member's
// user information in words, and a member kicked from the member list. Then the chat the server
// keeps: private messages sent while no console page is open wait with their unread counts, a
// second page shows the same conversations and what one page reads is read in the other, and a
// reload keeps a channel's lines and its topic. Private messages no page read wait over a server
// restart, unread and marked as received before it, in either language, and once read they do not
// come back after the next restart. Every line is checked to be text.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { FrameReader, eventually, open_console, texts } from "./operator_support.js";
import { ServerUnderTest, catalogs, napster_login, napster_send, request, skip_reason } from "./support.js";

const reason = skip_reason();
const PRIVATE_MESSAGE = 205;
const JOIN = 400;
const PUBLIC = 402;
const PUBLIC_RELAY = 403;
const WHOIS = 603;
const WHOIS_ANSWER = 604;

// The server started, the console user's name read and the browser opened.
async function start_suite(server) {
  await server.start();
  const settings = await request(server.admin_port, "GET", "/api/v1/admin/settings/console");
  const console_name = JSON.parse(settings.body).consoleUsername;
  assert.ok(console_name);
  return { console_name, shell: await open_console(server) };
}

// The clients, the browser and the server of a suite, closed after it.
async function end_suite(server, shell, sockets) {
  for (const socket of sockets) socket.destroy();
  if (shell) await shell.browser.close();
  await server.stop();
}

// A Napster client logged in under the nick, its socket closed after the suite.
async function napster_client(server, sockets, nick) {
  const login = await napster_login(server.client_port, nick);
  assert.equal(login.type, 3, `${nick} could not log in`);
  sockets.push(login.socket);
  return { nick, socket: login.socket, frames: new FrameReader(login.socket) };
}

describe("the chat page in a real browser", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  const sockets = [];
  let shell;
  let page;
  let console_name;
  let chan_bob;

  const client = (nick) => napster_client(server, sockets, nick);

  async function open_chat() {
    await page.click('.shell-nav a[data-view="chat"]');
    await page.locator("form.chat-join").waitFor();
  }

  async function join(channel) {
    await open_chat();
    const joined = page.waitForResponse((r) => r.url().endsWith("/api/v1/console/channel/join"));
    await page.locator("form.chat-join input").fill(channel);
    await page.locator("form.chat-join button[type=submit]").click();
    assert.equal((await joined).status(), 200);
    await page.locator(`.chat-conversation[data-active="channel:${channel}"]`).waitFor();
  }

  const conversation_button = (key) => page.locator(`button.conversation[data-conversation="${key}"]`);
  const line = (text) => page.locator("ol.chat-lines li", { hasText: text });

  async function members_of(channel) {
    const answer = await request(server.admin_port, "GET", `/api/v1/console/channel/members?channel=${encodeURIComponent(channel)}`);
    return JSON.parse(answer.body).members.map((m) => m.username);
  }

  before(async () => {
    ({ console_name, shell } = await start_suite(server));
    page = await shell.new_page();
    // The tests start once the page has asked for the channel stream.
    const following = new Promise((resolve) => {
      page.on("websocket", (socket) =>
        socket.on("framesent", (frame) => {
          if (/"subscribe":\[[^\]]*"channel"/.test(String(frame.payload))) resolve();
        }),
      );
    });
    await page.goto("/admin/");
    await page.locator('.shell-nav a[data-view="dashboard"]').waitFor();
    let timer;
    const bound = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the page never followed the channel stream")), 30000);
    });
    await Promise.race([following, bound]).finally(() => clearTimeout(timer));
  });

  after(() => end_suite(server, shell, sockets));

  test("a client's private message waits as unread in its own conversation and the console's answer reaches the client", async () => {
    const alice = await client("pm-alice");
    const badge = page.locator("[data-chat-unread]");
    // Kept by the server, the message reaches the page whether or not the page already follows
    // the stream: it is sent once.
    napster_send(alice.socket, PRIVATE_MESSAGE, `${console_name} <i>hello</i> console`);
    await page.waitForFunction(() => document.querySelector("[data-chat-unread]")?.textContent === "1", null, { timeout: 15000 });
    // Opened with no conversation chosen, the chat shows the first one: the line is read.
    await open_chat();
    const conversation = conversation_button("private:pm-alice");
    await page.locator('.chat-conversation[data-active="private:pm-alice"]').waitFor();
    const said = line("hello");
    await said.waitFor();
    assert.equal(await said.textContent(), "pm-alice <i>hello</i> console");
    assert.equal(await page.locator("ol.chat-lines i").count(), 0);
    assert.equal(await badge.isHidden(), true);
    assert.equal(await conversation.locator(".unread-count").count(), 0);

    await page.locator("form.chat-send input[name=text]").fill("hello back from the console");
    await page.locator("form.chat-send button[type=submit]").click();
    const answer = await alice.frames.next((f) => f.type === PRIVATE_MESSAGE);
    assert.equal(answer.payload, `${console_name} hello back from the console`);
    await line("hello back from the console").waitFor();
    assert.deepEqual(shell.dialogs, []);
    assert.deepEqual(await shell.violations(page), []);
  });

  test("two joined channels keep their own lines and members", async () => {
    await join("#lobby");
    await join("#second");
    const bob = await client("chan-bob");
    chan_bob = bob;
    napster_send(bob.socket, JOIN, "#lobby");
    napster_send(bob.socket, JOIN, "#second");
    await eventually(async () => (await members_of("#second")).includes("chan-bob"), 15000, "bob in #second");
    napster_send(bob.socket, PUBLIC, "#lobby said in the lobby");
    napster_send(bob.socket, PUBLIC, "#second said in the second");

    const words = await texts(page);
    // #second is shown: its line is there, the lobby's is counted unread.
    await line("said in the second").waitFor();
    assert.equal(await line("said in the lobby").count(), 0);
    await page.locator('button.conversation[data-conversation="channel:#lobby"] .unread-count', { hasText: "1" }).waitFor();
    assert.equal(await line(words["chat.line.joined"].replace("{name}", "chan-bob")).count(), 1);
    await page.locator('.chat-members li[data-member="chan-bob"]').waitFor();

    await conversation_button("channel:#lobby").click();
    await line("said in the lobby").waitFor();
    assert.equal(await line("said in the second").count(), 0);
    await page.locator('.chat-members li[data-member="chan-bob"]').waitFor();

    // The console's own line reaches the channel's member and is shown once.
    await page.locator("form.chat-send input[name=text]").fill("the console speaks in the lobby");
    await page.locator("form.chat-send button[type=submit]").click();
    const relayed = await bob.frames.next((f) => f.type === PUBLIC_RELAY && f.payload.includes("the console speaks"));
    assert.equal(relayed.payload, `#lobby ${console_name} the console speaks in the lobby`);
    await line("the console speaks in the lobby").waitFor();
    assert.equal(await line("the console speaks in the lobby").count(), 1);
  });

  test("conversations are kept while other views are open, and an online user's Message action opens one", async () => {
    await page.click('.shell-nav a[data-view="online_users"]');
    const row = page.locator("table.list-table tr", { has: page.locator('td[data-column="name"]', { hasText: /^chan-bob$/ }) });
    await row.waitFor();
    await row.locator(".row-menu-button").click();
    await row.locator('.row-menu button[data-action="message"]').click();
    await page.locator('.chat-conversation[data-active="private:chan-bob"]').waitFor();
    assert.equal(new URL(page.url()).pathname, "/admin/chat");

    await conversation_button("channel:#lobby").click();
    await line("said in the lobby").waitFor();
    await conversation_button("private:pm-alice").click();
    await line("hello back from the console").waitFor();
  });

  test("a member's user information is shown in words", async () => {
    await conversation_button("channel:#lobby").click();
    const member = page.locator('.chat-members li[data-member="chan-bob"]');
    await member.locator(".row-menu-button").click();
    await member.locator('.row-menu button[data-action="whois"]').click();
    const dialog = page.locator("dialog.chat-dialog");
    await dialog.locator("dl.properties").waitFor();
    const words = await texts(page);
    const shown = await dialog.locator("dl.properties").textContent();
    assert.ok(shown.includes(words["chat.whois.online"]), shown);
    assert.ok(shown.includes("korvane-browser-test 1.0"), shown);
    assert.doesNotMatch(shown, /[{}"]/);
    await dialog.locator("button.cancel").click();
    await dialog.waitFor({ state: "detached" });
  });

  test("a member kicked from the member list leaves the channel and its list", async () => {
    await conversation_button("channel:#lobby").click();
    const member = page.locator('.chat-members li[data-member="chan-bob"]');
    await member.waitFor();
    await member.locator(".row-menu-button").click();
    await member.locator('.row-menu button[data-action="kick"]').click();
    const dialog = page.locator("dialog.chat-dialog");
    await dialog.locator("input[name=reason]").fill("testing the kick");
    await dialog.locator("button[type=submit]").click();
    await eventually(async () => !(await members_of("#lobby")).includes("chan-bob"), 15000, "bob gone from #lobby");
    await member.waitFor({ state: "detached" });
    assert.ok((await members_of("#second")).includes("chan-bob"));
    assert.deepEqual(shell.dialogs, []);
  });

  test("leaving a channel ends its conversation and the console's membership", async () => {
    await conversation_button("channel:#second").click();
    const left = page.waitForResponse((r) => r.url().endsWith("/api/v1/console/channel/part"));
    await page.locator("button.chat-leave").click();
    assert.equal((await left).status(), 200);
    await eventually(async () => !(await members_of("#second")).includes(console_name), 15000, "the console gone from #second");
    // Another member's line after the part is the proof the stream went on: the channel stays gone.
    napster_send(chan_bob.socket, PUBLIC, "#second said after the console left");
    napster_send(chan_bob.socket, PRIVATE_MESSAGE, `${console_name} still here`);
    await conversation_button("private:chan-bob").locator(".unread-count").waitFor();
    assert.equal(await conversation_button("channel:#second").count(), 0);
  });
});

describe("the chat the server keeps, across pages and reloads", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  const sockets = [];
  let shell;
  let console_name;

  const client = (nick) => napster_client(server, sockets, nick);

  const conversation_button = (page, key) => page.locator(`button.conversation[data-conversation="${key}"]`);
  const unread_of = (page, key) => conversation_button(page, key).locator(".unread-count");
  const line = (page, text) => page.locator("ol.chat-lines li", { hasText: text });

  before(async () => {
    ({ console_name, shell } = await start_suite(server));
  });

  after(() => end_suite(server, shell, sockets));

  test("private messages sent while no console page is open wait with their unread counts, and a conversation read in one page is read in every page", async () => {
    const alice = await client("kept-alice");
    const bob = await client("kept-bob");
    // A client's whois answer comes after its messages were handed to the console user: alice's
    // conversation is the first.
    const messages = [
      [alice, "first from alice"],
      [alice, "second from alice"],
      [bob, "one from bob"],
    ];
    for (const [sender, text] of messages) {
      napster_send(sender.socket, PRIVATE_MESSAGE, `${console_name} ${text}`);
      napster_send(sender.socket, WHOIS, sender.nick);
      await sender.frames.next((f) => f.type === WHOIS_ANSWER);
    }

    const first = await shell.new_page();
    await first.goto("/admin/");
    await first.waitForFunction(() => document.querySelector("[data-chat-unread]")?.textContent === "3", null, { timeout: 15000 });
    // Opened with no conversation chosen, the chat shows the first one: alice's lines are read.
    await first.click('.shell-nav a[data-view="chat"]');
    await first.locator('.chat-conversation[data-active="private:kept-alice"]').waitFor();
    await line(first, "first from alice").waitFor();
    await line(first, "second from alice").waitFor();
    await unread_of(first, "private:kept-bob").filter({ hasText: /^1$/ }).waitFor();
    assert.equal(await unread_of(first, "private:kept-alice").count(), 0);

    // A second page shows the same conversations and counts.
    const second = await shell.new_page();
    await second.goto("/admin/chat");
    await second.locator('.chat-conversation[data-active="private:kept-alice"]').waitFor();
    await line(second, "second from alice").waitFor();
    await unread_of(second, "private:kept-bob").filter({ hasText: /^1$/ }).waitFor();
    assert.equal(await unread_of(second, "private:kept-alice").count(), 0);

    // The console's answer in the first page reaches alice and shows in the second page too.
    await first.locator("form.chat-send input[name=text]").fill("the console answers");
    await first.locator("form.chat-send button[type=submit]").click();
    const answer = await alice.frames.next((f) => f.type === PRIVATE_MESSAGE);
    assert.equal(answer.payload, `${console_name} the console answers`);
    await line(first, "the console answers").waitFor();
    await line(second, "the console answers").waitFor();
    assert.equal(await line(first, "the console answers").count(), 1);

    // Bob's message read in the second page is read in the first.
    await conversation_button(second, "private:kept-bob").click();
    await line(second, "one from bob").waitFor();
    await unread_of(first, "private:kept-bob").waitFor({ state: "detached" });
    await first.locator("[data-chat-unread]").waitFor({ state: "hidden" });
    await second.close();
    assert.deepEqual(shell.dialogs, []);
  });

  test("a reload keeps a channel's lines and its topic", async () => {
    const page = await shell.new_page();
    await page.goto("/admin/chat");
    await page.locator("form.chat-join").waitFor();
    const words = await texts(page);
    const joined = page.waitForResponse((r) => r.url().endsWith("/api/v1/console/channel/join"));
    await page.locator("form.chat-join input").fill("#lobby");
    await page.locator("form.chat-join button[type=submit]").click();
    assert.equal((await joined).status(), 200);
    await page.locator('.chat-conversation[data-active="channel:#lobby"]').waitFor();
    const topic = words["chat.topicShown"].replace("{topic}", "Browser chat");
    await page.locator("p.chat-topic", { hasText: topic }).waitFor();
    const carol = await client("kept-carol");
    napster_send(carol.socket, JOIN, "#lobby");
    await carol.frames.next((f) => f.type === 409);
    napster_send(carol.socket, PUBLIC, "#lobby said before the reload");
    await line(page, "said before the reload").waitFor();
    await page.locator("form.chat-send input[name=text]").fill("the console said this");
    await page.locator("form.chat-send button[type=submit]").click();
    await page.locator("ol.chat-lines li.chat-own", { hasText: "the console said this" }).waitFor();

    await page.reload();
    await page.click('.shell-nav a[data-view="chat"]');
    await conversation_button(page, "channel:#lobby").click();
    await page.locator('.chat-conversation[data-active="channel:#lobby"]').waitFor();
    await line(page, "said before the reload").waitFor();
    await line(page, words["chat.line.joined"].replace("{name}", "kept-carol")).waitFor();
    // The console's own line is still its own.
    await page.locator("ol.chat-lines li.chat-own", { hasText: "the console said this" }).waitFor();
    await page.locator("p.chat-topic", { hasText: topic }).waitFor();
    assert.equal(await page.locator("p.chat-topic").textContent(), topic);
    assert.deepEqual(await shell.violations(page), []);
  });
});

describe("private messages to the console over a server restart", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  const sockets = [];
  let shell;
  let console_name;

  const conversation_button = (page, key) => page.locator(`button.conversation[data-conversation="${key}"]`);

  // A console page, once the server's kept conversations reached it; their JSON.
  async function page_with_history(path) {
    const page = await shell.new_page();
    const history = new Promise((resolve) => {
      page.on("websocket", (socket) =>
        socket.on("framereceived", (frame) => {
          const text = String(frame.payload);
          if (text.includes('"type":"channel_history"')) resolve(JSON.parse(text).data);
        }),
      );
    });
    await page.goto(path);
    let timer;
    const bound = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the page never got the kept conversations")), 30000);
    });
    const data = await Promise.race([history, bound]).finally(() => clearTimeout(timer));
    return { page, data };
  }

  // The chat opened and the conversation shown, its read told to the server before this returns
  // (the chat may read it itself as the first conversation).
  async function read_conversation(page, key, name) {
    const read = page.waitForResponse((r) => r.url().endsWith("/api/v1/console/chat/read") && (r.request().postData() || "").includes(`"${name}"`));
    await page.click('.shell-nav a[data-view="chat"]');
    await conversation_button(page, key).click();
    assert.equal((await read).status(), 200);
  }

  before(async () => {
    ({ console_name, shell } = await start_suite(server));
  });

  after(() => end_suite(server, shell, sockets));

  test("unread messages wait over a restart in each language, and once read they are gone after the next", async () => {
    const senders = {};
    // Each is kept once the server shows it as unread. restart-bob's is sent only then: the chat
    // opens the oldest conversation by itself, which must be restart-alice's (read in English),
    // and two clients' messages sent at once may be kept in either order.
    const before = await shell.new_page();
    await before.goto("/admin/");
    for (const [count, nick] of [["1", "restart-alice"], ["2", "restart-bob"]]) {
      senders[nick] = await napster_client(server, sockets, nick);
      napster_send(senders[nick].socket, PRIVATE_MESSAGE, `${console_name} ${nick} waits over the restart`);
      await before.waitForFunction((shown) => document.querySelector("[data-chat-unread]")?.textContent === shown, count, { timeout: 30000 });
    }
    await before.close();
    for (const { socket } of Object.values(senders)) socket.destroy();
    await server.restart();

    for (const [locale, nick] of [["en", "restart-alice"], ["ja", "restart-bob"]]) {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const { page, data } = await page_with_history("/admin/");
      // Still unread, as before the restart.
      const unread = locale === "en" ? "2" : "1";
      await page.waitForFunction((count) => document.querySelector("[data-chat-unread]")?.textContent === count, unread, { timeout: 30000 }).catch(async (error) => {
        const shown = await page.evaluate(() => document.querySelector("[data-chat-unread]")?.textContent ?? "no count");
        throw new Error(`${locale}: the unread count shows ${shown}, not ${unread}; the kept conversations: ${JSON.stringify(data.conversations)}\nthe server wrote:\n${server.stderr}`, { cause: error });
      });
      await read_conversation(page, `private:${nick}`, nick);
      await page.locator(`.chat-conversation[data-active="private:${nick}"]`).waitFor();
      const lines = page.locator("ol.chat-lines li");
      await lines.filter({ hasText: `${nick} waits over the restart` }).waitFor();
      assert.deepEqual(await lines.allTextContents(), [words["chat.restoredBefore"], `${nick} ${nick} waits over the restart`]);
      assert.deepEqual(await shell.violations(page), []);
      await page.close();
    }

    await server.restart();
    const { page, data } = await page_with_history("/admin/");
    assert.deepEqual(data.conversations, []);
    assert.equal(await page.locator("[data-chat-unread]").isHidden(), true);
    assert.deepEqual(shell.dialogs, []);
  });
});
