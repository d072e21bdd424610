// The console's UPnP run in a real headless Chromium over the real server binary, against a
// local UPnP gateway and a local stand-in of the Dynvale service's port check: switched on from
// the UPnP panel, then run from the panel beside it, each port told in words (forwarded, behind
// another router with its address, refused as taken, no router at all) with how it answered
// from outside, and the address the server is seen with. The gateway is found by SSDP, so the
// whole file runs again inside a network namespace of its own (only its loopback, with the SSDP
// group routed there): nothing it sends leaves that loopback. Skipped, with the reason printed,
// where Chromium, the build or the namespace is missing.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { external_address_answer, gateway_fake, port_check_fake, serve_against, ssdp_responder, upnp_fault, words } from "./outside_fakes.js";
import { eventually } from "./operator_support.js";
import { ServerUnderTest, settings_panel, skip_reason } from "./support.js";

const INSIDE = "KORVANE_BROWSER_TEST_NAMESPACE";
const SETUP = "ip link set lo up && ip route add 239.0.0.0/8 dev lo";

function namespace_refusal() {
  const tried = spawnSync("unshare", ["--net", "--", "sh", "-c", SETUP], { encoding: "utf8" });
  return tried.status === 0 ? null : `no network namespace can be made here: ${(tried.stderr || tried.error || "").toString().trim()}`;
}

const reason = skip_reason() || (process.env[INSIDE] ? null : namespace_refusal());
if (reason) console.log(`browser tests skipped: ${reason}`);


if (!process.env[INSIDE]) {
  describe("UPnP run", { skip: reason ? reason : false }, () => {
    test("passes inside a network namespace of its own", () => {
      // A run of its own, not a child of this one's test runner.
      const env = { ...process.env, [INSIDE]: "1" };
      delete env.NODE_TEST_CONTEXT;
      const run = spawnSync(
        "unshare",
        ["--net", "--", "sh", "-c", `${SETUP} && exec "$0" --test --test-reporter=tap "$1"`, process.execPath, fileURLToPath(import.meta.url)],
        { env, encoding: "utf8", timeout: 280000 },
      );
      const output = `${run.stdout}\n${run.stderr}`;
      assert.equal(run.status, 0, output);
      assert.match(run.stdout, /^# pass [1-9]/m, output);
      assert.match(run.stdout, /^# fail 0$/m, output);
    });
  });
} else {
  describe("UPnP run (inside its namespace)", { skip: reason ? reason : false }, () => {
    const server = new ServerUnderTest();
    // What the gateway answers, changed by each case; what the port check answers.
    let gateway_answers = {};
    let reachability = "open";
    const held = {};
    held.promise = new Promise((resolve) => (held.release = resolve));
    let hold = true;
    let checks;
    let gateway;
    let responder;
    let browser;
    let page;

    before(async () => {
      checks = await port_check_fake(() => (hold ? held.promise : reachability));
      gateway = await gateway_fake((action) => gateway_answers[action] || null);
      responder = await ssdp_responder(`${gateway.base}/d.xml`);
      ({ browser, page } = await serve_against(server, checks));
    });

    after(async () => {
      if (browser) await browser.close();
      await server.stop();
      for (const fake of [checks, gateway, responder]) if (fake) await fake.close();
    });

    async function open_settings(locale) {
      await server.choose_locale(locale);
      await page.goto("about:blank");
      await page.goto("/admin/settings");
      return settings_panel(page, "upnpRun");
    }

    const port_checks = () => checks.requests.filter((r) => r.url === "/api/port-check");
    const mapping_requests = () => gateway.requests.filter((r) => String(r.headers.soapaction || "").includes("#AddPortMapping"));

    test("UPnP switched on in its panel, then each run tells every port's outcome in words", async () => {
      await open_settings("en");
      const upnp = await settings_panel(page, "upnp");
      await upnp.locator('input[name="enabled"]').setChecked(true);
      await upnp.locator("button[type=submit]").click();
      await upnp.locator(".panel-message", { hasText: words("en", "settings.family.saved") }).waitFor();

      const cases = [
        // [locale, the gateway's answers, the port check's word, the mapping word, the router's address, the reachability word]
        ["en", { GetExternalIPAddress: external_address_answer("1.2.3.4") }, "open", "mapped", null, "reachable"],
        ["ja", { GetExternalIPAddress: external_address_answer("10.0.0.2") }, "closed", "mapped_behind_nat", "10.0.0.2", "closed"],
        ["en", { AddPortMapping: upnp_fault(718) }, "timeout", "refused_conflict", null, "timeout"],
      ];
      for (const [index, [locale, answers, word, mapping, router, reached]] of cases.entries()) {
        gateway_answers = answers;
        reachability = word;
        const panel = await open_settings(locale);
        const run = panel.locator("button[type=submit]");
        const asked = mapping_requests().length;
        await run.click();
        if (index === 0) {
          // While the run waits on the outside check, the panel says it runs and a second start does nothing.
          await eventually(() => port_checks().length === 1, 60000, "the reachability check");
          assert.equal(await run.isDisabled(), true);
          assert.equal(await panel.locator(".panel-message").textContent(), words(locale, "settings.upnpRun.running"));
          await panel.locator("form").evaluate((form) => form.requestSubmit());
          hold = false;
          held.release(word);
        }
        await panel.locator(".panel-message", { hasText: words(locale, "settings.upnpRun.done") }).waitFor({ timeout: 60000 });
        assert.ok(mapping_requests().length > asked, `${locale} ${mapping}: the run asked the gateway`);
        const row = words(locale, "settings.upnpRun.row", {
          port: server.client_port,
          mapping: words(locale, `settings.upnpRun.mapping.${mapping}`, { router: router ?? "" }),
          reachability: words(locale, `settings.portVerification.result.${reached}`),
        });
        assert.deepEqual(await panel.locator("[data-results] li").allTextContents(), [row]);
        // Then the address the server is seen with, as the server tells it now.
        const seen = await server.get_json("/api/v1/admin/external-address");
        const note = seen.address
          ? words(locale, "settings.upnpRun.external", { address: seen.address, source: words(locale, `settings.upnpRun.source.${seen.source || "other"}`) })
          : words(locale, "settings.upnpRun.externalNone");
        await panel.locator(".panel-note", { hasText: note }).waitFor();
      }
      assert.equal(port_checks().length, cases.length, "one outside check per run");

      // Without a router on the network: every port says so, and is still checked from outside.
      await responder.close();
      responder = null;
      reachability = "open";
      const panel = await open_settings("ja");
      await panel.locator("button[type=submit]").click();
      await panel.locator(".panel-message", { hasText: words("ja", "settings.upnpRun.done") }).waitFor({ timeout: 60000 });
      assert.deepEqual(await panel.locator("[data-results] li").allTextContents(), [
        words("ja", "settings.upnpRun.row", {
          port: server.client_port,
          mapping: words("ja", "settings.upnpRun.mapping.no_gateway"),
          reachability: words("ja", "settings.portVerification.result.reachable"),
        }),
      ]);
      await server.choose_locale("en");
    });
  });
}
