// What the operator-side browser tests share besides support.js: a headless Chromium on the
// server's console that records script dialogs and CSP violations, the catalog a page shows, a
// reader of the Napster frames a logged-in client receives, and a bounded wait on the server.

import { catalogs, launch_chromium, sleep } from "./support.js";

// The catalog of the language the page shows.
export async function texts(page) {
  const lang = await page.evaluate(() => document.documentElement.lang);
  return catalogs[lang] || catalogs.en;
}

// The browser and one context on the console; `dialogs` and `violations()` tell what must never
// happen on a page: a script dialog, a blocked resource.
export async function open_console(server, locale = "en-US") {
  const browser = await launch_chromium();
  const context = await browser.newContext({ locale, baseURL: server.origin });
  await context.addInitScript(() => {
    window.__csp_violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__csp_violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const dialogs = [];
  const new_page = async () => {
    const page = await context.newPage();
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    return page;
  };
  const violations = (page) => page.evaluate(() => window.__csp_violations || []);
  return { browser, context, new_page, dialogs, violations };
}

// The frames a client's socket receives, {type, payload} (payload as Latin-1 text), kept in order;
// `next` waits, within a bound, for the first one not yet taken that matches.
export class FrameReader {
  constructor(socket) {
    this.frames = [];
    this.waiters = [];
    let buffer = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 4) {
        const length = buffer.readUInt16LE(0);
        if (buffer.length < 4 + length) break;
        this.frames.push({ type: buffer.readUInt16LE(2), payload: buffer.subarray(4, 4 + length).toString("latin1") });
        buffer = buffer.subarray(4 + length);
      }
      for (const waiter of [...this.waiters]) waiter();
    });
  }

  next(match, timeout_ms = 15000) {
    return new Promise((resolve, reject) => {
      const look = () => {
        const at = this.frames.findIndex(match);
        if (at < 0) return false;
        const [frame] = this.frames.splice(at, 1);
        this.waiters = this.waiters.filter((w) => w !== look);
        clearTimeout(timer);
        resolve(frame);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== look);
        reject(new Error(`no matching frame within ${timeout_ms} ms; received ${JSON.stringify(this.frames)}`));
      }, timeout_ms);
      if (!look()) this.waiters.push(look);
    });
  }
}

// Resolves once `check()` is true, polling within the bound; for states only the server can tell.
export async function eventually(check, timeout_ms = 15000, what = "the condition") {
  const deadline = Date.now() + timeout_ms;
  while (Date.now() < deadline) {
    if (await check()) return;
    await sleep(100);
  }
  throw new Error(`${what} did not hold within ${timeout_ms} ms`);
}
