// What the browser tests need besides the browser: a data root, the real server binary on
// loopback ports held for it, plain HTTP exchanges with it, and a Napster client that logs in.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";

// Why the suite cannot run here, or null when it can.
export function skip_reason() {
  const found = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" });
  if (found.status !== 0 || !found.stdout.trim()) return "chromium is not installed";
  if (!process.env.KORVANE_SERVER_BINARY || !fs.existsSync(process.env.KORVANE_SERVER_BINARY)) {
    return "KORVANE_SERVER_BINARY does not name a built korvane-server";
  }
  if (!process.env.KORVANE_PREPARE_CONSOLE_ROOT || !fs.existsSync(process.env.KORVANE_PREPARE_CONSOLE_ROOT)) {
    return "KORVANE_PREPARE_CONSOLE_ROOT does not name the built data-root fixture";
  }
  return null;
}

export function chromium_path() {
  return spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).stdout.trim();
}

// A headless Chromium: Debian's, driven by playwright-core.
export async function launch_chromium() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({ executablePath: chromium_path(), headless: true, args: ["--no-sandbox"] });
}

// Runs the data-root fixture, which saves the settings and holds a client port and a console
// port for as long as it runs (bound without listening: no other process can take them, while the
// server can listen there). Resolves with the fixture's process and the two ports.
function prepare_root_holding_ports(data_root) {
  return new Promise((resolve, reject) => {
    const holder = spawn(process.env.KORVANE_PREPARE_CONSOLE_ROOT, [data_root], { stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    let err = "";
    holder.stderr.on("data", (chunk) => (err += chunk));
    holder.once("error", reject);
    holder.once("exit", (code) => reject(new Error(`prepare failed (${code}): ${err}`)));
    holder.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.indexOf("\n");
      if (line < 0) return;
      const [client_port, admin_port] = out.slice(0, line).split(" ").map(Number);
      holder.removeAllListeners("exit");
      resolve({ holder, client_port, admin_port });
    });
  });
}

// The console's two catalogs, as the build embeds them.
export const catalogs = Object.fromEntries(
  ["en", "ja"].map((locale) => [
    locale,
    JSON.parse(fs.readFileSync(new URL(`../../console/catalogs/${locale}.json`, import.meta.url), "utf8")),
  ]),
);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The outside services every server under test is pointed at unless its test names its own
// (closed loopback ports): the file the end-to-end tests' servers and scripts/test.sh read too.
export const loopback_services = Object.fromEntries(
  fs
    .readFileSync(new URL("../end_to_end/support/binary/loopback_services.env", import.meta.url), "utf8")
    .split("\n")
    .filter((line) => line && !line.startsWith("#") && line.indexOf("=") > 0)
    .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
);

const is_loopback_host = (host) => host === "localhost" || host.startsWith("127.") || host === "::1" || host === "[::1]";

function url_host(url) {
  const authority = url.replace(/^[a-z]+:\/\//, "").split("/")[0];
  return authority.startsWith("[") ? authority.slice(0, authority.indexOf("]") + 1) : authority.split(":")[0];
}

// The lines of a server's standard error where it tried to resolve a name or reach an address
// beyond loopback, by the rules of the end-to-end tests' check (binary/loopback_services.hpp): a
// failed update check or Dynvale request that resolved a name or names another address, and any
// failed address echo while the echo service it was given (`echo_base`) is not on loopback.
export function off_machine_attempts(stderr, echo_base) {
  return stderr.split("\n").filter((line) => {
    const echo = line.startsWith("KORVANE_EXTERNAL_ADDRESS_UNRESOLVED ");
    const request = line.startsWith("KORVANE_UPDATE_CHECK_DEGRADED ") || line.startsWith("KORVANE_DYNVALE_UNREACHABLE ");
    if (!echo && !request) return false;
    if (echo && !is_loopback_host(url_host(echo_base || ""))) return true;
    if (line.includes("resolve") || line.includes("Resolving")) return true;
    const connect = request ? line.match(/Failed to connect to (\S+) port/) : null;
    return connect !== null && !is_loopback_host(connect[1]);
  });
}

// A settings panel once built: the page builds a panel as it comes near the view (or, for a few,
// when opened), so its title standing in for it is scrolled to, or opened, first.
export async function settings_panel(page, name) {
  await page.waitForFunction((wanted) => {
    const found = document.querySelector(`[data-panel="${wanted}"]`);
    if (found && found.classList.contains("panel")) return true;
    if (found) found.scrollIntoView({ block: "center" });
    found?.querySelector(".panel-open")?.click();
    return false;
  }, name, { polling: 100 });
  return page.locator(`.panel[data-panel="${name}"]`);
}

// Runs `action`, then waits for an element matching `selector` inside `root` (a locator) to be
// given `words` (text it contains, or a RegExp it matches) after the action began. Words an
// earlier action left there do not count, even the same words: only a change of the element's
// text made since (the element set again, or made anew) does, so the wait ends on this action's
// own answer.
export async function told_after(root, selector, words, action, timeout_ms = 15000) {
  const token = await root.evaluate((node, selector) => {
    const token = `told${Math.random().toString(36).slice(2)}`;
    const seen = ((window.__told_after ||= {})[token] = []);
    const record = (element) => element && node.contains(element) && seen.push(element.textContent);
    new MutationObserver((changes) => {
      for (const change of changes) {
        const target = change.target.nodeType === Node.ELEMENT_NODE ? change.target : change.target.parentElement;
        record(target?.closest(selector));
        for (const added of change.addedNodes) {
          if (added.nodeType !== Node.ELEMENT_NODE) continue;
          if (added.matches(selector)) record(added);
          for (const inner of added.querySelectorAll(selector)) record(inner);
        }
      }
    }).observe(node, { childList: true, characterData: true, subtree: true });
    return token;
  }, selector);
  await action();
  const pattern = words instanceof RegExp ? { source: words.source, flags: words.flags } : { text: words };
  await root.page().waitForFunction(
    ({ token, pattern }) => {
      const matches = pattern.text !== undefined ? (t) => t.includes(pattern.text) : (t) => new RegExp(pattern.source, pattern.flags).test(t);
      return (window.__told_after?.[token] || []).some(matches);
    },
    { token, pattern },
    { timeout: timeout_ms, polling: 100 },
  );
}

// Every panel of the settings page built, each section chosen from the contents list in turn.
export async function build_every_settings_panel(page) {
  await page.locator(".settings-toc a").first().waitFor();
  await page.evaluate(() => {
    for (const link of document.querySelectorAll(".settings-toc a")) link.click();
    for (const button of document.querySelectorAll(".panel-placeholder .panel-open")) button.click();
  });
  await page.waitForFunction(() => !document.querySelector(".panel-placeholder"));
}

// A loopback port nothing listens on: taken from the system, then closed.
export function closed_port() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// One request; resolves {status, headers, body} (body as text).
export function request(port, method, target, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body);
    const all = { ...headers };
    if (payload !== undefined) {
      all["content-type"] = all["content-type"] || "application/json";
      all["content-length"] = Buffer.byteLength(payload);
    }
    const req = http.request({ host: "127.0.0.1", port, method, path: target, headers: all }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on("error", reject);
    if (payload !== undefined) req.write(payload);
    req.end();
  });
}

export class ServerUnderTest {
  // `env`: more environment for the server (the address of a local fake of an outside service).
  constructor({ env = {} } = {}) {
    this.extra_env = env;
  }

  async start() {
    const binary = process.env.KORVANE_SERVER_BINARY;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-browser-"));
    const data_root = path.join(this.root, "root");
    const init = spawnSync(binary, ["init", "--data-dir", data_root], { encoding: "utf8" });
    if (init.status !== 0) throw new Error(`init failed: ${init.stderr}`);
    const prepared = await prepare_root_holding_ports(data_root);
    this.ports_holder = prepared.holder;
    this.client_port = prepared.client_port;
    this.admin_port = prepared.admin_port;
    this.data_root = data_root;
    await this.serve();
  }

  // Starts the server on the data root (with `extra_arguments` after its own, when set) and waits
  // until its console answers.
  async serve() {
    const binary = process.env.KORVANE_SERVER_BINARY;
    const env = { ...loopback_services, ...process.env, ...this.extra_env };
    this.echo_base = env.KORVANE_DYNVALE_API_BASE;
    const serve = ["serve", "--data-root", this.data_root, "--admin-bind", `127.0.0.1:${this.admin_port}`, ...(this.extra_arguments || [])];
    this.process = spawn(binary, serve, {
      env,
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.stderr = "";
    this.process.stderr.on("data", (chunk) => (this.stderr += chunk));
    // On time, not on tries: a sanitized server on a loaded machine is slow to open its console.
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      try {
        const ready = await request(this.admin_port, "GET", "/api/v1/ready");
        if (ready.status !== 0) return;
      } catch {
        // Not listening yet.
      }
      await sleep(100);
    }
    throw new Error(`the console never answered: ${this.stderr}`);
  }

  get origin() {
    return `http://127.0.0.1:${this.admin_port}`;
  }

  // A change with the Origin of the console; with a session, its cookie and CSRF token.
  change(method, target, body, session, extra_headers = {}) {
    const headers = { origin: this.origin, ...extra_headers };
    if (session) {
      headers.cookie = session.cookie;
      if (session.csrf) headers["x-korvane-csrf"] = session.csrf;
    }
    return request(this.admin_port, method, target, { headers, body });
  }

  // The console's language chosen, as an operator does on the settings page.
  async choose_locale(locale) {
    const read = await this.get_json("/api/v1/settings/ui-locale");
    const answer = await this.change("PUT", "/api/v1/settings/ui-locale", { locale }, null, { "if-match": `"${read.revision}"` });
    if (answer.status !== 200) throw new Error(`choosing ${locale}: ${answer.status} ${answer.body}`);
  }

  // A read answered 200, its body parsed.
  async get_json(target) {
    const answer = await request(this.admin_port, "GET", target, { headers: { origin: this.origin } });
    if (answer.status !== 200) throw new Error(`GET ${target}: ${answer.status} ${answer.body}`);
    return JSON.parse(answer.body);
  }

  // Ends the server process, SIGKILL after 10 s; keeps what it wrote of attempts beyond loopback.
  async end_process() {
    if (!this.process) return;
    const drained = new Promise((resolve) => (this.process.stderr.readableEnded ? resolve() : this.process.stderr.once("end", resolve)));
    if (this.process.exitCode === null && this.process.signalCode === null) {
      const ended = new Promise((resolve) => this.process.once("exit", resolve));
      this.process.kill("SIGTERM");
      await Promise.race([ended, sleep(10000)]);
      if (this.process.exitCode === null && this.process.signalCode === null) {
        const killed = new Promise((resolve) => this.process.once("exit", resolve));
        this.process.kill("SIGKILL");
        await killed;
      }
    }
    await Promise.race([drained, sleep(2000)]);
    if (this.checked === this.process) return;
    this.checked = this.process;
    this.off_machine = [...(this.off_machine || []), ...off_machine_attempts(this.stderr, this.echo_base)];
  }

  // The server stopped and started again on the same data root and ports.
  async restart() {
    await this.end_process();
    await this.serve();
  }

  async stop() {
    await this.end_process();
    // The ports go once the server is gone: the fixture ends when its input does.
    if (this.ports_holder && this.ports_holder.exitCode === null) {
      const released = new Promise((resolve) => this.ports_holder.once("exit", resolve));
      this.ports_holder.stdin.end();
      await Promise.race([released, sleep(10000)]);
      if (this.ports_holder.exitCode === null) this.ports_holder.kill("SIGKILL");
    }
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
    // A server that tried to go beyond loopback fails the suite that started it.
    if (this.off_machine && this.off_machine.length > 0) {
      throw new Error(`the server tried to resolve a name or reach an address beyond loopback:\n  ${this.off_machine.join("\n  ")}`);
    }
  }
}

// A suite's server and Chromium, started before its tests and ended after them (called inside
// its describe); `held.browser` is the browser once started.
export function suite_server_and_chromium(server) {
  const held = { browser: null };
  before(async () => {
    await server.start();
    held.browser = await launch_chromium();
  });
  after(async () => {
    if (held.browser) await held.browser.close();
    await server.stop();
  });
  return held;
}

// A server-link frame with big-endian length and type, as a dialled server answers a server that
// announced itself that way; the payload is Latin-1.
export function link_frame(type, text) {
  const payload = Buffer.from(text, "latin1");
  const header = Buffer.alloc(4);
  header.writeUInt16BE(payload.length, 0);
  header.writeUInt16BE(type, 2);
  return Buffer.concat([header, payload]);
}

// One Napster frame on a logged-in client's socket: length, type, then the payload (Latin-1).
export function napster_send(socket, type, payload) {
  const body = Buffer.from(payload, "latin1");
  const header = Buffer.alloc(4);
  header.writeUInt16LE(body.length, 0);
  header.writeUInt16LE(type, 2);
  socket.write(Buffer.concat([header, body]));
}

// A Napster client: logs in with message 2 and resolves the type of the first answer (3 for an
// accepted login, 0 for a refusal), or -1 when the server closed without one.
export function napster_login(port, nick, password = "secret") {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    let buffer = Buffer.alloc(0);
    let settled = false;
    const settle = (type) => {
      if (settled) return;
      settled = true;
      if (type !== 3) socket.destroy();
      resolve({ type, socket });
    };
    socket.once("connect", () => {
      const payload = Buffer.from(`"${nick}" ${password} 0 "korvane-browser-test 1.0" 3`, "latin1");
      const header = Buffer.alloc(4);
      header.writeUInt16LE(payload.length, 0);
      header.writeUInt16LE(2, 2);
      socket.write(Buffer.concat([header, payload]));
    });
    socket.on("data", (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (buffer.length >= 4) settle(buffer.readUInt16LE(2));
    });
    socket.on("close", () => settle(-1));
    socket.on("error", (error) => (settled ? undefined : reject(error)));
  });
}
