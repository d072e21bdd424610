// The settings page's panels that reach the Dynvale service, in a real headless Chromium over the
// real server binary, with a local HTTPS fake of the service: the Dynvale link (a refused and an
// accepted sign-in, a name's availability, host claims, the hosts in use and the primary one
// becoming the server name, the IPv6 switch, an update that shows it runs and cannot be started
// twice, a release asked first; a registration started and cancelled; refusals told in words),
// admin HTTPS (its state in words, the switch and an apply asked first, a check refused while off
// and then as too soon with the wait) and the client TLS certificate (its state, issuer,
// fingerprint and expiry). Skipped, with the reason printed, where Chromium or the build is
// missing.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { FakeDynvale } from "./dynvale_fake.js";
import { eventually, open_console } from "./operator_support.js";
import { ServerUnderTest, catalogs, settings_panel, skip_reason, told_after } from "./support.js";

const reason = skip_reason();
if (reason) console.log(`browser tests skipped: ${reason}`);

const DYNVALE = "/api/v1/admin/dynvale";

// Every text of a catalog with its placeholders as wildcards, for matching what a page shows.
function pattern(text) {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/\\\{[A-Za-z][A-Za-z0-9_]*\\\}/g, ".+");
  return new RegExp(`^${escaped}$`);
}

// The console on a server whose Dynvale service is the fake, in `locale`.
async function console_on(fake, locale) {
  const server = new ServerUnderTest({ env: fake.env });
  await server.start();
  await server.choose_locale(locale);
  const shell = await open_console(server, locale === "ja" ? "ja-JP" : "en-US");
  const page = await shell.new_page();
  return { server, shell, page, words: catalogs[locale] };
}

// A fake service holding the owner's account, started before the tests of the suite it is made in
// and stopped after them.
function suite_fake() {
  const fake = new FakeDynvale();
  before(async () => {
    await fake.start();
    fake.add_account("owner@example.com", "s3cret-pw");
  });
  after(() => fake.stop());
  return fake;
}

async function close(on) {
  if (!on) return;
  await on.shell.browser.close();
  await on.server.stop();
}

async function open_panel(page, name) {
  await page.goto("about:blank");
  await page.goto("/admin/settings");
  const panel = await settings_panel(page, name);
  await panel.locator(".panel-facts").waitFor();
  await page.waitForFunction((n) => !document.querySelector(`[data-panel="${n}"]`).hasAttribute("aria-busy"), name);
  return panel;
}

const fact = (panel, name) => panel.locator(`dd[data-fact="${name}"]`);
const message = (panel, text) => panel.locator(".panel-message", { hasText: text }).waitFor();

// The question of the modal dialog, answered OK or Cancel.
async function answer_dialog(page, ok) {
  const dialog = page.locator("dialog.confirm-dialog");
  await dialog.waitFor();
  const question = await dialog.locator(".dialog-question").textContent();
  await dialog.locator(ok ? "button.primary" : "button.cancel").click();
  await dialog.waitFor({ state: "detached" });
  return question;
}

describe("Dynvale link panel", { skip: reason ? reason : false }, () => {
  const fake = suite_fake();
  let on;

  before(async () => {
    fake.add_account("other@example.com", "other-pw", ["home.b.example"]);
    on = await console_on(fake, "en");
  });

  after(() => close(on));

  test("signs in, claims and chooses hosts, sends an update once, and releases the account after asking", async () => {
    const { page, server, words } = on;
    let panel = await open_panel(page, "dynvale");
    assert.equal(await fact(panel, "account").textContent(), words["settings.dynvaleLink.noAccount"]);

    // A refused sign-in is told in words and marks both fields; nothing is stored.
    const account_form = panel.locator('[data-form="account"]');
    await account_form.locator('input[name="email"]').fill("owner@example.com");
    await account_form.locator('input[name="password"]').fill("wrong");
    await account_form.locator("button[type=submit]").click();
    await message(panel, words["settings.dynvaleLink.error.bad_credentials"]);
    for (const field of ["email", "password"]) {
      assert.match(await account_form.locator(`[data-field="${field}"]`).getAttribute("class"), /invalid/);
    }
    assert.equal((await server.get_json(DYNVALE)).account, null);

    await account_form.locator('input[name="password"]').fill("s3cret-pw");
    await account_form.locator("button[type=submit]").click();
    await message(panel, words["settings.dynvaleLink.signedIn"]);
    assert.equal(await fact(panel, "account").textContent(), "owner@example.com");
    assert.equal(await panel.locator('[data-form="registration"]').count(), 0);
    assert.equal(await panel.locator('[data-form="account"] h4').textContent(), words["settings.dynvaleLink.signInAgainTitle"]);
    assert.equal(await panel.locator('[data-form="account"] input[name="email"]').inputValue(), "owner@example.com");

    // A free name, then a claim that becomes the primary host and the server name.
    const claim = panel.locator('[data-form="claim"]');
    assert.deepEqual(await claim.locator('select[name="domain"] option').allTextContents(), ["a.example", "b.example"]);
    assert.equal(await claim.locator('[data-field="hostname"] .field-hint').textContent(),
      words["settings.dynvaleLink.labelRuleNoDouble"].replace("{min}", "3").replace("{max}", "63"));
    await claim.locator('input[name="hostname"]').fill("home");
    await claim.locator('[data-action="availability"]').click();
    await claim.locator('[data-note="availability"]', { hasText: words["settings.dynvaleLink.nameFree"].replace("{host}", "home.a.example") }).waitFor();
    await claim.locator("button[type=submit]").click();
    await message(panel, words["settings.dynvaleLink.serverNameSaved"].replace("{host}", "home.a.example"));
    assert.equal((await server.get_json("/api/v1/admin/settings/server-name")).serverName, "home.a.example");
    // The footer names the server by it at once.
    await page.locator("[data-footer=server]", { hasText: words["footer.server"].replace("{host}", "home.a.example") }).waitFor();
    assert.match(await fact(panel, "hosts").textContent(), new RegExp(`^home\\.a\\.example · ${words["settings.dynvaleLink.primaryMark"]}`));

    // A name another account holds: the service's reason in words, the name's field marked.
    const claim_again = panel.locator('[data-form="claim"]');
    await claim_again.locator('select[name="domain"]').selectOption("b.example");
    await claim_again.locator('input[name="hostname"]').fill("home");
    await claim_again.locator('[data-action="availability"]').click();
    await claim_again.locator('[data-note="availability"]', {
      hasText: words["settings.dynvaleLink.nameTaken"].replace("{host}", "home.b.example").replace("{reason}", words["settings.dynvaleLink.reason.taken"]),
    }).waitFor();
    await claim_again.locator("button[type=submit]").click();
    const refused = `${words["settings.dynvaleLink.error.rejected"]} ${words["settings.dynvaleLink.reason.label_taken"]}`;
    await message(panel, refused);
    assert.match(await claim_again.locator('[data-field="hostname"]').getAttribute("class"), /invalid/);
    assert.equal(await claim_again.locator('[data-field="hostname"] .field-reason').textContent(), refused);

    await claim_again.locator('input[name="hostname"]').fill("work");
    await claim_again.locator("button[type=submit]").click();
    await message(panel, words["settings.dynvaleLink.serverNameSaved"].replace("{host}", "home.a.example"));

    // Only the second host in use, as the primary one: it becomes the server name.
    const hosts = panel.locator('[data-form="hosts"]');
    await hosts.locator('tr[data-host="home.a.example"] input[name="use"]').setChecked(false);
    await hosts.locator('tr[data-host="work.b.example"] input[name="primary"]').check();
    await hosts.locator('[data-action="selectHosts"]').click();
    await message(panel, words["settings.dynvaleLink.serverNameSaved"].replace("{host}", "work.b.example"));
    const status = await server.get_json(DYNVALE);
    assert.deepEqual(status.hosts.map((h) => [h.fqdn, h.primary]), [["work.b.example", true]]);
    assert.equal((await server.get_json("/api/v1/admin/settings/server-name")).serverName, "work.b.example");
    await page.locator("[data-footer=server]", { hasText: words["footer.server"].replace("{host}", "work.b.example") }).waitFor();

    // The IPv6 choice saved.
    await panel.locator('input[name="registerIpv6"]').setChecked(false);
    await panel.locator('[data-action="ipv6"]').click();
    await message(panel, words["settings.dynvaleLink.ipv6Off"]);
    assert.equal(await fact(panel, "ipv6Register").textContent(), words["settings.value.no"]);
    assert.equal((await server.get_json(DYNVALE)).ipv6.register, false);

    // An update in flight: the panel says so and no second one can be started.
    const updates_before = fake.count("GET", "/nic/update");
    const release = fake.hold("GET", "/nic/update");
    await panel.locator('[data-action="update"]').click();
    await message(panel, words["settings.dynvaleLink.updating"]);
    await eventually(() => fake.count("GET", "/nic/update") === updates_before + 1, 15000, "the update reached the service");
    assert.equal(await panel.locator('[data-action="update"]').isDisabled(), true);
    assert.equal(await panel.locator('[data-action="release"]').isDisabled(), true);
    await panel.locator('[data-action="update"]').click({ force: true });
    release();
    await message(panel, words["settings.dynvaleLink.updated"].replace("{result}", words["settings.dynvaleLink.update.good"]));
    assert.equal(fake.count("GET", "/nic/update"), updates_before + 1);
    assert.equal(await panel.locator('[data-action="update"]').isDisabled(), false);
    assert.match(await fact(panel, "lastResult").textContent(), new RegExp(`^${words["settings.dynvaleLink.update.good"]} \\(`));
    assert.match(await fact(panel, "lastSuccess").textContent(), /^1\.2\.3\.4 at /);

    // Signing in again: as another account only after asking (cancelled, nothing is sent); as
    // the same one the hosts in use stay.
    const again = panel.locator('[data-form="account"]');
    const account_puts = [];
    const note_put = (r) => r.method() === "PUT" && r.url().endsWith("/dynvale/account") && account_puts.push(r.url());
    page.on("request", note_put);
    await again.locator('input[name="email"]').fill("other@example.com");
    await again.locator('input[name="password"]').fill("other-pw");
    await again.locator("button[type=submit]").click();
    assert.equal(await answer_dialog(page, false), words["settings.dynvaleLink.switchAccountQuestion"]
      .replace("{email}", "other@example.com").replaceAll("{current}", "owner@example.com"));
    assert.deepEqual(account_puts, []);
    await again.locator('input[name="email"]').fill("owner@example.com");
    await again.locator('input[name="password"]').fill("s3cret-pw");
    await again.locator("button[type=submit]").click();
    await message(panel, words["settings.dynvaleLink.signedIn"]);
    page.off("request", note_put);
    assert.equal(account_puts.length, 1);
    assert.deepEqual((await server.get_json(DYNVALE)).hosts.map((h) => h.fqdn), ["work.b.example"]);

    // The release asks first; cancelled, nothing is sent.
    await panel.locator('[data-action="release"]').click();
    const question = await answer_dialog(page, false);
    assert.equal(question, words["settings.dynvaleLink.releaseQuestion"].replace("{email}", "owner@example.com"));
    assert.equal((await server.get_json(DYNVALE)).account.email, "owner@example.com");
    await panel.locator('[data-action="release"]').click();
    await answer_dialog(page, true);
    await message(panel, words["settings.dynvaleLink.released"]);
    assert.equal(await fact(panel, "account").textContent(), words["settings.dynvaleLink.noAccount"]);
    assert.equal((await server.get_json(DYNVALE)).account, null);
    panel = await open_panel(page, "dynvale");
    await panel.locator('[data-form="account"]').waitFor();
  });
});

describe("Dynvale link panel in each language", { skip: reason ? reason : false }, () => {
  const fake = suite_fake();

  for (const locale of ["en", "ja"]) {
    test(`${locale}: a registration started and cancelled, and refusals told in words`, async () => {
      const on = await console_on(fake, locale);
      try {
        const { page, words } = on;
        const panel = await open_panel(page, "dynvale");
        // No IPv6 listener on this test server: the state in words, never its code.
        assert.equal(await fact(panel, "ipv6Current").textContent(), words["settings.dynvaleLink.current.not_listening"]);
        // Without an address the record is not said to be sent.
        assert.equal(await fact(panel, "ipv6Withheld").textContent(), words["settings.dynvaleLink.ipv6NotSentYet"]);
        for (const shown of await panel.locator("dd").allTextContents()) {
          assert.doesNotMatch(shown, /^[a-z]+(_[a-z]+)+$|[{}"]|^(true|false|null)$/, `${locale} shows ${shown}`);
        }

        // The service out of order, then an unknown account: each refusal in words, with the wait.
        const unavailable = `${words["settings.dynvaleLink.error.dynvale_unavailable"]} ${words["settings.dynvaleLink.retryAfter"].replace("{wait}", words["list.unit.minutes"].replace("{count}", "2"))}`;
        const cases = [
          [() => fake.script("GET", "/api/v1/hosts", 503, { error: "maintenance" }, { "retry-after": "120" }), "owner@example.com", unavailable],
          [() => {}, "nobody@example.com", words["settings.dynvaleLink.error.bad_credentials"]],
        ];
        const form = panel.locator('[data-form="account"]');
        for (const [arrange, email, expected] of cases) {
          arrange();
          await form.locator('input[name="email"]').fill(email);
          await form.locator('input[name="password"]').fill("s3cret-pw");
          await form.locator("button[type=submit]").click();
          await message(panel, expected);
          assert.equal(await form.locator('input[name="password"]').inputValue(), "", "the password is not kept on the page");
        }

        // A registration in the chosen mail language: pending until its expiry, then cancelled.
        const registration = panel.locator('[data-form="registration"]');
        await registration.locator('input[name="registrationEmail"]').fill(`new-${locale}@example.com`);
        await registration.locator('select[name="registrationLocale"]').selectOption(locale);
        assert.equal(await registration.locator('select[name="registrationLocale"] option:checked').textContent(), words[`settings.dynvaleLink.mailLanguage.${locale}`]);
        await registration.locator("button[type=submit]").click();
        await message(panel, words["settings.dynvaleLink.registered"]);
        assert.equal(fake.registrations.at(-1).locale, locale);
        const pending = await fact(panel, "registration").textContent();
        assert.match(pending, pattern(words["settings.dynvaleLink.registrationPending"]));
        assert.ok(pending.includes(`new-${locale}@example.com`), pending);
        const expiry = await page.evaluate(() => new Date("2099-01-01T00:00:00Z").toLocaleString(document.documentElement.lang === "ja" ? "ja-JP" : "en-US", {
          year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false,
        }));
        assert.ok(pending.includes(expiry), `${pending} names ${expiry}`);
        await panel.locator('[data-action="cancelRegistration"]').click();
        await message(panel, words["settings.dynvaleLink.registrationCancelled"]);
        assert.equal((await on.server.get_json(DYNVALE)).registration, null);

        // A registration the service ends (the address has an account already): read again, the
        // panel tells how it ended.
        fake.poll_interval = 10;
        fake.script("GET", "/api/v1/registrations/", 200, { status: "failed", reason: "registered" });
        await panel.locator('[data-form="registration"] input[name="registrationEmail"]').fill("owner@example.com");
        await panel.locator('[data-form="registration"] button[type=submit]').click();
        await message(panel, words["settings.dynvaleLink.registered"]);
        await eventually(async () => (await on.server.get_json(DYNVALE)).registrationOutcome === "registered", 30000, "the registration ended");
        await panel.locator('[data-action="refresh"]').click();
        await message(panel, words["settings.dynvaleLink.read"]);
        assert.equal(await fact(panel, "registrationOutcome").textContent(), words["settings.dynvaleLink.outcome.registered"]);
        assert.equal(await fact(panel, "registration").count(), 0);
        await panel.locator('[data-form="registration"]').waitFor();
        fake.poll_interval = 600;
      } finally {
        await close(on);
      }
    });
  }
});

describe("admin HTTPS panel", { skip: reason ? reason : false }, () => {
  const fake = suite_fake();

  for (const locale of ["en", "ja"]) {
    test(`${locale}: without a link, the switch is refused and a check is refused while off, then as too soon`, async () => {
      const on = await console_on(fake, locale);
      try {
        const { page, server, words } = on;
        const panel = await open_panel(page, "adminHttps");
        assert.equal(await fact(panel, "serving").textContent(), words["settings.adminHttps.servingMode.off"]);
        assert.equal(await fact(panel, "linked").textContent(), words["settings.adminHttps.notLinked"]);
        assert.equal(await fact(panel, "nextCheckAt").textContent(), words["settings.value.none"]);

        const puts = [];
        page.on("request", (r) => r.method() === "PUT" && r.url().endsWith("/admin-https") && puts.push(r.url()));
        await panel.locator('input[name="enabled"]').check();
        await panel.locator('[data-action="switch"]').click();
        assert.equal(await answer_dialog(page, false), words["settings.adminHttps.enableQuestion"]);
        assert.deepEqual(puts, []);
        await panel.locator('[data-action="switch"]').click();
        await answer_dialog(page, true);
        await message(panel, words["settings.adminHttps.error.not_linked"]);
        assert.equal(puts.length, 1);
        assert.equal((await server.get_json("/api/v1/admin/admin-https")).enabled, false);
        // The page shows the state read again after the refusal: still off.
        assert.equal(await panel.locator('input[name="enabled"]').isChecked(), false);

        await panel.locator('[data-action="check"]').click();
        await message(panel, words["settings.adminHttps.error.admin_https_disabled"]);
        const answered = page.waitForResponse((r) => r.url().endsWith("/admin-https/check") && r.status() === 429);
        await panel.locator('[data-action="check"]').click();
        const wait = (await (await answered).json()).retryAfter;
        assert.ok(wait > 0 && wait <= 60, `waits ${wait} s`);
        const wait_text = wait === 60 ? words["list.unit.minutes"].replace("{count}", "1") : words["list.unit.seconds"].replace("{count}", String(wait));
        await message(panel, words["settings.adminHttps.error.admin_https_too_soon"].replace("{wait}", wait_text));
      } finally {
        await close(on);
      }
    });
  }

  test("with a link, switching on runs a check, and an apply asks with the quota first", async () => {
    const on = await console_on(fake, "en");
    try {
      const { page, server, words } = on;
      const linked = await server.change("PUT", `${DYNVALE}/account`, { email: "owner@example.com", password: "s3cret-pw" });
      assert.equal(linked.status, 200, linked.body);
      const claimed = await server.change("POST", `${DYNVALE}/hosts`, { hostname: "admin", domain: "a.example" });
      assert.equal(claimed.status, 200, claimed.body);

      const panel = await open_panel(page, "adminHttps");
      assert.equal(await fact(panel, "linked").textContent(), words["settings.adminHttps.linkedTo"].replace("{host}", "admin.a.example"));
      await panel.locator('input[name="enabled"]').check();
      await panel.locator('[data-action="switch"]').click();
      await answer_dialog(page, true);
      await message(panel, words["settings.adminHttps.enabledDone"]);
      // Served on loopback only: on, but not open to other machines.
      assert.equal(await fact(panel, "serving").textContent(), words["settings.adminHttps.servingMode.not_external"]);
      const row = panel.locator('tr[data-host="admin.a.example"]');
      assert.equal(await row.locator('[data-column="host"]').textContent(), words["settings.adminHttps.primaryHost"].replace("{host}", "admin.a.example"));
      assert.equal(await row.locator('[data-column="certificate"]').textContent(), words["settings.adminHttps.noCertificate"]);
      const results = Object.keys(words).filter((k) => k.startsWith("settings.adminHttps.result.")).map((k) => pattern(words["settings.adminHttps.resultAt"].replace("{result}", words[k].replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))));
      const last = await fact(panel, "lastResult").textContent();
      assert.ok(results.some((p) => p.test(last)) || last === words["settings.value.none"], `the last run is told as ${last}`);
      const status = await server.get_json("/api/v1/admin/admin-https");
      assert.equal(status.enabled, true);

      const posts = [];
      page.on("request", (r) => r.method() === "POST" && r.url().endsWith("/admin-https/apply") && posts.push(r.url()));
      await panel.locator('[data-action="apply"]').click();
      const question = await answer_dialog(page, false);
      assert.equal(question, words["settings.adminHttps.applyQuestion"]
        .replace("{required}", String(status.quota.required)).replace("{recent}", String(status.quota.recent))
        .replace("{limit}", String(status.quota.limit)).replace("{days}", String(status.quota.windowDays)));
      assert.deepEqual(posts, []);
      // Switching on ran a check a moment ago: the apply is too soon.
      await panel.locator('[data-action="apply"]').click();
      await answer_dialog(page, true);
      await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('[data-panel="adminHttps"] .panel-message').textContent),
        pattern(words["settings.adminHttps.error.admin_https_too_soon"]).source);
      assert.equal(posts.length, 1);
    } finally {
      await close(on);
    }
  });
});

describe("client TLS certificate panel", { skip: reason ? reason : false }, () => {
  const fake = suite_fake();

  for (const locale of ["en", "ja"]) {
    test(`${locale}: switched off, then on with the server's own certificate with its fingerprint and expiry`, async () => {
      const on = await console_on(fake, locale);
      try {
        const { page, server, words } = on;
        const panel = await open_panel(page, "openNapTlsCertificate");
        const tls = page.locator('[data-panel="openNapTls"]');
        const switch_tls = async (on) => {
          await tls.locator('input[name="enabled"]').setChecked(on);
          // Both switches tell the same words: each wait is for its own action's.
          await told_after(tls, ".panel-message", words["settings.family.saved"], () => tls.locator("button[type=submit]").click());
          await told_after(panel, ".panel-message", words["settings.openNapTls.certificate.read"], () => panel.locator('[data-action="refresh"]').click());
        };
        // Switched off: no certificate is shown.
        await switch_tls(false);
        assert.equal(await fact(panel, "state").textContent(), words["settings.openNapTls.certificate.state.disabled"]);
        assert.equal(await fact(panel, "fingerprint").count(), 0);
        await switch_tls(true);
        const served = await server.get_json("/api/v1/admin/settings/open-nap-tls/certificate");
        assert.equal(served.state, "ready");
        assert.equal(await fact(panel, "state").textContent(), words["settings.openNapTls.certificate.state.ready"]);
        assert.equal(await fact(panel, "kind").textContent(), words["settings.openNapTls.certificate.kind.self_signed"]);
        assert.equal((await fact(panel, "fingerprint").textContent()).replaceAll(":", "").toLowerCase(), served.certificate.fingerprint);
        const expiry = await page.evaluate((text) => new Date(text).toLocaleString(document.documentElement.lang === "ja" ? "ja-JP" : "en-US", {
          year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false,
        }), served.certificate.notAfter);
        assert.equal(await fact(panel, "notAfter").textContent(), expiry);
      } finally {
        await close(on);
      }
    });
  }
});
