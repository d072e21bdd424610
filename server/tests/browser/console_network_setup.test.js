// A network set up from the consoles alone, as docs/network.md tells an operator, on three fresh
// servers that run all along (no restart, no file edited): each named apart in its settings; two
// linked, the first's row telling in a sentence that the second does not list it, then that the
// second holds another password, until the second's row is mended in its editor and the link shows
// on both consoles; a guild peer added the same way, its dialog keeping a key the rule refuses with
// the reason on the field in both languages, its row telling that the other server does not list
// it, then that the keys differ, until the key is mended in the peer's editor and both consoles
// show it connected; that guild peer of the first added on the second too, the second's row
// telling in both languages that it is already in the guild through the link network; and the
// calls of an address closed after five failed proofs told on the rows with their end in the
// operator's time. Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, settings_panel, skip_reason } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const en = catalogs.en;
// Dialling and greeting between real servers: a few seconds each, more on a busy machine.
const LINK_WAIT = 60000;
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const exactly = (text) => new RegExp(`^${escaped(text)}$`);
const filled = (text, values) => Object.entries(values).reduce((all, [name, value]) => all.replaceAll(`{${name}}`, value), text);

describe("a network set up from the console", { skip: reason ? reason : false }, () => {
  const names = ["alpha.example", "beta.example", "gamma.example"];
  const servers = names.map(() => new ServerUnderTest());
  const [alpha, beta, gamma] = servers;
  const pages = new Map();
  let browser;

  before(async () => {
    await Promise.all(servers.map((server) => server.start()));
    browser = await launch_chromium();
    for (const server of servers) {
      await server.choose_locale("en");
      const context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
      pages.set(server, await context.newPage());
    }
  });

  after(async () => {
    if (browser) await browser.close();
    for (const server of servers) await server.stop();
  });

  async function open_view(server, view) {
    const page = pages.get(server);
    await page.goto("/admin/");
    await page.click(`.shell-nav a[data-view="${view}"]`);
    await page.locator("table.list-table thead th").first().waitFor();
    return page;
  }

  const row_of = (server, target) =>
    pages.get(server).locator("table.list-table tbody tr", {
      has: pages.get(server).locator('td[data-column="hostname"]', { hasText: exactly(`${target}:${target_port(target)}`) }),
    });
  const target_port = (name) => servers[names.indexOf(name)].client_port;
  const state_reads = (row, text, timeout = LINK_WAIT) => row.locator('td[data-column="state"]', { hasText: exactly(text) }).waitFor({ timeout });
  const not_connected = (words, why) => `${words["list.state.none"]} (${why})`;

  async function dialog_of(page, opened_by) {
    await opened_by();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    return dialog;
  }
  const add = (page) => dialog_of(page, () => page.locator(".toolbar .list-add").click());
  const choose = (page, row, action) =>
    dialog_of(page, async () => {
      await row.locator(".row-menu-button").click();
      await row.locator(`.row-menu button[data-action="${action}"]`).click();
    });

  // Fills a dialog's fields by name (a select takes its option's value, a box true or false) and
  // submits it; a dialog that closes leaves the outcome beside the list.
  async function submit(dialog, values) {
    for (const [name, value] of Object.entries(values)) {
      const field = dialog.locator(`[name="${name}"]`);
      const kind = await field.evaluate((node) => (node.tagName === "SELECT" ? "select" : node.type));
      if (kind === "select") await field.selectOption(value);
      else if (kind === "checkbox") await field.setChecked(value);
      else await field.fill(value);
    }
    await dialog.locator("button[type=submit]").click();
  }
  async function submitted(page, dialog, values) {
    await submit(dialog, values);
    await dialog.waitFor({ state: "detached" });
    await page.locator(".list-message", { hasText: exactly(en["management.result.ok"]) }).waitFor();
  }

  test("each server takes a server name of its own from its settings", async () => {
    for (const [index, server] of servers.entries()) {
      const page = pages.get(server);
      await page.goto("/admin/settings");
      const panel = await settings_panel(page, "serverName");
      await panel.locator('.field[data-field="serverName"] input').fill(names[index]);
      await panel.locator("button[type=submit]").click();
      await panel.locator(".panel-message", { hasText: en["settings.family.saved"] }).waitFor();
      assert.equal((await server.get_json("/api/v1/admin/settings/server-name")).serverName, names[index]);
    }
  });

  test("two servers are linked from their consoles, each refusal told on the row until it is mended", async () => {
    // Alpha lists beta and dials it: beta does not list alpha yet.
    let page = await open_view(alpha, "link_servers");
    await submitted(page, await add(page), {
      hostname: "beta.example", port: String(beta.client_port), lanOverrideIp: "127.0.0.1",
      authentication: "password", password: "a-secret", remotePassword: "b-secret", autoReconnect: true,
    });
    const beta_called = `127.0.0.1:${beta.client_port}`;
    // Beta, of this build, says why it refuses; alpha's row tells it in those words.
    await state_reads(row_of(alpha, "beta.example"), not_connected(en, en["list.end.row_off_or_missing"]));

    // Beta lists alpha with another password than alpha's: alpha's next call proves itself wrongly.
    page = await open_view(beta, "link_servers");
    await submitted(page, await add(page), {
      hostname: "alpha.example", port: String(alpha.client_port), lanOverrideIp: "127.0.0.1",
      authentication: "password", password: "b-secret", remotePassword: "not-a-secret", autoReconnect: false,
    });
    page = await open_view(alpha, "link_servers");
    await (await choose(page, row_of(alpha, "beta.example"), "connect")).locator("button[type=submit]").click();
    // Beta knows the proof was wrong; alpha only that beta closed the link once it had the proof.
    const closed_after_proof = en["list.end.closed_after_proof"].replace("{address}", beta_called);
    await state_reads(row_of(alpha, "beta.example"), not_connected(en, closed_after_proof));
    await open_view(beta, "link_servers");
    await state_reads(row_of(beta, "alpha.example"), not_connected(en, en["list.end.password_mismatch"]));

    // Mended in beta's editor; alpha calls again and both consoles show the link.
    page = pages.get(beta);
    await submitted(page, await choose(page, row_of(beta, "alpha.example"), "edit"), { remotePassword: "a-secret" });
    page = await open_view(alpha, "link_servers");
    await (await choose(page, row_of(alpha, "beta.example"), "connect")).locator("button[type=submit]").click();
    await state_reads(row_of(alpha, "beta.example"), en["list.state.linked"]);
    await open_view(beta, "link_servers");
    await state_reads(row_of(beta, "alpha.example"), en["list.state.linked"]);
  });

  test("a guild peer is added from the console, its refusals told in words until its key is mended", async () => {
    const key = "0123456789abcdef".repeat(4);
    // A value the rule refuses keeps the dialog open, the reason under its field and the field
    // marked; nothing is sent. The key's refusal in both languages.
    const valid = { hostname: "gamma.example", port: String(gamma.client_port), connectHost: "127.0.0.1", key };
    const cases = [
      // [language, field, value typed, the reason's text key, its values]
      ["ja", "key", "abc", "management.guild.keyShort", { count: "3", min: "32" }],
      ["en", "key", "abc", "management.guild.keyShort", { count: "3", min: "32" }],
      ["en", "key", "g".repeat(32), "management.guild.keyNotHex", { character: "g" }],
      ["en", "key", "a".repeat(33), "management.guild.keyOdd", { count: "33" }],
      ["en", "hostname", "gamma example", "management.guild.badHostname", {}],
      ["en", "port", "0", "management.guild.badPort", {}],
      ["en", "connectHost", "127.0.0.1 x", "management.guild.badConnectHost", {}],
    ];
    let shown = null;
    for (const [locale, name, value, text, values] of cases) {
      if (locale !== shown) {
        await alpha.choose_locale(locale);
        shown = locale;
      }
      const page = await open_view(alpha, "guild");
      const dialog = await add(page);
      assert.equal(await dialog.locator(".field-hint").count(), 6, "every field tells what it must hold");
      await submit(dialog, { ...valid, [name]: value });
      const field = dialog.locator(`.field[data-field="${name}"]`);
      await field.locator(".field-reason", { hasText: exactly(filled(catalogs[locale][text], values)) }).waitFor();
      assert.equal(await field.evaluate((node) => node.classList.contains("invalid")), true, `${name} ${value}`);
      assert.equal(await dialog.locator(".field.invalid").count(), 1, `${name} ${value}`);
      await dialog.locator("button.cancel").click();
    }
    // A server linked here belongs to this server's own cluster and cannot be its guild peer: the
    // server's refusal is told in the dialog, on the server name.
    const page_of_alpha = pages.get(alpha);
    const linked = await add(page_of_alpha);
    await submit(linked, { hostname: "beta.example", port: String(beta.client_port), connectHost: "127.0.0.1", key });
    await linked.locator(".dialog-refusal", { hasText: exactly(filled(en["error.guild_peer_same_cluster"], { server: "alpha.example" })) }).waitFor();
    assert.equal(await linked.locator('.field[data-field="hostname"]').evaluate((node) => node.classList.contains("invalid")), true);
    await linked.locator("button.cancel").click();
    assert.deepEqual((await alpha.get_json("/api/v1/admin/guild-peers")).rows, []);

    // Alpha lists gamma, which does not list alpha yet.
    let page = pages.get(alpha);
    await submitted(page, await add(page), { hostname: "gamma.example", port: String(gamma.client_port), connectHost: "127.0.0.1", key });
    const waiting = `${en["list.state.waiting"]} (${en["list.guildEnd.remote.4"]})`;
    await state_reads(row_of(alpha, "gamma.example"), waiting);

    // Gamma lists alpha with another key: its call is refused for the key, and it waits for the
    // operator (no retry).
    page = await open_view(gamma, "guild");
    await submitted(page, await add(page), {
      hostname: "alpha.example", port: String(alpha.client_port), connectHost: "127.0.0.1", key: "fedcba9876543210".repeat(4),
    });
    for (const locale of ["ja", "en"]) {
      await gamma.choose_locale(locale);
      page = await open_view(gamma, "guild");
      await state_reads(row_of(gamma, "alpha.example"), not_connected(catalogs[locale], catalogs[locale]["list.guildEnd.5"]));
    }

    // The editor tells the row's server name in a line and keeps what is not typed; the key
    // mended there, the peers connect and both consoles say so.
    const editor = await choose(page, row_of(gamma, "alpha.example"), "edit");
    assert.match(await editor.locator(".properties").textContent(), /alpha\.example/);
    assert.equal(await editor.locator('[name="connectHost"]').inputValue(), "127.0.0.1");
    assert.equal(await editor.locator('[name="key"]').inputValue(), "");
    await submitted(page, editor, { key });
    await state_reads(row_of(gamma, "alpha.example"), en["list.state.connected"]);
    await open_view(alpha, "guild");
    await state_reads(row_of(alpha, "gamma.example"), en["list.state.connected"]);
    const stored = (await gamma.get_json("/api/v1/admin/guild-peers")).rows;
    assert.deepEqual(stored.map((r) => [r.hostname, r.port, r.connectHost, r.enabled, r.autoReconnect]), [["alpha.example", alpha.client_port, "127.0.0.1", true, true]]);
  });

  test("a guild peer of a linked server, added as a guild peer here, is told on the row as already in the guild", async () => {
    // Beta sees gamma's users only through alpha, under their aliases: it takes the row, and
    // gamma, which knows beta from alpha's server list, refuses the call as one from alpha's side.
    const key = "00112233445566778899aabbccddeeff";
    let page = await open_view(beta, "guild");
    await submitted(page, await add(page), { hostname: "gamma.example", port: String(gamma.client_port), connectHost: "127.0.0.1", key });
    for (const locale of ["ja", "en"]) {
      await beta.choose_locale(locale);
      const words = catalogs[locale];
      page = await open_view(beta, "guild");
      await state_reads(row_of(beta, "gamma.example"), `${words["list.state.waiting"]} (${words["list.guildEnd.remote.13"]})`);
    }
    // Alpha's guild connection with gamma stays.
    await open_view(alpha, "guild");
    await state_reads(row_of(alpha, "gamma.example"), en["list.state.connected"]);
    page = await open_view(beta, "guild");
    const row = row_of(beta, "gamma.example");
    await (await choose(page, row, "delete")).locator("button[type=submit]").click();
    await row.waitFor({ state: "detached" });
  });

  test("calls from an address closed after five failed proofs are told on the rows with their end", async () => {
    // Gamma calls beta every second with a password beta does not take: beta closes the calls of
    // the address they come from, which its rows then tell, with the time they are taken again.
    let page = await open_view(beta, "link_servers");
    await submitted(page, await add(page), {
      hostname: "gamma.example", port: String(gamma.client_port), lanOverrideIp: "127.0.0.1",
      authentication: "password", password: "b-secret", remotePassword: "not-c-secret", autoReconnect: false,
    });
    page = await open_view(gamma, "link_servers");
    await submitted(page, await add(page), {
      hostname: "beta.example", port: String(beta.client_port), lanOverrideIp: "127.0.0.1",
      authentication: "password", password: "c-secret", remotePassword: "b-secret", autoReconnect: true,
    });
    await submitted(page, await choose(page, row_of(gamma, "beta.example"), "edit"), { reconnectSeconds: "1" });

    const closed = async () => (await beta.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.hostname === "gamma.example").proofThrottle;
    const deadline = Date.now() + 2 * LINK_WAIT;
    while (!(await closed()) && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 200));
    const throttle = await closed();
    assert.ok(throttle, "beta never closed the address");
    assert.deepEqual([throttle.address, throttle.failedProofs, throttle.closedSeconds], ["127.0.0.1", 5, 600]);
    const left = Date.parse(throttle.untilUtc) - Date.now();
    assert.ok(left > 9 * 60000 && left <= 10 * 60000 + 2000, `${throttle.untilUtc} is not ten minutes ahead`);

    for (const locale of ["en", "ja"]) {
      await beta.choose_locale(locale);
      const words = catalogs[locale];
      page = await open_view(beta, "link_servers");
      // The operator's own clock: the hour and minute, with the date when it is not today.
      const until = await page.evaluate(([at, tag]) => {
        const date = new Date(at);
        if (date.toDateString() !== new Date().toDateString()) {
          return date.toLocaleString(tag, { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false });
        }
        return date.toLocaleTimeString(tag, { hour: "2-digit", minute: "2-digit", hour12: false });
      }, [throttle.untilUtc, locale === "ja" ? "ja-JP" : "en-US"]);
      const told = filled(words["list.throttle"], { minutes: "10", failures: "5", address: "127.0.0.1", until });
      await state_reads(row_of(beta, "gamma.example"), not_connected(words, told));
      // The link already up stays up, and says so.
      await state_reads(row_of(beta, "alpha.example"), words["list.state.linked"]);
    }
    await beta.choose_locale("en");
  });
});
