// The settings page's first load in a real headless Chromium over the real server binary: what a
// fresh browser fetches to show it, in either language, and the panels left for later (a panel
// is built, its family read and its group's words fetched, when it comes near the view or its
// section is chosen from the contents list) still appearing, worded and saving when reached.
// Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { ServerUnderTest, catalogs, skip_reason, suite_server_and_chromium } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// The words of the features group's families (the points' and the messages' among them).
const FEATURES_WORDS = /\/assets\/(en|ja)\.settingsFeatures\.[0-9a-f]+\.json$/;

describe("settings page weight", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  const held = suite_server_and_chromium(server);

  // A fresh browser (nothing cached) of the locale on the settings page, once its first panel can
  // be saved; gives the page and every response it was sent, as [path, bytes].
  async function first_visit(locale) {
    const context = await held.browser.newContext({ locale, baseURL: server.origin });
    const page = await context.newPage();
    const sizes = [];
    page.on("requestfinished", (request) => {
      const path = new URL(request.url()).pathname;
      sizes.push(request.sizes().then((size) => [path, size.responseBodySize + size.responseHeadersSize], () => [path, 0]));
    });
    await page.goto("/admin/settings");
    await page.locator('[data-panel="serverName"] button[type=submit]').waitFor();
    return { context, page, fetched: async () => Promise.all(sizes) };
  }

  test("a first load of the settings page fetches at most 150 KB in either language", async () => {
    try {
      for (const [locale, chosen] of [["en-US", "en"], ["ja-JP", "ja"]]) {
        await server.choose_locale(chosen);
        const { context, page, fetched } = await first_visit(locale);
        await page.waitForLoadState("networkidle");
        assert.equal(await page.evaluate(() => document.documentElement.lang), chosen);
        const responses = await fetched();
        await context.close();
        const total = responses.reduce((sum, [, size]) => sum + size, 0);
        assert.ok(total <= 150 * 1024, `${locale}: ${total} bytes: ${responses.map(([path, size]) => `${path} ${size}`).join(", ")}`);
        // The panels far down the page were neither read nor worded.
        const far = responses.filter(([path]) => path.endsWith("/settings/points") || path.endsWith("/settings/motd") || FEATURES_WORDS.test(path));
        assert.deepEqual(far, [], locale);
      }
    } finally {
      // The other tests read the English words first.
      await server.choose_locale("en");
    }
  });

  test("a section far down the page appears worded and saves when chosen from the contents list, or scrolled to", async () => {
    // Rows: the language, how the panel is reached, the panel, a field of it, the value saved, the
    // family read back.
    const cases = [
      ["en", "contents", "points", "initialGrant", 12, "/api/v1/admin/settings/points"],
      ["ja", "contents", "points", "initialGrant", 34, "/api/v1/admin/settings/points"],
      ["en", "scroll", "motd", "body", "Welcome back", "/api/v1/admin/settings/motd"],
      ["ja", "scroll", "motd", "body", "おかえりなさい", "/api/v1/admin/settings/motd"],
    ];
    try {
      for (const [locale, reach, name, field, value, path] of cases) {
        await server.choose_locale(locale);
        const words = catalogs[locale];
        const { context, page } = await first_visit(locale === "ja" ? "ja-JP" : "en-US");
        const standing = page.locator(`.panel-placeholder[data-panel="${name}"]`);
        assert.equal(await standing.locator("h3").textContent(), words[`settings.panel.${name}`], `${locale} ${name}`);
        if (reach === "contents") {
          await page.locator(".settings-toc a", { hasText: words[`settings.section.${name}`] }).click();
        } else {
          await standing.evaluate((node) => node.scrollIntoView({ block: "center" }));
        }
        const panel = page.locator(`.panel[data-panel="${name}"]`);
        await panel.locator("button[type=submit]").waitFor();
        // Its own words, fetched with its group's.
        const row = panel.locator(`[data-field="${field}"]`);
        assert.equal(await row.locator(".field-name").textContent(), words[`settings.${name}.${field}`], `${locale} ${name}`);
        const box = await panel.boundingBox();
        const height = await page.evaluate(() => innerHeight);
        assert.ok(box && box.y < height && box.y + box.height > 0, `${locale} ${name} is at ${box && box.y} of ${height}`);
        await row.locator("input, textarea").first().fill(String(value));
        await panel.locator("button[type=submit]").click();
        await panel.locator(".panel-message", { hasText: words["settings.family.saved"] }).waitFor();
        assert.equal((await server.get_json(path))[field], value, `${locale} ${name}`);
        await context.close();
      }
    } finally {
      await server.choose_locale("en");
    }
  });
});
