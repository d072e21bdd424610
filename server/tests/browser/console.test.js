// The admin console in a real headless Chromium over the real server binary and real Napster
// clients: sign-in, the live dashboard, the operations view with a hostile nickname, the
// language switch, the help dialog and the footer, a list page's menu action on a real client,
// the chat page showing a real client's line, the settings with conflict handling, the authentication close of the event socket and
// sign-out. Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, napster_login, napster_send, settings_panel, skip_reason, sleep } from "./support.js";

const en = catalogs.en;
const ja = catalogs.ja;

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const ADMIN = "admin";
const FIRST_PASSWORD = "first-password";
const SECOND_PASSWORD = "second-password";
const HOSTILE_NICK = "<img src=x onerror=alert(1)>";

describe("admin console in a real browser", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  let browser;
  let context;
  let page;
  const dialogs = [];
  const clients = [];

  async function open_page() {
    const opened = await context.newPage();
    opened.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss().catch(() => {});
    });
    return opened;
  }

  // The catalog of the language the page shows.
  async function texts(on) {
    const lang = await on.evaluate(() => document.documentElement.lang);
    return catalogs[lang] || en;
  }

  async function violations(of) {
    return of.evaluate(() => window.__csp_violations || []);
  }

  async function sign_in(on, password) {
    await on.locator("form.sign-in").waitFor();
    await on.fill("input[name=username]", ADMIN);
    await on.fill("input[name=password]", password);
    await on.click("form.sign-in button[type=submit]");
  }

  async function open_settings_panel(on, name) {
    await on.click('.shell-nav a[data-view="settings"]');
    const panel = await settings_panel(on, name);
    await panel.locator("button[type=submit]").waitFor();
    return panel;
  }

  before(async () => {
    await server.start();
    const enabled = await server.change("PUT", "/api/v1/admin/settings/admin-access", {
      exposure: "loopback",
      passwordEnabled: true,
      username: ADMIN,
      password: FIRST_PASSWORD,
    });
    assert.equal(enabled.status, 200, enabled.body);
    browser = await launch_chromium();
    context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
    await context.addInitScript(() => {
      window.__csp_violations = [];
      document.addEventListener("securitypolicyviolation", (event) => {
        window.__csp_violations.push(`${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    page = await open_page();
  });

  after(async () => {
    for (const client of clients) client.destroy();
    if (browser) await browser.close();
    await server.stop();
  });

  test("the sign-in form refuses a wrong password and the right one opens the dashboard", async () => {
    await page.goto("/admin/");
    await page.locator("form.sign-in").waitFor();
    assert.equal(await page.locator("form.sign-in h1").textContent(), en["auth.title"]);
    await sign_in(page, "wrong-password");
    await page.locator(".sign-in-failure").waitFor({ state: "visible" });
    assert.equal(await page.locator(".sign-in-failure").textContent(), en["auth.failed"]);
    assert.equal(await page.inputValue("input[name=password]"), "");
    await sign_in(page, FIRST_PASSWORD);
    await page.locator('[data-kpi="online_users"]').waitFor();
    assert.equal(await page.locator(".shell-nav .tab.active").getAttribute("data-view"), "dashboard");
  });

  test("a client's login raises the dashboard's user count without a reload", async () => {
    const figure = page.locator('[data-kpi="online_users"]');
    await page.waitForFunction(() => /^\d+$/.test(document.querySelector('[data-kpi="online_users"]').textContent));
    const before_count = Number(await figure.textContent());
    const navigations = [];
    page.on("framenavigated", (frame) => navigations.push(frame.url()));
    const login = await napster_login(server.client_port, "dashboard-user");
    assert.equal(login.type, 3);
    clients.push(login.socket);
    await page.waitForFunction(
      (expected) => Number(document.querySelector('[data-kpi="online_users"]').textContent) >= expected,
      before_count + 1,
      { timeout: 30000 },
    );
    assert.deepEqual(navigations, []);
  });

  test("a hostile nickname shows as text in the operations view", async () => {
    await page.click('.shell-nav a[data-view="operations"]');
    await page.locator(".log-table").waitFor();
    const login = await napster_login(server.client_port, HOSTILE_NICK);
    if (login.type === 3) clients.push(login.socket);
    const actor = page.locator("td.actor", { hasText: HOSTILE_NICK });
    await actor.first().waitFor({ timeout: 30000 });
    assert.equal(await actor.first().textContent(), HOSTILE_NICK);
    assert.equal(await page.locator(".log-table img").count(), 0);
    await sleep(500);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(await violations(page), []);
  });

  test("switching the console to Japanese and back changes its texts", async (t) => {
    const route = await page.evaluate(() => fetch("/api/v1/settings/ui-locale").then((r) => r.status));
    if (route === 404) {
      t.skip("the stored UI locale has no route in this build");
      return;
    }
    await page.click('.shell-nav a[data-view="dashboard"]');
    for (const [code, catalog] of [["en", en], ["ja", ja]]) {
      await page.locator("select.locale-picker").selectOption(code);
      await page.locator(".shell-nav .tab", { hasText: catalog["tab.settings"] }).waitFor();
      assert.equal(await page.locator("header .logout").textContent(), catalog.logout);
    }
    await page.reload();
    await page.locator(".shell-nav .tab", { hasText: ja["tab.settings"] }).waitFor();
    await page.locator("select.locale-picker").selectOption("en");
    await page.locator(".shell-nav .tab", { hasText: en["tab.settings"] }).waitFor();
  });

  test("the help dialog shows its sections, one pointing to the page on linking servers, and the footer its settings, state and release", async () => {
    await page.click('.shell-nav a[data-view="dashboard"]');
    const words = await texts(page);
    await page.click("header .help-open");
    const help = page.locator("dialog.help-dialog");
    await help.waitFor();
    assert.deepEqual(await help.locator("h3").allTextContents(), [
      words["help.about.title"],
      words["help.developer.title"],
      words["help.typeface.title"],
      words["help.related.title"],
      words["help.network.title"],
    ]);
    assert.match(await help.locator("section").first().textContent(), /1\.1\.6/);
    assert.match(await help.locator("section").last().textContent(), /docs\/network\.md/);
    await help.locator(".help-close").click();
    await help.waitFor({ state: "detached" });

    const footer = page.locator("footer.shell-footer");
    assert.equal(await footer.locator("[data-footer=release]").textContent(), words["footer.release"].replace("{version}", "1.1.6"));
    assert.equal(await footer.locator("select[data-footer=page-size]").inputValue(), "100");
    assert.deepEqual(await footer.locator("select[data-footer=page-size] option").allTextContents(), ["100", "200", "500"]);
    assert.equal(await footer.locator("select[data-footer=refresh]").inputValue(), "5");
    assert.equal(
      await footer.locator("[data-footer=status]").textContent(),
      words["footer.status"].replace("{state}", words.running),
    );
    const never = words["footer.lastUpdate"].replace("{time}", words["kpi.none"]);
    assert.notEqual(await footer.locator("[data-footer=updated]").textContent(), never);
  });

  test("a list page's menu disconnects a real client, with the footer's rows per page", async () => {
    const login = await napster_login(server.client_port, "menu-user");
    assert.equal(login.type, 3);
    const closed = new Promise((resolve) => login.socket.once("close", resolve));
    await page.click('.shell-nav a[data-view="online_users"]');
    const listed = page.waitForRequest((r) => r.url().includes("/api/v1/admin/users/online?") && r.url().includes("limit=200"));
    await page.locator("select[data-footer=page-size]").selectOption("200");
    await listed;
    const row = page.locator("table.list-table tr", { has: page.locator('td[data-column="name"]', { hasText: /^menu-user$/ }) });
    await row.waitFor({ timeout: 15000 });
    await row.locator(".row-menu-button").click();
    await row.locator('.row-menu button[data-action="disconnect"]').click();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    await dialog.locator("button[type=submit]").click();
    const words = await texts(page);
    await page.locator(".list-message", { hasText: words["management.result.ok"] }).waitFor();
    await Promise.race([closed, sleep(10000).then(() => assert.fail("the client was not disconnected"))]);
    await row.waitFor({ state: "detached", timeout: 15000 });
    assert.deepEqual(dialogs, []);
    assert.deepEqual(await violations(page), []);
  });

  test("the chat page joins #lobby and shows a real client's line as text", async () => {
    await page.click('.shell-nav a[data-view="chat"]');
    const [join_form, speak_form] = [page.locator("form.toolbar").nth(0), page.locator("form.toolbar").nth(1)];
    await speak_form.waitFor();
    await join_form.locator("input").fill("#lobby");
    const joined = page.waitForResponse((r) => r.url().endsWith("/api/v1/console/channel/join"));
    await join_form.locator("button[type=submit]").click();
    assert.equal((await joined).status(), 200);

    const login = await napster_login(server.client_port, "chat-user");
    assert.equal(login.type, 3);
    clients.push(login.socket);
    napster_send(login.socket, 400, "#lobby");
    napster_send(login.socket, 402, "#lobby <b>hello</b> from napster");
    const line = page.locator("ol.chat-lines li", { hasText: "from napster" });
    await line.waitFor({ timeout: 15000 });
    assert.equal(await line.textContent(), "chat-user <b>hello</b> from napster");
    assert.equal(await page.locator("ol.chat-lines b").count(), 0);
    assert.equal(await page.locator(".load-error").isHidden(), true);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(await violations(page), []);
  });

  test("the login family saved with unregistered logins off stays off and refuses such a login", async () => {
    const panel = await open_settings_panel(page, "login");
    const unregistered = panel.locator('input[name="allowUnregistered"]');
    assert.equal(await unregistered.isChecked(), true);
    await unregistered.uncheck();
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: (await texts(page))["settings.family.saved"] }).waitFor();
    await page.reload();
    const reloaded = (await settings_panel(page, "login")).locator('input[name="allowUnregistered"]');
    await reloaded.waitFor();
    assert.equal(await reloaded.isChecked(), false);
    const refused = await napster_login(server.client_port, "nobody-registered");
    assert.notEqual(refused.type, 3);
  });

  test("the second of two tabs saving the same family sees the conflict, the current values and its own typed one", async () => {
    const other = await open_page();
    await other.goto("/admin/settings");
    const first = await settings_panel(page, "login");
    const second = await settings_panel(other, "login");
    await second.locator("button[type=submit]").waitFor();
    await first.locator('input[name="allowTwoByteUsername"]').check();
    await first.locator("button[type=submit]").click();
    const words = await texts(page);
    await first.locator(".panel-message", { hasText: words["settings.family.saved"] }).waitFor();
    await second.locator('input[name="allowUnregistered"]').check();
    await second.locator("button[type=submit]").click();
    await second.locator(".panel-message", { hasText: words["settings.revisionConflict"] }).waitFor();
    assert.equal(await second.locator('input[name="allowTwoByteUsername"]').isChecked(), true);
    assert.equal(await second.locator('input[name="allowUnregistered"]').isChecked(), true);
    await second.locator('[data-field="allowUnregistered"] .field-server').waitFor();
    await other.close();
  });

  test("a password change elsewhere closes the event socket and the console returns to sign-in", async () => {
    await page.click('.shell-nav a[data-view="dashboard"]');
    await page.locator('[data-kpi="online_users"]').waitFor();
    // The browser's own session makes the change from outside the page: a fresh sign-in here
    // would be a third attempt of this address within the limiter's window.
    const cookie = (await context.cookies()).find((c) => c.name === "korvane_admin_session");
    const csrf = await page.evaluate(() => fetch("/api/v1/auth/session").then((r) => r.json()).then((b) => b.csrfToken));
    const session = { cookie: `${cookie.name}=${cookie.value}`, csrf };
    const changed = await server.change(
      "PUT",
      "/api/v1/admin/settings/admin-access",
      { exposure: "loopback", passwordEnabled: true, username: ADMIN, password: SECOND_PASSWORD },
      session,
    );
    assert.equal(changed.status, 200, changed.body);
    // The next metrics message is replaced by the authentication close, which reloads the page.
    await page.locator("form.sign-in").waitFor({ timeout: 45000 });
  });

  test("after sign-out the status document answers 401", async () => {
    await sign_in(page, SECOND_PASSWORD);
    await page.locator('[data-kpi="online_users"]').waitFor();
    const status_before = await page.evaluate(() => fetch("/api/v1/status").then((r) => r.status));
    assert.equal(status_before, 200);
    await page.click("header .logout");
    await page.locator("form.sign-in").waitFor();
    const status_after = await page.evaluate(() => fetch("/api/v1/status").then((r) => r.status));
    assert.equal(status_after, 401);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(await violations(page), []);
  });
});
