// A server link's notices as the console tells them, in a real headless Chromium over the real
// server binary: a linked-server row whose other server refuses the connection gives a server
// notice, naming the address and port called, in Chat › Server notices in the console's language (English, then Japanese after the
// language is changed), its system error told in words rather than the operating system's own
// text, and the operation log files the failed dial under the link category with its own action in
// both languages, naming no user as its actor. Skipped, with the reason printed, where Chromium or
// the build is missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, closed_port, launch_chromium, skip_reason } from "./support.js";

const reason = skip_reason();
const filled = (text, values) => Object.entries(values).reduce((all, [name, value]) => all.replaceAll(`{${name}}`, value), text);

describe("a link's notices in the console's language", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let browser;
  let page;
  let port;

  before(async () => {
    await server.start();
    await server.choose_locale("en");
    browser = await launch_chromium();
    const context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
    page = await context.newPage();
    port = await closed_port();
    const added = await server.change("POST", "/api/v1/admin/linked-servers", {
      hostname: "gamma.example", port, enabled: true, password: "a link password", lanOverrideIp: "127.0.0.1", autoReconnect: false,
    });
    assert.equal(added.status, 201, added.body);
    // Dialled now, as the row's "Connect now" asks, rather than at the next round of the dialler.
    const asked = await server.change("POST", "/api/v1/admin/linked-servers/connect", { hostname: "gamma.example", port });
    assert.ok([204, 409].includes(asked.status), asked.body);
  });

  after(async () => {
    if (browser) await browser.close();
    await server.stop();
  });

  const notice = (words) =>
    filled(words["oplog.notice.linkConnectFailed"], {
      target: "gamma.example", ip: `127.0.0.1:${port}`, reason: words["oplog.connectionError.connection_refused"],
    });

  async function server_notices() {
    await page.goto("/admin/");
    await page.click('.shell-nav a[data-view="chat"]');
    await page.locator('button.conversation[data-conversation="server"]').click({ timeout: 30000 });
    return page.locator("ol.chat-lines li.chat-notice");
  }

  for (const locale of ["en", "ja"]) {
    test(`a failed dial is a server notice in the console's language (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const lines = await server_notices();
      await lines.filter({ hasText: notice(words) }).first().waitFor({ timeout: 30000 });
      const texts = await lines.allTextContents();
      for (const text of texts) assert.ok(!/Connection refused/.test(text), `a raw system error: ${text}`);
    });

    test(`the operation log files the failed dial under the link category (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      await page.goto("/admin/operations");
      const row = page.locator(".log-table tbody tr", { hasText: notice(words) }).first();
      await row.waitFor({ timeout: 30000 });
      assert.equal(await row.locator("td.category").textContent(), words["log.category.link"]);
      assert.equal(await row.locator("td.action").textContent(), words["oplog.action.link.cannot_link"]);
      assert.equal(await row.locator("td.actor").textContent(), "");
    });
  }
});
