// What the rows and the operation log tell an operator of a link's and a guild connection's ends,
// in a real headless Chromium over three real servers, in both languages: an Elite's drop and kill
// of a link (10101, 10110) are ends under the link category on its own server, one row each; the renamed
// server's own row, which names the dialler, tells the dialler's refused calls rather than the
// end of the link before them; a ban made in one console is credited to its operator on the linked
// server too; a deleted guild row's connection is told once, as a delete; and a
// "Password of the other server" the store refuses is told as that server's. Skipped, with the
// reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, napster_login, napster_send, skip_reason } from "./support.js";
import { eventually } from "./operator_support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

// Dialling and greeting between real servers: a few seconds each, more on a busy machine.
const LINK_WAIT = 60000;
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const exactly = (text) => new RegExp(`^${escaped(text)}$`);
const filled = (text, values) => Object.entries(values).reduce((all, [name, value]) => all.replaceAll(`{${name}}`, value), text);
const LOCALES = ["en", "ja"];

describe("the ends of links and guild connections, as the console tells them", { skip: reason ? reason : false }, () => {
  const names = ["alpha.example", "beta.example", "gamma.example"];
  const servers = names.map(() => new ServerUnderTest());
  const [alpha, beta, gamma] = servers;
  const pages = new Map();
  const clients = [];
  let browser;

  async function name_server(server, name) {
    const read = await server.get_json("/api/v1/admin/settings/server-name");
    const saved = await server.change("PUT", "/api/v1/admin/settings/server-name", { serverName: name, displayName: name.split(".")[0] },
      null, { "if-match": `"${read.revision}"` });
    assert.equal(saved.status, 200, saved.body);
  }

  const link_row = (server, hostname) => server.get_json("/api/v1/admin/linked-servers").then((list) => list.rows.find((r) => r.hostname === hostname));
  const until_link_state = (server, hostname, state) =>
    eventually(async () => (await link_row(server, hostname))?.state === state, LINK_WAIT, `${hostname} ${state} on the console`);

  before(async () => {
    await Promise.all(servers.map((server) => server.start()));
    await Promise.all(servers.map((server, index) => name_server(server, names[index])));
    // Beta's row first: alpha's first dial finds it.
    const link = (server, other, password, remote, dials) =>
      server.change("POST", "/api/v1/admin/linked-servers", {
        hostname: other.name, port: other.server.client_port, lanOverrideIp: "127.0.0.1", authentication: "password",
        password, remotePassword: remote, autoReconnect: dials, reconnectSeconds: 1, enabled: true,
      });
    for (const [server, other, password, remote, dials] of [
      [beta, { name: "alpha.example", server: alpha }, "b-secret", "a-secret", false],
      [alpha, { name: "beta.example", server: beta }, "a-secret", "b-secret", true],
    ]) {
      const added = await link(server, other, password, remote, dials);
      assert.equal(added.status, 201, added.body);
    }
    const key = "0123456789abcdef".repeat(4);
    for (const [server, other] of [[gamma, "alpha.example"], [alpha, "gamma.example"]]) {
      const port = (other === "alpha.example" ? alpha : gamma).client_port;
      const added = await server.change("POST", "/api/v1/admin/guild-peers", {
        hostname: other, port, connectHost: "127.0.0.1", enabled: true, key, autoReconnect: true, comment: "",
      });
      assert.equal(added.status, 201, added.body);
    }
    browser = await launch_chromium();
    for (const server of servers) {
      const context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
      pages.set(server, await context.newPage());
    }
    await until_link_state(alpha, "beta.example", "linked");
  });

  after(async () => {
    for (const socket of clients) socket.destroy();
    if (browser) await browser.close();
    for (const server of servers) await server.stop();
  });

  // The page of `view` on the server, in `locale`.
  async function open_view(server, view, locale) {
    await server.choose_locale(locale);
    const page = pages.get(server);
    await page.goto("about:blank");
    await page.goto("/admin/");
    await page.click(`.shell-nav a[data-view="${view}"]`);
    await page.locator(view === "operations" ? ".log-table thead th" : "table.list-table thead th").first().waitFor();
    return page;
  }

  // The operation log's rows, on the console in `locale`, whose category and detail read as given.
  async function log_rows(server, locale, category_key, detail) {
    const page = await open_view(server, "operations", locale);
    const rows = page.locator(".log-table tbody tr", {
      has: page.locator("td.category", { hasText: exactly(catalogs[locale][category_key]) }),
    }).filter({ has: page.locator("td.detail", { hasText: detail }) });
    await rows.first().waitFor({ timeout: LINK_WAIT });
    return rows;
  }

  test("an Elite's drop and kill of a link are ends under the link category on its own server", async () => {
    const made = await alpha.change("POST", "/api/v1/admin/users/registered", { username: "elite-op", password: "pass-12345", level: 4 });
    assert.equal(made.status, 201, made.body);
    const { type, socket } = await napster_login(alpha.client_port, "elite-op", "pass-12345");
    assert.equal(type, 3, "the Elite is logged in");
    clients.push(socket);

    const ends = [
      // [message, the sentence of its record]
      [10101, "oplog.notice.serverDelink"],
      [10110, "oplog.notice.serverKill"],
    ];
    for (const [message, sentence] of ends) {
      await until_link_state(alpha, "beta.example", "linked");
      napster_send(socket, message, "beta.example");
      for (const locale of LOCALES) {
        const told = filled(catalogs[locale][sentence], { actor: "elite-op", target: "beta.example" });
        const rows = await log_rows(alpha, locale, "log.category.link", exactly(told));
        assert.equal(await rows.count(), 1, `${message} in ${locale}`);
        assert.equal(await rows.first().locator("td.actor").textContent(), "elite-op");
        // The administrative action its notice records is the same end: one row tells it.
        const page = pages.get(alpha);
        assert.equal(await page.locator(".log-table tbody td.detail", { hasText: exactly(told) }).count(), 1, `${message} in ${locale}`);
      }
      // The row dials again by itself at its interval: Connect now finds it linked, or links it.
      const connect = await alpha.change("POST", "/api/v1/admin/linked-servers/connect", { hostname: "beta.example", port: beta.client_port });
      assert.ok(connect.status === 204 || (connect.status === 409 && connect.body.includes("linked_server_already_linked")), connect.body);
    }
    await until_link_state(alpha, "beta.example", "linked");
  });

  test("a ban made in one server's console is credited to its operator on the linked server too", async () => {
    await until_link_state(beta, "alpha.example", "linked");
    const banned = await alpha.change("POST", "/api/v1/admin/bans", { username: "mallory", reason: "spam" });
    assert.equal(banned.status, 201, banned.body);
    // Each console names the operator who asked: its own as its audit record does, the linked one
    // with the server it asked on, in the ban's own row.
    const credit = "loopback-admin (alpha.example)";
    for (const locale of LOCALES) {
      const told = filled(catalogs[locale]["oplog.notice.banAdd"], { actor: credit, target: "mallory!*" });
      const rows = await log_rows(beta, locale, "log.category.admin", new RegExp(`^${escaped(told)}`));
      assert.equal(await rows.first().locator("td.actor").textContent(), credit, locale);
      const page = await open_view(alpha, "operations", locale);
      await page.locator(".log-table tbody tr", { hasText: "mallory" }).filter({
        has: page.locator("td.actor", { hasText: exactly("loopback-admin") }),
      }).first().waitFor({ timeout: LINK_WAIT });
    }
  });

  test("the renamed server's own row tells the dialler's refused calls, not the end before them", async () => {
    await until_link_state(beta, "alpha.example", "linked");
    await name_server(beta, "beta2.example");
    // The link carries on under the old name until it ends; alpha's next dial is refused.
    await beta.restart();
    await eventually(async () => (await link_row(alpha, "beta.example"))?.lastErrorDetail === "renamed", LINK_WAIT, "alpha's refusal");
    await eventually(async () => (await link_row(beta, "alpha.example"))?.lastErrorDetail === "closed_after_answer", LINK_WAIT,
      "beta's row telling the refused calls");
    for (const locale of LOCALES) {
      const words = catalogs[locale];
      let page = await open_view(beta, "link_servers", locale);
      const beta_row = page.locator("table.list-table tbody tr", {
        has: page.locator('td[data-column="hostname"]', { hasText: exactly(`alpha.example:${alpha.client_port}`) }),
      });
      await beta_row.locator('td[data-column="state"]', {
        hasText: exactly(`${words["list.state.none"]} (${words["list.end.closed_after_answer"]})`),
      }).waitFor({ timeout: LINK_WAIT });
      page = await open_view(alpha, "link_servers", locale);
      const alpha_row = page.locator("table.list-table tbody tr", {
        has: page.locator('td[data-column="hostname"]', { hasText: exactly(`beta.example:${beta.client_port}`) }),
      });
      await alpha_row.locator('td[data-column="state"]', {
        hasText: exactly(`${words["list.state.none"]} (${filled(words["list.end.renamed"], { name: "beta2.example" })})`),
      }).waitFor({ timeout: LINK_WAIT });
    }
  });

  test("a deleted guild row's connection is told once, as the delete it was", async () => {
    await eventually(async () => {
      const rows = (await alpha.get_json("/api/v1/admin/guild-peers")).rows;
      return rows.some((r) => r.hostname === "gamma.example" && r.status && r.status.state === "connected");
    }, LINK_WAIT, "the guild connection");
    const removed = await alpha.change("DELETE", "/api/v1/admin/guild-peers", { hostname: "gamma.example" });
    assert.equal(removed.status, 200, removed.body);
    for (const locale of LOCALES) {
      const words = catalogs[locale];
      const told = new RegExp(
        `^${escaped(filled(words["oplog.sentence.guild.disconnected"], {
          peer: "gamma.example", by: words["oplog.guild.by.local"], reason: words["oplog.guild.reason.local.peer-removed"],
        })).replace(escaped("{direction}"), ".+")}$`,
      );
      const rows = await log_rows(alpha, locale, "log.category.guild", told);
      assert.equal(await rows.count(), 1, locale);
      // Nothing tells the end as the other server's not listing this one.
      const page = pages.get(alpha);
      const false_cause = page.locator(".log-table tbody td.detail", { hasText: words["oplog.guild.reason.4"] });
      assert.equal(await false_cause.count(), 0, locale);
    }
  });

  test("a password of the other server the store refuses is told as the other server's", async () => {
    for (const locale of LOCALES) {
      const page = await open_view(alpha, "link_servers", locale);
      await page.locator(".toolbar .list-add").click();
      const dialog = page.locator("dialog.action-dialog");
      await dialog.waitFor();
      // Past the longest password a row keeps (an empty one is left out of the document: the same
      // as this server's); the store's refusal names the field.
      const remote = "r".repeat(1025);
      for (const [name, value] of Object.entries({ hostname: "delta.example", port: "8891", password: "d-secret", remotePassword: remote })) {
        await dialog.locator(`[name="${name}"]`).fill(value);
      }
      await dialog.locator("button[type=submit]").click();
      const words = catalogs[locale]["error.field.remotePassword.length"];
      const told = new RegExp(escaped(words).replace(escaped("{min}"), "\\d+").replace(escaped("{max}"), "\\d+"));
      await dialog.getByText(told).first().waitFor().catch(async (error) => {
        throw new Error(`${error.message}\nthe dialog read: ${await dialog.textContent()}`);
      });
      await dialog.locator("button.cancel").click();
    }
    assert.equal((await link_row(alpha, "delta.example")), undefined);
  });
});
