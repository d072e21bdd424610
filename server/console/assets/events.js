// The page's one event WebSocket: opened on the first subscription, closed when no topic is
// left, retried with a doubling delay (2 s up to 30 s). An authentication close reloads the
// page, which then shows the sign-in form; a reconnection to another release reloads it too.

import { api } from "asset:api.js";

export const CONSOLE_RELEASE = "1.1.6";

const TOPIC_OF_TYPE = { metrics: "metrics", log_snapshot: "log", log: "log", channel_history: "channel", channel_message: "channel" };

export class EventClient {
  constructor(on_online_change) {
    this.listeners = new Map();
    this.socket = null;
    this.delay = 2000;
    this.retry = null;
    this.failed_once = false;
    this.on_online_change = on_online_change || (() => {});
  }

  // Calls listener(type, data) for each message of the topic, and listener("unavailable", data)
  // when the stream cannot be had. Returns the function that ends the subscription. The log's
  // `limit`: its first snapshot's size.
  subscribe(topic, listener, { limit } = {}) {
    let set = this.listeners.get(topic);
    const first = !set;
    if (!set) this.listeners.set(topic, (set = new Set()));
    set.add(listener);
    if (limit) this.log_limit = limit;
    if (!this.socket && !this.retry) this.open();
    else if (first) this.send(this.request([topic]));
    return () => this.unsubscribe(topic, listener);
  }

  request(topics) {
    return { subscribe: topics, logLimit: this.log_limit };
  }

  unsubscribe(topic, listener) {
    const set = this.listeners.get(topic);
    if (!set || !set.delete(listener) || set.size) return;
    this.listeners.delete(topic);
    this.send({ unsubscribe: [topic] });
    if (this.listeners.size === 0) this.shut();
  }

  send(message) {
    if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
  }

  shut() {
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close(1000);
  }

  open() {
    this.retry = null;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const socket = new WebSocket(`${scheme}//${location.host}/api/v1/events/ws`);
    this.socket = socket;
    socket.addEventListener("open", () => {
      if (this.socket !== socket) return;
      this.delay = 2000;
      this.on_online_change(true);
      socket.send(JSON.stringify(this.request([...this.listeners.keys()])));
      if (this.failed_once) this.check_release();
      this.failed_once = false;
    });
    socket.addEventListener("message", (event) => this.deliver(event.data));
    socket.addEventListener("close", (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (event.code === 1008 && event.reason === "admin_authentication_required") {
        location.reload();
        return;
      }
      this.on_online_change(false);
      this.failed_once = true;
      if (this.listeners.size === 0) return;
      this.retry = setTimeout(() => this.open(), this.delay);
      this.delay = Math.min(this.delay * 2, 30000);
    });
  }

  async check_release() {
    try {
      const status = await api.get("/api/v1/status");
      if (status.body && status.body.serverVersion !== CONSOLE_RELEASE) location.reload();
    } catch {
      // The next reconnection asks again.
    }
  }

  deliver(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!message || typeof message !== "object") return;
    let topic = TOPIC_OF_TYPE[message.type];
    if (message.type === "unavailable" && message.data) topic = message.data.stream;
    const set = this.listeners.get(topic);
    if (!set) return;
    for (const listener of [...set]) listener(message.type, message.data);
  }
}
