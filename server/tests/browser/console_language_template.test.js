// The protocol-language panel's template download in a real headless Chromium over the real
// server binary: the file saved is the language file's text under the name the server suggests
// (never the route's JSON reply), its header in the console's language, in both console
// languages, and a failed read is told in the
// panel's words. Skipped, with the reason printed, where Chromium or the build is missing.

import assert from "node:assert/strict";
import fs from "node:fs";
import { describe, test } from "node:test";

import { ServerUnderTest, catalogs, settings_panel, skip_reason, suite_server_and_chromium } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const TEMPLATE_ROUTE = "/api/v1/admin/settings/protocol-language/template";

describe("language file template download", { skip: reason ? reason : false }, () => {
  const server = new ServerUnderTest();
  const held = suite_server_and_chromium(server);

  // The protocol-language panel of a fresh page in the console language `locale`, scrolled to so
  // that the panel is built.
  async function language_panel(locale) {
    await server.choose_locale(locale);
    const context = await held.browser.newContext({ locale: locale === "ja" ? "ja-JP" : "en-US", baseURL: server.origin, acceptDownloads: true });
    const page = await context.newPage();
    await page.goto("/admin/settings");
    const panel = await settings_panel(page, "protocolLanguage");
    await panel.locator("button.template-link").waitFor({ timeout: 15000 });
    return { context, page, panel };
  }

  for (const locale of ["en", "ja"]) {
    test(`the download saves the language file's text under its suggested name (${locale})`, async () => {
      const { context, page, panel } = await language_panel(locale);
      try {
        const words = catalogs[locale];
        const button = panel.locator("button.template-link");
        assert.equal(await button.textContent(), words["settings.protocolLanguage.template"]);
        const reply = await server.get_json(TEMPLATE_ROUTE);
        const [download] = await Promise.all([page.waitForEvent("download", { timeout: 15000 }), button.click()]);
        assert.equal(download.suggestedFilename(), reply.suggestedFileName);
        assert.equal(reply.suggestedFileName, "template.lng");
        // The texts as the server wrote them, under a header in the console's language that
        // names no placeholder.
        const saved = fs.readFileSync(await download.path()).toString("utf8");
        const lines = reply.template.split("\n");
        const first = lines.findIndex((line) => !line.startsWith(";"));
        const entries = lines.slice(first).filter((line) => line && !line.startsWith(";") && !line.startsWith("[") && line.includes("=")).length;
        assert.ok(entries > 100, `${entries} texts`);
        const header = words["settings.protocolLanguage.templateHeader"]
          .replace("{count}", String(entries))
          .replaceAll("{directory}", "languages")
          .replaceAll("{extension}", "lng");
        assert.equal(saved, [`; ${header}`, ...lines.slice(first)].join("\n"));
        assert.doesNotMatch(saved.split("\n")[0], /[{}]/);
        const said = words["settings.protocolLanguage.templateSaved"].replace("{file}", reply.suggestedFileName);
        await panel.locator(".panel-message", { hasText: said }).waitFor({ timeout: 15000 });
      } finally {
        await context.close();
      }
    });
  }

  // A read the server refuses or cannot answer is said in words, and nothing is saved.
  const failures = [
    { name: "unavailable", locale: "en", answer: { status: 503, body: '{"error":"protocol_language_unavailable"}' }, reason_key: "error.unavailable" },
    { name: "a reply without the text", locale: "ja", answer: { status: 200, body: '{"suggestedFileName":"template.lng"}' }, reason_key: "error.failed" },
    { name: "no connection", locale: "en", answer: null, reason_key: "error.network" },
  ];
  for (const failure of failures) {
    test(`a failed template read is told in words: ${failure.name}`, async () => {
      const { context, page, panel } = await language_panel(failure.locale);
      try {
        const words = catalogs[failure.locale];
        await page.route(`**${TEMPLATE_ROUTE}`, (route) =>
          failure.answer ? route.fulfill({ status: failure.answer.status, contentType: "application/json", body: failure.answer.body }) : route.abort(),
        );
        let downloads = 0;
        page.on("download", () => (downloads += 1));
        await panel.locator("button.template-link").click();
        const said = words["settings.protocolLanguage.templateError"].replace("{reason}", words[failure.reason_key]);
        const message = panel.locator(".panel-message.error");
        await message.waitFor({ timeout: 15000 });
        assert.equal(await message.textContent(), said);
        assert.equal(await panel.locator("button.template-link").isEnabled(), true);
        assert.equal(downloads, 0);
      } finally {
        await context.close();
      }
    });
  }
});
