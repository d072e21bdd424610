// A move of the client port from the settings page, in a real headless Chromium over the real
// server binary, with a client still on the old port: what a change of the endpoints does and how
// long it takes is told beside them before anything is saved; while the old listener gives its
// clients the login time limit the save shows its progress (the new port taking clients, the old
// one none), and it ends once the old port is closed and the client on it ended; the record of the save names the port in digits alone. In
// both languages, each moving the port again.

import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import { eventually, open_console } from "./operator_support.js";
import { ServerUnderTest, catalogs, closed_port, napster_login, settings_panel, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// The login time limit the server starts with: the time a stopped listener gives its clients.
const GRACE_SECONDS = 8;

const fill = (template, values) => template.replace(/\{([A-Za-z][A-Za-z0-9_]*)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));

// Whether something listens on the loopback port.
const listening = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
  });

describe("moving the client port from the settings page", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let shell;

  before(async () => {
    await server.start();
    const read = await server.get_json("/api/v1/admin/settings/listener");
    const { revision, ...document } = read;
    const saved = await server.change("PUT", "/api/v1/admin/settings/listener", { ...document, loginTimeoutSeconds: GRACE_SECONDS }, null, { "if-match": `"${revision}"` });
    assert.equal(saved.status, 200, saved.body);
    await server.restart();
    shell = await open_console(server);
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  let from = 0;
  for (const locale of ["en", "ja"]) {
    test(`a port change is told beforehand, shown while it runs and recorded as a port (${locale})`, async () => {
      const words = catalogs[locale];
      from = from || server.client_port;
      const to = await closed_port();
      await server.choose_locale(locale);
      // A client on the old port, which the move ends once the login time limit has passed.
      const client = await napster_login(from, `mover-${locale}`);
      assert.equal(client.type, 3);
      const ended = new Promise((resolve) => client.socket.once("close", () => resolve(Date.now())));

      const page = await shell.new_page();
      await page.goto("/admin/settings");
      const panel = await settings_panel(page, "listener");
      const note = panel.locator('[data-field="endpoints"] .field-note');
      assert.equal(await note.textContent(), fill(words["settings.listener.endpoints.change"], { seconds: GRACE_SECONDS }));
      const group = panel.locator('[data-field="endpoints"] .field-list');
      assert.ok((await group.getAttribute("aria-describedby")).split(" ").includes(await note.getAttribute("id")));

      await panel.locator('input[name="endpoints.port"]').fill(String(to));
      const started = Date.now();
      await panel.locator('button[type="submit"]').click();
      const message = panel.locator(".panel-message");
      const old_endpoint = `127.0.0.1:${from}`;
      const new_endpoint = `127.0.0.1:${to}`;
      const moving = fill(words["settings.listener.moving"], { added: new_endpoint, gone: old_endpoint, seconds: GRACE_SECONDS });
      await message.filter({ hasText: moving.split("{left}")[0] }).waitFor({ timeout: 5000 });
      assert.equal(await panel.locator("progress.move-progress").count(), 1);
      assert.equal(await panel.locator('button[type="submit"]').isDisabled(), true);
      assert.ok(!(await message.textContent()).includes(words["settings.family.saving"]));
      // Meanwhile, as the words beside the field said: the new port takes clients, the old one
      // no new ones, and the save still runs.
      // (The save reaches the server a moment after the click.)
      await eventually(() => listening(to), 10000, "the new port listening");
      await eventually(async () => !(await listening(from)), 10000, "the old port closed to new clients");
      const early = await napster_login(to, `early-${locale}`);
      assert.equal(early.type, 3);
      early.socket.destroy();
      assert.equal(await panel.locator("progress.move-progress").count(), 1);

      // It ends when the old listener has stopped: the client on it ended, the old port closed.
      const moved = fill(words["settings.listener.moved"], { added: new_endpoint, gone: old_endpoint });
      await message.filter({ hasText: moved }).waitFor({ timeout: (GRACE_SECONDS + 30) * 1000 });
      const closed_at = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), 1000))]);
      assert.ok(closed_at !== null, "the client on the old port was not ended");
      assert.ok(closed_at - started >= (GRACE_SECONDS - 1) * 1000, `ended after ${closed_at - started} ms`);
      assert.equal(await panel.locator("progress.move-progress").count(), 0);
      assert.equal(await listening(from), false);
      assert.equal((await napster_login(to, `after-${locale}`)).type, 3);

      // The record names the ports in digits alone, by the field's words.
      await page.click('.shell-nav a[data-view="operations"]');
      const port = words["settings.listener.endpoints.port"];
      const row = page.locator(".log-table tbody tr", { hasText: `${port}: ${to}` });
      await row.first().waitFor({ timeout: 15000 });
      const detail = await row.first().locator("td.detail").textContent();
      assert.ok(detail.includes(`${port}: ${from}`), detail);
      assert.ok(!detail.includes(to.toLocaleString("en-US")) || to < 1000, detail);
      from = to;
      await page.close();
      assert.deepEqual(shell.dialogs, []);
    });
  }
});
