// The README's first hour, step by step, on a fresh data root in a real headless Chromium over the
// real server binary: the console opens without a password, unregistered logins are opened, a
// channel is registered as "lobby" and a Napster client joins it the way Pidgin and TekNap do
// ("#lobby"), the language template is saved into the data root's "languages" folder and chosen,
// after which the client is answered in English, and the console is given a password. Along the
// way: no request of the page is answered 404 (the icon among them), and a chart drawing two
// lines names them. Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { ServerUnderTest, catalogs, napster_login, napster_send, settings_panel, skip_reason, suite_server_and_chromium } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const en = catalogs.en;
const JOIN = 400;
const JOIN_ACK = 405;
const ERROR = 404;

// The frames a Napster client receives, read as they come: `next(type)` resolves the payload of
// the next frame of that type (Latin-1), or fails after the bound.
function frames_of(socket) {
  let buffer = Buffer.alloc(0);
  const seen = [];
  const waiting = [];
  const settle = () => {
    for (let i = 0; i < waiting.length; i += 1) {
      const at = seen.findIndex((frame) => frame.type === waiting[i].type);
      if (at < 0) continue;
      const [frame] = seen.splice(at, 1);
      waiting.splice(i, 1)[0].resolve(frame.payload);
      i -= 1;
    }
  };
  socket.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    while (buffer.length >= 4) {
      const length = buffer.readUInt16LE(0);
      if (buffer.length < 4 + length) break;
      seen.push({ type: buffer.readUInt16LE(2), payload: buffer.subarray(4, 4 + length).toString("latin1") });
      buffer = buffer.subarray(4 + length);
    }
    settle();
  });
  return {
    next(type, bound = 15000) {
      return new Promise((resolve, reject) => {
        const entry = { type, resolve };
        waiting.push(entry);
        setTimeout(() => {
          const at = waiting.indexOf(entry);
          if (at >= 0) {
            waiting.splice(at, 1);
            reject(new Error(`no frame of type ${type} within ${bound} ms`));
          }
        }, bound);
        settle();
      });
    },
  };
}

describe("the first hour of the README", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  const held = suite_server_and_chromium(server);

  test("a fresh server is opened, given a channel, answered in English and protected, from the console alone", async () => {
    const context = await held.browser.newContext({ locale: "en-US", baseURL: server.origin, acceptDownloads: true });
    const page = await context.newPage();
    const missing = [];
    page.on("response", (response) => {
      if (response.status() === 404) missing.push(response.url());
    });
    const clients = [];
    try {
      // 1. The console opens from this machine with no password asked.
      await page.goto("/");
      await page.locator(".shell-nav").waitFor();
      assert.equal(await page.locator("form.sign-in").count(), 0);

      // The dashboard's charts of two lines name both.
      await page.locator('[data-chart="network"]').waitFor({ state: "attached" });
      const legend = await page.locator('[data-chart="network"] .chart-legend span').allTextContents();
      assert.deepEqual(legend, [en["dashboard.line.received"], en["dashboard.line.sent"]]);

      // 2. Settings › Users › Login: "Allow unregistered users", Save.
      await page.click('.shell-nav a[data-view="settings"]');
      const login = await settings_panel(page, "login");
      await login.locator('[data-field="allowUnregistered"] input[type=checkbox]').check();
      await login.locator("button[type=submit]").click();
      await login.locator(".panel-message", { hasText: en["settings.family.saved"] }).waitFor();

      // 3. Channels › Register: the name "lobby" and a topic. The browser tests' data root comes
      // with #lobby for the chat page: it goes first, so that this registration is the one shown.
      const gone = await server.change("DELETE", "/api/v1/admin/channels/registered", { name: "#lobby" });
      assert.equal(gone.status, 200, gone.body);
      await page.click('.shell-nav a[data-view="channels"]');
      await page.locator("button.list-add").click();
      const dialog = page.locator("dialog.action-dialog");
      await dialog.locator('[data-field="name"] input').fill("lobby");
      await dialog.locator('[data-field="topic"] input').fill("the first channel");
      await dialog.locator("button[type=submit]").click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".list-scroll", { hasText: "#lobby" }).waitFor();

      // A client joins it as Pidgin and TekNap do, with "#" in front, although users may not
      // create channels on a fresh server.
      const alice = await napster_login(server.client_port, "alice");
      clients.push(alice.socket);
      assert.equal(alice.type, 3);
      const alice_frames = frames_of(alice.socket);
      napster_send(alice.socket, JOIN, "#lobby");
      assert.equal(await alice_frames.next(JOIN_ACK), "#lobby");

      // 4. Settings › Server › Operation › Protocol language: the template saved as
      // languages/en.lng in the data root (no folder made by hand), "en" chosen, Save.
      await page.click('.shell-nav a[data-view="settings"]');
      const language = await settings_panel(page, "protocolLanguage");
      const template = language.locator("button.template-link");
      await template.waitFor();
      const [download] = await Promise.all([page.waitForEvent("download"), template.click()]);
      const languages = path.join(server.data_root, "languages");
      assert.ok(fs.statSync(languages).isDirectory(), "a fresh data root has its languages folder");
      await download.saveAs(path.join(languages, "en.lng"));
      await language.locator('[data-field="name"] input').fill("en");
      await language.locator("button[type=submit]").click();
      await language.locator(".panel-message", { hasText: en["settings.family.saved"] }).waitFor();

      // 5. A client is answered in English: a channel it may not create is refused in words.
      const bob = await napster_login(server.client_port, "bob");
      clients.push(bob.socket);
      assert.equal(bob.type, 3);
      const bob_frames = frames_of(bob.socket);
      napster_send(bob.socket, JOIN, "#nowhere");
      const refusal = await bob_frames.next(ERROR);
      assert.match(refusal, /^[\x20-\x7e]+$/, `the refusal is not plain English text: ${JSON.stringify(refusal)}`);

      // 6. Settings › Server › Operation › Admin access: a password is required from then on.
      // From the keyboard: the panels around it are still being built and filled as they come
      // into view, and one growing above it can move the switch between a pointer's aim and its
      // click.
      const access = await settings_panel(page, "adminAccess");
      const enabled = access.locator("input[name=passwordEnabled]");
      await enabled.focus();
      await enabled.press("Space");
      assert.ok(await enabled.isChecked(), "the password switch is on");
      await access.locator("input[name=username]").fill("admin");
      await access.locator("input[name=password]").fill("first-hour-password");
      const confirm = access.locator("input[name=passwordConfirm]");
      await confirm.fill("first-hour-password");
      // The save hashes the password before it answers; a page opened before then is not asked.
      const saved = page.waitForResponse(
        (r) => r.url().endsWith("/api/v1/admin/settings/admin-access") && r.request().method() === "PUT");
      await confirm.press("Enter");
      assert.ok((await saved).ok(), "the admin access save is answered");
      const fresh = await context.newPage();
      await fresh.goto("/");
      await fresh.locator("form.sign-in").waitFor();
      await fresh.close();

      assert.deepEqual(missing, [], "requests answered 404");
    } finally {
      for (const socket of clients) socket.destroy();
      await context.close();
    }
  });
});
