// What an operator meets in the console's lists and forms, in a real headless Chromium over the
// real server binary, at a desktop and a phone width: each row menu opens beside its own button
// with every entry in words, every settings field's label names and toggles its control, and a
// refused registration or BAN says what to fix, on the field, with the dialog kept open and what
// was typed kept; disconnecting the console's own user says why it is refused; a muzzle's and a
// disconnect's reason reach the user, and Disconnect and BAN records one disconnect. Skipped, with the
// reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { FrameReader, eventually } from "./operator_support.js";

import { ServerUnderTest, build_every_settings_panel, catalogs, napster_login, settings_panel, skip_reason, suite_server_and_chromium } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const VIEWPORTS = [
  ["desktop", { width: 1366, height: 768 }],
  ["phone", { width: 390, height: 844 }],
];

// The views whose rows have a menu, the path each is opened at and the cell naming its test row.
const MENU_VIEWS = [
  ["online_users", "/admin/users/online", "name", "forms-alice"],
  ["channels", "/admin/channels", "name", "#forms-room"],
  ["ban_list", "/admin/bans", "username", "forms-mallory"],
];

describe("the operator's lists and forms", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  const held = suite_server_and_chromium(server);
  const clients = [];

  async function page_at(viewport, locale = "en-US") {
    const context = await held.browser.newContext({ locale, baseURL: server.origin, viewport });
    return { context, page: await context.newPage() };
  }

  test("each row menu opens beside its own button, on screen, its entries in words", async (t) => {
    t.after(() => clients.forEach((client) => client.destroy()));
    await server.choose_locale("en");
    const login = await napster_login(server.client_port, "forms-alice");
    assert.equal(login.type, 3);
    clients.push(login.socket);
    assert.equal((await server.change("POST", "/api/v1/admin/channels/registered", { name: "forms-room", topic: "", private: false, minLevel: "leech" })).status, 201);
    assert.equal((await server.change("POST", "/api/v1/admin/bans", { username: "forms-mallory", reason: "spam", durationSecs: null })).status, 201);
    const words = new Set(Object.values(catalogs.en));
    for (const [width_name, viewport] of VIEWPORTS) {
      const { context, page } = await page_at(viewport);
      try {
        for (const [view, path, column, text] of MENU_VIEWS) {
          const where = `${view} at ${width_name} width`;
          // Opened directly at its address, as a bookmark or a reload does.
          await page.goto(path);
          const row = page.locator("table.list-table tbody tr", { has: page.locator(`td[data-column="${column}"]`, { hasText: text }) });
          await row.waitFor();
          const button = row.locator(".row-menu-button");
          await button.click();
          const menu = row.locator(".row-menu");
          await menu.waitFor();
          const [b, m] = [await button.boundingBox(), await menu.boundingBox()];
          assert.ok(m.width < viewport.width * 0.75, `${where}: the menu is ${m.width}px wide`);
          const under = Math.abs(m.y - (b.y + b.height)) <= 6;
          const over = Math.abs(m.y + m.height - b.y) <= 6;
          assert.ok(under || over, `${where}: the menu (top ${m.y}, bottom ${m.y + m.height}) is not at its button (${b.y} to ${b.y + b.height})`);
          assert.ok(m.x <= b.x + b.width && m.x + m.width >= b.x, `${where}: the menu (${m.x} to ${m.x + m.width}) is not beside its button (${b.x} to ${b.x + b.width})`);
          assert.ok(m.x >= 0 && m.x + m.width <= viewport.width && m.y >= 0 && m.y + m.height <= viewport.height, `${where}: the menu leaves the screen`);
          for (const entry of await menu.locator("button").allTextContents()) assert.ok(words.has(entry), `${where}: the menu shows ${entry}`);
          // It stays anchored above the list's other rows: the entry under the menu's middle is its own.
          const own = await page.evaluate(([x, y]) => Boolean(document.elementFromPoint(x, y)?.closest(".row-menu")), [m.x + m.width / 2, m.y + m.height / 2]);
          assert.ok(own, `${where}: something covers the menu`);
        }
      } finally {
        await context.close();
      }
    }
  });

  // The dialog of a list's toolbar "add", filled by field name (a select takes its option's value)
  // and submitted; it answers once the dialog has told a refusal or closed.
  async function add_and_submit(page, values) {
    await page.locator(".toolbar .list-add").click();
    const dialog = page.locator("dialog.action-dialog");
    await dialog.waitFor();
    for (const [name, value] of Object.entries(values)) {
      const field = dialog.locator(`[name="${name}"]`);
      if (await field.evaluate((node) => node.tagName === "SELECT")) await field.selectOption(value);
      else await field.fill(value);
    }
    await dialog.locator("button[type=submit]").click();
    await page.waitForFunction(() => {
      const open = document.querySelector("dialog.action-dialog");
      return !open || !open.querySelector(".dialog-refusal").hidden;
    });
    return dialog;
  }

  test("a refused registration or BAN says what to fix on its field, the dialog kept open with what was typed", async () => {
    await server.choose_locale("en");
    const en = catalogs.en;
    assert.equal((await server.change("POST", "/api/v1/admin/users/registered", { username: "forms-taken", password: "pass-12345", level: 1 })).status, 201);
    const { context, page } = await page_at(VIEWPORTS[1][1]);
    try {
      const cases = [
        // [dialog's view, values typed, the field marked, the refusal's error id]
        ["/admin/users/registered", { username: "", password: "pass-12345" }, "username", "username_required"],
        ["/admin/users/registered", { username: "<b>x</b>", password: "pass-12345" }, "username", "invalid_username"],
        ["/admin/users/registered", { username: "a".repeat(300), password: "pass-12345" }, "username", "username_too_long"],
        ["/admin/users/registered", { username: "やまだ", password: "pass-12345" }, "username", "username_not_ascii"],
        ["/admin/users/registered", { username: "forms-taken", password: "pass-12345" }, "username", "username_taken"],
        ["/admin/bans", { target: "999.1.2.3", reason: "flood" }, "target", "invalid_ban_address"],
        ["/admin/bans", { target: "10.0.0.0/33", reason: "flood" }, "target", "invalid_ban_address"],
      ];
      const said = new Set();
      for (const [path, values, field, id] of cases) {
        const where = `${path} ${JSON.stringify(values).slice(0, 60)}`;
        await page.goto(path);
        await page.locator("table.list-table thead th").first().waitFor();
        const dialog = await add_and_submit(page, values);
        assert.ok(await dialog.isVisible(), `${where}: the dialog closed`);
        assert.equal(await dialog.locator(".dialog-refusal").textContent(), en[`error.${id}`], where);
        said.add(id);
        assert.deepEqual(await dialog.locator(".field.invalid").evaluateAll((rows) => rows.map((row) => row.dataset.field)), [field], where);
        for (const [name, value] of Object.entries(values)) assert.equal(await dialog.locator(`[name="${name}"]`).inputValue(), value, `${where}: ${name} kept`);
        await dialog.locator("button.cancel").click();
      }
      assert.equal(said.size, 6);
      // The server refuses such addresses itself, in words the console has.
      for (const ipAddress of ["999.1.2.3", "10.0.0.0/33"]) {
        const refused = await server.change("POST", "/api/v1/admin/bans", { ipAddress, reason: "flood", durationSecs: null });
        assert.equal(refused.status, 400, ipAddress);
        assert.equal(JSON.parse(refused.body).error, "invalid_ban_address", ipAddress);
      }
      const listed = await server.get_json("/api/v1/admin/bans");
      assert.ok(!JSON.stringify(listed).includes("999.1.2.3") && !JSON.stringify(listed).includes("/33"), "a refused address is listed");
    } finally {
      await context.close();
    }
  });

  test("a refused settings value is marked on its field and brought into view; ranges read as meant", async () => {
    await server.choose_locale("en");
    const en = catalogs.en;
    const { context, page } = await page_at(VIEWPORTS[1][1]);
    try {
      await page.goto("/admin/settings");
      // A row's label and control stand in the panel's grid; the control's box is where it is.
      const in_view = (row) => row.locator(".field-control").first().evaluate((node) => {
        const box = node.getBoundingClientRect();
        return box.bottom > 0 && box.top < innerHeight;
      });
      const cases = [
        // [panel, field, value typed, words on the field]: refused by the page's own length and
        // range checks, and by the server for the field it names.
        // A display name over its limit is refused on the page, with the limit.
        ["serverName", "displayName", "a".repeat(300), en["settings.range.tooLong"].replace("{max}", "253")],
        ["listener", "loginTimeoutSeconds", "0", en["settings.range.atLeast"].replace("{min}", "1")],
        // Saved with its defaults, the SMTP panel is refused for its host, which the server names:
        // that field is marked, not the password beside it.
        ["smtp", "host", "", en["error.invalid_smtp_settings.host"]],
      ];
      for (const [name, field, value, words] of cases) {
        const panel = await settings_panel(page, name);
        const row = panel.locator(`.field[data-field="${field}"]`);
        await row.locator("input").fill(value);
        // The field out of view, as when the operator has scrolled down to the panel's button.
        await row.evaluate((node) => scrollTo(0, scrollY + node.getBoundingClientRect().top + 3 * innerHeight));
        if (await in_view(row)) await row.evaluate((node) => scrollTo(0, scrollY + node.getBoundingClientRect().top - 3 * innerHeight));
        assert.equal(await in_view(row), false, `${name}.${field} is in view before the save`);
        await panel.locator("form").first().evaluate((form) => form.requestSubmit());
        await row.locator(".field-reason", { hasText: words }).waitFor();
        assert.deepEqual(await panel.locator(".field.invalid").evaluateAll((rows) => rows.map((r) => r.dataset.field)), [field], name);
        // Marked for assistive technology too, and only that field.
        assert.deepEqual(await panel.locator('[aria-invalid="true"]').evaluateAll((nodes) => nodes.map((n) => n.name)), [field], name);
        assert.equal(await in_view(row), true, `${name}.${field} is out of view after the refusal`);
      }
      // No range reads as the stored number's width.
      await build_every_settings_panel(page);
      const ranges = await page.locator(".field-range").allTextContents();
      assert.ok(ranges.length > 0);
      for (const text of ranges) assert.doesNotMatch(text, /4,294,967,295|2,147,483,647/);
    } finally {
      await context.close();
    }
  });

  for (const locale of ["en", "ja"]) {
    test(`the level names, the redirect ports and the operation log's filters have names of their own (${locale})`, async () => {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const { context, page } = await page_at(VIEWPORTS[0][1], locale === "ja" ? "ja-JP" : "en-US");
      try {
        // The name assistive technology reads: its label or its aria-label.
        const names = (locator) => locator.evaluateAll((nodes) => nodes.map((n) => n.getAttribute("aria-label") || [...(n.labels || [])].map((l) => l.textContent).join(" ")));
        await page.goto("/admin/settings");
        const levels = await settings_panel(page, "levelNames");
        const level_words = ["leech", "user", "moderator", "admin", "elite", "console"].map((w) => words[`management.level.${w}`]);
        // The rows come with the panel's values, a moment after the panel itself.
        await levels.locator(".list-row input").nth(5).waitFor();
        const level_names = await names(levels.locator(".list-row input"));
        assert.equal(level_names.length, 6);
        level_names.forEach((name, index) => assert.ok(name.endsWith(level_words[index]), `${name} is not named for ${level_words[index]}`));
        const redirect = await settings_panel(page, "redirect");
        await redirect.locator(".list-add").click();
        const port_names = await names(redirect.locator(".list-row input"));
        assert.ok(port_names.length >= 1 && port_names.every((name) => name.trim() !== ""), JSON.stringify(port_names));
        assert.equal(new Set(port_names).size, port_names.length);

        await page.goto("/admin/operations");
        await page.locator(".toolbar .keyword-filter").waitFor();
        assert.deepEqual(await names(page.locator(".toolbar .category-filter, .toolbar .keyword-filter")), [words["log.categoryLabel"], words["log.filterLabel"]]);
      } finally {
        await context.close();
      }
    });
  }

  test("disconnecting the console's own user is refused in words that say why", async () => {
    await server.choose_locale("en");
    const { context, page } = await page_at(VIEWPORTS[0][1]);
    try {
      const own = (await server.get_json("/api/v1/admin/settings/console")).consoleUsername;
      await page.goto("/admin/users/online");
      const row = page.locator("table.list-table tbody tr", { has: page.locator('td[data-column="name"]', { hasText: new RegExp(`^${own}$`) }) });
      await row.waitFor();
      await row.locator(".row-menu-button").click();
      await row.locator('.row-menu button[data-action="disconnect"]').click();
      await page.locator("dialog.action-dialog button[type=submit]").click();
      await page.locator(".list-message", { hasText: catalogs.en["management.result.ownUser"] }).waitFor();
    } finally {
      await context.close();
    }
  });

  test("a muzzle and a disconnect carry the reason typed to the user, and Disconnect and BAN records one disconnect", async (t) => {
    t.after(() => clients.forEach((client) => client.destroy()));
    await server.choose_locale("en");
    const { context, page } = await page_at(VIEWPORTS[0][1]);
    // What the operation log's file holds of the audit action for the user.
    const audited = (action, name) =>
      fs.readFileSync(path.join(server.data_root, "logs", "operations.jsonl"), "utf8").split("\n")
        .filter((line) => line.includes(`"action":"${action}"`) && line.includes(`"target":"${name}"`));
    const act = async (name, action, typed) => {
      await page.goto("/admin/users/online");
      const row = page.locator("table.list-table tbody tr", { has: page.locator('td[data-column="name"]', { hasText: new RegExp(`^${name}$`) }) });
      await row.waitFor();
      await row.locator(".row-menu-button").click();
      await row.locator(`.row-menu button[data-action="${action}"]`).click();
      const dialog = page.locator("dialog.action-dialog");
      await dialog.locator('input[name="reason"]').fill(typed);
      await dialog.locator("button[type=submit]").click();
      await page.locator(".list-message", { hasText: catalogs.en["management.result.ok"] }).waitFor();
    };
    try {
      const erin = await napster_login(server.client_port, "forms-erin");
      assert.equal(erin.type, 3);
      clients.push(erin.socket);
      const told = new FrameReader(erin.socket);
      await act("forms-erin", "muzzle", "calm down");
      // In the server's protocol language, whichever it is: the reason ends the notice.
      await told.next((f) => f.type === 404 && f.payload.endsWith(": calm down"));
      const ended = new Promise((resolve) => erin.socket.once("close", resolve));
      await act("forms-erin", "disconnect", "flooding");
      await told.next((f) => f.type === 404 && f.payload.includes("forms-erin") && f.payload.endsWith(": flooding"));
      // Then the notice that the user was killed, the last frame before the close.
      await told.next((f) => f.type === 404);
      await ended;

      const frank = await napster_login(server.client_port, "forms-frank");
      assert.equal(frank.type, 3);
      clients.push(frank.socket);
      const closed = new Promise((resolve) => frank.socket.once("close", resolve));
      await act("forms-frank", "disconnectAndBan", "spam");
      await closed;
      await eventually(() => audited("admin.ban.add", "forms-frank!*").length === 1, 15000, "the BAN's audit line");
      await eventually(() => audited("admin.user.disconnect", "forms-frank").length >= 1, 15000, "the disconnect's audit line");
      assert.equal(audited("admin.user.disconnect", "forms-frank").length, 1);
    } finally {
      await context.close();
    }
  });

  test("every settings field's label names its control and a click on it reaches the control", async () => {
    for (const [locale, lang] of [["en-US", "en"], ["ja-JP", "ja"]]) {
      await server.choose_locale(lang);
      const { context, page } = await page_at(VIEWPORTS[0][1], locale);
      try {
        await page.goto("/admin/settings");
        await build_every_settings_panel(page);
        // Each editable field's control carries the field's own name as its accessible name.
        const unnamed = await page.evaluate(() => {
          const found = [];
          for (const row of document.querySelectorAll(".panel .field:not(.fact)")) {
            const name = row.querySelector(":scope > .field-label .field-name")?.textContent;
            if (!name) continue;
            const control = row.querySelector(":scope > .field-control");
            const target = control.querySelector("input, select, textarea");
            if (!target) continue;
            const label = row.querySelector(":scope > .field-label");
            const tied = label.htmlFor && document.getElementById(label.htmlFor);
            const group = control.querySelector(":scope > [role=group][aria-labelledby], :scope > fieldset[aria-labelledby]");
            const by = (tied || group)?.getAttribute("aria-labelledby");
            const named = by && by.split(" ").map((id) => document.getElementById(id)?.textContent).join(" ");
            if (named !== name) found.push(`${row.closest(".panel").dataset.panel}:${row.dataset.field}`);
          }
          return found;
        });
        assert.deepEqual(unnamed, [], `${lang}: fields whose control is not named by its label`);
        // "Allow unregistered users" ticks and unticks from its label.
        const panel = await settings_panel(page, "login");
        const row = panel.locator('.field[data-field="allowUnregistered"]');
        const box = row.locator('input[type="checkbox"]');
        const before = await box.isChecked();
        await row.locator(".field-label .field-name").click();
        assert.equal(await box.isChecked(), !before, `${lang}: a click on the label changes the box`);
      } finally {
        await context.close();
      }
    }
  });
});
