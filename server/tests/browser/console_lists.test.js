// The management lists and their dialogs in a real headless Chromium over the real server binary
// and real Napster clients: translated column headers and readable cells, the total and the page
// position, the filter applied as the operator types, an account registered without a password
// whose shown password logs a client in, a BAN with a length listed with its expiry, the muzzle
// dialog telling the user's state, BANs lifted from their menus, a registered channel changed,
// given its message of the day and deleted, a linked server added, switched, dialled and removed,
// a configured linked server nothing answers for shown not connected with the reason, links
// added from their dialog while the server runs told refused by a peer that does not list this
// server or holds another password, each in a sentence,
// a guild peer added and removed, and refusals told in words. Skipped, with the reason printed,
// where Chromium or the build is missing.

import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, launch_chromium, link_frame, napster_login, skip_reason, told_after } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const en = catalogs.en;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

describe("management lists", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  let browser;
  let context;
  let page;
  const clients = [];

  async function open_view(view) {
    await page.goto("/admin/");
    await page.click(`.shell-nav a[data-view="${view}"]`);
    await page.locator("table.list-table thead th").first().waitFor();
  }

  // The row whose cell of the column reads the text.
  const row_with = (column, text) =>
    page.locator("table.list-table tbody tr", { has: page.locator(`td[data-column="${column}"]`, { hasText: new RegExp(`^${text}$`) }) });

  async function choose(row, action) {
    await row.locator(".row-menu-button").click();
    await row.locator(`.row-menu button[data-action="${action}"]`).click();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    return dialog;
  }

  // Fills a dialog's fields by name (a select takes its option's value) and submits it.
  async function submit(dialog, values) {
    for (const [name, value] of Object.entries(values)) {
      const field = dialog.locator(`[name="${name}"]`);
      if (await field.evaluate((node) => node.tagName === "SELECT")) await field.selectOption(value);
      else await field.fill(value);
    }
    await dialog.locator("button[type=submit]").click();
  }

  // Runs the action and waits for the list's message to give its outcome.
  const answered_with = (words, action) => told_after(page.locator("body"), ".list-message", words, action);

  async function add(key) {
    await page.locator(".toolbar .list-add").click();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h2").textContent(), en[`management.action.${key}`]);
    return dialog;
  }

  before(async () => {
    await server.start();
    browser = await launch_chromium();
    context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
    page = await context.newPage();
    await server.choose_locale("en");
    for (const nick of ["list-alice", "list-bob"]) {
      const login = await napster_login(server.client_port, nick);
      assert.equal(login.type, 3);
      clients.push(login.socket);
    }
  });

  after(async () => {
    for (const client of clients) client.destroy();
    if (browser) await browser.close();
    await server.stop();
  });

  test("each list shows its own translated columns, readable cells and the total", async () => {
    const views = [
      ["online_users", ["list.column.name", "list.column.level", "list.column.sharedFiles", "list.column.software", "list.column.speed", "list.column.ipAddress", "list.column.server", "list.column.status", "list.column.terminals"]],
      ["registered_users", ["list.column.user", "list.column.level", "list.column.transfers", "list.column.lastIp", "list.column.lastVisit", "list.column.status"]],
      ["channels", ["list.column.name", "list.column.users", "list.column.topic", "list.column.state", "list.column.level", "list.column.capacity", "list.column.operators", "list.column.voices"]],
      ["ban_list", ["list.column.user", "list.column.ipAddress", "list.column.reason", "list.column.bannedAt", "list.column.duration", "list.column.expires"]],
    ];
    await server.change("POST", "/api/v1/admin/bans", { username: "someone", reason: "test", durationSecs: null });
    await server.change("POST", "/api/v1/admin/users/registered", { username: "listed-user", password: "pass-12345", level: 1 });
    for (const [view, keys] of views) {
      await open_view(view);
      const headers = await page.locator("table.list-table thead th").allTextContents();
      assert.deepEqual(headers, [...keys.map((k) => en[k]), en["management.actions"]], view);
      await page.locator("table.list-table tbody tr").first().waitFor();
      const cells = await page.locator("table.list-table tbody td[data-column]").allTextContents();
      for (const text of cells) {
        assert.doesNotMatch(text, /^[[{]|^(true|false|null)$/, `${view} shows ${text}`);
        assert.doesNotMatch(text, UUID, `${view} shows an id`);
      }
      const rows = await page.locator("table.list-table tbody tr").count();
      assert.equal(await page.locator(".list-position").textContent(), en["list.position"].replace("{from}", "1").replace("{to}", String(rows)).replace("{total}", String(rows)));
    }
    await open_view("online_users");
    const alice = row_with("name", "list-alice");
    await alice.waitFor();
    assert.equal(await alice.locator('td[data-column="level"]').textContent(), "User");
    assert.equal(await alice.locator('td[data-column="status"]').textContent(), en["kpi.none"]);
  });

  test("an account registered without a password gets one shown once that logs a client in", async () => {
    await open_view("registered_users");
    const dialog = await add("register");
    await dialog.locator('input[name="username"]').fill("fresh-user");
    await dialog.locator("button[type=submit]").click();
    const shown = page.locator("dialog.generated-dialog");
    await shown.waitFor();
    const password = await shown.locator("input.generated-password").inputValue();
    assert.ok(password.length >= 8, password);
    await shown.locator("button.copy-password").click();
    await shown.locator(".copy-state").filter({ hasText: /./ }).waitFor();
    await shown.locator(".dialog-buttons button").click();
    await shown.waitFor({ state: "detached" });
    await row_with("username", "fresh-user").waitFor();
    const login = await napster_login(server.client_port, "fresh-user", password);
    assert.equal(login.type, 3);
    clients.push(login.socket);
    const wrong = await napster_login(server.client_port, "fresh-user", `${password}x`);
    assert.notEqual(wrong.type, 3);
  });

  test("refused actions say why in words", async () => {
    await open_view("registered_users");
    const again = await add("register");
    await again.locator('input[name="username"]').fill("fresh-user");
    await again.locator('input[name="password"]').fill("another-pass");
    await again.locator("button[type=submit]").click();
    // Told in the dialog, which stays open for the name to be changed.
    await again.locator(".dialog-refusal", { hasText: en["error.username_taken"] }).waitFor();
    await again.locator("button.cancel").click();

    await open_view("ban_list");
    const ban = await add("addBan");
    assert.equal(await ban.locator('[data-field="target"] .field-hint').textContent(), en["dialog.ban.targetHint"]);
    await ban.locator('input[name="target"]').fill("bad\"name");
    await ban.locator("button[type=submit]").click();
    await ban.locator(".dialog-refusal", { hasText: en["error.invalid_ban_target"] }).waitFor();
    await ban.locator("button.cancel").click();
  });

  test("a BAN with a length is listed with its expiry, one forever without", async () => {
    await open_view("ban_list");
    const cases = [
      ["day-banned", 3, "1 d", 86400],
      ["never-unbanned", 1, en["list.value.forever"], null],
    ];
    for (const [target, option, length, seconds] of cases) {
      const dialog = await add("addBan");
      await dialog.locator('input[name="target"]').fill(target);
      await dialog.locator('select[name="durationSecs"]').selectOption(String(option));
      await dialog.locator('input[name="reason"]').fill("flooding");
      await dialog.locator("button[type=submit]").click();
      const row = row_with("username", target);
      await row.waitFor();
      assert.equal(await row.locator('td[data-column="duration"]').textContent(), length);
      const expires = await row.locator('td[data-column="expiresAtUtc"]').textContent();
      const listed = (await server.get_json("/api/v1/admin/bans?limit=100")).rows.find((r) => r.username === target);
      if (seconds === null) {
        assert.equal(listed.expiresAtUtc, null);
        assert.equal(expires, en["list.value.never"]);
      } else {
        assert.equal((Date.parse(listed.expiresAtUtc) - Date.parse(listed.bannedAtUtc)) / 1000, seconds);
        const local = await page.evaluate((at) => new Date(at).toLocaleString("en-US", { year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false }), listed.expiresAtUtc);
        assert.equal(expires, local);
      }
    }
  });

  test("a BAN of a user and one of an address are lifted from their menus, each dialog naming its target", async () => {
    await open_view("ban_list");
    const cases = [
      ["lifted-user", "username"],
      ["192.0.2.77", "ipAddress"],
    ];
    for (const [target, column] of cases) {
      await submit(await add("addBan"), { target, reason: "to be lifted" });
      const row = row_with(column, target);
      await row.waitFor();
      const unban = await choose(row, "unban");
      assert.equal(await unban.locator("h2").textContent(), `${en["management.action.unban"]}: ${target}`);
      await answered_with(en["management.result.ok"], () => submit(unban, { reason: "served" }));
      await row.waitFor({ state: "detached" });
      const listed = (await server.get_json("/api/v1/admin/bans?limit=100")).rows;
      assert.equal(listed.some((r) => r[column] === target), false, target);
    }
  });

  test("a channel registered from the list takes a new topic, level and message of the day, keeps what the dialog does not show, and is deleted", async () => {
    await open_view("channels");
    await submit(await add("register"), { name: "#operators", topic: "first topic", minLevel: "user" });
    const row = row_with("name", "#operators");
    await row.waitFor();
    assert.equal(await row.locator('td[data-column="level"]').textContent(), "User");
    // Settings the dialog does not show, as another console or an import leaves them, outlive an edit.
    const limited = await server.change("PUT", "/api/v1/admin/channels/registered",
      { name: "#operators", topic: "first topic", private: false, minLevel: "user", anonymous: true, memberLimit: 7 });
    assert.equal(limited.status, 200, limited.body);
    await row.locator('td[data-column="capacity"]', { hasText: /^7$/ }).waitFor();

    const edit = await choose(row, "edit");
    assert.equal(await edit.locator('input[name="topic"]').inputValue(), "first topic");
    assert.equal(await edit.locator('select[name="minLevel"]').inputValue(), "user");
    await submit(edit, { topic: "second topic", minLevel: "moderator" });
    await row.locator('td[data-column="topic"]', { hasText: /^second topic$/ }).waitFor();
    assert.equal(await row.locator('td[data-column="level"]').textContent(), "Moderator");
    const edited = (await server.get_json("/api/v1/admin/channels?limit=100")).rows.find((r) => r.name === "#operators");
    assert.equal(edited.capacity, 7);
    assert.equal(edited.state.anonymous, true);

    // The channel's name holds a "#", which its address escapes.
    await answered_with(en["management.result.ok"], async () => submit(await choose(row, "motd"), { motd: "Welcome to the operators' room." }));
    const listed = (await server.get_json("/api/v1/admin/channels?limit=100")).rows.find((r) => r.name === "#operators");
    assert.equal(listed.motd, "Welcome to the operators' room.");
    const again = await choose(row, "motd");
    assert.equal(await again.locator('textarea[name="motd"]').inputValue(), "Welcome to the operators' room.");
    await again.locator("button.cancel").click();

    const removal = await choose(row, "delete");
    await removal.locator("button[type=submit]").click();
    await row.waitFor({ state: "detached" });
    const left = (await server.get_json("/api/v1/admin/channels?limit=100")).rows;
    assert.equal(left.some((r) => r.name === "#operators"), false);
  });

  test("a linked server is added, switched off and on, dialled and removed from its list, each change saying when it takes effect", async () => {
    await open_view("link_servers");
    await submit(await add("addLink"), { hostname: "peer.invalid", port: "8899", password: "link-secret" });
    const row = row_with("hostname", "peer\\.invalid:8899");
    await row.waitFor();
    // The running links take each change: none asks for a restart.
    const taken = en["management.result.ok"];
    await page.locator(".list-message", { hasText: taken }).waitFor();
    const listed = async () => (await server.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.hostname === "peer.invalid");
    const cases = [
      // [action, the list's state cell afterwards, the stored switch afterwards]
      ["enable", en["list.value.disabled"], false],
      ["enable", en["list.state.none"], true],
    ];
    for (const [action, state, enabled] of cases) {
      const asked = await choose(row, action);
      await asked.locator("button[type=submit]").click();
      await row.locator('td[data-column="state"]', { hasText: new RegExp(`^${state}$`) }).waitFor();
      assert.equal((await listed()).enabled, enabled);
      assert.equal(await page.locator(".list-message").textContent(), taken);
    }
    const dial = await choose(row, "connect");
    await answered_with(en["management.result.ok"], () => dial.locator("button[type=submit]").click());
    const removal = await choose(row, "delete");
    await removal.locator("button[type=submit]").click();
    await row.waitFor({ state: "detached" });
    assert.equal(await listed(), undefined);
  });

  test("a guild peer is added with its key, shown waiting to retry, and removed; a short key is refused in words", async () => {
    await open_view("guild");
    const cases = [
      // [key typed, where the words are told (under the field, the dialog kept open), the words]
      ["abcd", 'dialog.action-dialog .field[data-field="key"] .field-reason', en["management.guild.keyShort"].replace("{count}", "4").replace("{min}", "32")],
      ["ab".repeat(16), ".list-message", en["management.result.ok"]],
    ];
    for (const [key, where, told] of cases) {
      await submit(await add("addPeer"), { hostname: "peer.invalid", port: "8890", key });
      await page.locator(where, { hasText: told }).waitFor();
      if (where.startsWith("dialog")) await page.locator("dialog.action-dialog button.cancel").click();
    }
    const row = row_with("hostname", "peer\\.invalid:8890");
    // Nothing answers there: the guild waits to dial again, and says why.
    const waiting = `${en["list.state.waiting"]} (${en["list.guildEnd.network.connect-failed"]})`;
    await row.locator('td[data-column="state"]', { hasText: waiting }).waitFor();
    // The users the peer has, as the API counts them, in a column of their own.
    assert.equal(await page.locator('table.list-table th', { hasText: new RegExp(`^${en["list.column.users"]}$`) }).count(), 1);
    assert.equal(await row.locator('td[data-column="users"]').textContent(), "0");
    const peers = (await server.get_json("/api/v1/admin/guild-peers")).rows;
    assert.deepEqual(peers.map((p) => [p.hostname, p.port, p.hasKey]), [["peer.invalid", 8890, true]]);
    const removal = await choose(row, "delete");
    await removal.locator("button[type=submit]").click();
    await row.waitFor({ state: "detached" });
    assert.deepEqual((await server.get_json("/api/v1/admin/guild-peers")).rows, []);
  });

  test("the muzzle dialog tells the user's state before and after", async () => {
    await open_view("online_users");
    const row = row_with("name", "list-bob");
    const states = [
      [en["dialog.muzzle.free"], en["dialog.muzzle.apply"].replace("{name}", "list-bob"), en["list.value.muzzled"]],
      [en["dialog.muzzle.muzzled"], en["dialog.muzzle.lift"].replace("{name}", "list-bob"), en["kpi.none"]],
    ];
    for (const [now, question, after_text] of states) {
      const dialog = await choose(row, "muzzle");
      assert.equal(await dialog.locator("dl.properties dd").first().textContent(), now);
      assert.equal(await dialog.locator(".dialog-question").textContent(), question);
      await dialog.locator("button[type=submit]").click();
      await row.locator('td[data-column="status"]', { hasText: new RegExp(`^${after_text}$`) }).waitFor();
    }
  });

  test("the filter applies as the operator types, once typing pauses", async () => {
    for (const name of ["filter-carol", "filter-dave"]) {
      const made = await server.change("POST", "/api/v1/admin/users/registered", { username: name, password: "pass-12345", level: 1 });
      assert.equal(made.status, 201, made.body);
    }
    await open_view("registered_users");
    const asked = [];
    page.on("request", (request) => {
      const url = new URL(request.url());
      if (url.pathname === "/api/v1/admin/users/registered" && url.searchParams.has("filter")) asked.push(url.searchParams.get("filter"));
    });
    await page.locator(".toolbar input[type=search]").pressSequentially("filter-carol", { delay: 20 });
    await row_with("username", "filter-carol").waitFor();
    await row_with("username", "filter-dave").waitFor({ state: "detached" });
    assert.deepEqual(asked, ["filter-carol"]);
    assert.equal(await page.locator(".list-position").textContent(), en["list.position"].replace("{from}", "1").replace("{to}", "1").replace("{total}", "1"));
  });

  test("a full first page of registered users fetches at most 150 KB in either language", async () => {
    // More accounts than the first page holds, a few registrations at a time (each is hashed).
    const wanted = 101;
    let next = 0;
    const register_some = async () => {
      while (next < wanted) {
        const index = next++;
        const made = await server.change("POST", "/api/v1/admin/users/registered", { username: `page-${index}`, password: "pass-12345", level: 1 });
        assert.equal(made.status, 201, made.body);
      }
    };
    await Promise.all(Array.from({ length: 4 }, register_some));
    try {
      // Each language as an operator who chose it sees it, from a browser of that language.
      for (const [locale, chosen] of [["en-US", "en"], ["ja-JP", "ja"]]) {
        await server.choose_locale(chosen);
        // A fresh context: nothing cached, as an operator's first visit.
        const fresh = await browser.newContext({ locale, baseURL: server.origin });
        const cold = await fresh.newPage();
        const fetched = [];
        cold.on("requestfinished", async (request) => {
          const sizes = await request.sizes().catch(() => null);
          if (sizes) fetched.push([new URL(request.url()).pathname, sizes.responseBodySize + sizes.responseHeadersSize]);
        });
        await cold.goto("/admin/users/registered");
        await cold.locator("table.list-table tbody tr").nth(99).waitFor();
        await cold.waitForLoadState("networkidle");
        assert.equal(await cold.evaluate(() => document.documentElement.lang), chosen);
        await fresh.close();
        const total = fetched.reduce((sum, [, size]) => sum + size, 0);
        assert.ok(total <= 150 * 1024, `${locale}: ${total} bytes: ${fetched.map(([path, size]) => `${path} ${size}`).join(", ")}`);
        // The settings page's words come with the settings page only.
        assert.deepEqual(fetched.filter(([path]) => /\.(settings|operations)\.[0-9a-f]+\.json$/.test(path)), []);
      }
    } finally {
      // The other tests read the English words.
      await server.choose_locale("en");
    }
  });

  test("a link added from the dialog while the server runs dials at once, and a refusal is told as a sentence", async () => {
    // Two fake peers on this machine: one closes before asking for a password, one asks for the
    // proof and closes once it has it. Neither says why, so each row tells only what its dial
    // saw, with the address and port it called.
    const peers = [];
    const fake_peer = (answer) =>
      new Promise((resolve) => {
        const peer = net.createServer((socket) => {
          let seen = 0;
          socket.on("data", () => answer(socket, ++seen));
          socket.on("error", () => {});
        });
        peers.push(peer);
        peer.listen(0, "127.0.0.1", () => resolve(peer.address().port));
      });
    // The announce and the hello may come in one read or two: the fake waits for a quiet spell.
    const quietly = (socket, then) => {
      clearTimeout(socket.quiet);
      socket.quiet = setTimeout(then, 300);
    };
    const unlisting = await fake_peer((socket) => quietly(socket, () => socket.destroy()));
    const challenging = await fake_peer((socket) =>
      quietly(socket, () => {
        if (socket.challenged) return socket.destroy();
        socket.challenged = true;
        socket.write(link_frame(8005, "12345"));
      }),
    );
    try {
      await open_view("link_servers");
      const rows = [
        ["not-listing.example", unlisting, "closed_after_login"],
        ["other-password.example", challenging, "closed_after_proof"],
      ];
      for (const [hostname, port] of rows) {
        const dialog = await add("addLink");
        assert.equal(await dialog.locator(".field-hint").count(), 7, "every field tells what it must hold");
        await dialog.locator('[name="autoReconnect"]').check();
        await answered_with(new RegExp(`^${en["management.result.ok"]}$`), () =>
          submit(dialog, { hostname, port: String(port), lanOverrideIp: "127.0.0.1", password: "link-secret" }),
        );
      }
      for (const locale of ["en", "ja"]) {
        await server.choose_locale(locale);
        const words = catalogs[locale];
        await open_view("link_servers");
        for (const [hostname, port, end] of rows) {
          const row = row_with("hostname", `${hostname.replaceAll(".", "\\.")}:${port}`);
          const told = words[`list.end.${end}`].replace("{address}", `127.0.0.1:${port}`);
          await row.locator('td[data-column="state"]', { hasText: `${words["list.state.none"]} (${told})` }).waitFor();
        }
      }
    } finally {
      await server.choose_locale("en");
      for (const peer of peers) peer.close();
    }
    for (const [hostname] of [["not-listing.example"], ["other-password.example"]]) {
      const listed = (await server.get_json("/api/v1/admin/linked-servers")).rows.find((r) => r.hostname === hostname);
      const removed = await server.change("DELETE", "/api/v1/admin/linked-servers", { hostname, port: listed.port });
      assert.equal(removed.status, 200, removed.body);
    }
  });

  // Last: it restarts the server, which ends the clients the other tests use.
  test("a configured linked server nothing answers for is shown not connected with why, in words", async () => {
    // A port that nothing listens on: taken and let go again.
    const closed = await new Promise((resolve) => {
      const holder = net.createServer().listen(0, "127.0.0.1", () => {
        const { port } = holder.address();
        holder.close(() => resolve(port));
      });
    });
    const added = await server.change("POST", "/api/v1/admin/linked-servers", {
      hostname: "127.0.0.1", port: closed, enabled: true, password: "link-secret", autoReconnect: true, reconnectSeconds: 1,
    });
    assert.equal(added.status, 201, added.body);
    // The link runtime dials what was configured when it started.
    await server.restart();
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      await open_view("link_servers");
      const row = row_with("hostname", `127\\.0\\.0\\.1:${closed}`);
      const why = words["list.end.unreachable"]
        .replace("{address}", `127.0.0.1:${closed}`)
        .replace("{error}", words["oplog.connectionError.connection_refused"]);
      const told = `${words["list.state.none"]} (${why})`;
      await row.locator('td[data-column="state"]', { hasText: told }).waitFor();
      assert.equal(await row.locator('td[data-column="connectedSeconds"]').textContent(), words["kpi.none"]);
      // A state is a sentence that wraps, so that a long one leaves the columns after it on the screen.
      assert.equal(await row.locator('td[data-column="state"]').evaluate((cell) => getComputedStyle(cell).whiteSpace), "normal");
    }
    await server.choose_locale("en");
    const removal = await choose(row_with("hostname", `127\\.0\\.0\\.1:${closed}`), "delete");
    await removal.locator("button[type=submit]").click();
    await row_with("hostname", `127\\.0\\.0\\.1:${closed}`).waitFor({ state: "detached" });
  });
});
