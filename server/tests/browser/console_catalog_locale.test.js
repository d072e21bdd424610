// Which catalogs a first visit of the console fetches, in a real headless Chromium over the real
// server binary: only those of the language the page is shown in, whether that language is the
// browser's (nobody has chosen one yet) or the one an operator chose against the browser's, and
// with the status unreadable the cached language's or else the browser's; and a language change
// in the page, either way, still shows the new language's words on a list page.
// Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// A catalog part's asset: its language and, after it, the part ("" for every page's words).
const CATALOG = /^\/assets\/(en|ja)((?:\.[a-z]+)?)\.[0-9a-f]+\.json$/;

// The catalog parts the page asks for from now on, as "ja.lists", in the order asked.
function catalog_requests(page) {
  const fetched = [];
  page.on("request", (request) => {
    const found = CATALOG.exec(new URL(request.url()).pathname);
    if (found) fetched.push(found[1] + found[2]);
  });
  return fetched;
}

describe("console catalogs per language", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  let browser;

  before(async () => {
    await server.start();
    browser = await launch_chromium();
  });

  after(async () => {
    if (browser) await browser.close();
    await server.stop();
  });

  // A fresh browser of the locale on the registered users' page, once its list's header is shown
  // in the language expected; gives the page and the catalog parts it fetched, as "ja.lists".
  async function first_visit(locale, shown) {
    const context = await browser.newContext({ locale, baseURL: server.origin });
    const page = await context.newPage();
    const fetched = catalog_requests(page);
    await page.goto("/admin/users/registered");
    await page.locator("table.list-table thead th", { hasText: catalogs[shown]["list.column.lastVisit"] }).waitFor();
    await page.locator(".shell-nav .tab", { hasText: catalogs[shown]["tab.settings"] }).waitFor();
    await page.waitForLoadState("networkidle");
    assert.equal(await page.evaluate(() => document.documentElement.lang), shown);
    return { context, page, fetched };
  }

  test("a first visit fetches the catalogs of the language it shows and no other", async () => {
    // Rows in order: a fresh server has no chosen language, then an operator chooses one.
    const cases = [
      { chosen: null, browser: "ja-JP", shown: "ja" },
      { chosen: null, browser: "en-US", shown: "en" },
      { chosen: "en", browser: "ja-JP", shown: "en" },
      { chosen: "en", browser: "en-US", shown: "en" },
      { chosen: "ja", browser: "en-US", shown: "ja" },
      { chosen: "ja", browser: "ja-JP", shown: "ja" },
    ];
    for (const { chosen, browser: locale, shown } of cases) {
      if (chosen) await server.choose_locale(chosen);
      const { context, fetched } = await first_visit(locale, shown);
      await context.close();
      assert.deepEqual([...new Set(fetched)].sort(), [shown, `${shown}.lists`], `${locale} with ${chosen || "nothing"} chosen`);
    }
  });

  test("with the status unreadable the page is worded in the cached language, else the browser's, with only its catalog", async () => {
    await server.choose_locale("en");
    const cases = [
      { cached: "ja", browser: "en-US", shown: "ja" },
      { cached: "en", browser: "ja-JP", shown: "en" },
      { cached: null, browser: "ja-JP", shown: "ja" },
    ];
    for (const { cached, browser: locale, shown } of cases) {
      const context = await browser.newContext({ locale, baseURL: server.origin });
      if (cached) await context.addInitScript((code) => localStorage.setItem("korvane.ui-locale-cache", code), cached);
      const page = await context.newPage();
      await page.route("**/api/v1/status", (route) => route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"unavailable"}' }));
      const fetched = catalog_requests(page);
      await page.goto("/admin/users/registered");
      await page.locator(".status-unavailable", { hasText: catalogs[shown]["kpi.statusUnavailable"] }).waitFor();
      await page.waitForLoadState("networkidle");
      assert.equal(await page.evaluate(() => document.documentElement.lang), shown);
      await context.close();
      assert.deepEqual([...new Set(fetched)], [shown], `${locale} with ${cached || "nothing"} cached`);
    }
  });

  test("a language change in the page shows the other language's words and back", async () => {
    await server.choose_locale("en");
    const { context, page, fetched } = await first_visit("ja-JP", "en");
    for (const code of ["ja", "en", "ja"]) {
      await page.locator("select.locale-picker").selectOption(code);
      await page.locator("table.list-table thead th", { hasText: catalogs[code]["list.column.lastVisit"] }).waitFor();
      await page.locator(".shell-nav .tab", { hasText: catalogs[code]["tab.settings"] }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), code);
      assert.equal((await server.get_json("/api/v1/settings/ui-locale")).locale, code);
    }
    await context.close();
    // Each part is fetched once: a language shown again is served from what the page holds.
    assert.deepEqual(fetched.sort(), ["en", "en.lists", "ja", "ja.lists"]);
  });
});
