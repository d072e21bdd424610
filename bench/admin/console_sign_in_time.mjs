// The browser half of the console benchmark: in headless Chromium, with a fresh browser context
// each time (nothing cached), the time from the start of the navigation to the console's
// sign-in form, and the time to the load event of a 1 KB static page. Rounds alternate which
// goes first. Prints one line per round: "round N sign-in <ms> page <ms>".
// Usage: node console_sign_in_time.mjs <console url> <page url> <rounds>

import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const [console_url, page_url, rounds_text] = process.argv.slice(2);
const rounds = Number(rounds_text) || 3;
const browser_tests = fileURLToPath(new URL("../../server/tests/browser/", import.meta.url));
const { chromium } = createRequire(browser_tests)("playwright-core");
const executablePath = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();

const browser = await chromium.launch({ executablePath, headless: true, args: ["--no-sandbox"] });

// Milliseconds since the navigation began, read in the page itself: an observer set up before
// the page's own scripts notes the moment the form is in the document and says so on the
// page's console. Nothing of playwright's runs in the page while it loads (waitForFunction
// would inject and run its own script there, about 14 ms of the page's main thread in the
// middle of the load); the time is read once the form is there.
async function sign_in_form(url) {
  const context = await browser.newContext({ locale: "en-US" });
  await context.addInitScript(() => {
    const note = () => {
      if (window.__sign_in_at === undefined && document.querySelector("form.sign-in")) {
        window.__sign_in_at = performance.now();
        console.log("sign-in form shown");
      }
    };
    new MutationObserver(note).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  const shown = page.waitForEvent("console", { predicate: (m) => m.text() === "sign-in form shown", timeout: 30000 });
  await page.goto(url, { waitUntil: "commit" });
  await shown;
  const ms = await page.evaluate(() => window.__sign_in_at);
  await context.close();
  return ms;
}

async function static_page(url) {
  const context = await browser.newContext({ locale: "en-US" });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: "load" });
  const ms = await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd);
  await context.close();
  return ms;
}

// One warm-up of each: the browser's own first-start costs are not the page's.
await sign_in_form(console_url);
await static_page(page_url);
for (let round = 1; round <= rounds; round += 1) {
  let form;
  let page;
  if (round % 2 === 1) {
    form = await sign_in_form(console_url);
    page = await static_page(page_url);
  } else {
    page = await static_page(page_url);
    form = await sign_in_form(console_url);
  }
  console.log(`round ${round} sign-in ${form.toFixed(2)} page ${page.toFixed(2)}`);
}
await browser.close();
