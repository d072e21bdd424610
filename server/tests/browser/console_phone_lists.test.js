// The management lists at a phone's width and in both languages, in a real headless Chromium over
// the real server binary: no cell of a row lies under its Actions cell, however the list is
// scrolled (a linked server's long state, a guild peer's, a registered user's transfers), and the
// built-in level names are words of the console's language in the online and registered users.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, closed_port, launch_chromium, napster_login, request, skip_reason } from "./support.js";

const reason = skip_reason();

describe("the lists on a phone, in each language", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  const sockets = [];
  let browser;
  let console_name;

  before(async () => {
    await server.start();
    const port = await closed_port();
    const linked = await server.change("POST", "/api/v1/admin/linked-servers", {
      hostname: "a-rather-long-server-name.example", port, enabled: true, password: "a link password", lanOverrideIp: "127.0.0.1", autoReconnect: false,
    });
    assert.equal(linked.status, 201, linked.body);
    const asked = await server.change("POST", "/api/v1/admin/linked-servers/connect", { hostname: "a-rather-long-server-name.example", port });
    assert.ok([204, 409].includes(asked.status), asked.body);
    const peer = await server.change("POST", "/api/v1/admin/guild-peers", {
      hostname: "a-rather-long-guild-peer.example", port, connectHost: "127.0.0.1", enabled: true, key: "ab".repeat(32), autoReconnect: true, comment: "",
    });
    assert.equal(peer.status, 201, peer.body);
    const registered = await server.change("POST", "/api/v1/admin/users/registered", { username: "phone-member", password: "pass-12345", level: 1 });
    assert.equal(registered.status, 201, registered.body);
    const login = await napster_login(server.client_port, "phone-guest");
    assert.equal(login.type, 3);
    sockets.push(login.socket);
    const settings = await request(server.admin_port, "GET", "/api/v1/admin/settings/console");
    console_name = JSON.parse(settings.body).consoleUsername;
    browser = await launch_chromium();
  });

  after(async () => {
    for (const socket of sockets) socket.destroy();
    if (browser) await browser.close();
    await server.stop();
  });

  // For each row: how far the Actions cell reaches over the cell before it, at the list's start,
  // its middle and its end.
  const overlaps = (page) =>
    page.evaluate(async () => {
      const box = document.querySelector(".list-scroll");
      const found = [];
      for (const share of [0, 0.5, 1]) {
        box.scrollLeft = (box.scrollWidth - box.clientWidth) * share;
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        for (const row of document.querySelectorAll("table.list-table tbody tr")) {
          const actions = row.querySelector("td.row-actions");
          const before = actions?.previousElementSibling;
          if (!actions || !before) continue;
          const over = before.getBoundingClientRect().right - actions.getBoundingClientRect().left;
          if (over > 1) found.push(`${before.dataset.column} by ${Math.round(over)} px at ${share}`);
        }
      }
      return found;
    });

  for (const locale of ["en", "ja"]) {
    test(`no cell lies under the Actions column at 390x844, and levels are words (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const context = await browser.newContext({ locale: locale === "ja" ? "ja-JP" : "en-US", baseURL: server.origin, viewport: { width: 390, height: 844 } });
      try {
        const page = await context.newPage();
        for (const [view, name] of [["link_servers", "a-rather-long-server-name.example"], ["guild", "a-rather-long-guild-peer.example"], ["registered_users", "phone-member"]]) {
          await page.goto("/admin/");
          await page.click(`.shell-nav a[data-view="${view}"]`);
          await page.locator("table.list-table tbody tr", { hasText: name }).first().waitFor({ timeout: 30000 });
          assert.deepEqual(await overlaps(page), [], view);
        }
        const level_of = (name) => page.locator("table.list-table tbody tr", { hasText: name }).locator('td[data-column="level"]');
        assert.equal(await level_of("phone-member").textContent(), words["management.level.user"]);

        await page.goto("/admin/");
        await page.click('.shell-nav a[data-view="online_users"]');
        await level_of("phone-guest").waitFor({ timeout: 30000 });
        assert.equal(await level_of("phone-guest").textContent(), words["management.level.user"]);
        assert.equal(await level_of(console_name).textContent(), words["management.level.console"]);
      } finally {
        await context.close();
      }
    });
  }
});
