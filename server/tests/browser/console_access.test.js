// The console's own access, driven in a real headless Chromium over the real server binary on a
// fresh data root (no password yet): the shell's warning while the console is open to the
// network without a password, the password set from the settings page with the typed-twice
// check, the console asking for it at once, sign-out and sign-in, and a session ended elsewhere
// showing the sign-in form at the next read, a new password for the signed-in name keeping the
// session, and the password removed again after a question; the restart note
// while the running access differs from the stored one.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { open_console, texts } from "./operator_support.js";
import { ServerUnderTest, catalogs, settings_panel, skip_reason } from "./support.js";

const reason = skip_reason();
const ADMIN = "operator";
const PASSWORD = "a long console password";
const NEW_PASSWORD = "another long console password";

describe("console access in a real browser", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let shell;
  let page;

  async function sign_in(on, password) {
    await on.locator("form.sign-in").waitFor();
    await on.fill("input[name=username]", ADMIN);
    await on.fill("input[name=password]", password);
    await on.click("form.sign-in button[type=submit]");
    await on.locator('.shell-nav a[data-view="dashboard"]').waitFor();
  }

  async function access_panel(on) {
    await on.click('.shell-nav a[data-view="settings"]');
    const panel = await settings_panel(on, "adminAccess");
    await panel.locator("select[name=exposure]").waitFor();
    return panel;
  }

  before(async () => {
    await server.start();
    shell = await open_console(server);
    page = await shell.new_page();
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  test("the exposure is a choice of three words and opening it to the network without a password warns on every page", async () => {
    await page.goto("/admin/");
    await page.locator('.shell-nav a[data-view="dashboard"]').waitFor();
    const warning = page.locator("[data-access-warning]");
    assert.equal(await warning.isHidden(), true);

    const panel = await access_panel(page);
    const shown = await texts(page);
    assert.deepEqual(await panel.locator("select[name=exposure] option").allTextContents(), [
      shown["access.exposure.loopback"],
      shown["access.exposure.lan"],
      shown["access.exposure.external"],
    ]);
    assert.equal(await panel.locator("[data-access-state]").textContent(), shown["access.state.unprotected"]);

    // The internet without a password is refused before anything is sent.
    await panel.locator("select[name=exposure]").selectOption("external");
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: shown["access.error.external_admin_password_required"] }).waitFor();

    await panel.locator("select[name=exposure]").selectOption("lan");
    const saved = page.waitForResponse((r) => r.url().endsWith("/api/v1/admin/settings/admin-access") && r.request().method() === "PUT");
    await panel.locator("button[type=submit]").click();
    assert.equal((await saved).status(), 200);
    await warning.waitFor({ state: "visible" });
    assert.match(await warning.textContent(), new RegExp(shown["access.warning.unprotected"].replace(/[.]/g, "\\.")));

    await page.click('.shell-nav a[data-view="online_users"]');
    // The list has loaded: its header row, or the words of why it could not.
    await page.locator("table.list-table thead th, .list-message:not(:empty)").first().waitFor();
    assert.equal(await warning.isVisible(), true);
    await page.reload();
    await page.locator("[data-access-warning]").waitFor({ state: "visible" });

    // The warning's link opens the settings at the admin-access panel, which stays in view once
    // the panels built around it have been read.
    await page.locator("[data-access-warning] a").click();
    await page.locator("#panel-adminAccess select[name=exposure]").waitFor();
    const loading = (await texts(page))["settings.family.loading"];
    await page.waitForFunction((word) => [...document.querySelectorAll(".panel-message")].every((m) => m.textContent !== word), loading);
    const box = await page.locator("#panel-adminAccess").boundingBox();
    const height = await page.evaluate(() => innerHeight);
    // The browser keeps the panel in place while the panels above it fill in, to within a
    // fraction of a pixel.
    assert.ok(box && box.y > -1 && box.y < height, `the admin-access panel is at ${box && box.y} of ${height}`);
  });

  test("a password typed twice differently is refused in words and nothing is sent", async () => {
    const panel = await access_panel(page);
    const shown = await texts(page);
    const sent = [];
    const listen = (r) => r.url().endsWith("/admin-access") && r.method() === "PUT" && sent.push(r);
    page.on("request", listen);
    await panel.locator("input[name=username]").fill(ADMIN);
    await panel.locator("input[name=password]").fill(PASSWORD);
    await panel.locator("input[name=passwordConfirm]").fill(`${PASSWORD}!`);
    await panel.locator("input[name=passwordEnabled]").check();
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: shown["access.error.mismatch"] }).waitFor();
    // The confirmation is the field marked.
    assert.deepEqual(await panel.locator(".field.invalid").evaluateAll((rows) => rows.map((row) => row.dataset.field)), ["passwordConfirm"]);
    page.off("request", listen);
    assert.deepEqual(sent, []);
    // Empty boxes and nothing switched: the panel says nothing changed, not "Saved.".
    await panel.locator("input[name=username]").fill("");
    await panel.locator("input[name=password]").fill("");
    await panel.locator("input[name=passwordConfirm]").fill("");
    await panel.locator("input[name=passwordEnabled]").uncheck();
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: shown["access.nothingChanged"] }).waitFor();
    assert.equal(await panel.locator(".field.invalid").count(), 0);
  });

  test("the password set from the settings page is asked for at once, and sign-out and sign-in work with it", async () => {
    const panel = await access_panel(page);
    const shown = await texts(page);
    await panel.locator("input[name=username]").fill(ADMIN);
    await panel.locator("input[name=password]").fill(PASSWORD);
    await panel.locator("input[name=passwordConfirm]").fill(PASSWORD);
    await panel.locator("input[name=passwordEnabled]").check();
    const saved = page.waitForResponse((r) => r.url().endsWith("/api/v1/admin/settings/admin-access") && r.request().method() === "PUT");
    await panel.locator("button[type=submit]").click();
    const answer = await (await saved).json();
    assert.deepEqual(answer, { exposure: "lan", passwordConfigured: true, restartRequired: false });

    // The console ran without a password until now: it asks for the new one.
    await page.locator("form.sign-in").waitFor();
    await sign_in(page, PASSWORD);
    assert.equal(await page.locator("[data-access-warning]").isHidden(), true);
    const protected_panel = await access_panel(page);
    await protected_panel.locator("[data-access-state]", { hasText: shown["access.state.protected"] }).waitFor();

    await page.click("header .logout");
    await page.locator("form.sign-in").waitFor();
    const status = await page.evaluate(() => fetch("/api/v1/status").then((r) => r.status));
    assert.equal(status, 401);
    await sign_in(page, PASSWORD);
    assert.deepEqual(shell.dialogs, []);
    assert.deepEqual(await shell.violations(page), []);
  });

  test("a session signed out elsewhere shows the sign-in form at the page's next read", async () => {
    // The event socket is held in the browser, so the ended session is found by a read.
    const other = await shell.new_page();
    await other.routeWebSocket(/\/api\/v1\/events\/ws$/, () => {});
    await other.goto("/admin/");
    await other.locator('.shell-nav a[data-view="dashboard"]').waitFor();
    // A mark that a reload would lose.
    await other.evaluate(() => (window.__same_page = true));

    const cookie = (await shell.context.cookies()).find((c) => c.name === "korvane_admin_session");
    const csrf = await other.evaluate(() => fetch("/api/v1/auth/session").then((r) => r.json()).then((b) => b.csrfToken));
    const ended = await server.change("POST", "/api/v1/auth/logout", {}, { cookie: `${cookie.name}=${cookie.value}`, csrf });
    assert.equal(ended.status, 204);

    const shown = await texts(other);
    await other.click('.shell-nav a[data-view="registered_users"]');
    await other.locator("form.sign-in .session-ended", { hasText: shown["session.ended"] }).waitFor();
    assert.equal(await other.locator(".list-message", { hasText: shown["management.error"] }).count(), 0);
    assert.equal(await other.evaluate(() => window.__same_page), true);
    await other.close();
  });

  test("a new password for the name signed in asks no name and the session goes on with it", async () => {
    await page.goto("/admin/settings");
    await sign_in(page, PASSWORD);
    const panel = await access_panel(page);
    const shown = await texts(page);
    await panel.locator("input[name=password]").fill(NEW_PASSWORD);
    await panel.locator("input[name=passwordConfirm]").fill(NEW_PASSWORD);
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: shown["access.savedSignedIn"] }).waitFor();
    // The next change is taken: the page signed in again with the new password.
    const again = page.waitForResponse((r) => r.url().endsWith("/api/v1/admin/settings/admin-access") && r.request().method() === "PUT");
    await panel.locator("button[type=submit]").click();
    assert.equal((await again).status(), 200);
    await panel.locator(".panel-message", { hasText: shown["access.nothingChanged"] }).waitFor();
    assert.equal(await page.locator("form.sign-in").count(), 0);
    // Only the new password opens a session now.
    // (Tried outside the page, whose session cookie a sign-in would replace.)
    const attempt = async (password) => (await server.change("POST", "/api/v1/auth/login", { username: ADMIN, password })).status;
    assert.equal(await attempt(PASSWORD), 401);
    assert.equal(await attempt(NEW_PASSWORD), 200);
    await page.click("header .logout");
    await page.locator("form.sign-in").waitFor();
    assert.deepEqual(shell.dialogs, []);
  });

  test("the password in force typed again is kept and said so, and empty boxes change nothing, in both languages", async () => {
    await page.goto("/admin/settings");
    await sign_in(page, NEW_PASSWORD);
    for (const locale of ["ja", "en"]) {
      await page.locator("select.locale-picker").selectOption(locale);
      await page.waitForFunction((lang) => document.documentElement.lang === lang, locale);
      const panel = await access_panel(page);
      const stored = await panel.locator("select[name=exposure]").inputValue();
      const other = stored === "lan" ? "loopback" : "lan";
      const cases = [
        [stored, NEW_PASSWORD, "access.samePassword"],
        [other, NEW_PASSWORD, "access.savedSamePassword"],
        [other, "", "access.nothingChanged"],
        [stored, "", "settings.family.saved"],
      ];
      for (const [exposure, password, key] of cases) {
        await panel.locator("select[name=exposure]").selectOption(exposure);
        await panel.locator("input[name=password]").fill(password);
        await panel.locator("input[name=passwordConfirm]").fill(password);
        const saved = page.waitForResponse((r) => r.url().endsWith("/api/v1/admin/settings/admin-access") && r.request().method() === "PUT");
        await panel.locator("button[type=submit]").click();
        assert.equal((await saved).status(), 200, `${locale} ${key}`);
        await panel.locator(".panel-message", { hasText: catalogs[locale][key] }).waitFor();
      }
    }
    // The session the password opened goes on, and that password still opens one.
    assert.equal(await page.locator("form.sign-in").count(), 0);
    assert.equal((await server.change("POST", "/api/v1/auth/login", { username: ADMIN, password: NEW_PASSWORD })).status, 200);
    await page.click("header .logout");
    await page.locator("form.sign-in").waitFor();
  });

  test("removing the password is asked first, then opens the console without a sign-in again, with the warning back", async () => {
    await page.goto("/admin/settings");
    await sign_in(page, NEW_PASSWORD);
    const panel = await access_panel(page);
    const shown = await texts(page);
    const dialog = page.locator("dialog.action-dialog");
    // Cancelled: nothing changes.
    await panel.locator("button.access-remove").click();
    await dialog.locator(".dialog-question", { hasText: shown["access.removeQuestion"] }).waitFor();
    // Its buttons are words of the catalog, not their keys.
    assert.equal((await dialog.locator("button[type=submit]").textContent()).trim(), shown["management.ok"]);
    assert.equal((await dialog.locator("button.cancel").textContent()).trim(), shown["management.cancel"]);
    await dialog.locator("button.cancel").click();
    await dialog.waitFor({ state: "detached" });
    await panel.locator("[data-access-state]", { hasText: shown["access.state.protected"] }).waitFor();
    assert.equal(await page.locator("header .logout").isVisible(), true);
    await panel.locator("button.access-remove").click();
    await dialog.locator("button[type=submit]").click();
    await panel.locator("[data-access-state]", { hasText: shown["access.state.unprotected"] }).waitFor();
    await page.locator("[data-access-warning]").waitFor({ state: "visible" });
    // No password is left to sign in with: "Sign out" goes at once.
    await page.locator("header .logout").waitFor({ state: "hidden" });
    await page.reload();
    await page.locator('.shell-nav a[data-view="dashboard"]').waitFor();
    assert.equal(await page.locator("form.sign-in").count(), 0);
    assert.equal(await page.locator("header .logout").count(), 0);
  });
});

// A saved change applies at once; the note that a restart is needed shows only while the running
// server differs from what is stored: here a server that found its stored console password gone at
// start-up and stayed on this computer only, though the network is what was saved.
describe("the admin-access panel's restart note", { skip: reason || (spawnSync("sh", ["-c", "command -v sqlite3"]).status !== 0 && "sqlite3 is not installed") || false }, () => {
  const server = new ServerUnderTest();
  let shell;

  before(async () => {
    await server.start();
    const saved = await server.change("PUT", "/api/v1/admin/settings/admin-access", { exposure: "lan", passwordEnabled: true, username: ADMIN, password: PASSWORD });
    assert.equal(saved.status, 200, saved.body);
    assert.equal(JSON.parse(saved.body).restartRequired, false);
    await server.end_process();
    const removed = spawnSync("sqlite3", [path.join(server.data_root, "main.sqlite"), "DELETE FROM app_settings WHERE section = 'admin_credentials';"], { encoding: "utf8" });
    assert.equal(removed.status, 0, removed.stderr);
    await server.serve();
    shell = await open_console(server);
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  test("shows while the running access differs from the stored one and goes once a save settles it", async () => {
    const page = await shell.new_page();
    await page.goto("/admin/settings");
    const panel = await settings_panel(page, "adminAccess");
    await panel.locator("select[name=exposure]").waitFor();
    const shown = await texts(page);
    const note = panel.locator("[data-access-restart]");
    assert.equal(await note.isVisible(), true);
    assert.equal(await note.textContent(), shown["access.restartNote"]);
    await panel.locator("[data-access-state]", { hasText: shown["access.state.unprotected"] }).waitFor();

    await panel.locator("select[name=exposure]").selectOption("loopback");
    const saved = page.waitForResponse((r) => r.url().endsWith("/api/v1/admin/settings/admin-access") && r.request().method() === "PUT");
    await panel.locator("button[type=submit]").click();
    assert.deepEqual(await (await saved).json(), { exposure: "loopback", passwordConfigured: false, restartRequired: false });
    await panel.locator("[data-access-restart]").waitFor({ state: "hidden" });
    assert.deepEqual(shell.dialogs, []);
  });
});
