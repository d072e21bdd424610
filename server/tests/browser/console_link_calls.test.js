// Link calls this server took no link from, in the operation log as the console tells them, in a
// real headless Chromium over the real server binary, with a calling server played on this
// machine: a caller that proves its password and closes the link on the answer is told as such,
// never as a link made; five wrong proofs start a hold, told with the address, and a call held
// then is told too, in English and Japanese. Skipped, with the reason printed, where Chromium or
// the build is missing.

import assert from "node:assert/strict";
import crypto from "node:crypto";
import net from "node:net";
import { before, describe, test } from "node:test";

import { ServerUnderTest, catalogs, closed_port, skip_reason, suite_server_and_chromium } from "./support.js";

const reason = skip_reason();
const CALLER = "gamma.example";
const SECRET = "the caller's password";
const filled = (text, values) => Object.entries(values).reduce((all, [name, value]) => all.replaceAll(`{${name}}`, value), text);

// A frame as a caller without the link announce writes it: little-endian header words.
function caller_frame(type, text) {
  const payload = Buffer.from(text, "latin1");
  const header = Buffer.alloc(4);
  header.writeUInt16LE(payload.length, 0);
  header.writeUInt16LE(type, 2);
  return Buffer.concat([header, payload]);
}

// One call of the caller to the server's client port: the hello naming `port`, then the proof of
// `secret` when challenged, the connection closed on the server's answer. Resolves with the
// types of the frames the server sent before it closed or answered.
function call(server_port, port, secret) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(server_port, "127.0.0.1");
    const types = [];
    let buffered = Buffer.alloc(0);
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no end of the call: ${types}`));
    }, 30000);
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      resolve(types);
    };
    socket.on("connect", () =>
      socket.write(caller_frame(8000, `${CALLER} ${port} "Korvane Server 1.1.6" 19 24242 ${CALLER} "" ${CALLER} 24242`)),
    );
    socket.on("data", (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      while (buffered.length >= 4 && buffered.length >= 4 + buffered.readUInt16LE(0)) {
        const length = buffered.readUInt16LE(0);
        const type = buffered.readUInt16LE(2);
        const payload = buffered.subarray(4, 4 + length).toString("latin1");
        buffered = buffered.subarray(4 + length);
        types.push(type);
        if (type === 8005) {
          const proof = crypto.createHash("md5").update(payload + secret, "latin1").digest("hex").toUpperCase();
          socket.write(caller_frame(8006, proof));
        } else {
          return done();
        }
      }
    });
    socket.on("close", done);
    socket.on("error", () => {});
  });
}

describe("link calls that made no link", { skip: reason || false }, () => {
  const server = new ServerUnderTest();
  const held = suite_server_and_chromium(server);
  let page;
  let port;

  before(async () => {
    const context = await held.browser.newContext({ locale: "en-US", baseURL: server.origin });
    page = await context.newPage();
    // The caller's row; this server's own dials to it find a closed port.
    port = await closed_port();
    const added = await server.change("POST", "/api/v1/admin/linked-servers", {
      hostname: CALLER, port, enabled: true, password: "this server's password", remotePassword: SECRET,
      authentication: "password", lanOverrideIp: "127.0.0.1", autoReconnect: false,
    });
    assert.equal(added.status, 201, added.body);
  });

  async function log_rows(sentences) {
    await page.goto("about:blank");
    await page.goto("/admin/");
    await page.click('.shell-nav a[data-view="operations"]');
    for (const sentence of sentences) {
      await page.locator(".log-table tbody tr", { hasText: sentence }).first().waitFor({ timeout: 15000 });
    }
    return page.locator(".log-table tbody").textContent();
  }

  test("a caller that closes on the answer, then a hold after five wrong proofs, in both languages", async () => {
    assert.deepEqual(await call(server.client_port, port, SECRET), [8005, 8001], server.stderr);
    for (let attempt = 0; attempt < 5; ++attempt) {
      assert.deepEqual(await call(server.client_port, port, "not the password"), [8005]);
    }
    // Held: closed without a challenge.
    assert.deepEqual(await call(server.client_port, port, SECRET), []);
    for (const locale of ["en", "ja"]) {
      await server.choose_locale(locale);
      const words = catalogs[locale];
      const told = (key) => filled(words[`oplog.notice.${key}`], { target: CALLER, ip: "127.0.0.1" });
      const shown = await log_rows([told("linkUntaken"), told("linkProofHold"), told("linkProofHeld")]);
      assert.ok(!shown.includes(told("linkInbound")), shown);
      assert.ok(!shown.includes(told("linkLost")), shown);
      assert.ok(!shown.includes(SECRET), shown);
    }
    await server.choose_locale("en");
  });
});
