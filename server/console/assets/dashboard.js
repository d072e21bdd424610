// The dashboard: one card per figure, fed by the "metrics" stream (a snapshot is applied only
// when its epoch and sequence are newer than the last one; drawing happens at most once per
// frame), the history of the last day and the release notice.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { bytes, number } from "asset:format.js";
import { current_locale, t } from "asset:i18n.js";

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

// The history series each card draws, in order (the first solid, the second dashed), with the
// live figure of a snapshot that extends each and the format of its values.
const percent = (v) => t("format.percent", { value: v.toFixed(1) });
const per_second = (v) => t("dashboard.perSecond", { value: bytes(v) });
const current = (reading) => (reading && reading.status === "current" && typeof reading.value === "number" ? reading.value : undefined);
const SERIES = {
  online_users: { format: number, lines: [["online_users", (s) => s.counters && s.counters.onlineUsers]] },
  committed_files: { format: number, lines: [["committed_files", (s) => s.counters && s.counters.committedFiles]] },
  cpu_percent: { format: percent, lines: [["cpu_percent", (s) => current(s.process && s.process.cpuPercent)]] },
  resident_memory_bytes: { format: bytes, lines: [["resident_memory_bytes", (s) => current(s.process && s.process.residentMemoryBytes)]] },
  disk: { format: bytes, lines: [["disk_free_bytes", (s) => s.disk && s.disk.freeBytes]] },
  network: { format: per_second, lines: [["receive_bytes_per_second", (s) => s.receiveBytesPerSecond], ["transmit_bytes_per_second", (s) => s.transmitBytesPerSecond]] },
  activity: { format: number, lines: [["searches", (s) => s.counters && s.counters.searchesLastMinute], ["transfers", (s) => s.counters && s.counters.transfersLastMinute]] },
};
// What each line of a chart with more than one is called in its legend.
const LINE_NAMES = {
  receive_bytes_per_second: "dashboard.line.received",
  transmit_bytes_per_second: "dashboard.line.sent",
  searches: "dashboard.line.searches",
  transfers: "dashboard.line.transfers",
};
const KEEP_POINTS = 1440;

function clock_text(ms) {
  return new Date(ms).toLocaleTimeString(current_locale() === "ja" ? "ja-JP" : "en-US", { hour: "2-digit", minute: "2-digit", hour12: false });
}

// A card's chart: the lines over a time axis labelled with the clock times of its two ends and
// its middle, the range of the values shown beside it, and, where it draws two lines, a legend
// naming the solid one and the dashed one.
function chart_of(id) {
  const canvas = el("canvas", { class: "card-chart", attrs: { "aria-hidden": "true" } });
  const start = el("span", { class: "chart-start" });
  const middle = el("span", { class: "chart-middle" });
  const end = el("span", { class: "chart-end" });
  const range = el("div", { class: "chart-range" });
  const names = (SERIES[id] ? SERIES[id].lines : []).map(([name]) => LINE_NAMES[name]).filter(Boolean);
  const legend = names.length > 1
    ? el("div", { class: "chart-legend" }, ...names.map((key, index) =>
      el("span", { class: index === 0 ? "legend-solid" : "legend-dashed" }, t(key))))
    : null;
  const parts = [range, canvas, el("figcaption", { class: "chart-axis" }, start, middle, end)];
  if (legend) parts.push(legend);
  const node = el("figure", { class: "card-figure", attrs: { "data-chart": id } }, ...parts);
  node.hidden = true;
  function draw(lines, format) {
    const all = lines.flat().filter((p) => Number.isFinite(p.at) && typeof p.value === "number");
    if (all.length < 2) {
      node.hidden = true;
      return;
    }
    node.hidden = false;
    const first = Math.min(...all.map((p) => p.at));
    const last = Math.max(...all.map((p) => p.at));
    const low = Math.min(...all.map((p) => p.value));
    const high = Math.max(...all.map((p) => p.value));
    start.textContent = clock_text(first);
    middle.textContent = clock_text(first + (last - first) / 2);
    end.textContent = clock_text(last);
    range.textContent = t("dashboard.chartRange", { low: format(low), high: format(high) });
    const context = canvas.getContext("2d");
    if (!context) return;
    const width = (canvas.width = canvas.clientWidth || 240);
    const height = (canvas.height = canvas.clientHeight || 48);
    context.clearRect(0, 0, width, height);
    const span = Math.max(last - first, 1);
    const scale = Math.max(high - low, 1);
    context.strokeStyle = getComputedStyle(canvas).color;
    context.lineWidth = 1.5;
    lines.forEach((points, index) => {
      context.setLineDash(index === 0 ? [] : [4, 3]);
      context.beginPath();
      points.forEach((point, i) => {
        const x = ((point.at - first) / span) * (width - 2) + 1;
        const y = height - ((point.value - low) / scale) * (height - 4) - 2;
        if (i === 0) context.moveTo(x, y);
        else context.lineTo(x, y);
      });
      context.stroke();
    });
  }
  return { node, draw };
}

// Points of one series by sampling time, oldest first, at most a day of minutes.
function merge_points(into, points) {
  const by_time = new Map(into.map((p) => [p.at, p]));
  for (const point of points) {
    const at = Date.parse(point.sampledAtUtc);
    if (Number.isFinite(at) && typeof point.value === "number") by_time.set(at, { at, value: point.value });
  }
  return [...by_time.values()].sort((a, b) => a.at - b.at).slice(-KEEP_POINTS);
}

export function mount(container, context) {
  const cards = new Map();
  const notice = el("div", { class: "update-notice", hidden: true });
  const grid = el("section", { class: "cards" });
  for (const [id, key] of CARDS) {
    const value = el("div", { class: "card-value", attrs: { "data-kpi": id } }, t("kpi.none"));
    const extra = el("div", { class: "card-extra" });
    const chart = chart_of(id);
    const note = id === "online_users" ? el("div", { class: "card-note" }, t("dashboard.onlineIncludesConsole")) : null;
    cards.set(id, { value, extra, chart });
    grid.append(el("article", { class: "card", attrs: { "data-card": id } }, el("h2", {}, t(key)), value, extra, note, chart.node));
  }
  const problem = el("p", { class: "load-error", hidden: true, attrs: { role: "alert" } });
  replace(container, notice, problem, grid);

  // The points of each history series, live and read.
  const series = new Map();
  const redraw = (id) => {
    const shape = SERIES[id];
    cards.get(id).chart.draw(shape.lines.map(([name]) => series.get(name) || []), shape.format);
  };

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
    const sampled = snapshot.sampledAtUtc || new Date().toISOString();
    for (const [id, shape] of Object.entries(SERIES)) {
      for (const [name, live] of shape.lines) {
        const value = live(snapshot);
        if (typeof value === "number") series.set(name, merge_points(series.get(name) || [], [{ sampledAtUtc: sampled, value }]));
      }
      redraw(id);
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
      const read = (answer.body && answer.body.series) || [];
      for (const entry of read) {
        if (!entry || typeof entry.id !== "string" || !Array.isArray(entry.points)) continue;
        series.set(entry.id, merge_points(series.get(entry.id) || [], entry.points));
      }
      for (const id of Object.keys(SERIES)) redraw(id);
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
