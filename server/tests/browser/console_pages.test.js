// Every page of the console in a real headless Chromium over the real server binary and real
// Napster clients: the dashboard's shared files and its charts' time axis, the console's language
// following the browser's until an operator chooses one, a Japanese browser seeing only Japanese
// words on the dashboard, the lists' headers and the settings labels, screenshots of every page at
// 1366x768 and 390x844 (written outside the repository) with nothing wider than the window outside a
// list's own scroll box, the header reachable at phone width, and the sign-in attempt limit told
// apart from a wrong password. Skipped, with the reason printed, where Chromium or the build is
// missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, napster_login, napster_send, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const { en, ja } = catalogs;
const PAGES = ["dashboard", "operations", "online_users", "registered_users", "channels", "ban_list", "link_servers", "guild", "chat", "settings"];
const ADMIN = "admin";
const PASSWORD = "pages-password";

// Latin words a Japanese text may hold: names of things and protocols, units and abbreviations.
const LATIN_ALLOWED = new Set([
  "BAN", "IP", "IPv4", "IPv6", "TLS", "STARTTLS", "UPnP", "CPU", "MB", "GB", "KiB", "MiB", "GiB", "TiB", "SMTP", "Ping",
  "Dynvale", "Korvane", "Server", "FaceNap", "MsgServ", "Local2Global", "https", "http", "Napster", "OpenNap", "ID",
]);
const JAPANESE = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;

// Why a visible text is not a Japanese word of the console, or null when it is.
function not_japanese(text, api_keys) {
  const trimmed = text.trim();
  if (!trimmed) return null;
  if (Object.hasOwn(en, trimmed)) return "a catalog key";
  if (api_keys.has(trimmed)) return "an API key";
  if (JAPANESE.test(trimmed)) return null;
  const words = (trimmed.match(/[A-Za-z][A-Za-z0-9]*/g) || []).filter((word) => word.length > 1);
  const foreign = words.filter((word) => !LATIN_ALLOWED.has(word));
  return foreign.length ? `English (${foreign.join(" ")})` : null;
}

describe("console pages", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  let browser;
  const clients = [];
  // KORVANE_CONSOLE_SHOTS names a folder to keep the screenshots in; else they go with the run.
  const kept = process.env.KORVANE_CONSOLE_SHOTS;
  const shots = kept ? fs.mkdtempSync(path.join(kept, "shots-")) : fs.mkdtempSync(path.join(os.tmpdir(), "korvane-console-shots-"));

  async function open(options, route = "/admin/") {
    const context = await browser.newContext({ baseURL: server.origin, ...options });
    const page = await context.newPage();
    await page.goto(route);
    return { context, page };
  }

  async function show(page, view) {
    await page.click(`.shell-nav a[data-view="${view}"]`);
    await page.waitForFunction((id) => document.querySelector(".shell-nav .tab.active")?.dataset.view === id, view);
    const ready = {
      dashboard: '[data-kpi="online_users"]',
      operations: ".log-table",
      chat: "form.toolbar",
      settings: '[data-panel="serverName"] button[type=submit]',
    }[view] || "table.list-table thead th";
    await page.locator(ready).first().waitFor();
    if (view === "settings") {
      await page.waitForFunction((loading) => [...document.querySelectorAll(".panel-message")].every((m) => !loading.includes(m.textContent)), [en["settings.family.loading"], ja["settings.family.loading"]]);
    }
  }

  before(async () => {
    await server.start();
    browser = await launch_chromium();
    for (const nick of ["pages-alice", "pages-bob"]) {
      const login = await napster_login(server.client_port, nick);
      assert.equal(login.type, 3);
      clients.push(login.socket);
    }
    await server.change("POST", "/api/v1/admin/users/registered", { username: "pages-carol", password: "pass-12345", level: 1 });
    await server.change("POST", "/api/v1/admin/bans", { username: "pages-mallory", reason: "spam", durationSecs: 3600 });
  });

  after(async () => {
    for (const client of clients) client.destroy();
    if (browser) await browser.close();
    await server.stop();
    if (!kept) fs.rmSync(shots, { recursive: true, force: true });
  });

  test("the dashboard counts shared files and draws its charts over a time axis", async () => {
    const { context, page } = await open({ locale: "en-US" });
    await page.locator('[data-kpi="online_users"]').waitFor();
    napster_send(clients[0], 100, '"C:\\music\\first song.mp3" 0123456789abcdef 5000000 128 44100 200');
    napster_send(clients[0], 100, '"C:\\music\\second.mp3" 0123456789abcdef 6000000 192 44100 240');
    napster_send(clients[1], 100, '"D:\\shared\\third.mp3" 0123456789abcdef 7000000 192 44100 240');
    await page.waitForFunction(() => document.querySelector('[data-kpi="committed_files"]').textContent === "3", null, { timeout: 30000 });
    const note = page.locator('[data-card="online_users"] .card-note');
    assert.equal(await note.textContent(), en["dashboard.onlineIncludesConsole"]);
    const chart = page.locator('[data-chart="online_users"]');
    await chart.waitFor({ state: "visible", timeout: 30000 });
    for (const end of ["start", "end"]) assert.match(await chart.locator(`.chart-${end}`).textContent(), /^\d{2}:\d{2}$/);
    assert.match(await chart.locator(".chart-range").textContent(), /^\d+ to \d+$/);
    await context.close();
  });

  test("the console follows the browser's language until an operator chooses one", async () => {
    // A fresh server stores Japanese; nobody has chosen yet.
    assert.equal((await server.get_json("/api/v1/settings/ui-locale")).locale, "ja");
    for (const [locale, words] of [["en-US", en], ["ja-JP", ja]]) {
      const { context, page } = await open({ locale });
      await page.locator(".shell-nav .tab", { hasText: words["tab.settings"] }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), locale.slice(0, 2));
      await context.close();
    }
    const { context, page } = await open({ locale: "ja-JP" });
    await page.locator("select.locale-picker").selectOption("en");
    await page.locator(".shell-nav .tab", { hasText: en["tab.settings"] }).waitFor();
    await context.close();
    const chosen = await open({ locale: "ja-JP" });
    await chosen.page.locator(".shell-nav .tab", { hasText: en["tab.settings"] }).waitFor();
    await chosen.page.locator("select.locale-picker").selectOption("ja");
    await chosen.page.locator(".shell-nav .tab", { hasText: ja["tab.settings"] }).waitFor();
    await chosen.context.close();
  });

  test("a Japanese browser sees only Japanese words on the dashboard, list headers and settings labels", async () => {
    const { context, page } = await open({ locale: "ja-JP" });
    const api_keys = new Set();
    page.on("response", async (response) => {
      if (!response.url().includes("/api/") || !(response.headers()["content-type"] || "").includes("json")) return;
      const collect = (value) => {
        if (Array.isArray(value)) value.forEach(collect);
        else if (value && typeof value === "object") for (const [key, inner] of Object.entries(value)) (api_keys.add(key), collect(inner));
      };
      try {
        collect(await response.json());
      } catch {
        // A body already gone is no key.
      }
    });
    const areas = {
      dashboard: ".shell-header, .shell-nav, .card h2, .card-extra, .card-note, .chart-range",
      online_users: "table.list-table thead, .toolbar button, .pager",
      registered_users: "table.list-table thead, .toolbar button, .pager",
      channels: "table.list-table thead, .toolbar button, .pager",
      ban_list: "table.list-table thead, .toolbar button, .pager",
      link_servers: "table.list-table thead, .toolbar button",
      guild: "table.list-table thead, .toolbar button",
      settings: ".settings-toc, .settings-section > h2, .panel > h3, .field-name, .field-hint, .field-range, .field-fact, .field-control option, .field-control button, .option span",
    };
    const problems = [];
    for (const [view, selector] of Object.entries(areas)) {
      await show(page, view);
      const texts = await page.locator(selector).evaluateAll((nodes) => {
        const found = [];
        for (const node of nodes) {
          const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
          for (let text = walker.nextNode(); text; text = walker.nextNode()) {
            const owner = text.parentElement;
            if (owner.closest("input, textarea, [data-user-text]") || !owner.getClientRects().length) continue;
            found.push(text.textContent);
          }
        }
        return found;
      });
      for (const text of texts) {
        const why = not_japanese(text, api_keys);
        if (why) problems.push(`${view}: ${JSON.stringify(text)} is ${why}`);
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("every page at desktop and phone width stays within the window outside a list's own scroll box", async () => {
    for (const [width, height] of [[1366, 768], [390, 844]]) {
      const { context, page } = await open({ locale: "en-US", viewport: { width, height } });
      for (const view of PAGES) {
        await show(page, view);
        await page.screenshot({ path: path.join(shots, `${view}-${width}x${height}.png`), fullPage: true });
        const wide = await page.evaluate(() => {
          const limit = document.documentElement.clientWidth + 1;
          const over = [];
          for (const node of document.querySelectorAll("body *")) {
            if (node.closest(".list-scroll, .log-table") || node.closest("dialog") || node.closest("[hidden]")) continue;
            const box = node.getBoundingClientRect();
            if (box.width && box.right > limit) over.push(`${node.tagName.toLowerCase()}.${node.className} ${Math.round(box.right)}`);
          }
          return { over, scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth };
        });
        assert.deepEqual(wide.over, [], `${view} at ${width}px`);
        assert.ok(wide.scroll <= wide.width, `${view} at ${width}px scrolls sideways (${wide.scroll} > ${wide.width})`);
      }
      await context.close();
    }
    assert.equal(fs.readdirSync(shots).length, PAGES.length * 2);
  });

  test("at phone width the header wraps, Help and Sign out stay reachable, a list's Actions too", async () => {
    const enabled = await server.change("PUT", "/api/v1/admin/settings/admin-access", { exposure: "loopback", passwordEnabled: true, username: ADMIN, password: PASSWORD });
    assert.equal(enabled.status, 200, enabled.body);
    const { context, page } = await open({ locale: "en-US", viewport: { width: 390, height: 844 } });
    await page.fill("input[name=username]", ADMIN);
    await page.fill("input[name=password]", PASSWORD);
    await page.click("form.sign-in button[type=submit]");
    await page.locator('[data-kpi="online_users"]').waitFor();
    const inside = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      return box && box.x >= 0 && box.x + box.width <= 390;
    };
    assert.ok(await inside("header .help-open"), "Help is off screen");
    assert.ok(await inside("header .logout"), "Sign out is off screen");
    await show(page, "online_users");
    // The Actions column scrolls with its row, so as to cover none of its cells: at the end of
    // the list's own scroll it is on screen.
    const button = page.locator("table.list-table tbody tr .row-menu-button").first();
    await button.waitFor();
    await page.locator(".list-scroll").evaluate((box) => (box.scrollLeft = box.scrollWidth));
    const box = await button.boundingBox();
    assert.ok(box && box.x + box.width <= 390, "Actions is off screen");
    await button.click();
    const menu = page.locator(".row-menu:not([hidden])");
    const menu_box = await menu.boundingBox();
    assert.ok(menu_box.x >= 0 && menu_box.x + menu_box.width <= 390, "the menu is off screen");
    await page.click("header .logout");
    await page.locator("form.sign-in").waitFor();
    await context.close();
  });

  test("a sign-in the attempt limit refuses is told apart from a wrong password", async () => {
    const { context, page } = await open({ locale: "en-US" });
    const attempts = [
      ["wrong-1", en["auth.failed"]],
      ["wrong-2", en["auth.failed"]],
      ["wrong-3", en["auth.failed"]],
      // The address has spent its three tries: the right password is refused too.
      [PASSWORD, en["dialog.signIn.limited"]],
    ];
    for (const [password, expected] of attempts) {
      await page.locator("form.sign-in").waitFor();
      await page.fill("input[name=username]", ADMIN);
      await page.fill("input[name=password]", password);
      const answered = page.waitForResponse((r) => r.url().endsWith("/api/v1/auth/login"));
      await page.click("form.sign-in button[type=submit]");
      assert.equal((await answered).status(), 401);
      await page.locator(".sign-in-failure", { hasText: expected }).waitFor();
    }
    await context.close();
  });
});
