// The dashboard: one card per figure, fed by the "metrics" stream (a snapshot is applied only
// when its epoch and sequence are newer than the last one; drawing happens at most once per
// frame), the history of the last day and the release notice.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { bytes, number } from "asset:format.js";
import { t } from "asset:i18n.js";

const DISMISSED = "korvane.update-notice-dismissed";

const CARDS = [
  ["online_users", "kpi.onlineUsers"],
  ["committed_files", "kpi.sharedFiles"],
  ["cpu_percent", "kpi.cpu"],
  ["resident_memory_bytes", "kpi.memory"],
  ["disk", "kpi.disk"],
  ["network", "kpi.network"],
  ["activity", "kpi.activity"],
];

function reading(value, format) {
  if (!value || value.status !== "current" || typeof value.value !== "number") return t("kpi.none");
  return format(value.value);
}

function card_lines(id, snapshot) {
  const c = snapshot.counters || {};
  switch (id) {
    case "online_users":
      return [number(c.onlineUsers), t("kpi.peak", { count: number(c.onlineUsersPeak) })];
    case "committed_files":
      return [number(c.committedFiles), t("kpi.peak", { count: number(c.committedFilesPeak) })];
    case "cpu_percent":
      return [reading(snapshot.process && snapshot.process.cpuPercent, (v) => t("format.percent", { value: v.toFixed(1) }))];
    case "resident_memory_bytes":
      return [reading(snapshot.process && snapshot.process.residentMemoryBytes, bytes)];
    case "disk": {
      const d = snapshot.disk || {};
      return [t("kpi.diskFree", { value: bytes(d.freeBytes) }), t("kpi.diskRead", { value: bytes(d.readBytesPerSecond) })];
    }
    case "network":
      return [
        t("kpi.received", { value: bytes(snapshot.receiveBytesPerSecond) }),
        t("kpi.transmitted", { value: bytes(snapshot.transmitBytesPerSecond) }),
      ];
    case "activity":
      return [
        t("kpi.logins", { count: number(c.loginsLastMinute) }),
        t("kpi.searches", { count: number(c.searchesLastMinute) }),
        t("kpi.browses", { count: number(c.browsesLastMinute) }),
        t("kpi.transfers", { count: number(c.transfersLastMinute) }),
      ];
    default:
      return [];
  }
}

function newer(status, last) {
  if (!last) return true;
  if (status.epoch !== last.epoch) return true;
  return status.sequence > last.sequence;
}

function draw_series(canvas, points) {
  const context = canvas.getContext("2d");
  if (!context) return;
  const width = (canvas.width = canvas.clientWidth || 240);
  const height = (canvas.height = canvas.clientHeight || 48);
  context.clearRect(0, 0, width, height);
  if (points.length < 2) return;
  const values = points.map((p) => p.value);
  const max = Math.max(...values, 1);
  context.strokeStyle = getComputedStyle(canvas).color;
  context.lineWidth = 1.5;
  context.beginPath();
  points.forEach((point, i) => {
    const x = (i / (points.length - 1)) * width;
    const y = height - (point.value / max) * (height - 2) - 1;
    if (i === 0) context.moveTo(x, y);
    else context.lineTo(x, y);
  });
  context.stroke();
}

export function mount(container, context) {
  const cards = new Map();
  const notice = el("div", { class: "update-notice", hidden: true });
  const grid = el("section", { class: "cards" });
  for (const [id, key] of CARDS) {
    const value = el("div", { class: "card-value", attrs: { "data-kpi": id } }, t("kpi.none"));
    const extra = el("div", { class: "card-extra" });
    const chart = el("canvas", { class: "card-chart" });
    cards.set(id, { value, extra, chart, points: [] });
    grid.append(el("article", { class: "card" }, el("h2", {}, t(key)), value, extra, chart));
  }
  const problem = el("p", { class: "load-error", hidden: true, attrs: { role: "alert" } });
  replace(container, notice, problem, grid);

  let last = null;
  let pending = null;
  let frame = 0;
  function draw() {
    frame = 0;
    if (!pending) return;
    const snapshot = pending.snapshot || {};
    pending = null;
    for (const [id, card] of cards) {
      const [main, ...rest] = card_lines(id, snapshot);
      card.value.textContent = main === undefined ? t("kpi.none") : main;
      replace(card.extra, rest.map((line) => el("div", {}, line)));
    }
    const online = cards.get("online_users");
    if (snapshot.counters && typeof snapshot.counters.onlineUsers === "number") {
      online.points.push({ sampledAtUtc: snapshot.sampledAtUtc, value: snapshot.counters.onlineUsers });
      if (online.points.length > 1440) online.points.shift();
      draw_series(online.chart, online.points);
    }
  }
  const stop = context.events.subscribe("metrics", (type, data) => {
    if (type === "unavailable") {
      problem.textContent = t("kpi.liveUnavailable");
      problem.hidden = false;
      return;
    }
    if (!data || !newer(data, last)) return;
    last = { epoch: data.epoch, sequence: data.sequence };
    pending = data;
    if (context.updated) context.updated();
    if (!frame) frame = requestAnimationFrame(draw);
  });

  api
    .get("/api/v1/dashboard/history")
    .then((answer) => {
      const series = (answer.body && answer.body.series) || [];
      for (const entry of series) {
        const card = cards.get(entry.id);
        if (!card || !Array.isArray(entry.points)) continue;
        const live = card.points;
        const merged = new Map();
        for (const point of [...entry.points, ...live]) merged.set(point.sampledAtUtc, point);
        card.points = [...merged.values()].sort((a, b) => String(a.sampledAtUtc).localeCompare(String(b.sampledAtUtc)));
        draw_series(card.chart, card.points);
      }
    })
    .catch(() => {});

  api
    .get("/api/v1/admin/update-notice")
    .then((answer) => {
      const available = answer.body && answer.body.available;
      if (!available || typeof available.version !== "string") return;
      let dismissed = null;
      try {
        dismissed = sessionStorage.getItem(DISMISSED);
      } catch {
        // Without storage the notice shows each time.
      }
      if (dismissed === available.version) return;
      const parts = [el("span", {}, t("dashboard.updateNotice.body", { version: available.version }))];
      if (typeof available.url === "string" && available.url.startsWith("https://")) {
        parts.push(el("a", { href: available.url, rel: "noreferrer noopener", target: "_blank" }, available.url));
      } else if (typeof available.url === "string") {
        parts.push(el("span", { class: "url" }, available.url));
      }
      if (typeof available.notes === "string") parts.push(el("p", { class: "notes" }, available.notes));
      parts.push(
        el(
          "button",
          {
            type: "button",
            on: {
              click: () => {
                try {
                  sessionStorage.setItem(DISMISSED, available.version);
                } catch {
                  // Hidden for this page only.
                }
                notice.hidden = true;
              },
            },
          },
          t("control.dismiss"),
        ),
      );
      replace(notice, parts);
      notice.hidden = false;
    })
    .catch(() => {});

  return () => {
    stop();
    if (frame) cancelAnimationFrame(frame);
  };
}
