// The console's own changes as the console tells them, in a real headless Chromium over the real
// server binary, whose protocol answers are Japanese (a fresh server's): an account registered and
// a ban placed from the admin API show in Chat › Server notices in the console's language (English,
// then Japanese) naming the operator who asked for them, never the console's Napster user, and the
// level by the word the lists use for it; the chat button's badge counts a client's private
// message to the console user but none of these notices.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { open_console } from "./operator_support.js";
import { ServerUnderTest, catalogs, napster_login, napster_send, request, skip_reason } from "./support.js";

const reason = skip_reason();
const PRIVATE_MESSAGE = 205;
const OPERATOR = "loopback-admin";
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// The sentence of a catalog text as a pattern: each value given is itself, any other is some text.
const sentence = (text, values) =>
  new RegExp(`^${text.split(/(\{[A-Za-z]+\})/).map((part) => {
    const name = /^\{([A-Za-z]+)\}$/.exec(part);
    if (!name) return escaped(part);
    return name[1] in values ? escaped(values[name[1]]) : ".+";
  }).join("")}$`);

describe("the console's own changes as server notices", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  const sockets = [];
  let shell;
  let console_name;

  before(async () => {
    await server.start();
    const settings = await request(server.admin_port, "GET", "/api/v1/admin/settings/console");
    console_name = JSON.parse(settings.body).consoleUsername;
    assert.ok(console_name);
    shell = await open_console(server);
  });

  after(async () => {
    for (const socket of sockets) socket.destroy();
    if (shell) await shell.browser.close();
    await server.stop();
  });

  for (const locale of ["en", "ja"]) {
    test(`a registration and a ban from the API are the operator's, in the console's language (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const member = `notice-${locale}`;
      const registered = await server.change("POST", "/api/v1/admin/users/registered", { username: member, password: "a-member-pass", level: 1 });
      assert.equal(registered.status, 201, registered.body);
      const banned = await server.change("POST", "/api/v1/admin/bans", { username: member, reason: "spam", durationSecs: 3600 });
      assert.equal(banned.status, 201, banned.body);

      // The console user's notices of both changes were queued to it before their answers, so
      // ahead of this private message: had they been counted, the badge would pass its count.
      const sender = await napster_login(server.client_port, `sender-${locale}`);
      assert.equal(sender.type, 3);
      sockets.push(sender.socket);
      napster_send(sender.socket, PRIVATE_MESSAGE, `${console_name} hello from ${locale}`);
      const page = await shell.new_page();
      await page.goto("/admin/");
      await page.waitForFunction(() => document.querySelector("[data-chat-unread]")?.textContent === "1", null, { timeout: 30000 });

      await page.click('.shell-nav a[data-view="chat"]');
      await page.locator('button.conversation[data-conversation="server"]').click({ timeout: 30000 });
      const notices = page.locator("ol.chat-lines li.chat-notice");
      // The level named as the lists name it in that language, not by the server's English word.
      const registration = sentence(words["oplog.notice.register"], { actor: OPERATOR, target: member, level: words["management.level.user"] });
      const ban = sentence(words["oplog.notice.banAdd"] + words["oplog.notice.withReason"], { actor: OPERATOR, reason: "spam" });
      await notices.filter({ hasText: registration }).first().waitFor({ timeout: 30000 });
      await notices.filter({ hasText: ban }).first().waitFor({ timeout: 30000 });
      for (const text of await notices.allTextContents()) {
        assert.ok(!text.includes(console_name), `a notice names the console's own user: ${text}`);
      }
      // Read, the private message leaves the badge empty for the next language.
      await page.locator(`button.conversation[data-conversation="private:sender-${locale}"]`).click();
      await page.locator("[data-chat-unread]").waitFor({ state: "hidden" });
      await page.close();
      assert.deepEqual(shell.dialogs, []);
    });
  }
});
