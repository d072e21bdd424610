// The one client of the admin HTTP API: reads bypass the browser cache, changes carry JSON and
// the CSRF token, revisioned changes carry If-Match. A non-2xx answer becomes an ApiError.

let csrf_token = null;
let session_lost = null;

export function set_csrf_token(token) {
  csrf_token = typeof token === "string" ? token : null;
}

// Called once with no argument when a request other than the sign-in routes' own is answered 401:
// the session ended (it expired, or it was signed out or its password changed elsewhere).
export function on_session_lost(handler) {
  session_lost = handler;
}

export class ApiError extends Error {
  constructor(status, method, path, body) {
    super(`${method} ${path}: ${status}`);
    this.status = status;
    this.method = method;
    this.path = path;
    this.body = body;
    this.error = body && typeof body === "object" ? body.error : undefined;
    this.result = body && typeof body === "object" ? body.result : undefined;
  }
}

async function read_body(response) {
  const type = response.headers.get("content-type") || "";
  const text = await response.text();
  if (type.includes("json")) {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

async function request(method, path, { json, raw, if_match } = {}) {
  const headers = {};
  const init = { method, headers, credentials: "same-origin", cache: "no-store" };
  if (method !== "GET") {
    if (csrf_token) headers["x-korvane-csrf"] = csrf_token;
    if (raw !== undefined) {
      headers["content-type"] = "application/octet-stream";
      init.body = raw;
    } else {
      headers["content-type"] = "application/json";
      init.body = JSON.stringify(json === undefined ? {} : json);
    }
  }
  if (if_match !== undefined && if_match !== null) headers["if-match"] = `"${if_match}"`;
  const response = await fetch(path, init);
  const body = await read_body(response);
  if (response.status === 401 && session_lost && !path.startsWith("/api/v1/auth/")) {
    const handler = session_lost;
    session_lost = null;
    handler();
  }
  if (!response.ok) throw new ApiError(response.status, method, path, body);
  return { status: response.status, body, etag: response.headers.get("etag") };
}

export const api = {
  get: (path) => request("GET", path),
  post: (path, json) => request("POST", path, { json }),
  put: (path, json, if_match) => request("PUT", path, { json, if_match }),
  del: (path, json) => request("DELETE", path, { json }),
  upload: (path, bytes) => request("PUT", path, { raw: bytes }),
};

// The revision of a read: the body's `revision`, else the ETag without its quotes.
export function revision_of(answer) {
  if (answer.body && typeof answer.body === "object" && answer.body.revision !== undefined) return answer.body.revision;
  if (answer.etag) return answer.etag.replace(/^W\//, "").replaceAll('"', "");
  return null;
}
