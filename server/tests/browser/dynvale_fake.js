// A local fake of the Dynvale service over real TLS on 127.0.0.1, for the browser tests of the
// settings panels that reach it: accounts behind Basic authorization with their host lists
// (each host without a certificate), host claims under the domains on offer (a label already
// held or an unknown domain refused with the service's reason), a label's availability, device
// registrations (202, then pending on every poll), the dyndns-style update (one "good" line per
// host), the address echo, the port check and the removal of a host's AAAA record. The
// certificate is made by the openssl tool for this run and is the one CA file the server under
// test trusts. A test can script the next answer of a request, hold a request until it lets it go,
// and read every request received.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";

export class FakeDynvale {
  constructor() {
    this.accounts = new Map();
    this.domains = ["a.example", "b.example"];
    this.received = [];
    this.scripted = [];
    this.gates = [];
    this.registrations = [];
    // The seconds between polls a registration's answer asks for.
    this.poll_interval = 600;
  }

  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-dynvale-fake-"));
    this.ca_file = path.join(this.dir, "cert.pem");
    const key_file = path.join(this.dir, "key.pem");
    const made = spawnSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key_file, "-out", this.ca_file,
    ], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`openssl failed: ${made.stderr}`);
    this.server = https.createServer({ key: fs.readFileSync(key_file), cert: fs.readFileSync(this.ca_file) }, (req, res) => {
      let body = "";
      req.setEncoding("utf8");
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => this.answer({ method: req.method, target: req.url, headers: req.headers, body }, res));
    });
    await new Promise((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.base_url = `https://127.0.0.1:${this.server.address().port}`;
  }

  // What the server under test needs to reach this fake.
  get env() {
    return { KORVANE_DYNVALE_API_BASE: this.base_url, KORVANE_DYNVALE_IPV6_BASE: this.base_url, KORVANE_OUTGOING_CA_FILE: this.ca_file };
  }

  async stop() {
    for (const gate of [...this.gates]) gate.release();
    if (this.server) {
      this.server.closeAllConnections();
      await new Promise((resolve) => this.server.close(resolve));
    }
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  add_account(email, password, hosts = []) {
    this.accounts.set(email, { password, hosts: [...hosts] });
  }

  // The next request of `method` whose target begins with `prefix` gets this answer instead.
  script(method, prefix, status, body = "", headers = {}) {
    this.scripted.push({ method, prefix, status, body, headers });
  }

  // Requests of `method` whose target begins with `prefix` wait until the function returned is called.
  hold(method, prefix) {
    let release;
    const gate = { method, prefix, promise: new Promise((resolve) => (release = resolve)) };
    gate.release = () => {
      this.gates = this.gates.filter((g) => g !== gate);
      release();
    };
    this.gates.push(gate);
    return gate.release;
  }

  count(method, prefix) {
    return this.received.filter((r) => r.method === method && r.target.startsWith(prefix)).length;
  }

  account_of(headers) {
    const auth = headers.authorization || "";
    if (!auth.startsWith("Basic ")) return null;
    const pair = Buffer.from(auth.slice(6), "base64").toString("utf8");
    const colon = pair.indexOf(":");
    const account = this.accounts.get(pair.slice(0, colon));
    return account && account.password === pair.slice(colon + 1) ? account : null;
  }

  held_by(request) {
    return this.gates.filter((g) => request.method === g.method && request.target.startsWith(g.prefix)).map((g) => g.promise);
  }

  async answer(request, res) {
    this.received.push(request);
    await Promise.all(this.held_by(request));
    const reply = (status, value, headers = {}) => {
      const text = typeof value === "string" ? value : JSON.stringify(value);
      const type = typeof value === "string" ? "text/plain" : "application/json";
      res.writeHead(status, { "content-type": type, ...headers });
      res.end(text);
    };
    const at = this.scripted.findIndex((s) => s.method === request.method && request.target.startsWith(s.prefix));
    if (at >= 0) {
      const [scripted] = this.scripted.splice(at, 1);
      return reply(scripted.status, scripted.body, scripted.headers);
    }
    const { method, target } = request;
    const url = new URL(target, this.base_url);
    const account = this.account_of(request.headers);
    const held = (fqdn) => [...this.accounts.values()].some((a) => a.hosts.includes(fqdn));
    if (method === "GET" && url.pathname === "/api/ip") return reply(200, { ip: "1.2.3.4" });
    if (method === "POST" && url.pathname === "/api/port-check") {
      const asked = JSON.parse(request.body || "{}");
      return reply(200, { ip: "1.2.3.4", port: asked.port, result: "open" });
    }
    if (method === "GET" && url.pathname === "/nic/update") {
      if (!account) return reply(401, "badauth");
      const hosts = (url.searchParams.get("hostname") || "").split(",").filter(Boolean);
      return reply(200, hosts.map(() => "good 1.2.3.4").join("\n"));
    }
    if (method === "DELETE" && /^\/api\/v1\/hosts\/[^/]+\/ipv6$/.test(url.pathname)) {
      return account ? reply(200, { removed: true }) : reply(401, { error: "unauthorized" });
    }
    if (method === "GET" && url.pathname === "/api/v1/hosts") {
      if (!account) return reply(401, { error: "unauthorized" });
      const hosts = account.hosts.map((fqdn) => ({
        fqdn, hostname: fqdn.split(".")[0], ipv4: "1.2.3.4", ipv6: null, status: "active", updated_at: "2026-12-30T08:00:00Z", certificate: null,
      }));
      return reply(200, { hosts, limit: 5 });
    }
    if (method === "POST" && url.pathname === "/api/v1/hosts") {
      if (!account) return reply(401, { error: "unauthorized" });
      const asked = JSON.parse(request.body || "{}");
      const fqdn = `${asked.hostname}.${asked.domain}`;
      if (!this.domains.includes(asked.domain)) return reply(422, { error: "unknown_domain" });
      if (held(fqdn)) return reply(422, { error: "label_taken" });
      account.hosts.push(fqdn);
      return reply(201, { fqdn });
    }
    if (method === "GET" && url.pathname === "/api/v1/domains") {
      return reply(200, { domains: this.domains.map((domain) => ({ domain })), hostname_rule: { min: 3, max: 63, pattern: "^[a-z0-9-]+$", no_double_hyphen: true } });
    }
    if (method === "GET" && url.pathname === "/api/v1/hostnames/availability") {
      const name = url.searchParams.get("name");
      const domain = url.searchParams.get("domain");
      if (!this.domains.includes(domain)) return reply(422, { error: "unknown_domain" });
      return reply(200, held(`${name}.${domain}`) ? { available: false, reason: "taken" } : { available: true });
    }
    if (method === "POST" && url.pathname === "/api/v1/registrations") {
      const asked = JSON.parse(request.body || "{}");
      this.registrations.push(asked);
      const id = `reg-${this.registrations.length}`;
      return reply(202, { registration_id: id, poll_token: `token-${id}`, expires_at: "2099-01-01T00:00:00Z", poll_interval: this.poll_interval });
    }
    if (method === "GET" && url.pathname.startsWith("/api/v1/registrations/")) return reply(200, { status: "pending" });
    return reply(404, { error: "not_found" });
  }
}
