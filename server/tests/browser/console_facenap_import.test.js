// The FaceNap import on the settings page, in a real headless Chromium over the real server binary:
// a FaceNap installation folder written by the test from the file formats, scanned from the page
// (its files, the parts found and its channels), the folders the scan refuses told in words on
// the marked field, the folder dialog this platform does not offer, the review's refusals on the
// parts or channels they name, a review running once at a time, a review and its confirmation
// written into the running server, a review gone stale before its confirmation, and an import of
// the settings and a channel that restarts the server and is followed until it is back. Skipped,
// with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { eventually, open_console } from "./operator_support.js";
import { ServerUnderTest, catalogs, settings_panel, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// The exit code with which the server hands its restart to the test, which starts it again.
const RESTART_CODE = 75;

// The server of these tests: started again on the same data root whenever it ends for a restart.
class RestartingServer extends ServerUnderTest {
  async serve() {
    this.extra_arguments = ["--restart-exit-code", String(RESTART_CODE)];
    await super.serve();
    const started = this.process;
    started.once("exit", (code) => {
      if (code === RESTART_CODE && this.process === started) this.back = this.serve();
    });
  }
}

// A password as SlavaNap stores it in its users file.
function slavanap_form(password) {
  const md5 = (text) => crypto.createHash("md5").update(text, "latin1").digest("hex");
  const first = md5(password);
  const length = 15 + ((first.charCodeAt(0) ^ 0x0a) % 10);
  const second = md5(`pass-${first}`).toUpperCase();
  const third = md5(`pass-${second.slice(0, length)}`);
  return [...third.slice(0, length)].map((c) => (c >= "0" && c <= "9" ? String.fromCharCode(c.charCodeAt(0) + 0x37) : c)).join("");
}

// An installation: its server settings on the test's own client port, three users (root has the
// console's level and is not taken), a BAN, two channels (Lobby with its channel message) and a
// linked server; CP932 (ASCII here) with CR LF.
function write_installation(folder, client_port) {
  fs.mkdirSync(folder, { recursive: true });
  const user = (name, password, level, address) => `${name} ${slavanap_form(password)} ${level} 0 0 ${address} 1700000000 0 0 0 0 0\r\n`;
  const files = {
    config: `[Server]\r\nReportHost=imported.example\r\nPorts=${client_port}\r\nSocketsInterface=127.0.0.1\r\n`,
    USERS: `# version 3\r\n${user("alice", "secret1", 1, "10.0.0.1")}${user("carol", "secret2", 2, "10.0.0.2")}${user("root", "secret3", 5, "10.0.0.3")}`,
    bans: "mallory * admin 1700000000 0 spam\r\n",
    channels: 'Lobby "Hello all" 50 0 0 0 1 "" "" "" 0 0 ""\r\nQuiet "" 0 2 1 0 0 "" "" "" 0 0 ""\r\n',
    "chmotd.Lobby": "hello lobby\r\n",
    servers: '# Version 2\r\npeer.example 8888 mine theirs 1 0 60 "" ""\r\n',
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), text, "latin1");
}

describe("FaceNap import page", { skip: reason ? reason : false }, () => {
  const server = new RestartingServer();
  let opened;
  let page;
  let folder;

  const panel = (name) => page.locator(`[data-panel="${name}"]`);
  const say = (locale, key, values = {}) =>
    catalogs[locale][key].replace(/\{([A-Za-z][A-Za-z0-9_]*)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));

  async function open_import(locale) {
    await server.choose_locale(locale);
    await page.goto("/admin/settings");
    await settings_panel(page, "importFolder");
    await panel("importRun").locator(".import-review-run").waitFor();
    await panel("importFolder").locator(".import-scan").waitFor();
  }

  async function scan(text) {
    await panel("importFolder").locator('input[name="folder"]').fill(text);
    await panel("importFolder").locator(".import-scan").click();
  }

  async function scanned(locale) {
    await scan(folder);
    await panel("importFolder").locator(".panel-message", { hasText: say(locale, "settings.importRun.scanned", { count: 6 }) }).waitFor();
  }

  // The panel's message and the field marked with the same refusal.
  async function refused(on, locale, refusal, values, field) {
    const words = say(locale, `settings.importRun.refusal.${refusal}`, values);
    await on.locator(".panel-message", { hasText: say(locale, "settings.action.failed", { reason: words }) }).waitFor();
    const marked = page.locator(`.field.invalid[data-field="${field}"] .field-reason`).first();
    assert.equal(await marked.textContent(), words);
  }

  before(async () => {
    await server.start();
    folder = path.join(server.root, "facenap");
    write_installation(folder, server.client_port);
    opened = await open_console(server);
    page = await opened.new_page();
  });

  after(async () => {
    if (opened) await opened.browser.close();
    await server.stop();
  });

  test("a scan refuses a folder it cannot use in words on the marked folder field, in both languages", async () => {
    const cases = [
      ["a relative path", "facenap", "invalid-folder-path"],
      ["a path with ..", () => `${folder}/../facenap`, "invalid-folder-path"],
      ["a folder that does not exist", () => path.join(server.root, "nowhere"), "folder-not-found"],
      ["a file", () => path.join(folder, "bans"), "not-a-folder"],
    ];
    for (const locale of ["en", "ja"]) {
      await open_import(locale);
      for (const [what, text, refusal] of cases) {
        await scan(typeof text === "function" ? text() : text);
        await refused(panel("importFolder"), locale, refusal, {}, "folder").catch((error) => {
          throw new Error(`${locale}, ${what}: ${error.message}`);
        });
        // Nothing was found, so no part can be chosen.
        assert.equal(await panel("importUsers").locator('input[name="target.users"]').isDisabled(), true, what);
      }
    }
    assert.deepEqual(opened.dialogs, []);
  });

  test("a scan lists the files, offers the parts found and the channels, and the folder dialog is not offered here", async () => {
    await open_import("en");
    // Before a scan no part can be chosen.
    await panel("importBans").locator(".field-hint", { hasText: catalogs.en["settings.importRun.notScanned"] }).waitFor();
    await scanned("en");
    const files = await panel("importFolder").locator('[data-field="files"] .field-fact').textContent();
    for (const name of ["bans", "channels", "chmotd.Lobby", "config", "servers", "users"]) assert.match(files, new RegExp(`^${name.replace(".", "\\.")} \\(`, "m"));
    for (const [name, target] of [["importSettings", "settings"], ["importUsers", "users"], ["importBans", "bans"], ["importChannels", "channels"], ["importLinks", "links"]]) {
      assert.equal(await panel(name).locator(`input[name="target.${target}"]`).isDisabled(), false, target);
    }
    const channels = await panel("importChannels").locator('[data-field="channels"] .option').allTextContents();
    assert.deepEqual(channels, [
      say("en", "settings.importRun.channelLine", { name: "Lobby", topic: "Hello all", limit: "50", level: catalogs.en["settings.choice.leech"] }),
      // A member limit of 0 is none a registered channel holds: the scan says it cannot be imported.
      say("en", "settings.importRun.channelLine", { name: "Quiet", topic: catalogs.en["settings.value.none"], limit: say("en", "settings.importRun.memberLimitRefused", { limit: "0" }), level: catalogs.en["settings.choice.moderator"] }),
    ]);
    // What the import can take starts ticked; the channel the scan calls unimportable does not.
    assert.equal(await panel("importChannels").locator('input[name="channel.Lobby"]').isChecked(), true);
    assert.equal(await panel("importChannels").locator('input[name="channel.Quiet"]').isChecked(), false);
    // This server has no folder dialog: the page says so and offers no button.
    assert.equal(await panel("importFolder").locator('[data-field="folderDialog"] .field-fact').textContent(), catalogs.en["settings.importRun.pickerUnavailable"]);
    assert.equal(await panel("importFolder").locator(".import-browse").isVisible(), false);
    // Where a server answers that it has one, the button asks it; this one still refuses.
    const offered = (route) => route.fulfill({ status: 200, contentType: "application/json", body: '{"available":true}' });
    await page.route("**/api/v1/admin/import/facenap/folder-picker", (route) => (route.request().method() === "GET" ? offered(route) : route.continue()));
    await page.reload();
    await settings_panel(page, "importFolder");
    await panel("importFolder").locator(".import-browse").click();
    await panel("importFolder").locator(".panel-message", {
      hasText: say("en", "settings.action.failed", { reason: catalogs.en["settings.importRun.refusal.folder-picker-unsupported"] }),
    }).waitFor();
    await page.unroute("**/api/v1/admin/import/facenap/folder-picker");
  });

  test("a review refuses what the choice lacks in words on the part it names, in both languages", async () => {
    for (const locale of ["en", "ja"]) {
      await open_import(locale);
      await scanned(locale);
      const run = panel("importRun");
      // [what, the choice made after the scan, refusal, values, the field marked]
      const cases = [
        ["no part", async () => {}, "no-target", {}, "target.settings"],
        ["channels without any of them", async () => {
          await panel("importChannels").locator('input[name="target.channels"]').check();
          for (const name of ["Lobby", "Quiet"]) await panel("importChannels").locator(`input[name="channel.${name}"]`).uncheck();
        }, "no-channel-selected", {}, "channels"],
        ["a channel whose member limit is 0, ticked by the operator", async () => {
          await panel("importChannels").locator('input[name="target.channels"]').check();
          await panel("importChannels").locator('input[name="channel.Quiet"]').check();
        }, "channel-rejected", { line: "2", why: say(locale, "settings.importRun.channelRejection.member-limit-below-two", { limit: "0" }) }, "channels"],
        ["a folder changed since the scan", async () => {
          await panel("importUsers").locator('input[name="target.users"]').check();
          await panel("importFolder").locator('input[name="folder"]').fill(`${folder}-other`);
        }, "folder-changed", {}, "folder"],
      ];
      for (const [what, choose, refusal, values, field] of cases) {
        await open_import(locale);
        await scanned(locale);
        await choose();
        await run.locator(".import-review-run").click();
        await refused(run, locale, refusal, values, field).catch((error) => {
          throw new Error(`${locale}, ${what}: ${error.message}`);
        });
        assert.equal(await run.locator(".import-apply").isDisabled(), true, what);
      }
    }
  });

  test("a review and its confirmation write the users, BANs and linked servers into the running server", async () => {
    await open_import("en");
    await scanned("en");
    for (const [name, target] of [["importUsers", "users"], ["importBans", "bans"], ["importLinks", "links"]]) {
      await panel(name).locator(`input[name="target.${target}"]`).check();
    }
    const run = panel("importRun");
    // The review runs once at a time: held at the server's door, its button waits.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/v1/admin/import/facenap/preview", async (route) => {
      await held;
      await route.continue();
    });
    await run.locator(".import-review-run").click();
    await run.locator(".panel-message", { hasText: catalogs.en["settings.importRun.reviewing"] }).waitFor();
    assert.equal(await run.locator(".import-review-run").isDisabled(), true);
    assert.equal(await panel("importFolder").locator(".import-scan").isDisabled(), true);
    release();
    await run.locator(".panel-message", { hasText: catalogs.en["settings.importRun.reviewed"] }).waitFor();
    await page.unroute("**/api/v1/admin/import/facenap/preview");

    // Each part tells what it would change; root is not taken, with the reason.
    const users = panel("importUsers").locator('[data-review="users"]');
    assert.equal(await users.locator('[data-field="imported"] .field-fact').textContent(), "2");
    assert.equal(
      await users.locator('[data-field="notImported"] .field-fact').textContent(),
      say("en", "settings.importRun.notImportedLine", { line: 4, name: "root", reason: catalogs.en["settings.importRun.userReason.console-level"] }),
    );
    assert.equal(await panel("importBans").locator('[data-review="bans"] [data-field="added"] .field-fact').textContent(), "1");
    assert.equal(await panel("importLinks").locator('[data-review="links"] [data-field="imported"] .field-fact').textContent(), "1");
    assert.equal(await run.locator('[data-field="whenApplied"] .field-fact').textContent(), catalogs.en["settings.importRun.appliedAtOnce"]);
    // On a phone the panels' fields and buttons stand in one column, labels above their values.
    await page.setViewportSize({ width: 390, height: 844 });
    const columns = await page.locator('[data-panel^="import"] .panel-fields').evaluateAll((nodes) =>
      nodes.map((node) => [node.closest("[data-panel]").dataset.panel, getComputedStyle(node).gridTemplateColumns.split(" ").length]));
    assert.deepEqual(columns.filter(([, count]) => count !== 1), []);
    await page.setViewportSize({ width: 1280, height: 720 });

    // The confirmation is asked first: cancelled, nothing starts.
    await run.locator(".import-apply").click();
    const dialog = page.locator("dialog.import-confirm");
    await dialog.locator("h2", { hasText: catalogs.en["settings.importRun.confirmTitle"] }).waitFor();
    await dialog.locator(".cancel").click();
    await dialog.waitFor({ state: "detached" });
    assert.equal((await server.get_json("/api/v1/admin/import/facenap")).job.state, "idle");

    await run.locator(".import-apply").click();
    await dialog.locator(".import-confirm-ok").click();
    const done = run.locator(".import-job.ok");
    await done.waitFor({ timeout: 60000 });
    assert.match(await done.textContent(), new RegExp(`^${catalogs.en["settings.importRun.job.done"].split("{file}")[0]}`));
    // The import panel beside it reads the job again and tells the last import in words.
    await panel("import").locator('[data-field="lastResult.outcome"] .field-fact', { hasText: catalogs.en["settings.choice.applied"] }).waitFor();
    const status = await server.get_json("/api/v1/admin/import/facenap");
    assert.equal(status.job.state, "done");
    const accounts = await server.get_json("/api/v1/admin/users/registered");
    const names = JSON.stringify(accounts);
    assert.ok(names.includes('"alice"') && names.includes('"carol"') && !names.includes('"root"'), names);
    // The review was used up: a new one is needed before the next import.
    assert.equal(await run.locator(".import-apply").isDisabled(), true);
    assert.deepEqual(opened.dialogs, []);
  });

  test("a review that went stale before its confirmation is refused in words", async () => {
    await open_import("en");
    await scanned("en");
    await panel("importBans").locator('input[name="target.bans"]').check();
    const run = panel("importRun");
    await run.locator(".import-review-run").click();
    await run.locator(".panel-message", { hasText: catalogs.en["settings.importRun.reviewed"] }).waitFor();
    // A choice changed after the review leaves nothing to confirm until it is reviewed again.
    await panel("importBans").locator('input[name="target.bans"]').uncheck();
    await panel("importBans").locator('[data-review="bans"]').waitFor({ state: "detached" });
    assert.equal(await run.locator(".import-apply").isDisabled(), true);
    await panel("importBans").locator('input[name="target.bans"]').check();
    await run.locator(".import-review-run").click();
    await panel("importBans").locator('[data-review="bans"]').waitFor();
    // Another console reviews the same folder meanwhile: this page's review is no longer the current one.
    const other = await server.change("POST", "/api/v1/admin/import/facenap/preview", { folder, targets: ["bans"] });
    assert.equal(other.status, 200, other.body);
    await run.locator(".import-apply").click();
    await page.locator("dialog.import-confirm .import-confirm-ok").click();
    await run.locator(".panel-message", {
      hasText: say("en", "settings.action.failed", { reason: catalogs.en["settings.importRun.refusal.preview-stale"] }),
    }).waitFor();
    assert.equal(await run.locator(".import-apply").isDisabled(), true);
  });

  test("a job already running when the page opens is followed in words until it ends", async () => {
    const states = [
      [{ state: "hashing", done: 1, total: 3 }, say("en", "settings.importRun.job.hashing", { done: 1, total: 3 })],
      [{ state: "writing" }, catalogs.en["settings.importRun.job.writing"]],
      [{ state: "failed", error: { error: "persistence" } }, say("en", "settings.importRun.job.failed", { reason: catalogs.en["settings.choice.persistence"] })],
    ];
    let read = 0;
    // The status as a job moves on: each state for three reads (the import panel beside reads it
    // too), the last one kept.
    const answer = (route) => {
      const [job] = states[Math.min(Math.floor(read / 3), states.length - 1)];
      read += 1;
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ files: [], job, lastResult: null }) });
    };
    await page.route("**/api/v1/admin/import/facenap", answer);
    await open_import("en");
    for (const [, words] of states) await panel("importRun").locator(".import-job", { hasText: words }).waitFor();
    assert.equal(await panel("importRun").locator(".import-job.error").count(), 1);
    await page.unroute("**/api/v1/admin/import/facenap", answer);
  });

  test("a refusal of the config, motd, bans or servers file says where and why, in both languages", async () => {
    // [the panel and the part chosen, the error document the review route answers, its words]
    const cases = [
      ["importSettings", "settings", {
        causes: [], error: "config", key: "Port", line: 12, message: "FaceNap config [NewReport] Port (line 12) conflicts with [Server] Ports",
        reason: "conflicts-with", relatedKey: "Ports", relatedSection: "Server", section: "NewReport", stage: "import-facenap",
      }, (locale) => say(locale, "settings.importRun.refusal.config", {
        key: "[NewReport] Port", line: "12", why: say(locale, "settings.importRun.configReason.conflicts-with", { related: "[Server] Ports" }),
      })],
      ["importBans", "bans", { causes: [], error: "bans", field: "expires-at", line: 3, message: "", reason: "invalid-number", stage: "import-facenap" },
       (locale) => say(locale, "settings.importRun.refusal.bans", {
         line: "3", why: say(locale, "settings.importRun.bansReason.invalid-number", { field: catalogs[locale]["settings.importRun.fileField.expires-at"] }),
       })],
      ["importLinks", "links", { causes: [], error: "servers", field: "port", line: 2, message: "", reason: "out-of-range", stage: "import-facenap" },
       (locale) => say(locale, "settings.importRun.refusal.servers", {
         line: "2", why: say(locale, "settings.importRun.serversReason.out-of-range", { field: catalogs[locale]["settings.importRun.fileField.port"] }),
       })],
      // A motd line over the limit, with its line (digits alone), its size and the limit.
      ["importSettings", "settings", { causes: [], error: "motd-line-too-long", limit: 8192, line: 1012, message: "", size: 9000, stage: "import-facenap" },
       (locale) => say(locale, "settings.importRun.refusal.motd-line-too-long", { line: "1012", size: "9,000", limit: "8,192" })],
      ["importLinks", "links", { causes: [], error: "servers", field: null, line: null, message: "", reason: "missing-version-2-header", stage: "import-facenap" },
       (locale) => say(locale, "settings.importRun.refusal.servers.wholeFile", {
         why: catalogs[locale]["settings.importRun.serversReason.missing-version-2-header"],
       })],
    ];
    for (const locale of ["en", "ja"]) {
      for (const [name, target, refusal, words] of cases) {
        const answer = (route) => route.fulfill({ status: 422, contentType: "application/json", body: JSON.stringify(refusal) });
        await open_import(locale);
        await scanned(locale);
        await panel(name).locator(`input[name="target.${target}"]`).check();
        await page.route("**/api/v1/admin/import/facenap/preview", answer);
        const run = panel("importRun");
        await run.locator(".import-review-run").click();
        await run.locator(".panel-message", { hasText: say(locale, "settings.action.failed", { reason: words(locale) }) }).waitFor();
        await page.unroute("**/api/v1/admin/import/facenap/preview", answer);
      }
    }
  });

  test("the last import made by the command line is told in words, no field by its key", async () => {
    // The audit details an import-facenap --apply records.
    const details = {
      backupFile: "main-pre-import-1.sqlite", bansSha256: null, clearedLeechActivityLines: [4], configSha256: "ab".repeat(32),
      deferredConfigKeys: [], discardedUserModeStateBits: [], discardedUserModeTokens: [], duplicateBanLines: [],
      enabledTwoByteUsernames: true, expiredBanLines: [], importedBans: 0, importedConfigKeys: 5, importedLinkedServers: 0,
      importedUsers: 2, motdSha256: null, rejectedNameLines: [], reservedNameLines: [3], serversSha256: "cd".repeat(32),
      skippedLines: [], unusablePasswordLines: [], usersLayout: "facenap", usersSha256: "ef".repeat(32),
    };
    // Thousands of lines are told by their runs, and past fifty runs by how many more there are.
    details.unusablePasswordLines = Array.from({ length: 5000 }, (_, index) => index + 2);
    details.rejectedNameLines = Array.from({ length: 100 }, (_, index) => 2 * index + 2);
    details.passwordReissueLines = Array.from({ length: 505 }, (_, index) => 3 * index + 10);
    const status = { files: [], job: { state: "idle" }, lastResult: { details, occurredAt: "2027-01-01T00:00:00Z", outcome: "applied" } };
    const answer = (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(status) });
    await page.route("**/api/v1/admin/import/facenap", answer);
    for (const locale of ["en", "ja"]) {
      await open_import(locale);
      const last = panel("import");
      await last.locator('[data-field="lastResult.outcome"] .field-fact', { hasText: catalogs[locale]["settings.choice.applied"] }).waitFor();
      const labels = await last.locator(".field-name").allTextContents();
      assert.deepEqual(labels.filter((label) => label.startsWith("settings.")), [], locale);
      assert.ok(labels.includes(catalogs[locale]["settings.import.enabledTwoByteUsernames"]), labels.join(","));
      const fact = (key) => last.locator(`[data-field$=".${key}"] .field-fact`);
      assert.equal(await fact("unusablePasswordLines").textContent(), "2\u20135001");
      const fifty = Array.from({ length: 50 }, (_, index) => String(2 * index + 2)).join(", ");
      assert.equal(await fact("rejectedNameLines").textContent(), `${fifty} ${catalogs[locale]["settings.value.andMore"].replace("{count}", "50")}`);
      // What "and N more" leaves out is within reach: every run in a box that opens, of bounded
      // height; a list told whole has no such box.
      for (const [key, list] of [["rejectedNameLines", details.rejectedNameLines], ["passwordReissueLines", details.passwordReissueLines]]) {
        const row = last.locator(`[data-field$=".${key}"]`);
        const every = row.locator("details.long-list");
        await every.locator("summary").click();
        const all = every.locator(".long-list-all");
        assert.equal(await all.textContent(), list.map(String).join("\n"), key);
        const box = await all.evaluate((node) => ({ height: node.clientHeight, scrolled: node.scrollHeight }));
        assert.ok(box.height < 400 && box.scrolled > box.height, `${key}: ${JSON.stringify(box)}`);
      }
      assert.equal(await last.locator('[data-field$=".unusablePasswordLines"] details').count(), 0);
    }
    await page.unroute("**/api/v1/admin/import/facenap", answer);
  });

  test("a review of 5,000 refused lines gives their runs, every line within reach, at a bounded height, in both languages", async () => {
    // 4,990 lines of the console's level in a row, then ten alone: repeated names and levels above
    // five in turn; and one user that is taken.
    const many = path.join(server.root, "facenap-many");
    write_installation(many, server.client_port);
    const user = (name, level) => `${name} ${slavanap_form("secret")} ${level} 0 0 10.0.0.9 1700000000 0 0 0 0 0\r\n`;
    const lines = [user("taken", 1)];
    for (let n = 0; n < 4990; ++n) lines.push(user(`console${n}`, 5));
    for (let n = 0; n < 10; ++n) lines.push(n % 2 ? user(`high${n}`, 7) : user("taken", 1));
    fs.writeFileSync(path.join(many, "USERS"), `# version 3\r\n${lines.join("")}`, "latin1");
    for (const locale of ["en", "ja"]) {
      await open_import(locale);
      await scan(many);
      await panel("importFolder").locator(".panel-message", { hasText: say(locale, "settings.importRun.scanned", { count: 6 }) }).waitFor();
      await panel("importUsers").locator('input[name="target.users"]').check();
      const run = panel("importRun");
      await run.locator(".import-review-run").click();
      await run.locator(".panel-message", { hasText: say(locale, "settings.importRun.reviewed") }).waitFor({ timeout: 60000 });
      const refused = panel("importUsers").locator('[data-review="users"] [data-field="notImported"]');
      const reason = (id) => catalogs[locale][`settings.importRun.userReason.${id}`];
      const runs = [say(locale, "settings.importRun.notImportedRun", { first: 3, last: 4992, count: "4,990", reason: reason("console-level") })];
      for (let n = 0; n < 10; ++n) {
        runs.push(say(locale, "settings.importRun.notImportedLine", { line: 4993 + n, name: n % 2 ? `high${n}` : "taken", reason: reason(n % 2 ? "invalid-level" : "duplicate-name") }));
      }
      assert.equal(await refused.locator(".field-fact").textContent(), runs.join("\n"));
      // Every line with its name, in a box that opens and scrolls; the section stays short.
      const section = await page.locator("#section-import-importUsers").evaluate((node) => node.getBoundingClientRect().height);
      await refused.locator("details.long-list summary").click();
      const all = refused.locator(".long-list-all");
      const every = (await all.textContent()).split("\n");
      assert.equal(every.length, 5000);
      assert.equal(every[0], say(locale, "settings.importRun.notImportedLine", { line: 3, name: "console0", reason: reason("console-level") }));
      assert.equal(every[4989], say(locale, "settings.importRun.notImportedLine", { line: 4992, name: "console4989", reason: reason("console-level") }));
      const opened_height = await page.locator("#section-import-importUsers").evaluate((node) => node.getBoundingClientRect().height);
      assert.ok(section < 2000 && opened_height < 2500, `the users section is ${section} px, opened ${opened_height} px`);
      await all.evaluate((node) => (node.scrollTop = node.scrollHeight));
      assert.ok(await all.evaluate((node) => node.scrollTop > 0 && node.clientHeight < 400));
    }
  });

  test("an import of the settings and a channel restarts the server and is followed until it is back", async () => {
    await open_import("ja");
    await scanned("ja");
    await panel("importSettings").locator('input[name="target.settings"]').check();
    await panel("importChannels").locator('input[name="target.channels"]').check();
    await panel("importChannels").locator('input[name="channel.Quiet"]').uncheck();
    assert.equal(await panel("importSettings").locator(".field-hint", { hasText: catalogs.ja["settings.importRun.atNextStart"] }).count(), 1);
    const run = panel("importRun");
    await run.locator(".import-review-run").click();
    await run.locator('[data-field="whenApplied"] .field-fact', { hasText: catalogs.ja["settings.importRun.appliedAtStart"] }).waitFor();
    const channels = panel("importChannels").locator('[data-review="channels"]');
    assert.equal(await channels.locator('[data-field="imported"] .field-fact').textContent(), "1");
    assert.equal(await channels.locator('[data-field="unusedMotdFiles"] .field-fact').textContent(), catalogs.ja["settings.value.empty"]);
    const settings = panel("importSettings").locator('[data-review="settings"] [data-field="changedSettings"] .field-fact');
    assert.match(await settings.textContent(), new RegExp(catalogs.ja["settings.panel.serverName"]));

    await run.locator(".import-apply").click();
    const dialog = page.locator("dialog.import-confirm");
    await dialog.locator("p", { hasText: catalogs.ja["settings.importRun.confirmRestart"] }).waitFor();
    await dialog.locator(".import-confirm-ok").click();
    const back = say("ja", "settings.importRun.job.back", { outcome: catalogs.ja["settings.choice.applied"] });
    await run.locator(".import-job", { hasText: back }).waitFor({ timeout: 90000 });
    // The import panel tells the last import's parts, settings and time in words, not as ids.
    const last = panel("import");
    await last.locator('[data-field="lastResult.outcome"] .field-fact', { hasText: catalogs.ja["settings.choice.applied"] }).waitFor();
    assert.equal(await last.locator('[data-field="lastResult.details.targets"] .field-fact').textContent(),
                 `${catalogs.ja["settings.import.settings"]}\n${catalogs.ja["settings.import.channels"]}`);
    const items = (await last.locator('[data-field="lastResult.details.settings.overwritten"] .field-fact').textContent()).split("\n");
    assert.ok(items.includes(catalogs.ja["settings.panel.serverName"]) && !items.includes("serverName"), items.join(","));
    assert.doesNotMatch(await last.locator('[data-field="lastResult.occurredAt"] .field-fact').textContent(), /T\d\d:/);
    // The server that answers now is the one started again, with the settings of the installation.
    await eventually(async () => Boolean(server.back), 10000, "the restart");
    await server.back;
    const name = await server.get_json("/api/v1/admin/settings/server-name");
    assert.match(JSON.stringify(name), /imported\.example/);
    assert.deepEqual(opened.dialogs, []);
  });
});
