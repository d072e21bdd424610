// What settings fields tell an operator, in each console language, in a real headless Chromium over
// the real server binary: a mail server name the server refuses is marked with its reason, and
// the reason is what describes the field to assistive technology beside its hint (and no longer
// once the value is taken); the language of the server's answers offers every language file of
// the languages folder, en.lng (the one the README has the operator save) among them. Skipped,
// with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";

import { ServerUnderTest, catalogs, settings_panel, skip_reason, suite_server_and_chromium } from "./support.js";

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const exactly = (text) => new RegExp(`^${escaped(text)}$`);

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

describe("settings fields in words", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  const held = suite_server_and_chromium(server);

  // A panel of a fresh page in the console language `locale`, once built with its Save.
  async function panel_in(locale, name) {
    await server.choose_locale(locale);
    const context = await held.browser.newContext({ locale: locale === "ja" ? "ja-JP" : "en-US", baseURL: server.origin });
    const page = await context.newPage();
    await page.goto("/admin/settings");
    const panel = await settings_panel(page, name);
    await panel.locator("button[type=submit]").waitFor();
    return { context, panel };
  }

  // The texts of the nodes the control's aria-describedby names, in order.
  const described = (control) =>
    control.evaluate((node) =>
      (node.getAttribute("aria-describedby") || "").split(/\s+/).filter(Boolean).map((id) => document.getElementById(id)?.textContent ?? `(no node ${id})`));

  for (const locale of ["en", "ja"]) {
    test(`a refused mail server is described by its reason (${locale})`, async () => {
      const words = catalogs[locale];
      const { context, panel } = await panel_in(locale, "smtp");
      try {
        const host = panel.locator('[data-field="host"] input');
        const before = await described(host);
        await host.fill("mail server.example");
        await panel.locator("button[type=submit]").click();
        const why = words["error.invalid_smtp_settings.host"];
        await panel.locator('[data-field="host"].invalid .field-reason', { hasText: why }).waitFor();
        assert.equal(await host.getAttribute("aria-invalid"), "true");
        assert.deepEqual(await described(host), [...before, why]);

        // Mended (with a sender, and no sign-in, so that nothing else is asked for), it is saved.
        await host.fill(`mail-${locale}.example`);
        await panel.locator('[data-field="senderAddress"] input').fill("recovery@mail.example");
        await panel.locator('[data-field="authMode"] select').selectOption({ index: 1 }); // the second choice: none
        await panel.locator("button[type=submit]").click();
        await panel.locator(".panel-message", { hasText: exactly(words["settings.family.saved"]) }).waitFor();
        assert.equal(await host.getAttribute("aria-invalid"), null);
        assert.deepEqual(await described(host), before);
      } finally {
        await context.close();
      }
    });

    test(`the language of the answers offers en.lng as the README has it saved (${locale})`, async () => {
      const template = await server.get_json("/api/v1/admin/settings/protocol-language/template");
      const folder = path.join(server.data_root, "languages");
      fs.writeFileSync(path.join(folder, "en.lng"), template.template);
      fs.writeFileSync(path.join(folder, "french.lng"), template.template);
      const { context, panel } = await panel_in(locale, "protocolLanguage");
      try {
        const input = panel.locator('[data-field="name"] input');
        const list = await input.getAttribute("list");
        const offered = await panel.locator(`datalist[id="${list}"] option`).evaluateAll((options) => options.map((o) => o.value));
        assert.deepEqual(offered, ["en", "french"]);
        assert.equal(await panel.locator('[data-field="name"] .field-hint').textContent(), catalogs[locale]["settings.protocolLanguage.name.hint"]);
      } finally {
        await context.close();
      }
    });
  }
});
