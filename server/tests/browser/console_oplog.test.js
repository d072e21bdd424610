// The operation log's record of the operator's own actions, in a real headless Chromium over
// the real server binary: a settings save with its old and new value, the console's language
// chosen (named in words, the languages by their own names), the console password set
// from the console (never the password itself), a refused and an accepted sign-in, and a channel
// registered and deleted, each row a sentence in the console's language, and the server's own
// events told by their action and in sentences; the menu of a row whose event names a user and an
// address BANs either, with the user's name before the reason; a notice without its reason, an
// internal counter and the console's own user told as whole sentences, and every column readable
// in both languages at desktop and phone widths; a console action shown once, as its audit record;
// "Older events" paging back across a restart.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { eventually, open_console, texts } from "./operator_support.js";
import { ServerUnderTest, catalogs, napster_login, settings_panel, skip_reason } from "./support.js";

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
  const clients = [];

  async function log_row(text) {
    await page.click('.shell-nav a[data-view="operations"]');
    const row = page.locator(".log-table tbody tr", { hasText: text });
    await row.first().waitFor({ timeout: 15000 });
    return row.first();
  }

  // A page whose event stream gets the events after its snapshot, beside the server's own.
  async function page_injecting(events, viewport = null) {
    const injected = await shell.new_page();
    if (viewport) await injected.setViewportSize(viewport);
    await injected.routeWebSocket(/\/api\/v1\/events\/ws$/, (socket) => {
      const upstream = socket.connectToServer();
      socket.onMessage((message) => upstream.send(message));
      upstream.onMessage((message) => {
        socket.send(message);
        if (JSON.parse(message).type !== "log_snapshot") return;
        for (const event of events) socket.send(JSON.stringify({ type: "log", data: event }));
      });
    });
    return injected;
  }

  // The console's language chosen as the page's own session would, signed in or not.
  const choose_locale_from = (on, locale) =>
    on.evaluate(async (code) => {
      const session = await (await fetch("/api/v1/auth/session")).json();
      const read = await (await fetch("/api/v1/settings/ui-locale")).json();
      const headers = { "content-type": "application/json", "if-match": `"${read.revision}"` };
      if (session.csrfToken) headers["x-korvane-csrf"] = session.csrfToken;
      return (await fetch("/api/v1/settings/ui-locale", { method: "PUT", headers, body: JSON.stringify({ locale: code }) })).status;
    }, locale);

  // The same page opened on the operations view; the language chosen the same way.
  async function injected_page(events) {
    const injected = await page_injecting(events);
    await injected.goto("/admin/operations");
    return injected;
  }
  const choose_locale_in = choose_locale_from;

  // The console's session, for changes made past the page.
  async function signed_in() {
    const cookie = (await shell.context.cookies()).find((c) => c.name === "korvane_admin_session");
    const csrf = await page.evaluate(() => fetch("/api/v1/auth/session").then((r) => r.json()).then((b) => b.csrfToken));
    return { cookie: `${cookie.name}=${cookie.value}`, csrf };
  }

  before(async () => {
    await server.start();
    shell = await open_console(server);
    page = await shell.new_page();
    await page.goto("/admin/");
    await page.locator('.shell-nav a[data-view="dashboard"]').waitFor();
  });

  after(async () => {
    for (const client of clients) client.destroy();
    if (shell) await shell.browser.close();
    await server.stop();
  });

  test("a settings save is a sentence with the family and each changed value, old and new", async () => {
    await page.click('.shell-nav a[data-view="settings"]');
    const panel = await settings_panel(page, "login");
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

  test("a change of the console's language names the setting and the languages in words, in either language", async () => {
    // Each choice is logged as a change from the language before it (a new data root's is
    // Japanese); the row is read in the language chosen.
    const cases = [
      ["en", "ja", "en"],
      ["ja", "en", "ja"],
    ];
    for (const [chosen, before_it, shown_in] of cases) {
      await server.choose_locale(chosen);
      await page.reload();
      await page.locator('.shell-nav a[data-view="operations"]').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), shown_in);
      const words = await texts(page);
      const change = fill(words["oplog.change"], {
        setting: words["settings.uiLocale.locale"],
        old: catalogs[before_it]["locale.nativeName"],
        new: catalogs[chosen]["locale.nativeName"],
      });
      const expected = fill(words["oplog.sentence.admin.settings_saved"], {
        actor: "loopback-admin",
        family: words["settings.panel.uiLocale"],
        changes: change,
      });
      const row = await log_row(expected);
      assert.equal(await row.locator("td.detail").textContent(), expected, shown_in);
    }
    await server.choose_locale("en");
    await page.reload();
    await page.locator('.shell-nav a[data-view="operations"]').waitFor();
  });

  test("the console password set from the console is logged without the password, and sign-ins are logged", async () => {
    await page.click('.shell-nav a[data-view="settings"]');
    const panel = await settings_panel(page, "adminAccess");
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
    // The save itself names what it changed in words, not by the document's keys.
    const saved = fill(words["oplog.sentence.admin.settings_saved"], {
      actor: "loopback-admin",
      family: words["settings.panel.adminAccess"],
      changes: fill(words["oplog.change"], {
        setting: words["settings.adminAccess.passwordConfigured"],
        old: words["oplog.value.off"],
        new: words["oplog.value.on"],
      }),
    });
    assert.equal(await (await log_row(saved)).locator("td.detail").textContent(), saved);
    await log_row(fill(words["oplog.sentence.admin.sign_in_refused"], { actor: ADMIN, ip: "127.0.0.1" }));
    await log_row(fill(words["oplog.sentence.admin.signed_in"], { actor: ADMIN, ip: "127.0.0.1" }));
    assert.doesNotMatch(await page.locator(".log-table").textContent(), new RegExp(PASSWORD));
    assert.doesNotMatch(await page.locator(".log-table").textContent(), /not the password/);
  });

  test("a channel registered and deleted from the console is logged by its name", async () => {
    const session = await signed_in();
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

  test("a console action is one row, its audit record, while both records stay stored", async () => {
    const nick = "log-dup-ivan";
    // Unregistered logins were switched off above.
    const session = await signed_in();
    const made = await server.change("POST", "/api/v1/admin/users/registered", { username: nick, password: "secret", level: 1 }, session);
    assert.equal(made.status, 201, made.body);
    const login = await napster_login(server.client_port, nick);
    assert.equal(login.type, 3);
    clients.push(login.socket);
    const ended = await server.change("POST", "/api/v1/admin/users/online/actions", { action: "disconnect", names: [nick] }, session);
    assert.equal(ended.status, 200, ended.body);
    // Both are stored: the audit record and the notice the operators were given.
    const stored = () => fs.readFileSync(path.join(server.data_root, "logs", "operations.jsonl"), "utf8").split("\n");
    const stored_of = (key) => stored().filter((line) => line.includes(`"messageKey":"${key}"`) && line.includes(nick));
    const disconnects = () => stored_of("audit.recorded").filter((line) => line.includes('"action":"admin.user.disconnect"'));
    await eventually(() => disconnects().length === 1 && stored_of("admin.action").length >= 1, 15000, "both records");

    await page.click('.shell-nav a[data-view="dashboard"]');
    const words = await texts(page);
    await log_row(nick);
    const shown = await page.locator(".log-table tbody tr", { hasText: nick }).evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((c) => c.textContent)));
    const moderation = shown.filter((cells) => [words["log.category.admin"], words["log.category.audit"]].includes(cells[1]));
    assert.deepEqual(moderation.map((cells) => [cells[1], cells[2]]), [[words["log.category.audit"], ADMIN]], JSON.stringify(shown));
  });

  test("a login row's menu BANs the user and the address it names, and a row naming neither has none", async () => {
    const nick = "log-flooder";
    // Unregistered logins were switched off above.
    const made = await server.change("POST", "/api/v1/admin/users/registered", { username: nick, password: "secret", level: 1 }, await signed_in());
    assert.equal(made.status, 201, made.body);
    const login = await napster_login(server.client_port, nick);
    assert.equal(login.type, 3);
    clients.push(login.socket);
    const words = await texts(page);
    await log_row(nick);
    const row = page
      .locator(".log-table tbody tr", { has: page.locator("td.actor", { hasText: new RegExp(`^${nick}$`) }), hasText: words["log.action.login.accepted"] })
      .first();
    const settings_row = page.locator(".log-table tbody tr", { hasText: words["oplog.action.admin.settings_saved"] }).first();
    assert.equal(await settings_row.locator(".row-menu-button").count(), 0);

    const bans = () => page.evaluate(() => fetch("/api/v1/admin/bans?limit=100").then((r) => r.json()).then((b) => b.rows));
    const cases = [
      ["ban", nick, fill(words["oplog.ban.user"], { name: nick }), (b) => b.username === nick],
      ["ipBan", "127.0.0.1", fill(words["oplog.ban.addressOf"], { name: nick, address: "127.0.0.1" }), (b) => b.ipAddress === "127.0.0.1"],
    ];
    for (const [action, target, question, listed] of cases) {
      await row.locator(".row-menu-button").click();
      await row.locator(`.row-menu button[data-action="${action}"]`).click();
      const dialog = page.locator("dialog.action-dialog");
      await dialog.waitFor();
      assert.equal(await dialog.locator("h2").textContent(), `${words[`management.action.${action}`]}: ${target}`);
      assert.equal(await dialog.locator(".dialog-question").textContent(), question);
      await dialog.locator('input[name="reason"]').fill("flooding");
      await dialog.locator("button[type=submit]").click();
      await page.locator(".list-message", { hasText: fill(words["oplog.ban.done"], { target }) }).waitFor();
      const ban = (await bans()).find(listed);
      assert.ok(ban, `${action} is not listed`);
      assert.equal(ban.reason, `${nick}: flooding`);
    }

    // The same BAN again is refused in words.
    await row.locator(".row-menu-button").click();
    await row.locator('.row-menu button[data-action="ban"]').click();
    await page.locator("dialog.action-dialog button[type=submit]").click();
    await page.locator(".list-message", { hasText: words["error.ban_exists"] }).waitFor();
    assert.deepEqual(shell.dialogs, []);
  });

  test("an IPv6 address alone is BANned with its /64 network, an address or range with a mask as it is", async () => {
    const module = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name).find((n) => /\/list_actions\.[0-9a-f]+\.js$/.test(n)));
    assert.ok(module, "the list actions are not loaded");
    const cases = [
      ["2001:db8::7", "2001:db8::7/64"],
      ["2001:db8::/48", "2001:db8::/48"],
      ["192.0.2.7", "192.0.2.7"],
      ["192.0.2.0/24", "192.0.2.0/24"],
    ];
    const got = await page.evaluate(async ([path, inputs]) => {
      const { ban_address } = await import(path);
      return inputs.map(ban_address);
    }, [module, cases.map(([input]) => input)]);
    assert.deepEqual(got, cases.map(([, expected]) => expected));
  });

  test("the server's own events are told by their action and in sentences of the catalog", async () => {
    // Events that come without an operator: an hourly backup, a partial write-back of the journal,
    // an external address taken from UPnP, a rollback copy found at start, an import applied at start
    // whose command stopped before it reported, a guild connection that failed. They are put into
    // the page's event stream beside the server's own.
    const events = [
      ["system.database_backup", "system", { outcome: "created" }, { outcome: "oplog.backup.created" }],
      ["system.database_backup", "system", { outcome: "unchanged" }, { outcome: "oplog.backup.unchanged" }],
      ["system.database_backup", "system", { outcome: "failed" }, { outcome: "oplog.backup.failed" }],
      ["system.database_checkpoint_incomplete", "system", { checkpointedFrames: 3, logFrames: 12 }, { checkpointedFrames: "3", logFrames: "12" }],
      ["local2global.external_address_upnp", "local2global", { address: "203.0.113.9" }, { address: "203.0.113.9" }],
      ["system.restore_rollback_left", "system", { files: "state/main-before-restore.sqlite" }, { files: "state/main-before-restore.sqlite" }],
      ["system.unreported_import_applied", "system", { backupFile: "main-pre-import-1.sqlite" }, { backupFile: "main-pre-import-1.sqlite" }],
      ["guild.failed", "guild", { direction: "outbound", peer: "peer.example", server: "peer.example" }, null],
    ].map(([messageKey, category, fields, filled], index) => ({
      event: { id: `injected-${index}`, timestampUtc: new Date().toISOString(), category, level: "info", messageKey, actor: "", fields },
      filled,
    }));
    const injected = await page_injecting(events.map(({ event }) => event));
    await injected.goto("/admin/operations");
    for (const locale of ["en", "ja"]) {
      // Chosen as the page's own session would, signed in or not.
      assert.equal(await choose_locale_from(injected, locale), 200);
      await injected.reload();
      await injected.waitForFunction((code) => document.documentElement.lang === code, locale, { timeout: 15000 });
      const words = catalogs[locale];
      for (const { event, filled } of events) {
        const row = injected.locator(`.log-table tbody tr[data-id="${event.id}"]`);
        await row.waitFor();
        const cells = await row.locator("td").allTextContents();
        assert.equal(cells[3], words[`oplog.action.${event.messageKey}`], `${locale} ${event.messageKey}`);
        if (filled) {
          const values = Object.fromEntries(Object.entries(filled).map(([name, value]) => [name, words[value] || value]));
          assert.equal(cells[4], fill(words[`oplog.sentence.${event.messageKey}`], values), `${locale} ${event.messageKey}`);
        }
        assert.doesNotMatch(cells[3], /\./, `${locale} ${event.messageKey}`);
      }
    }
    await injected.close();
  });

  test("link notices and guild connections are sentences in the console's language, whatever language the server wrote them in", async () => {
    // As the server records them: a link notice with the protocol text it rendered (here in
    // Japanese, the protocol's default) beside its record, and a guild connection's fields.
    const notice = (kind, target, text, details = [], [sourceKind, sourceName] = ["server", "alpha.example"]) => ({
      display: { kind, sourceKind, sourceName, target, details },
      mode: "SERVER",
      notice: text,
      username: "",
    });
    const cases = [
      ["admin.action", "admin", notice("linkRelink", "beta.example", "このサーバーをbeta.exampleにリンクしようとしています。"),
        "oplog.notice.linkRelink", { target: "beta.example" }],
      ["admin.action", "admin", notice("linkConnectFailed", "beta.example", "beta.exampleにリンクできません。 - Connection refused (127.0.0.9:8888)",
        [{ field: "reason", value: "Connection refused" }, { field: "ip", value: "127.0.0.9:8888" }]),
        "oplog.notice.linkConnectFailed", { target: "beta.example", reason: "Connection refused", ip: "127.0.0.9:8888" }],
      // A dialled server's unanswered login: the sentence of the stage it was left at, with the address called.
      ...["closed_after_login", "closed_after_proof", "no_reply"].map((stage) => [
        "admin.action", "admin",
        notice("linkNoReply", "beta.example", "beta.exampleにリンクできません。: …",
          [{ field: "reason", value: "…" }, { field: "ip", value: "127.0.0.2:8888" }, { field: "stage", value: stage }]),
        `oplog.notice.linkNoReply.${stage}`, { target: "beta.example", ip: "127.0.0.2:8888" }]),
      ["admin.action", "admin", notice("linkOutbound", "beta.example", "beta.exampleにリンクしました。"),
        "oplog.notice.linkOutbound", { target: "beta.example" }],
      ["admin.action", "admin", notice("serverKill", "beta.example", "<operator> サーバーbeta.exampleを強制切断しました。", [], ["actor", "operator"]),
        "oplog.notice.serverKill", { actor: "operator", target: "beta.example" }],
      ["admin.action", "admin", notice("linkNotListed", "gamma.example", "サーバーgamma.example(127.0.0.3)がリンクしようとしました。: リストにないサーバーです。",
        [{ field: "ip", value: "127.0.0.3" }]),
        "oplog.notice.linkNotListed", { target: "gamma.example", ip: "127.0.0.3" }],
      // A record the server could not write whole (its address missing) is shown as it rendered it.
      ["admin.action", "admin", notice("linkNotListed", "gamma.example", "Server gamma.example (127.0.0.3) tried to link: not in list."),
        null, {}],
      ["guild.dialing", "guild", { direction: "outbound", peer: "127.0.0.2", server: "127.0.0.1" },
        "oplog.sentence.guild.dialing", { peer: "127.0.0.2" }],
      ["guild.failed", "guild", { detail: "connect-failed", direction: "outbound", peer: "127.0.0.2", server: "127.0.0.1" },
        "oplog.sentence.guild.failed", { peer: "127.0.0.2", direction: "oplog.guild.direction.outbound", detail: "oplog.guild.detail.connect-failed" }],
      ["guild.refused", "guild", { by: "remote", direction: "outbound", peer: "beta.example", reason: 5, server: "alpha.example" },
        "oplog.sentence.guild.refused", { peer: "beta.example", direction: "oplog.guild.direction.outbound", by: "oplog.guild.by.remote", reason: "oplog.guild.reason.5" }],
      ["guild.disconnected", "guild", { by: "network", direction: "inbound", peer: "beta.example", reason: 8, server: "alpha.example" },
        "oplog.sentence.guild.disconnected", { peer: "beta.example", direction: "oplog.guild.direction.inbound", by: "oplog.guild.by.network", reason: "oplog.guild.reason.8" }],
      // A rename, told as one on both sides: the renamed server names its new name, its peer the
      // name it was answered with.
      ["guild.disconnected", "guild", { by: "local", detail: "local-identity-changed", direction: "outbound", peer: "beta.example", reason: 11, server: "alpha2.example" },
        "oplog.sentence.guild.disconnected", { peer: "beta.example", direction: "oplog.guild.direction.outbound", by: "oplog.guild.by.local", reason: ["oplog.guild.reason.local.local-identity-changed", { server: "alpha2.example" }] }],
      ["guild.refused", "guild", { announced: "alpha2.example", by: "local", detail: "acceptor-name-mismatch", direction: "outbound", peer: "alpha.example", reason: 12, server: "beta.example" },
        "oplog.sentence.guild.refused", { peer: "alpha.example", direction: "oplog.guild.direction.outbound", by: "oplog.guild.by.local", reason: ["oplog.guild.reason.local.acceptor-name-mismatch", { name: "alpha2.example" }] }],
    ].map(([messageKey, category, fields, sentence, filled], index) => ({
      event: { id: `network-${index}`, timestampUtc: new Date().toISOString(), category, level: "info", messageKey, actor: "", fields },
      sentence,
      filled,
    }));
    const injected = await injected_page(cases.map(({ event }) => event));
    for (const locale of ["en", "ja"]) {
      assert.equal(await choose_locale_in(injected, locale), 200);
      await injected.reload();
      await injected.waitForFunction((code) => document.documentElement.lang === code, locale, { timeout: 15000 });
      const words = catalogs[locale];
      for (const { event, sentence, filled } of cases) {
        const row = injected.locator(`.log-table tbody tr[data-id="${event.id}"]`);
        await row.waitFor();
        const detail = await row.locator("td.detail").textContent();
        if (sentence === null) {
          assert.equal(detail, event.fields.notice, locale);
          continue;
        }
        // A value is a catalog key, a key with the values of its own sentence, or a plain text.
        const word = (value) => (Array.isArray(value) ? fill(words[value[0]], value[1]) : words[value] || value);
        const values = Object.fromEntries(Object.entries(filled).map(([name, value]) => [name, word(value)]));
        assert.equal(detail, fill(words[sentence], values), `${locale} ${sentence}`);
        assert.doesNotMatch(detail, /[={}]/, `${locale} ${sentence}`);
        // Read in English, none of the Japanese the server rendered reaches the screen.
        if (locale === "en") assert.doesNotMatch(detail, /[\u3040-\u30ff\u4e00-\u9fff]/, sentence);
      }
    }
    assert.equal(await choose_locale_in(injected, "en"), 200);
    await injected.close();
  });

  test("rows read as whole sentences without internal counters, and each column keeps a readable width in both languages", async () => {
    const now = new Date().toISOString();
    const event = (id, messageKey, category, actor, fields) => ({ id, timestampUtc: now, category, level: "info", messageKey, actor, fields });
    const told = [
      event("told-kill", "admin.action", "admin", "Console-1", { notice: "Console-1 killed ivan: ", username: "Console-1", mode: null }),
      event("told-saved", "admin.settings_saved", "admin", "loopback-admin", {
        target: "channel",
        changes: [{ key: "policyRevision", old: 1, new: 2 }, { key: "showOperators", old: false, new: true }],
      }),
      event("told-console", "login.accepted", "login", "Console-1", { username: "Console-1", ip: "0.0.0.0", client: "Console" }),
    ];
    // Enough ordinary rows to measure the table's height by.
    const filler = Array.from({ length: 40 }, (_, n) =>
      event(`filler-${n}`, "login.accepted", "login", `user-${n}`, { username: `user-${n}`, ip: "192.0.2.10", client: "korvane-browser-test 1.0" }));
    const page_with = (viewport) => page_injecting([...told, ...filler], viewport);
    const heights = {};
    for (const locale of ["en", "ja"]) {
      assert.equal(await choose_locale_from(page, locale), 200);
      const words = catalogs[locale];
      for (const [width_name, viewport] of [["desktop", { width: 1366, height: 768 }], ["phone", { width: 390, height: 844 }]]) {
        const where = `${locale} at ${width_name} width`;
        const injected = await page_with(viewport);
        await injected.goto("/admin/operations");
        await injected.waitForFunction((code) => document.documentElement.lang === code, locale, { timeout: 15000 });
        await injected.locator('.log-table tbody tr[data-id="filler-39"]').waitFor();
        const detail = async (id) => (await injected.locator(`.log-table tbody tr[data-id="${id}"] td.detail`).textContent()).trim();
        const kill = await detail("told-kill");
        assert.equal(kill, "Console-1 killed ivan.", where);
        const saved = await detail("told-saved");
        assert.doesNotMatch(saved, new RegExp(words["settings.channel.policyRevision"]), where);
        assert.match(saved, new RegExp(words["settings.channel.showOperators"] || "showOperators"), where);
        assert.equal(await detail("told-console"), fill(words["oplog.sentence.login.acceptedConsole"], { username: "Console-1" }), where);
        // No column is squeezed to a character or two, and the details keep a readable measure.
        const widths = await injected.locator(".log-table thead th").evaluateAll((cells) => cells.map((c) => c.getBoundingClientRect().width));
        for (const [index, width] of widths.entries()) assert.ok(width >= 40, `${where}: column ${index} is ${width} px wide`);
        const detail_width = await injected.locator('.log-table tbody tr[data-id="filler-0"] td.detail').evaluate((c) => c.getBoundingClientRect().width);
        assert.ok(detail_width >= 200, `${where}: the details are ${detail_width} px wide`);
        if (width_name === "desktop") {
          heights[locale] = await injected.locator(".log-table tbody").evaluate((b) => b.getBoundingClientRect().height);
        }
        await injected.close();
      }
    }
    // The same rows take about the same room in either language.
    assert.ok(heights.ja <= heights.en * 1.6, `Japanese rows take ${heights.ja} px, English ${heights.en} px`);
    assert.equal(await choose_locale_from(page, "en"), 200);
  });
});

// After a restart the page shows the new run, made up to a page of rows from the run before, and
// "Older events" pages back into the run before it until nothing earlier is left.
describe("the operation log across a restart", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let shell;

  before(async () => {
    await server.start();
    shell = await open_console(server);
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  test("the page opens on one page of the newest events, as Rows per page says, not on the whole display limit", async () => {
    const page = await shell.new_page();
    const sent = [];
    const snapshots = [];
    page.on("websocket", (socket) => {
      socket.on("framesent", (frame) => sent.push(String(frame.payload)));
      socket.on("framereceived", (frame) => {
        const text = String(frame.payload);
        if (text.startsWith('{"type":"log_snapshot"')) snapshots.push(JSON.parse(text).data);
      });
    });
    await page.goto("/admin/operations");
    await page.locator(".log-table tbody tr").first().waitFor();
    await eventually(() => snapshots.length > 0, 15000, "the log's snapshot");
    const rows_per_page = Number(await page.locator('select[data-footer="page-size"]').inputValue());
    const asked = sent.map((text) => JSON.parse(text)).find((message) => Array.isArray(message.subscribe) && message.subscribe.includes("log"));
    assert.ok(asked, sent.join("\n"));
    assert.equal(asked.logLimit, rows_per_page);
    assert.ok(snapshots[0].length <= rows_per_page, `${snapshots[0].length} events in the first snapshot`);
    await page.close();
  });

  test("Older events reaches the run before the restart, then says nothing earlier is left", async () => {
    const nick = "before-restart";
    const login = await napster_login(server.client_port, nick);
    assert.equal(login.type, 3);
    login.socket.destroy();
    const file = path.join(server.data_root, "logs", "operations.jsonl");
    await eventually(() => fs.readFileSync(file, "utf8").includes(`"actor":"${nick}"`), 15000, "the login in the file");
    await server.restart();

    const page = await shell.new_page();
    await page.goto("/admin/operations");
    await page.locator(".log-table tbody tr").first().waitFor();
    const words = await texts(page);
    // The first page is made up to Rows per page rows from the run before when the new run holds
    // fewer; what it does not reach, Older events does.
    const earlier = page.locator(".log-table tbody tr", { has: page.locator("td.actor", { hasText: nick }) });
    const older = page.locator("button", { hasText: words["control.older"] });
    const nothing_left = page.locator(".list-message", { hasText: words["log.noEarlier"] });
    // The button waits while a page is on its way (the first page is made up to a page of rows
    // by itself), and once the log's start is shown it says so and stays off.
    const ready = () => page.waitForFunction((label) => {
      const button = [...document.querySelectorAll(".toolbar button")].find((b) => b.textContent === label);
      return Boolean(document.querySelector(".list-message")?.textContent) || (button && !button.disabled);
    }, words["control.older"], { timeout: 15000 });
    for (let page_count = 0; page_count < 50; ++page_count) {
      await ready();
      if (await nothing_left.isVisible()) break;
      const answered = page.waitForResponse((r) => r.url().includes("/api/v1/logs/history"));
      await older.click();
      assert.equal((await answered).status(), 200);
    }
    assert.ok((await earlier.count()) >= 1, "the earlier run's login is shown");
    await nothing_left.waitFor();
    assert.equal(await older.isDisabled(), true, "Older events is still offered after the log's start");
    assert.deepEqual(shell.dialogs, []);
  });
});

// Rows per page counts the rows shown: the events a page hides (a console action's notice shown
// once, as its audit record) are made up from earlier ones, and Older events is off once the
// log's first event is shown.
describe("a page of the operation log", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let shell;
  const BANS = 110;

  before(async () => {
    await server.start();
    for (let n = 0; n < BANS; ++n) {
      const banned = await server.change("POST", "/api/v1/admin/bans", { username: `paged${String(n).padStart(3, "0")}`, reason: "paging" });
      assert.equal(banned.status, 201, banned.body);
    }
    shell = await open_console(server);
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  for (const [locale, viewport] of [["en", { width: 1366, height: 768 }], ["ja", { width: 390, height: 844 }]]) {
    test(`the first page holds Rows per page rows, and Older events ends at the log's start (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const page = await shell.new_page();
      await page.setViewportSize(viewport);
      await page.goto("/admin/operations");
      const rows = page.locator(".log-table tbody tr");
      const rows_per_page = Number(await page.locator('select[data-footer="page-size"]').inputValue());
      assert.equal(rows_per_page, 100);
      // Each ban is two events, one of them hidden: the newest 100 events make 50 rows alone.
      await eventually(async () => (await rows.count()) === rows_per_page, 15000, `${rows_per_page} rows`);
      const older = page.locator(".toolbar button", { hasText: words["control.older"] });
      assert.equal(await older.isEnabled(), true);
      await older.click();
      const nothing_left = page.locator(".list-message", { hasText: words["log.noEarlier"] });
      await nothing_left.waitFor({ timeout: 15000 });
      assert.equal(await older.isDisabled(), true);
      // Every ban's audit row is shown once.
      const audited = page.locator(".log-table tbody tr", { hasText: /paged\d{3}/ });
      assert.equal(await audited.count(), BANS);
      await page.close();
      assert.deepEqual(shell.dialogs, []);
    });
  }
});

// Over 2,000 stored events, past the table's display limit: Older events reaches the log's first
// event, saying that the newest were let go to show it; after Clear it reads back again from the
// newest event cleared, until that first event.
describe("paging over more events than the table holds", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  let shell;
  // Each ban is two events, its audit record and its notice: 2,030 events.
  const BANS = 1015;
  const name = (n) => `deep${String(n).padStart(4, "0")}`;

  before(async () => {
    await server.start();
    let next = 0;
    const ban_some = async () => {
      while (next < BANS) {
        const username = name(next++);
        const banned = await server.change("POST", "/api/v1/admin/bans", { username, reason: "paging" });
        assert.equal(banned.status, 201, banned.body);
      }
    };
    await Promise.all(Array.from({ length: 8 }, ban_some));
    shell = await open_console(server);
  });

  after(async () => {
    if (shell) await shell.browser.close();
    await server.stop();
  });

  // Presses Older events until the page says nothing earlier is left, within a time bound.
  async function page_to_start(page, words) {
    const older = page.locator(".toolbar button", { hasText: words["control.older"] });
    const deadline = Date.now() + 120000;
    for (;;) {
      const left = deadline - Date.now();
      assert.ok(left > 0, "Older events never reached the log's first event");
      // The button waits while a page is on its way; at the log's start it stays off and says so.
      await page.waitForFunction(([label, nothing]) => {
        const button = [...document.querySelectorAll(".toolbar button")].find((b) => b.textContent === label);
        return (button && !button.disabled) || (document.querySelector(".list-message")?.textContent || "").includes(nothing);
      }, [words["control.older"], words["log.noEarlier"]], { timeout: left });
      if (await older.isDisabled()) break;
      await older.click();
    }
    return older;
  }

  for (const locale of ["en", "ja"]) {
    test(`Older events reaches the first of 2,030 events, and again after Clear (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const page = await shell.new_page();
      await page.goto("/admin/operations");
      const rows = page.locator(".log-table tbody tr");
      await rows.first().waitFor();
      const first_ban = page.locator(".log-table tbody tr", { hasText: name(0) });
      const limit = fill(words["log.newestGone"], { limit: "1,000" });
      const message = page.locator(".list-message");

      const older = await page_to_start(page, words);
      await first_ban.first().waitFor();
      assert.equal(await older.isDisabled(), true);
      // The table holds at most its display limit, and says that its newest events were let go.
      assert.ok((await rows.count()) <= 1000, `${await rows.count()} rows`);
      assert.ok((await message.textContent()).includes(limit), await message.textContent());
      assert.equal(await page.locator(".log-table tbody tr", { hasText: name(BANS - 1) }).count(), 0);

      // Clear empties the table, not the log: Older events shows the newest events again, and
      // pages back to the first one.
      await page.locator(".toolbar button", { hasText: words["control.clear"] }).click();
      await eventually(async () => (await rows.count()) === 0, 15000, "an empty table");
      assert.equal(await older.isEnabled(), true);
      await older.click();
      await page.locator(".log-table tbody tr", { hasText: name(BANS - 1) }).first().waitFor({ timeout: 15000 });
      assert.ok(!(await message.textContent()).includes(words["log.noEarlier"]), await message.textContent());
      await page_to_start(page, words);
      await first_ban.first().waitFor();
      assert.ok((await message.textContent()).includes(words["log.noEarlier"]));
      await page.close();
      assert.deepEqual(shell.dialogs, []);
    });
  }
});
