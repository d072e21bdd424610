// A linked server that answers under another server name than its row's, in a real headless
// Chromium over the real server binary, against two fake peers on this machine: one renamed
// (it answers "beta2.example" for the row "beta.example"), one that calls itself this server's
// own name. Each row says so in a sentence in both languages; the row editor shows the server
// name and port fields in both languages, and pointing the row at the new name there is what the
// list then shows. Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, link_frame, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

describe("a linked server under another name", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  const peers = [];
  let browser;
  let page;
  let own_name;

  // A fake peer that answers a dial's hello, once the announce and the hello have come (in one
  // read or two: it waits for a quiet spell), with a hello reply under `name`.
  const answering_as = (name) =>
    new Promise((resolve) => {
      const peer = net.createServer((socket) => {
        socket.on("data", () => {
          clearTimeout(socket.quiet);
          socket.quiet = setTimeout(() => {
            if (!socket.answered) socket.write(link_frame(8001, `fake-peer 4242 ${name()} extra`));
            socket.answered = true;
          }, 300);
        });
        socket.on("error", () => {});
      });
      peers.push(peer);
      peer.listen(0, "127.0.0.1", () => resolve(peer.address().port));
    });

  before(async () => {
    await server.start();
    browser = await launch_chromium();
    const context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
    page = await context.newPage();
    own_name = (await server.get_json("/api/v1/admin/settings/server-name")).serverName;
    assert.ok(own_name, "the server has a server name");
  });

  after(async () => {
    for (const peer of peers) peer.close();
    if (browser) await browser.close();
    await server.stop();
  });

  const row_of = (hostname, port) =>
    page.locator("table.list-table tbody tr", {
      has: page.locator('td[data-column="hostname"]', { hasText: new RegExp(`^${escaped(`${hostname}:${port}`)}$`) }),
    });

  async function open_links() {
    await page.goto("about:blank");
    await page.goto("/admin/linked-servers");
    await page.locator("table.list-table thead th").first().waitFor();
  }

  test("each row says what the other server calls itself, and the editor points the row at its new name", async () => {
    const renamed = await answering_as(() => "beta2.example");
    const clashing = await answering_as(() => own_name);
    for (const [hostname, port] of [["beta.example", renamed], ["clash.example", clashing]]) {
      const added = await server.change("POST", "/api/v1/admin/linked-servers", {
        hostname, port, enabled: true, password: "link-secret", lanOverrideIp: "127.0.0.1", autoReconnect: true, reconnectSeconds: 1,
      });
      assert.equal(added.status, 201, added.body);
    }
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      await open_links();
      const none = words["list.state.none"];
      const told_renamed = `${none} (${words["list.end.renamed"].replaceAll("{name}", "beta2.example")})`;
      await row_of("beta.example", renamed).locator('td[data-column="state"]', { hasText: told_renamed }).waitFor();
      const told_clash = `${none} (${words["list.end.name_clash"]})`;
      await row_of("clash.example", clashing).locator('td[data-column="state"]', { hasText: told_clash }).waitFor();

      // The editor shows the row's server name and port under their labels, with their hints.
      const row = row_of("beta.example", renamed);
      await row.locator(".row-menu-button").click();
      await row.locator('.row-menu button[data-action="edit"]').click();
      const dialog = page.locator("dialog.action-dialog");
      await dialog.waitFor();
      for (const [name, value] of [["hostname", "beta.example"], ["port", String(renamed)]]) {
        const field = dialog.locator(`.field[data-field="${name}"]`);
        assert.equal(await field.locator("span").first().textContent(), words[`settings.linkEdit.${name}`]);
        assert.equal(await field.locator(".field-hint").textContent(), words[`settings.linkEdit.${name}.hint`]);
        assert.equal(await field.locator(`[name="${name}"]`).inputValue(), value);
      }
      // A port out of range is marked on its field and nothing is sent.
      await dialog.locator('[name="port"]').fill("70000");
      await dialog.locator("button[type=submit]").click();
      assert.deepEqual(await dialog.locator(".field-reason:visible").allTextContents(), [words["settings.linkEdit.badPort"]]);
      await dialog.locator('[name="port"]').fill(String(renamed));
      if (locale === "en") {
        await dialog.locator("button.cancel").click();
        await dialog.waitFor({ state: "detached" });
        continue;
      }
      // Pointed at the name the other server now announces, the row is listed under it, and its
      // last refusal (made under the old name) is not shown on it.
      await dialog.locator('[name="hostname"]').fill("beta2.example");
      await dialog.locator("button[type=submit]").click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".list-message", { hasText: words["management.result.ok"] }).waitFor();
      await row_of("beta2.example", renamed).waitFor();
      assert.equal(await row_of("beta.example", renamed).count(), 0);
      const listed = (await server.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.port === renamed);
      assert.deepEqual([listed.hostname, listed.lanOverrideIp, listed.enabled], ["beta2.example", "127.0.0.1", true]);
    }
    await server.choose_locale("en");
  });
});
