// Local stand-ins for the services the server reaches outside this machine, for the browser
// tests of the console's reachability actions: an HTTPS service on 127.0.0.1 with a certificate
// made here (its file is the CA the server is told to trust), a UPnP gateway's web side over
// HTTP, and an SSDP responder on the real group and port (used only inside a network namespace
// of the test's own, where the group is routed to the loopback). Nothing leaves the loopback.
// Beside them, the server started against such a service, and the words a page shows.

import { spawnSync } from "node:child_process";
import dgram from "node:dgram";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";

import { catalogs, launch_chromium } from "./support.js";

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server.address().port));
  });
}

function collect(request) {
  return new Promise((resolve) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => resolve(body));
  });
}

// A web service whose `answer({method, url, headers, body})` returns {status, body} (a body
// object is sent as JSON). Every request is kept in `requests`. With `tls`, HTTPS with a
// self-signed certificate for 127.0.0.1 whose file is `ca_file`.
export async function web_fake(answer, { tls = false } = {}) {
  const requests = [];
  const handler = async (request, response) => {
    const seen = { method: request.method, url: request.url, headers: request.headers, body: await collect(request) };
    requests.push(seen);
    const { status = 200, body = "" } = (await answer(seen)) || {};
    const text = typeof body === "string" ? body : JSON.stringify(body);
    response.writeHead(status, { "content-type": typeof body === "string" ? "text/xml" : "application/json", connection: "close" });
    response.end(text);
  };
  let folder = null;
  let server;
  if (tls) {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-fake-tls-"));
    const key = path.join(folder, "key.pem");
    const cert = path.join(folder, "ca.pem");
    const made = spawnSync("openssl", [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert,
    ], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`openssl could not make the fake's certificate: ${made.stderr}`);
    server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, handler);
  } else {
    server = http.createServer(handler);
  }
  const port = await listen(server);
  return {
    base: `${tls ? "https" : "http"}://127.0.0.1:${port}`,
    ca_file: folder ? path.join(folder, "ca.pem") : null,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => {
          if (folder) fs.rmSync(folder, { recursive: true, force: true });
          resolve();
        });
      }),
  };
}

// The Dynvale service's port check: `outcome(port)` gives (or resolves) the word it answers for a
// port ("open", "closed", "timeout"), a status number to answer with instead, or "unreadable"
// for a body that is no JSON.
export function port_check_fake(outcome) {
  return web_fake(async ({ method, url, body }) => {
    if (method !== "POST" || url !== "/api/port-check") return { status: 404, body: { error: "not_found" } };
    const { port } = JSON.parse(body);
    const word = await outcome(port);
    if (typeof word === "number") return { status: word, body: { error: "limited" } };
    if (word === "unreadable") return { status: 200, body: "<html>busy</html>" };
    return { status: 200, body: { ip: "192.0.2.1", port, result: word } };
  }, { tls: true });
}

// A gateway's description and its WANIPConnection control point; `soap(action, request)` answers
// each control request ({status, body}) and defaults to an empty success.
export function gateway_fake(soap = () => null) {
  return web_fake(({ method, url, headers, body }) => {
    if (method === "GET" && url === "/d.xml") {
      return {
        body:
          '<?xml version="1.0"?><root><device><serviceList><service>' +
          "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>" +
          "<controlURL>/ctl</controlURL></service></serviceList></device></root>",
      };
    }
    const action = String(headers.soapaction || "").replace(/^.*#|"$/g, "");
    return soap(action, body) || { body: "<s:Envelope><s:Body/></s:Envelope>" };
  });
}

// The SOAP answer of GetExternalIPAddress with `address`.
export const external_address_answer = (address) => ({
  body: `<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>${address}</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>`,
});

// A UPnP fault with its error code (718: the port is mapped to another client).
export const upnp_fault = (code) => ({
  status: 500,
  body: `<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>${code}</errorCode></UPnPError></detail></s:Fault></s:Body></s:Envelope>`,
});

// Answers every M-SEARCH on the SSDP group with the description's address.
export function ssdp_responder(location) {
  return new Promise((resolve, reject) => {
    const socket = dgram.createSocket({ type: "udp4", reuseAddr: true });
    socket.on("message", (message, from) => {
      if (!message.toString("latin1").startsWith("M-SEARCH")) return;
      const reply = `HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLOCATION: ${location}\r\n\r\n`;
      socket.send(reply, from.port, from.address);
    });
    socket.once("error", reject);
    socket.bind(1900, () => {
      socket.addMembership("239.255.255.250", "127.0.0.1");
      resolve({ close: () => new Promise((done) => socket.close(done)) });
    });
  });
}

// The server started with the Dynvale service's address and CA pointing at `service`, and a page
// of a headless Chromium on its console.
export async function serve_against(server, service) {
  process.env.KORVANE_DYNVALE_API_BASE = service.base;
  process.env.KORVANE_OUTGOING_CA_FILE = service.ca_file;
  await server.start();
  const browser = await launch_chromium();
  const context = await browser.newContext({ locale: "en-US", baseURL: server.origin });
  return { browser, page: await context.newPage() };
}

// The catalog text with its placeholders filled, as the page renders it.
export function words(locale, key, values = {}) {
  return catalogs[locale][key].replace(/\{([A-Za-z][A-Za-z0-9_]*)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}
