// The operation log's record of the operator's own actions, in a real headless Chromium over
// the real server binary: a settings save with its old and new value, the console password set
// from the console (never the password itself), a refused and an accepted sign-in, and a channel
// registered and deleted, each row a sentence in the console's language.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { open_console, texts } from "./operator_support.js";
import { ServerUnderTest, skip_reason } from "./support.js";

const reason = skip_reason();
const ADMIN = "log-operator";
const PASSWORD = "the console password in the log test";

function fill(template, values) {
  return template.replace(/\{([A-Za-z][A-Za-z0-9_]*)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

describe("the operator's actions in the operation log", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let shell;
  let page;

  async function log_row(text) {
    await page.click('.shell-nav a[data-view="operations"]');
    const row = page.locator(".log-table tbody tr", { hasText: text });
    await row.first().waitFor({ timeout: 15000 });
    return row.first();
  }

  before(async () => {
    await server.start();
    shell = await open_console(server);
    page = await shell.new_page();
    await page.goto("/admin/");
    await page.locator('.shell-nav a[data-view="dashboard"]').waitFor();
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  test("a settings save is a sentence with the family and each changed value, old and new", async () => {
    await page.click('.shell-nav a[data-view="settings"]');
    const panel = page.locator('[data-panel="login"]');
    const unregistered = panel.locator('input[name="allowUnregistered"]');
    await unregistered.waitFor();
    assert.equal(await unregistered.isChecked(), true);
    await unregistered.uncheck();
    await panel.locator("button[type=submit]").click();
    const words = await texts(page);
    await panel.locator(".panel-message", { hasText: words["settings.family.saved"] }).waitFor();

    const setting =
      words["settings.login.allowUnregistered"] || words["settings.field.allowUnregistered"] || "allowUnregistered";
    const change = fill(words["oplog.change"], { setting, old: words["oplog.value.on"], new: words["oplog.value.off"] });
    const expected = fill(words["oplog.sentence.admin.settings_saved"], {
      actor: "loopback-admin",
      family: words["settings.panel.login"],
      changes: change,
    });
    const row = await log_row(expected);
    assert.equal(await row.locator("td.detail").textContent(), expected);
    assert.match(await row.textContent(), new RegExp(words["oplog.action.admin.settings_saved"]));
    assert.doesNotMatch(await row.textContent(), /[{}"]/);
  });

  test("the console password set from the console is logged without the password, and sign-ins are logged", async () => {
    await page.click('.shell-nav a[data-view="settings"]');
    const panel = page.locator('[data-panel="adminAccess"]');
    await panel.locator("input[name=username]").fill(ADMIN);
    await panel.locator("input[name=password]").fill(PASSWORD);
    await panel.locator("input[name=passwordConfirm]").fill(PASSWORD);
    await panel.locator("input[name=passwordEnabled]").check();
    await panel.locator("button[type=submit]").click();
    await page.locator("form.sign-in").waitFor();

    await page.fill("input[name=username]", ADMIN);
    await page.fill("input[name=password]", "not the password");
    await page.click("form.sign-in button[type=submit]");
    await page.locator(".sign-in-failure").waitFor({ state: "visible" });
    await page.fill("input[name=username]", ADMIN);
    await page.fill("input[name=password]", PASSWORD);
    await page.click("form.sign-in button[type=submit]");
    await page.locator('.shell-nav a[data-view="dashboard"]').waitFor();

    const words = await texts(page);
    await log_row(fill(words["oplog.sentence.admin.console_password_changed"], { actor: "loopback-admin" }));
    await log_row(fill(words["oplog.sentence.admin.sign_in_refused"], { actor: ADMIN, ip: "127.0.0.1" }));
    await log_row(fill(words["oplog.sentence.admin.signed_in"], { actor: ADMIN, ip: "127.0.0.1" }));
    assert.doesNotMatch(await page.locator(".log-table").textContent(), new RegExp(PASSWORD));
    assert.doesNotMatch(await page.locator(".log-table").textContent(), /not the password/);
  });

  test("a channel registered and deleted from the console is logged by its name", async () => {
    const cookie = (await shell.context.cookies()).find((c) => c.name === "korvane_admin_session");
    const csrf = await page.evaluate(() => fetch("/api/v1/auth/session").then((r) => r.json()).then((b) => b.csrfToken));
    const session = { cookie: `${cookie.name}=${cookie.value}`, csrf };
    const made = await server.change(
      "POST",
      "/api/v1/admin/channels/registered",
      { name: "#logged", topic: "", private: false, minLevel: "leech" },
      session,
    );
    assert.equal(made.status, 201, made.body);
    const gone = await server.change("DELETE", "/api/v1/admin/channels/registered", { name: "#logged" }, session);
    assert.equal(gone.status, 200, gone.body);
    const words = await texts(page);
    await log_row(fill(words["oplog.sentence.admin.channel_registered"], { actor: ADMIN, target: "#logged" }));
    await log_row(fill(words["oplog.sentence.admin.channel_deleted"], { actor: ADMIN, target: "#logged" }));
    assert.deepEqual(shell.dialogs, []);
  });
});
