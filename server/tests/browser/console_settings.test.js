// The settings page in a real headless Chromium over the real server binary: every field labelled
// in the console's language, controls by kind, a number out of its range refused before anything
// is sent with the range beside it, "no limit" or a number, list rows saved and read back, the
// contents list scrolling to its section, families this server does not serve left out, and a
// revision conflict keeping what the operator typed beside the server's values, and the language
// clients are answered in chosen there and still in force after a restart; a backup made from
// its panel and listed in words, the mail settings' connection test told in words, panels
// that only show the server's state telling it in words with nothing to edit, and a save of the
// link settings saying a restart brings them into force. Skipped, with the reason printed, where
// Chromium or the build is missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { FrameReader } from "./operator_support.js";
import {
  ServerUnderTest, build_every_settings_panel, catalogs, launch_chromium, napster_login, napster_send, settings_panel, skip_reason,
} from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// The text of the server's answer (404) to a private message for a user who is not online.
async function not_online_text(port, nick) {
  const { type, socket } = await napster_login(port, nick);
  assert.equal(type, 3);
  const frames = new FrameReader(socket);
  napster_send(socket, 205, "nobody-online hello");
  try {
    return (await frames.next((frame) => frame.type === 404, 10000)).payload;
  } finally {
    socket.destroy();
  }
}

describe("settings page", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  let browser;
  let context;
  let page;

  async function open_settings(on) {
    await on.goto("/admin/settings");
    await on.locator('[data-panel="serverName"] button[type=submit]').waitFor();
  }

  async function panel_ready(on, name) {
    const panel = await settings_panel(on, name);
    await panel.locator("button[type=submit]").waitFor();
    return panel;
  }

  async function save(panel, key) {
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: catalogs.en[key] }).waitFor();
  }

  before(async () => {
    await server.start();
    browser = await launch_chromium();
    context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
    page = await context.newPage();
    // The server starts in Japanese; these tests read the English texts.
    await server.choose_locale("en");
  });

  after(async () => {
    if (browser) await browser.close();
    await server.stop();
  });

  test("every shown field has a label of the catalog, never its document key", async () => {
    await open_settings(page);
    await build_every_settings_panel(page);
    await page.waitForFunction(() => !document.querySelector(".panel-message")?.textContent.includes("Loading") && [...document.querySelectorAll(".panel-message")].every((m) => !/Loading/.test(m.textContent)));
    const labels = await page.locator(".field .field-name").evaluateAll((nodes) => nodes.map((n) => [n.closest(".field").dataset.field, n.textContent]));
    assert.ok(labels.length > 100, `only ${labels.length} fields shown`);
    const texts = new Set(Object.values(catalogs.en));
    for (const [key, label] of labels) {
      assert.ok(texts.has(label), `${key} is labelled ${JSON.stringify(label)}`);
      assert.notEqual(label, key.split(".").pop(), `${key} is labelled with its own key`);
    }
    assert.equal(await page.locator(".panel-message.error").count(), 0, "a panel failed to load");
  });

  test("controls follow the kind of each field", async () => {
    const cases = [
      ["motd", "body", "textarea"],
      ["announcement", "body", "textarea"],
      ["smtp", "transportSecurity", "select"],
      ["transferRequest", "method", "select"],
      ["listener", "maxSessions", 'input[type="number"][min="1"][max="65535"]'],
      ["shareLimits", "perUserCap", 'input[type="checkbox"][name="perUserCap.none"]'],
      ["passwordRules", "deniedPasswords", ".field-list button.list-add"],
      ["generatedPassword", "secretConfigured", ".field-fact"],
    ];
    for (const [panel, field, selector] of cases) {
      const found = page.locator(`[data-panel="${panel}"] [data-field="${field}"] ${selector}`);
      assert.equal(await found.count(), 1, `${panel}.${field} has no ${selector}`);
    }
    const options = await page.locator('[data-panel="smtp"] [data-field="transportSecurity"] option').allTextContents();
    assert.deepEqual(options, [catalogs.en["settings.choice.STARTTLS"], catalogs.en["settings.choice.implicit TLS"], catalogs.en["settings.choice.none"]]);
  });

  test("a number outside its range is marked with the range and never sent", async () => {
    const panel = await panel_ready(page, "listener");
    const puts = [];
    const note = (request) => request.method() === "PUT" && puts.push(request.url());
    page.on("request", note);
    for (const typed of ["70000", "0", "1.5"]) {
      await panel.locator('input[name="maxSessions"]').fill(typed);
      await panel.locator("button[type=submit]").click();
      const field = panel.locator('[data-field="maxSessions"]');
      await field.locator(".field-reason").waitFor({ state: "visible" });
      assert.match(await field.getAttribute("class"), /invalid/);
      assert.match(await field.locator(".field-control").textContent(), /From 1 to 65,535/);
      assert.equal(await panel.locator(".panel-message").textContent(), catalogs.en["settings.family.checkFields"]);
    }
    page.off("request", note);
    assert.deepEqual(puts, []);
    await panel.locator('input[name="maxSessions"]').fill("900");
    await save(panel, "settings.family.saved");
    assert.equal(await panel.locator('[data-field="maxSessions"] .field-reason').isHidden(), true);
    assert.equal((await server.get_json("/api/v1/admin/settings/listener")).maxSessions, 900);
  });

  test("no limit or a number, and list rows, are saved and read back", async () => {
    const limits = await panel_ready(page, "shareLimits");
    await limits.locator('input[name="perUserCap.none"]').uncheck();
    await limits.locator('input[name="perUserCap"]').fill("250");
    await save(limits, "settings.family.saved");
    const rules = await panel_ready(page, "passwordRules");
    await rules.locator('[data-field="deniedPasswords"] .list-add').click();
    await rules.locator('[data-field="deniedPasswords"] .list-row input').last().fill("letmein");
    await rules.locator('[data-field="deniedPasswords"] .list-add').click();
    await rules.locator('[data-field="deniedPasswords"] .list-row input').last().fill("qwerty1");
    await save(rules, "settings.family.saved");
    assert.equal((await server.get_json("/api/v1/admin/settings/share-limits")).perUserCap, 250);
    assert.deepEqual((await server.get_json("/api/v1/admin/settings/password-rules")).deniedPasswords, ["letmein", "qwerty1"]);

    await page.reload();
    const again = await panel_ready(page, "passwordRules");
    await again.locator('[data-field="deniedPasswords"] .list-row').first().locator(".list-remove").click();
    await save(again, "settings.family.saved");
    assert.deepEqual((await server.get_json("/api/v1/admin/settings/password-rules")).deniedPasswords, ["qwerty1"]);
    const reloaded = await panel_ready(page, "shareLimits");
    assert.equal(await reloaded.locator('input[name="perUserCap"]').inputValue(), "250");
    await reloaded.locator('input[name="perUserCap.none"]').check();
    await save(reloaded, "settings.family.saved");
    assert.equal((await server.get_json("/api/v1/admin/settings/share-limits")).perUserCap, null);
  });

  test("a list of records takes a new row with its own fields and choices", async () => {
    const panel = await panel_ready(page, "channel");
    const rules = panel.locator('[data-field="forceEnterRules"]');
    await rules.locator(":scope > .field-control > .field-list > .list-add").click();
    const rule = rules.locator(".list-record").last();
    await rule.locator('input[name="forceEnterRules.channelName"]').fill("#lobby");
    const levels = rule.locator('[data-field="forceEnterRules.levels"]');
    const words = ["leech", "user", "moderator", "admin", "elite"].map((w) => catalogs.en[`settings.choice.${w}`]);
    assert.deepEqual(await levels.locator("select").first().locator("option").allTextContents(), words);
    await levels.locator("select").selectOption("moderator");
    await levels.locator(".list-add").click();
    await levels.locator("select").last().selectOption("admin");
    await save(panel, "settings.family.saved");
    const stored = await server.get_json("/api/v1/admin/settings/channel");
    assert.deepEqual(stored.forceEnterRules, [{ channelName: "#lobby", levels: ["moderator", "admin"] }]);
  });

  test("families this server does not serve are left out and the contents list scrolls in place", async () => {
    // A server without the FaceNap import answers its status with 404: the import family is then
    // left out. The Dynvale link and the admin HTTPS certificates are served, with every field
    // labelled (the test above).
    const not_served = (route) => route.fulfill({ status: 404, contentType: "application/json", body: '{"error":"not-found"}' });
    await page.route("**/api/v1/admin/import/facenap", not_served);
    await open_settings(page);
    await build_every_settings_panel(page);
    await page.locator('[data-panel="import"]').waitFor({ state: "detached" });
    await page.unroute("**/api/v1/admin/import/facenap", not_served);
    for (const name of ["dynvale", "adminHttps"]) await page.locator(`[data-panel="${name}"]`).waitFor();
    // The import section had only its one panel: its entry leaves the contents list too.
    await page.locator("#section-import-importSettings").waitFor({ state: "detached" });
    assert.equal(await page.locator(".settings-toc a", { hasText: catalogs.en["settings.section.importSettings"] }).count(), 0);
    const reads = [];
    const note = (request) => request.method() === "GET" && reads.push(request.url());
    page.on("request", note);
    const url = page.url();
    await page.locator(".settings-toc a", { hasText: catalogs.en["settings.section.points"] }).click();
    await page.waitForFunction(() => {
      const box = document.getElementById("section-features-points").getBoundingClientRect();
      return box.top >= -1 && box.top < 40;
    });
    page.off("request", note);
    assert.deepEqual(reads, []);
    assert.equal(page.url(), url);
  });

  test("a conflict keeps the values typed and shows the server's beside them", async () => {
    const other = await context.newPage();
    await open_settings(other);
    await open_settings(page);
    const mine = await panel_ready(page, "channel");
    const theirs = await panel_ready(other, "channel");
    await theirs.locator('input[name="chatFloodMuteMinutes"]').fill("25");
    await theirs.locator('input[name="inviteAlias"]').fill("bring");
    await save(theirs, "settings.family.saved");

    await mine.locator('input[name="chatFloodMuteMinutes"]').fill("40");
    await save(mine, "settings.revisionConflict");
    // Typed and kept, with the server's value beside it.
    assert.equal(await mine.locator('input[name="chatFloodMuteMinutes"]').inputValue(), "40");
    const beside = mine.locator('[data-field="chatFloodMuteMinutes"] .field-server');
    assert.equal(await beside.textContent(), catalogs.en["settings.conflict.serverValue"].replace("{value}", "25"));
    // Left alone, so the server's value is taken.
    assert.equal(await mine.locator('input[name="inviteAlias"]').inputValue(), "bring");
    await save(mine, "settings.family.saved");
    const stored = await server.get_json("/api/v1/admin/settings/channel");
    assert.equal(stored.chatFloodMuteMinutes, 40);
    assert.equal(stored.inviteAlias, "bring");
    await other.close();
  });

  test("a value the server refuses marks its field with the reason in words, not the server's text", async () => {
    const panel = await panel_ready(page, "updateCheck");
    await panel.locator('input[name="endpoint"]').fill("http://plain.example/check");
    await panel.locator("button[type=submit]").click();
    const message = panel.locator(".panel-message.error");
    await message.waitFor();
    const text = await message.textContent();
    assert.doesNotMatch(text, /Failed to|invalid_|\{|\}/);
    assert.equal(text, catalogs.en["settings.family.checkFields"]);
    const field = panel.locator('[data-field="endpoint"]');
    assert.match(await field.getAttribute("class"), /invalid/);
    assert.equal(await field.locator(".field-reason").textContent(), catalogs.en["error.invalid_update_check_endpoint"]);
  });

  test("the language clients are answered in is chosen on the page and stays after a restart", async () => {
    // As the README says: the template written as the language file, then its name chosen.
    const template = await server.get_json("/api/v1/admin/settings/protocol-language/template");
    fs.mkdirSync(path.join(server.data_root, "languages"), { recursive: true });
    fs.writeFileSync(path.join(server.data_root, "languages", "en.lng"), template.template);
    fs.writeFileSync(path.join(server.data_root, "languages", "answers-copy.lng"), template.template);
    const login = await panel_ready(page, "login");
    await login.locator('input[name="allowUnregistered"]').check();
    await save(login, "settings.family.saved");
    assert.doesNotMatch(await not_online_text(server.client_port, "answer-1"), /not online/);

    // The language files the server lists are offered, en.lng (the README's) among them.
    await open_settings(page);
    const language = await panel_ready(page, "protocolLanguage");
    assert.equal(await language.locator('[data-field="name"] .field-name').textContent(), catalogs.en["settings.protocolLanguage.name"]);
    const list = await language.locator('input[name="name"]').getAttribute("list");
    assert.deepEqual(await language.locator(`datalist[id="${list}"] option`).evaluateAll((options) => options.map((o) => o.value)), ["answers-copy", "en"]);
    await language.locator('input[name="name"]').fill("en");
    await save(language, "settings.family.saved");
    assert.match(await not_online_text(server.client_port, "answer-2"), /not online/);

    await server.restart();
    assert.match(await not_online_text(server.client_port, "answer-3"), /not online/);
    await page.reload();
    const again = await panel_ready(page, "protocolLanguage");
    assert.equal(await again.locator('input[name="name"]').inputValue(), "en");
  });

  test("access-control rules are added, switched and removed, and a login meets them", async () => {
    const en = catalogs.en;
    await open_settings(page);
    const panel = await panel_ready(page, "accessControl");
    await panel.locator("td", { hasText: en["settings.accessControl.none"] }).waitFor();
    const field = panel.locator('[data-field="value"]');
    // Refused before anything is sent: no source, and one longer than the server keeps (in bytes).
    const posts = [];
    const note = (request) => request.method() === "POST" && request.url().includes("/access-control/rules") && posts.push(request.url());
    page.on("request", note);
    for (const [typed, key] of [["   ", "settings.accessControl.error.required"], ["あ".repeat(100), "settings.accessControl.error.tooLong"]]) {
      await field.locator("input").fill(typed);
      await panel.locator("button[type=submit]").click();
      await field.locator(".field-reason", { hasText: en[key].replace("{limit}", "255") }).waitFor();
    }
    page.off("request", note);
    assert.deepEqual(posts, []);
    // The server's refusal of a source of no form, in words.
    await field.locator("input").fill("10.0.0.0/33");
    await panel.locator("button[type=submit]").click();
    await field.locator(".field-reason", { hasText: en["settings.accessControl.error.malformed"] }).waitFor();

    // A rule against this very address: a client's login is refused while it is on.
    await field.locator("input").fill(" 127.0.0.1 ");
    await panel.locator('select[name="action"]').selectOption("deny-always");
    await panel.locator("button[type=submit]").click();
    await panel.locator(".panel-message", { hasText: en["settings.accessControl.added"] }).waitFor();
    const row = panel.locator("tr", { has: page.locator('td[data-column="value"]', { hasText: /^127\.0\.0\.1$/ }) });
    assert.equal(await row.locator('td[data-column="kind"]').textContent(), en["settings.accessControl.kind.ipv4"]);
    assert.equal(await row.locator('td[data-column="action"]').textContent(), en["settings.accessControl.action.deny-always"]);
    const [stored] = (await server.get_json("/api/v1/admin/access-control/rules")).rules;
    assert.deepEqual({ ...stored, id: 0 }, { id: 0, value: "127.0.0.1", kind: "ipv4", action: "deny-always", enabled: true });
    const refused = await napster_login(server.client_port, "rule-refused");
    assert.notEqual(refused.type, 3);
    refused.socket.destroy();

    // Switched off, the login is let in again.
    await row.locator('td[data-column="enabled"] input').uncheck();
    await panel.locator(".panel-message", { hasText: en["settings.accessControl.switched"] }).waitFor();
    assert.equal((await server.get_json("/api/v1/admin/access-control/rules")).rules[0].enabled, false);
    const admitted = await napster_login(server.client_port, "rule-admitted");
    assert.equal(admitted.type, 3);
    admitted.socket.destroy();

    await row.locator(".access-rule-remove").click();
    await panel.locator(".panel-message", { hasText: en["settings.accessControl.removed"] }).waitFor();
    await panel.locator("td", { hasText: en["settings.accessControl.none"] }).waitFor();
    assert.deepEqual((await server.get_json("/api/v1/admin/access-control/rules")).rules, []);
  });
  test("the import panel labels an ended job and the last import in both languages", async () => {
    // A done job and the last import as the server writes them (the summary of an import of
    // every target), and a job that failed on the restart: every field a catalog label, and the
    // failure's word a sentence of the catalog.
    const summary = {
      backupFile: "main-pre-import-1.sqlite",
      bans: { added: 1, duplicateLines: [2], expiredLines: [3], imported: 1, overwritten: 0 },
      channels: { added: 1, imported: 2, layout: "facenap", overwritten: 1 },
      fileSha256: { bans: "ab".repeat(32), users: "cd".repeat(32) },
      links: { added: 1, imported: 1, overwritten: 0 },
      settings: { channelsToCreate: 2, overwritten: ["serverName"], warnings: [] },
      targets: ["settings", "users", "bans", "channels", "links"],
      users: { added: 2, clearedLeechActivity: 0, imported: 3, layout: "slavanap", notImportedLines: [4], overwritten: 1, passwordReissueLines: [3] },
    };
    const documents = [
      { files: [], job: { state: "done", backupFile: "main-pre-import-1.sqlite", details: summary, linksApplied: true },
        lastResult: { details: summary, occurredAt: "2026-12-30T21:00:00.000Z", outcome: "applied" } },
      { files: [{ name: "users", size: 5 }], job: { state: "failed", error: { error: "restart" } }, lastResult: null },
    ];
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      const texts = new Set(Object.values(catalogs[locale]));
      for (const document of documents) {
        const answer = (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(document) });
        await page.route("**/api/v1/admin/import/facenap", answer);
        await page.goto("/admin/settings");
        const panel = await settings_panel(page, "import");
        await panel.locator('[data-field="job.state"]').waitFor();
        const labels = await panel.locator(".field .field-name").evaluateAll((nodes) => nodes.map((n) => [n.closest(".field").dataset.field, n.textContent]));
        assert.ok(labels.length > 5, `only ${labels.length} fields shown`);
        for (const [key, label] of labels) {
          assert.ok(texts.has(label), `${locale}: ${key} is labelled ${JSON.stringify(label)}`);
        }
        // The state and the failure are shown in words, and nothing of the result can be edited.
        const word = document.job.state === "failed" ? "settings.choice.restart" : "settings.choice.applied";
        const where = document.job.state === "failed" ? "job.error.error" : "lastResult.outcome";
        assert.equal(await panel.locator(`[data-field="${where}"] .field-fact`).textContent(), catalogs[locale][word]);
        assert.equal(await panel.locator('[data-field="job.state"] .field-fact').textContent(),
                     catalogs[locale][`settings.choice.${document.job.state}`]);
        assert.equal(await panel.locator("input, select, textarea").count(), 0);
        await page.unroute("**/api/v1/admin/import/facenap", answer);
      }
    }
    await server.choose_locale("en");
  });

  test("a backup is made from its panel and listed in words, and the mail settings' test tells its result in words", async () => {
    // A port that nothing listens on: taken and let go again.
    const closed = await new Promise((resolve) => {
      const holder = net.createServer().listen(0, "127.0.0.1", () => {
        const { port } = holder.address();
        holder.close(() => resolve(port));
      });
    });
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      await page.goto("about:blank");
      await page.goto("/admin/settings");
      const backup = await settings_panel(page, "backup");
      const run = backup.locator("button.panel-action", { hasText: words["settings.backup.run"] });
      await run.waitFor();
      // How long backups are kept is the server's to say: shown, with nothing to save.
      assert.equal(await backup.locator('[data-field="retentionDays"] .field-fact').textContent(), "90");
      assert.equal(await backup.locator("input, select, textarea, button[type=submit]:not([hidden])").count(), 0);
      const before_it = (await server.get_json("/api/v1/admin/settings/backup")).generations.length;
      await run.click();
      await backup.locator(".panel-message", { hasText: words["settings.backup.made"] }).waitFor();
      const { generations } = await server.get_json("/api/v1/admin/settings/backup");
      assert.equal(generations.length, before_it + 1);
      const listed = await backup.locator('[data-field="generations"] .field-fact').textContent();
      const lines = listed.split("\n");
      assert.equal(lines.length, generations.length);
      for (const generation of generations) {
        const line = lines.find((l) => l.includes(generation.fileName));
        assert.ok(line, `${locale}: ${generation.fileName} is not listed in ${listed}`);
        assert.doesNotMatch(line, new RegExp(generation.sha256));
        assert.doesNotMatch(line, /\dT\d|[{}"]/);
      }

      const smtp = await panel_ready(page, "smtp");
      const cases = [
        // Sign-in without a user name is incomplete before any connection.
        [{ host: "127.0.0.1", port: String(closed), transportSecurity: "2", authMode: "0", username: "" }, "incomplete"],
        [{ host: "127.0.0.1", port: String(closed), transportSecurity: "2", authMode: "1" }, "unreachable"],
      ];
      for (const [values, result] of cases) {
        for (const [name, value] of Object.entries(values)) {
          const field = smtp.locator(`[name="${name}"]`);
          if (await field.evaluate((node) => node.tagName === "SELECT")) await field.selectOption(value);
          else await field.fill(value);
        }
        await smtp.locator("button.panel-action", { hasText: words["settings.smtp.test"] }).click();
        await smtp.locator(".panel-message", { hasText: words[`settings.smtp.result.${result}`] }).waitFor({ timeout: 45000 });
      }
      // A test saves nothing.
      assert.equal((await server.get_json("/api/v1/admin/settings/smtp")).host, "");
    }
    await server.choose_locale("en");
  });

  test("a panel that only shows the server's state has nothing to edit and tells every value in words", async () => {
    // The external address never checked, and a feature the system does not offer; each value's
    // words, where the server answers a state by its code. (The Dynvale link and admin HTTPS
    // panels act as well as show: console_dynvale.test.js.)
    const cases = [
      ["externalAddress", "status", "settings.choice.not_yet"],
      // Registration at system start-up, which this system does not offer.
      ["startupRegistration", "supported", "settings.value.no"],
    ];
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      await page.goto("about:blank");
      await page.goto("/admin/settings");
      for (const [name, field, key] of cases) {
        const panel = await settings_panel(page, name);
        await panel.locator(".field-fact").first().waitFor();
        assert.equal(await panel.locator("input, select, textarea, button:not([hidden])").count(), 0, `${locale} ${name}`);
        assert.equal(await panel.locator(`[data-field="${field}"] > .field-control > .field-fact`).textContent(), words[key], `${locale} ${name}`);
        for (const shown of await panel.locator(".field-fact").allTextContents()) {
          assert.doesNotMatch(shown, /^[a-z]+(_[a-z]+)+$|[{}"]|^(true|false|null)$/, `${locale} ${name} shows ${shown}`);
        }
      }
    }
    await server.choose_locale("en");
  });

  test("a save of the link settings says that a restart brings them into force, in both languages", async () => {
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      await page.goto("about:blank");
      await page.goto("/admin/settings");
      const panel = await panel_ready(page, "linkSettings");
      const hub = panel.locator('input[name="hubMode"]');
      await hub.setChecked(locale === "ja");
      await panel.locator("button[type=submit]").click();
      await panel.locator(".panel-message", { hasText: catalogs[locale]["settings.linkSettings.saved"] }).waitFor();
      assert.equal((await server.get_json("/api/v1/admin/link-settings")).hubMode, locale === "ja");
    }
    await server.choose_locale("en");
  });

  test("a saved server name names the server in the footer at once and in the online users' Server column, in both languages", async () => {
    const { type, socket } = await napster_login(server.client_port, "renamed-carol");
    assert.equal(type, 3);
    try {
      for (const locale of ["en", "ja"]) {
        const words = catalogs[locale];
        const name = `renamed-${locale}.example`;
        const footer = words["footer.server"].replace("{host}", name);
        await server.choose_locale(locale);
        await page.goto("about:blank");
        await open_settings(page);
        const panel = await panel_ready(page, "serverName");
        await panel.locator('.field[data-field="serverName"] input').fill(name);
        await panel.locator("button[type=submit]").click();
        await panel.locator(".panel-message", { hasText: words["settings.family.saved"] }).waitFor();
        await page.locator("[data-footer=server]", { hasText: footer }).waitFor();
        await page.click('.shell-nav a[data-view="online_users"]');
        const row = page.locator("table.list-table tbody tr", { has: page.locator('td[data-column="name"]', { hasText: /^renamed-carol$/ }) });
        await row.locator('td[data-column="serverName"]', { hasText: new RegExp(`^${name.replace(/[.]/g, "\\.")}$`) }).waitFor();
        // A page opened afresh reads the saved name too.
        await page.reload();
        await page.locator("[data-footer=server]", { hasText: footer }).waitFor();
      }
    } finally {
      socket.destroy();
      await server.choose_locale("en");
    }
  });
});
