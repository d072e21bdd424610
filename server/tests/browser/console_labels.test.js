// Every label of the console names a control: on each page the navigation leads to and the
// settings page with all its panels built, in both languages, a label is
// tied to its input (by its "for" or by holding it), so a screen reader names the input by it and
// a click on the label reaches the input. A row that only tells a value, or names a group of
// inputs, uses no label element. Skipped, with the reason printed, where Chromium or the build is
// missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, build_every_settings_panel, launch_chromium, napster_login, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// The labels on the page that name no control, each with its text and the field row it stands in.
function untied_labels(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("label")]
      .filter((label) => !label.control)
      .map((label) => `${label.closest("[data-field], [data-panel], dialog, form")?.getAttribute("data-field") || ""} ${label.textContent.trim().slice(0, 60)}`));
}

describe("labels tied to their inputs", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  let browser;
  let client;

  before(async () => {
    await server.start();
    browser = await launch_chromium();
    // An online user, so that the online list has a row whose actions open dialogs.
    const login = await napster_login(server.client_port, "label-alice");
    assert.equal(login.type, 3);
    client = login.socket;
  });

  after(async () => {
    if (client) client.destroy();
    if (browser) await browser.close();
    await server.stop();
  });

  test("no label of any page is tied to no input, in both languages", async () => {
    const status = await server.get_json("/api/v1/status");
    const paths = ["/admin/", ...status.routes.map((route) => route.path), "/admin/chat", "/admin/settings"];
    for (const [locale, chosen] of [["en-US", "en"], ["ja-JP", "ja"]]) {
      await server.choose_locale(chosen);
      const context = await browser.newContext({ locale, baseURL: server.origin });
      const page = await context.newPage();
      try {
        const found = [];
        let labels = 0;
        for (const target of paths) {
          await page.goto(target);
          await page.locator("#view > *").first().waitFor({ state: "attached" });
          if (target === "/admin/settings") await build_every_settings_panel(page);
          await page.waitForLoadState("networkidle");
          assert.equal(await page.evaluate(() => document.documentElement.lang), chosen);
          labels += await page.locator("label").count();
          for (const text of await untied_labels(page)) found.push(`${target}: ${text}`);
        }
        assert.ok(labels > 100, `${chosen}: only ${labels} labels seen`);
        assert.deepEqual(found, [], `${chosen}: labels tied to no input`);
      } finally {
        await context.close();
      }
    }
    await server.choose_locale("en");
  });
});
