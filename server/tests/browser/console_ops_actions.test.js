// The console's operator actions in a real headless Chromium over the real server binary: the
// port check from outside (against a local stand-in of the Dynvale service) told port by port in
// words, with a typed port out of range refused before anything is sent; the UPnP run refused in
// words while UPnP is off; a restore staged from a stored backup or from an uploaded file, asked
// first, refused in words with its field marked, a file over the upload limit never sent, and a
// staged restore in force after the next start; and a linked server edited from its row's menu,
// with what the store would refuse marked in the dialog. Skipped, with the reason printed, where
// Chromium or the build is missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { port_check_fake, serve_against, words } from "./outside_fakes.js";
import { eventually } from "./operator_support.js";
import { ServerUnderTest, catalogs, settings_panel, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);


describe("operator actions", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  // The port check's answers, by port: a word of the service, a status, or "unreadable".
  const outcomes = new Map([[20001, "open"], [20002, "closed"], [20003, "timeout"], [20004, "unreadable"], [20005, 429]]);
  let checks;
  // The check of the server's own port is answered only once the test lets it go.
  const held = {};
  held.promise = new Promise((resolve) => (held.release = resolve));
  let browser;
  let page;

  before(async () => {
    if (reason) return;
    checks = await port_check_fake((port) => (port === server.client_port ? held.promise : outcomes.get(port) ?? "open"));
    ({ browser, page } = await serve_against(server, checks));
  });

  after(async () => {
    if (browser) await browser.close();
    await server.stop();
    if (checks) await checks.close();
  });

  async function open_settings(locale, panel) {
    await server.choose_locale(locale);
    await page.goto("about:blank");
    await page.goto("/admin/settings");
    return settings_panel(page, panel);
  }

  const port_checks = () => checks.requests.filter((r) => r.url === "/api/port-check").map((r) => JSON.parse(r.body).port);

  test("the port check tells each port's outcome in words and refuses a port out of range before sending", async () => {
    const result = (locale, word) => words(locale, `settings.portVerification.result.${word}`);
    for (const locale of ["en", "ja"]) {
      const panel = await open_settings(locale, "portVerification");
      const ports = panel.locator('input[name="ports"]');
      const run = panel.locator("button[type=submit]");
      // Out of range, or no number: marked, and the service is never asked.
      for (const typed of ["70000", "80 http"]) {
        const before_it = port_checks().length;
        await ports.fill(typed);
        await run.click();
        const bad = typed.split(" ").find((w) => !/^\d+$/.test(w) || Number(w) > 65535);
        await panel.locator('[data-field="ports"].invalid .field-reason', { hasText: words(locale, "settings.portVerification.badPort", { value: bad }) }).waitFor();
        assert.equal(port_checks().length, before_it);
      }
      await ports.fill("20001, 20002 20003 20004");
      await run.click();
      await panel.locator(".panel-message", { hasText: words(locale, "settings.portVerification.done") }).waitFor({ timeout: 30000 });
      assert.equal(await panel.locator('[data-field="ports"].invalid').count(), 0);
      const rows = await panel.locator("[data-results] li").allTextContents();
      assert.deepEqual(rows, [
        [20001, "reachable"], [20002, "closed"], [20003, "timeout"], [20004, "probe_failed"],
      ].map(([port, word]) => words(locale, "settings.portVerification.row", { port, result: result(locale, word) })));
      assert.equal(await panel.locator(".panel-note").textContent(), words(locale, "settings.portVerification.service", { service: checks.base }));
    }
    // Nothing typed: the server's own client port. While its check runs, the panel says so and
    // a second start does nothing.
    const panel = await open_settings("en", "portVerification");
    const run = panel.locator("button[type=submit]");
    await run.click();
    await eventually(() => port_checks().at(-1) === server.client_port, 30000, "the check of the server's own port");
    assert.equal(await run.isDisabled(), true);
    assert.equal(await panel.locator(".panel-message").textContent(), words("en", "settings.portVerification.running"));
    await panel.locator("form").evaluate((form) => form.requestSubmit());
    held.release("open");
    await panel.locator("[data-results] li", { hasText: `${server.client_port}:` }).waitFor({ timeout: 30000 });
    assert.equal(await run.isDisabled(), false);
    // Then the service's limit stops the rest of a run.
    await panel.locator('input[name="ports"]').fill("20005 20001");
    await panel.locator("button[type=submit]").click();
    await panel.locator("[data-results] li", { hasText: "20005" }).waitFor({ timeout: 30000 });
    assert.deepEqual(await panel.locator("[data-results] li").allTextContents(), [
      words("en", "settings.portVerification.row", { port: 20005, result: result("en", "rate_limited") }),
      words("en", "settings.portVerification.row", { port: 20001, result: result("en", "not_checked") }),
    ]);
    // Each port was asked of the service once per run, in the order typed, none twice by a double start.
    assert.deepEqual(port_checks(), [20001, 20002, 20003, 20004, 20001, 20002, 20003, 20004, server.client_port, 20005]);
  });

  test("a UPnP run while UPnP is off is refused in words", async () => {
    for (const locale of ["en", "ja"]) {
      const panel = await open_settings(locale, "upnpRun");
      await panel.locator("button[type=submit]").click();
      const refusal = words(locale, "settings.action.failed", { reason: words(locale, "settings.upnpRun.error.upnp_disabled") });
      await panel.locator(".panel-message.error", { hasText: refusal }).waitFor();
      assert.equal(await panel.locator("[data-results] li").count(), 0);
      assert.equal(await panel.locator("button[type=submit]").isDisabled(), false);
    }
  });

  const pending = () => path.join(server.data_root, "state", "pending-restore.sqlite");

  // Chooses in the confirmation dialog: confirm or cancel; answers the question it asked.
  async function answer_dialog(confirm) {
    const dialog = page.locator("dialog.restore-dialog");
    await dialog.waitFor();
    const question = await dialog.locator(".dialog-question").textContent();
    await dialog.locator(confirm ? "button[type=submit]" : "button.cancel").click();
    await dialog.waitFor({ state: "detached" });
    return question;
  }

  test("a backup made beside it is offered, and restored at the next start after the operator confirms", async () => {
    const stored = async () => (await server.get_json("/api/v1/admin/settings/backup")).generations.map((g) => g.fileName);
    const earlier = await stored();
    const restore = await open_settings("en", "restore");
    await (await settings_panel(page, "backup")).locator("button.panel-action").click();
    await eventually(async () => (await stored()).length === earlier.length + 1, 15000, "the backup");
    const generation = { fileName: (await stored()).find((name) => !earlier.includes(name)) };
    // The restore's list follows the backup panel's.
    await restore.locator(`select[name="generation"] option[value="${generation.fileName}"]`).waitFor({ state: "attached" });
    // An account made after the backup, which the restore takes away.
    const later = await server.change("POST", "/api/v1/admin/users/registered", { username: "after-backup", password: "secret-9", level: 1 });
    assert.ok(later.status === 200 || later.status === 201, later.body);
    for (const locale of ["en", "ja"]) {
      const panel = await open_settings(locale, "restore");
      await panel.locator(`select[name="generation"] option[value="${generation.fileName}"]`).waitFor({ state: "attached" });
      await panel.locator('select[name="generation"]').selectOption(generation.fileName);
      await panel.locator("button.restore-generation").click();
      const asked = await answer_dialog(false);
      // The backup is named by when it was made, in the page's language, never by its file.
      const [head, tail] = catalogs[locale]["settings.restore.askGeneration"].split("{time}");
      assert.ok(asked.startsWith(head) && asked.endsWith(tail) && asked.length > head.length + tail.length, asked);
      assert.doesNotMatch(asked, /\dT\d|\.sqlite/);
      assert.equal(fs.existsSync(pending()), false, "a cancelled restore stages nothing");
    }
    const panel = await open_settings("en", "restore");
    await panel.locator('select[name="generation"]').selectOption(generation.fileName);
    await panel.locator("button.restore-generation").click();
    await answer_dialog(true);
    await panel.locator(".panel-message.ok", { hasText: words("en", "settings.restore.done") }).waitFor();
    assert.equal(await panel.locator("[data-restore-staged]").isVisible(), true);
    assert.equal(fs.existsSync(pending()), true);
    await server.restart();
    await eventually(async () => {
      const users = await server.get_json("/api/v1/admin/users/registered?limit=100");
      return !users.rows.some((r) => r.username === "after-backup");
    }, 15000, "the restored data in force");
    assert.equal(fs.existsSync(pending()), false);
  });

  test("an uploaded file is checked, refused in words with its field marked, or staged", async () => {
    const folder = fs.mkdtempSync(path.join(server.root, "uploads-"));
    const file = (name, bytes) => {
      const at = path.join(folder, name);
      fs.writeFileSync(at, bytes);
      return at;
    };
    const made = await server.change("POST", "/api/v1/admin/backup/run", {});
    const backup = path.join(server.data_root, "backups", JSON.parse(made.body).generations.at(-1).fileName);
    // Past every other route's body limit: the server reads it and refuses it on its header.
    const huge = file("huge.sqlite", Buffer.alloc(3 * 1048576 + 1));
    const junk = file("junk.sqlite", Buffer.alloc(4096, 7));
    const tiny = file("tiny.sqlite", Buffer.alloc(10));
    const uploads = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/api/v1/admin/restore/file")) uploads.push(request.method());
    });
    for (const locale of ["en", "ja"]) {
      const cases = [
        // [file, the field's reason, whether it reaches the server]
        [huge, words(locale, "settings.restore.error.invalid_restore_upload"), true],
        [tiny, words(locale, "settings.restore.error.invalid_restore_upload"), false],
        [junk, words(locale, "settings.restore.error.invalid_restore_upload"), true],
      ];
      const panel = await open_settings(locale, "restore");
      for (const [chosen, why, sent] of cases) {
        const before_it = uploads.length;
        await panel.locator('input[name="file"]').setInputFiles(chosen);
        await panel.locator("button.restore-file").click();
        if (sent) await answer_dialog(true);
        await panel.locator('[data-field="file"].invalid .field-reason', { hasText: why }).waitFor();
        assert.equal(uploads.length - before_it, sent ? 1 : 0, `${locale} ${path.basename(chosen)}`);
        assert.equal(fs.existsSync(pending()), false);
      }
    }
    const panel = await open_settings("ja", "restore");
    // The upload is held on its way until the page has been seen staging.
    let let_go;
    const gate = new Promise((resolve) => (let_go = resolve));
    await page.route("**/api/v1/admin/restore/file", async (route) => {
      await gate;
      await route.continue();
    });
    await panel.locator('input[name="file"]').setInputFiles(backup);
    await panel.locator("button.restore-file").click();
    const asked = await answer_dialog(true);
    assert.ok(asked.includes(path.basename(backup)), asked);
    await panel.locator(".panel-message", { hasText: words("ja", "settings.restore.staging") }).waitFor();
    assert.deepEqual(await panel.locator("button").evaluateAll((buttons) => buttons.map((b) => b.disabled)), [true, true]);
    let_go();
    await panel.locator(".panel-message.ok", { hasText: words("ja", "settings.restore.done") }).waitFor();
    await page.unroute("**/api/v1/admin/restore/file");
    assert.deepEqual(await panel.locator("button").evaluateAll((buttons) => buttons.map((b) => b.disabled)), [false, false]);
    assert.equal(fs.existsSync(pending()), true);
    assert.equal(await panel.locator('[data-field="file"].invalid').count(), 0);
    fs.rmSync(pending());
  });

  test("a linked server is edited from its row's menu, with what would be refused marked in the dialog", async () => {
    const added = await server.change("POST", "/api/v1/admin/linked-servers", {
      hostname: "127.0.0.1", port: 9, enabled: false, password: "link-secret", autoReconnect: false, reconnectSeconds: 60,
    });
    assert.equal(added.status, 201, added.body);
    const stored = async () => (await server.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.port === 9);
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      await page.goto("about:blank");
      await page.goto("/admin/linked-servers");
      const row = page.locator("table.list-table tbody tr", { has: page.locator('td[data-column="hostname"]', { hasText: /^127\.0\.0\.1:9$/ }) });
      await row.waitFor();
      await row.locator(".row-menu-button").click();
      await row.locator('.row-menu button[data-action="edit"]').click();
      const dialog = page.locator("dialog.action-dialog");
      await dialog.waitFor();
      // The row's values are there to change; no password is ever shown.
      assert.equal(await dialog.locator('[name="reconnectSeconds"]').inputValue(), locale === "en" ? "60" : "45");
      assert.equal(await dialog.locator('[name="password"]').inputValue(), "");
      const refusals = [
        [{ lanOverrideIp: "not-an-address" }, "lanOverrideIp", "settings.linkEdit.badAddress"],
        [{ lanOverrideIp: "", reconnectSeconds: "0" }, "reconnectSeconds", "settings.linkEdit.badSeconds"],
        [{ reconnectSeconds: "30", password: "x".repeat(1025) }, "password", "settings.linkEdit.longPassword"],
      ];
      const before_it = await stored();
      for (const [values, field, key] of refusals) {
        for (const [name, value] of Object.entries(values)) await dialog.locator(`[name="${name}"]`).fill(value);
        await dialog.locator("button[type=submit]").click();
        // The dialog stays, the refused field alone marked with the reason in the page's language.
        const why = words(locale, key, { max: 1024 });
        assert.deepEqual(await dialog.locator(":invalid:not(form)").evaluateAll((nodes) => nodes.map((n) => [n.name, n.validationMessage])), [[field, why]]);
        assert.deepEqual(await dialog.locator(".field-reason:visible").allTextContents(), [why]);
        assert.equal(await dialog.locator(`[data-field="${field}"] .field-reason`).isVisible(), true);
        assert.equal(await dialog.isVisible(), true);
      }
      assert.deepEqual(await stored(), before_it, "nothing is sent while a field is refused");
      const seconds = locale === "en" ? "45" : "90";
      await dialog.locator('[name="password"]').fill("");
      await dialog.locator('[name="reconnectSeconds"]').fill(seconds);
      await dialog.locator('[name="lanOverrideIp"]').fill(locale === "en" ? "192.0.2.10" : "");
      await dialog.locator('[name="comment"]').fill(`edited ${locale}`);
      await dialog.locator('[name="compressionMode"]').selectOption(locale === "en" ? "max" : "none");
      await dialog.locator('[name="authentication"]').selectOption("password");
      assert.deepEqual(
        await dialog.locator('[name="authentication"] option').allTextContents(),
        ["resolve", "password"].map((w) => words(locale, `settings.linkEdit.authentication.${w}`)),
      );
      // The editor speaks with the add dialog's words: the proof, its choices, the passwords, dialling.
      assert.deepEqual(
        await dialog.locator('[name="authentication"] option').allTextContents(),
        ["resolve", "password"].map((w) => words(locale, `management.field.linkProof.${w}`)),
      );
      const label_of = (name) => dialog.locator(`.field[data-field="${name}"] > span`).first().textContent();
      for (const [name, key] of [["password", "linkPassword"], ["remotePassword", "linkRemotePassword"], ["autoReconnect", "linkDials"], ["authentication", "linkProof"]]) {
        assert.equal((await label_of(name)).trim(), words(locale, `management.field.${key}`), `${locale} ${name}`);
      }
      await dialog.locator("button[type=submit]").click();
      await dialog.waitFor({ state: "detached" });
      // The running links take the change: the message asks for no restart.
      await page.locator(".list-message", { hasText: words(locale, "management.result.ok") }).waitFor();
      assert.equal(await page.locator(".list-message").textContent(), words(locale, "management.result.ok"));
      const after_it = await stored();
      assert.deepEqual(
        [after_it.reconnectSeconds, after_it.lanOverrideIp, after_it.comment, after_it.compressionMode, after_it.authMode, after_it.enabled, after_it.hasPassword],
        [Number(seconds), locale === "en" ? "192.0.2.10" : null, `edited ${locale}`, locale === "en" ? "max" : "none", "password", false, true],
      );
      await row.locator('td[data-column="comment"]', { hasText: `edited ${locale}` }).waitFor();
      // The menu names what its entry would do to this disabled row.
      await row.locator(".row-menu-button").click();
      assert.equal(await row.locator('.row-menu button[data-action="enable"]').textContent(), words(locale, "management.action.enable"));
      await row.locator(".row-menu-button").click();
    }
    await server.choose_locale("en");
  });
});
