// An operator's row controls in the order an operator uses them, in a real headless Chromium on
// three real servers that run all along: alpha links with beta and is a guild peer of gamma. In
// each language, alpha's linked-server row and guild row are switched off, connected now and
// deleted from their menus (the guild row switched off in its editor too); after each step both
// sides' states are read, and whether alpha knows
// the user logged in on the other server. Skipped, with the reason printed, where Chromium or the
// build is missing.

import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, napster_login, napster_send, skip_reason, sleep } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// Dialling and greeting between real servers: a few seconds each, more on a busy machine.
const LINK_WAIT = 60000;
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const exactly = (text) => new RegExp(`^${escaped(text)}$`);
const KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Until `read` gives `wanted` (compared as JSON), on time; the last value read either way.
async function settles(read, wanted, timeout = LINK_WAIT) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await read();
    if (JSON.stringify(last) === JSON.stringify(wanted)) return last;
    await sleep(200);
  }
  return last;
}

describe("an operator's row controls", { skip: reason ? reason : false }, () => {
  const names = ["alpha.example", "beta.example", "gamma.example"];
  const servers = names.map(() => new ServerUnderTest());
  const [alpha, beta, gamma] = servers;
  const users = [];
  let browser;
  let page;

  const port_of = (name) => servers[names.indexOf(name)].client_port;

  async function named(server, name) {
    const read = await server.get_json("/api/v1/admin/settings/server-name");
    const saved = await server.change("PUT", "/api/v1/admin/settings/server-name", { serverName: name, displayName: read.displayName || name },
                                      null, { "if-match": `"${read.revision}"` });
    assert.equal(saved.status, 200, saved.body);
  }

  // The row a server holds for the other side of a link, stored over its API.
  async function add_link_row(server, other, dials) {
    const added = await server.change("POST", "/api/v1/admin/linked-servers", {
      hostname: other, port: port_of(other), enabled: true, password: "link-secret", remotePassword: "link-secret",
      authentication: "password", lanOverrideIp: "127.0.0.1", autoReconnect: dials, reconnectSeconds: 1,
    });
    assert.equal(added.status, 201, added.body);
  }
  async function add_guild_row(server, other) {
    const added = await server.change("POST", "/api/v1/admin/guild-peers", {
      hostname: other, port: port_of(other), connectHost: "127.0.0.1", enabled: true, key: KEY, autoReconnect: true, comment: "",
    });
    assert.equal(added.status, 201, added.body);
  }

  // A side's state as its list reports it: "none" when it holds no row for the other server.
  async function link_state(server, other) {
    const row = (await server.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.hostname === other);
    return row ? (row.state === "linked" ? "linked" : "down") : "none";
  }
  async function guild_state(server, other) {
    const row = (await server.get_json("/api/v1/admin/guild-peers")).rows.find((r) => r.hostname === other);
    return row ? (row.status && row.status.state === "connected" ? "linked" : "down") : "none";
  }
  // Whether alpha knows the user, as a user of alpha asks whois: a whois answer (604) names the
  // user, anything else about the name (not online, whowas) does not.
  let watcher;
  const heard = [];
  function watch(socket) {
    let buffer = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt16LE(0)) {
        const length = buffer.readUInt16LE(0);
        heard.push({ type: buffer.readUInt16LE(2), payload: buffer.subarray(4, 4 + length).toString("latin1") });
        buffer = buffer.subarray(4 + length);
      }
    });
  }
  async function knows(nick) {
    heard.length = 0;
    napster_send(watcher, 603, nick);
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      const answer = heard.find((frame) => [404, 604, 605].includes(frame.type) && frame.payload.includes(nick));
      if (answer) return answer.type === 604;
      await sleep(50);
    }
    return false;
  }

  const families = [
    { view: "link_servers", other: "beta.example", nick: "bob-of-beta", listed: (r) => `${r}:${port_of(r)}`, state: link_state,
      add: async () => {
        await add_link_row(beta, "alpha.example", false);
        await add_link_row(alpha, "beta.example", true);
      },
      readd: () => add_link_row(alpha, "beta.example", true) },
    { view: "guild", other: "gamma.example", nick: "carol-of-gamma", listed: (r) => `${r}:${port_of(r)}`, state: guild_state,
      add: async () => {
        await add_guild_row(gamma, "alpha.example");
        await add_guild_row(alpha, "gamma.example");
      },
      readd: () => add_guild_row(alpha, "gamma.example") },
  ];

  before(async () => {
    await Promise.all(servers.map((server) => server.start()));
    for (const [index, server] of servers.entries()) await named(server, names[index]);
    for (const family of families) await family.add();
    users.push((await napster_login(beta.client_port, "bob-of-beta")).socket);
    users.push((await napster_login(gamma.client_port, "carol-of-gamma")).socket);
    // Alpha's own user, read from its first byte on.
    watcher = net.connect(alpha.client_port, "127.0.0.1");
    users.push(watcher);
    watch(watcher);
    await new Promise((resolve) => watcher.once("connect", resolve));
    napster_send(watcher, 2, '"watch-of-alpha" secret 0 "korvane-browser-test 1.0" 3');
    const deadline = Date.now() + 30000;
    while (!heard.some((frame) => frame.type === 3) && Date.now() < deadline) await sleep(50);
    assert.ok(heard.some((frame) => frame.type === 3), "alpha's user is logged in");
    browser = await launch_chromium();
    page = await (await browser.newContext({ locale: "en-US", baseURL: alpha.origin })).newPage();
  });

  after(async () => {
    for (const socket of users) socket.destroy();
    if (browser) await browser.close();
    for (const server of servers) await server.stop();
  });

  async function act(family, words, action) {
    await page.goto("about:blank");
    await page.goto(`/admin/${family.view === "guild" ? "guild" : "linked-servers"}`);
    const row = page.locator("table.list-table tbody tr", {
      has: page.locator('td[data-column="hostname"]', { hasText: exactly(family.listed(family.other)) }),
    });
    await row.waitFor();
    await row.locator(".row-menu-button").click();
    const entry = row.locator(`.row-menu button[data-action="${action}"]`);
    // The switch is named as it would act on the row: a row in use offers Disable.
    if (action === "enable") assert.equal((await entry.textContent()).trim(), words["management.action.disable"]);
    await entry.click();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    await dialog.locator("button[type=submit]").click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".list-message", { hasText: exactly(words["management.result.ok"]) }).waitFor();
    return row;
  }

  // Each step in order: the menu entry, what alpha's row then says (null: no row), both sides'
  // states, and whether alpha knows the other server's user.
  // A guild row is also switched off in its editor once it is back, then deleted while off.
  const connect = { action: "connect", shown: (words, family) => words[family.view === "guild" ? "list.state.connected" : "list.state.linked"],
    alpha: "linked", other: "linked", known: true };
  const switched_off = { shown: (words) => words["list.value.disabled"], alpha: "down", other: "down", known: false };
  const steps_of = (family) => [
    { action: "enable", ...switched_off },
    connect,
    ...(family.view === "guild" ? [{ action: "edit", ...switched_off }] : []),
    { action: "delete", shown: () => null, alpha: "none", other: "down", known: false },
  ];

  for (const locale of ["en", "ja"]) {
    test(`in ${locale}, each row control does what it says, on both sides`, async () => {
      await alpha.choose_locale(locale);
      const words = catalogs[locale];
      for (const family of families) {
        if (locale !== "en") await family.readd();
        // The row's starting point: linked, the other server's user known here.
        const start = { alpha: "linked", other: "linked", known: true };
        const read = async () => ({
          alpha: await family.state(alpha, family.other),
          other: await family.state(family.view === "guild" ? gamma : beta, "alpha.example"),
          known: await knows(family.nick),
        });
        assert.deepEqual(await settles(read, start), start, `${family.view} before the steps`);
        for (const step of steps_of(family)) {
          if (step.action === "edit") {
            const row = await act_edit_off(family, words);
            await row.locator('td[data-column="state"]', { hasText: exactly(step.shown(words, family)) }).waitFor({ timeout: LINK_WAIT });
          } else {
            const row = await act(family, words, step.action);
            const shown = step.shown(words, family);
            if (shown === null) await row.waitFor({ state: "detached", timeout: LINK_WAIT });
            else await row.locator('td[data-column="state"]', { hasText: exactly(shown) }).waitFor({ timeout: LINK_WAIT });
          }
          const wanted = { alpha: step.alpha, other: step.other, known: step.known };
          assert.deepEqual(await settles(read, wanted), wanted, `${family.view} after ${step.action} (${locale})`);
          // Beta's row tells that alpha ended the link, in the words its console shows.
          if (family.view === "link_servers" && step.other === "down") {
            const told = async () => {
              const row = (await beta.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.hostname === "alpha.example");
              return row && row.lastErrorDetail;
            };
            assert.equal(await settles(told, "ended_by_peer"), "ended_by_peer", `beta's row after ${step.action} (${locale})`);
            assert.ok(words["list.end.ended_by_peer"], `the words for it (${locale})`);
          }
        }
      }
    });
  }

  async function act_edit_off(family, words) {
    await page.goto("about:blank");
    await page.goto("/admin/guild");
    const row = page.locator("table.list-table tbody tr", {
      has: page.locator('td[data-column="hostname"]', { hasText: exactly(family.listed(family.other)) }),
    });
    await row.waitFor();
    await row.locator(".row-menu-button").click();
    await row.locator('.row-menu button[data-action="edit"]').click();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    await dialog.locator('[name="enabled"]').setChecked(false);
    await dialog.locator("button[type=submit]").click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".list-message", { hasText: exactly(words["management.result.ok"]) }).waitFor();
    return row;
  }
});
