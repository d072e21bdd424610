// The console's pages on a server with 2,000 registered accounts, in headless Chromium: for each
// page, with a fresh browser context each time (nothing cached), the time from the start of the
// navigation to the page's content being shown, and the bytes the page fetched (the page, its
// scripts, styles, catalogs and API reads). Goals: under 500 ms and at most 150 KB per page.
// Starts the real server itself on a temporary data root, as the browser tests do.
// Prints one line per page and round: "page <name> round <n> shown <ms> bytes <count>", then a
// summary line per page with the median time and the largest byte count.
// Each page is measured in an English and in a Japanese browser (its catalog is the larger one).
// Usage: KORVANE_SERVER_BINARY=... KORVANE_PREPARE_CONSOLE_ROOT=... node console_page_load.mjs [rounds] [accounts]

import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const browser_tests = fileURLToPath(new URL("../../server/tests/browser/", import.meta.url));
const { chromium } = createRequire(browser_tests)("playwright-core");
const { ServerUnderTest, chromium_path, skip_reason } = await import(new URL("support.js", `file://${browser_tests}`).href);

const rounds = Number(process.argv[2]) || 3;
const accounts = Number(process.argv[3]) || 2000;
const GOAL_MS = 500;
const GOAL_BYTES = 150 * 1024;

// Each page's address and the element that shows its content; every page is measured in an
// English and in a Japanese browser (the catalogs differ in size), as a first visit in each.
const ROUTES = [
  ["dashboard", "/admin/", '[data-kpi="online_users"]'],
  ["operations", "/admin/operations", ".log-table"],
  ["online_users", "/admin/users/online", "table.list-table tbody tr"],
  ["registered_users", "/admin/users/registered", "table.list-table tbody tr"],
  ["channels", "/admin/channels", "table.list-table tbody tr"],
  ["ban_list", "/admin/bans", "table.list-table thead th"],
  ["link_servers", "/admin/linked-servers", "table.list-table thead th"],
  ["guild", "/admin/guild", "table.list-table thead th"],
  ["chat", "/admin/chat", "form.toolbar"],
  // The settings page shows its panels as each family is read: first the page with its first
  // panel, then every panel read.
  ["settings", "/admin/settings", '[data-panel="serverName"] button[type=submit]'],
  ["settings-every-panel", "/admin/settings", '[data-panel="serverName"] button[type=submit]', true],
];
const PAGES = [
  ...ROUTES.map(([name, route, selector, every]) => [name, route, selector, every || false, "en-US"]),
  ...ROUTES.map(([name, route, selector, every]) => [`${name}-ja`, route, selector, every || false, "ja-JP"]),
];

const missing = skip_reason();
if (missing) {
  console.log(`the console page benchmark is skipped: ${missing}`);
  process.exit(0);
}

const server = new ServerUnderTest();
await server.start();

// The accounts, a few requests at a time (each password is hashed by the server).
const started = Date.now();
let next = 0;
async function register_some() {
  while (next < accounts) {
    const index = next++;
    const made = await server.change("POST", "/api/v1/admin/users/registered", { username: `bench-${index}`, password: `bench-pass-${index}`, level: 1 });
    if (made.status !== 201) throw new Error(`registering bench-${index}: ${made.status} ${made.body}`);
  }
}
await Promise.all(Array.from({ length: 8 }, register_some));
console.log(`registered ${accounts} accounts in ${((Date.now() - started) / 1000).toFixed(1)} s`);

const browser = await chromium.launch({ executablePath: chromium_path(), headless: true, args: ["--no-sandbox"] });

// One cold load of a page: the milliseconds from the navigation's start to the content, noted in
// the page by an observer set up before the console's own scripts, and the bytes fetched.
async function load(route, selector, every_panel = false, locale = "en-US") {
  const context = await browser.newContext({ locale, baseURL: server.origin });
  await context.addInitScript(([wanted, every]) => {
    const loading = () => [...document.querySelectorAll(".panel-message")].some((m) => m.textContent === "Loading");
    const note = () => {
      if (window.__shown_at === undefined && document.querySelector(wanted) && !(every && loading())) {
        window.__shown_at = performance.now();
        console.log("content shown");
      }
    };
    new MutationObserver(note).observe(document, { childList: true, subtree: true, characterData: true });
  }, [selector, every_panel]);
  const page = await context.newPage();
  let bytes = 0;
  page.on("requestfinished", async (request) => {
    const sizes = await request.sizes().catch(() => null);
    if (sizes) bytes += sizes.responseBodySize + sizes.responseHeadersSize;
  });
  const shown = page.waitForEvent("console", { predicate: (m) => m.text() === "content shown", timeout: 30000 });
  await page.goto(route, { waitUntil: "commit" });
  await shown;
  const ms = await page.evaluate(() => window.__shown_at);
  // What the page goes on to read once shown (the rest of its first reads) counts too.
  await page.waitForLoadState("networkidle").catch(() => {});
  await context.close();
  return { ms, bytes };
}

// The operations page fetches the words that name settings families and fields only once its
// first page shows a settings save: measured again after one, in both languages.
const AFTER_A_SAVE = [
  ["operations-after-a-save", "/admin/operations", ".log-table tbody tr", false, "en-US"],
  ["operations-after-a-save-ja", "/admin/operations", ".log-table tbody tr", false, "ja-JP"],
];
async function save_a_setting() {
  const read = await server.get_json("/api/v1/admin/settings/listener");
  const { revision, ...document } = read;
  const saved = await server.change("PUT", "/api/v1/admin/settings/listener", { ...document, maxSessions: document.maxSessions - 1 }, null, { "if-match": `"${revision}"` });
  if (saved.status !== 200) throw new Error(`saving the listener settings: ${saved.status} ${saved.body}`);
}

// One warm-up: the browser's own first-start costs are not the page's.
await load(PAGES[0][1], PAGES[0][2]);
let over = false;
async function measure([name, route, selector, every_panel, locale]) {
  const times = [];
  let most = 0;
  for (let round = 1; round <= rounds; round += 1) {
    const { ms, bytes } = await load(route, selector, every_panel, locale);
    times.push(ms);
    most = Math.max(most, bytes);
    console.log(`page ${name} round ${round} shown ${ms.toFixed(1)} bytes ${bytes}`);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const fits = median < GOAL_MS && most <= GOAL_BYTES;
  over = over || !fits;
  console.log(`summary ${name} median ${median.toFixed(1)} ms, at most ${(most / 1024).toFixed(1)} KB${fits ? "" : " (over the goal)"}`);
}
for (const page of PAGES) await measure(page);
await save_a_setting();
for (const page of AFTER_A_SAVE) await measure(page);
await browser.close();
await server.stop();
process.exitCode = over ? 1 : 0;
