// The admin HTTPS panel of the settings page: whether the console is served over HTTPS with a
// certificate the Dynvale service issues for the link's host names, shown in words (the serving
// mode, the primary host's certificate and its expiry, each linked host's certificate and
// request, the last run's result, the next check, the application quota), the switch, and the
// two runs: a check now, and an apply for the certificates the hosts need. Switching and applying
// ask first; a refusal is told in words from its error id, a run too soon with the wait.

import { api } from "asset:api.js";
import { el } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { date_time, duration, number } from "asset:format.js";
import { t } from "asset:i18n.js";
import { action_panel, confirm_action, fact_list, marked_field, word_of } from "asset:panel_actions.js";

const PATH = "/api/v1/admin/admin-https";
const K = "settings.adminHttps";
const SERVING_WORDS = ["off", "not_external", "https", "refused"];
const REMOTE_WORDS = ["not_requested", "pending", "issued", "failed"];
const RESULT_WORDS = [
  "received", "current", "applied", "not_requested", "apply_limited", "pending", "failed", "suspended", "not_linked",
  "invalid_certificate", "storage_failed", "dynvale_bad_credentials", "dynvale_rejected", "dynvale_rate_limited",
  "dynvale_unavailable", "dynvale_unreachable",
];
const ERROR_WORDS = ["not_linked", "admin_https_disabled", "admin_https_busy", "admin_https_too_soon", "admin_https_unavailable"];

export function admin_https_error_text(error) {
  const id = error && typeof error.error === "string" ? error.error : "";
  if (!ERROR_WORDS.includes(id)) return error_text(error);
  const body = error.body && typeof error.body === "object" ? error.body : {};
  return t(`${K}.error.${id}`, { wait: duration(typeof body.retryAfter === "number" ? body.retryAfter : 0) });
}

const when = (text) => (typeof text === "string" && text ? date_time(text) : t("settings.value.none"));
const result_text = (result) =>
  result && typeof result === "object"
    ? t(`${K}.resultAt`, { result: word_of(`${K}.result`, result.code, RESULT_WORDS, `${K}.word.other`), time: when(result.at) })
    : t("settings.value.none");
const remote_text = (remote) =>
  remote && typeof remote === "object"
    ? t(`${K}.resultAt`, { result: word_of(`${K}.remote`, remote.status, REMOTE_WORDS, `${K}.word.other`), time: when(remote.at) })
    : t("settings.value.none");
const certificate_text = (certificate) =>
  certificate && typeof certificate === "object"
    ? t(`${K}.certificateValid`, { host: String(certificate.host), until: when(certificate.notAfter), received: when(certificate.receivedAt) })
    : t(`${K}.noCertificate`);

export function admin_https_panel() {
  const frame = action_panel("adminHttps", `${K}.intro`);

  function hosts_table(hosts) {
    if (!hosts.length) return el("p", { class: "panel-note" }, t(`${K}.noHosts`));
    const head = el("thead", {}, el("tr", {}, ["host", "certificate", "remote", "lastResult"].map((c) => el("th", { attrs: { scope: "col" } }, t(`${K}.column.${c}`)))));
    const rows = hosts.map((host) =>
      el(
        "tr",
        { attrs: { "data-host": String(host.host) } },
        el("td", { attrs: { "data-column": "host", "data-user-text": "" } }, host.primary ? t(`${K}.primaryHost`, { host: String(host.host) }) : String(host.host)),
        el("td", { attrs: { "data-column": "certificate" } }, host.certificate ? t(`${K}.until`, { until: when(host.certificate.notAfter) }) : t(`${K}.noCertificate`)),
        el("td", { attrs: { "data-column": "remote" } }, remote_text(host.remote)),
        el("td", { attrs: { "data-column": "lastResult" } }, result_text(host.lastResult)),
      ));
    return el("div", { class: "list-scroll" }, el("table", { class: "list-table admin-https-hosts" }, head, el("tbody", {}, rows)));
  }

  // One run or switch; the state the answer carries is shown. A refusal is told in words with the
  // state read again, since a switch refused by its first check has still been stored.
  function act(busy, send, done) {
    return frame.run(t(busy), async () => {
      try {
        show((await send()).body);
        frame.say(t(done), "ok");
      } catch (error) {
        await api.get(PATH).then((answer) => show(answer.body), () => {});
        frame.say(admin_https_error_text(error), "error");
      }
    });
  }

  function show(status) {
    const state = status && typeof status === "object" ? status : {};
    const quota = state.quota && typeof state.quota === "object" ? state.quota : {};
    const facts = fact_list([
      ["service", t(`${K}.service`), String(state.service ?? ""), true],
      ["linked", t(`${K}.linked`), state.linked ? t(`${K}.linkedTo`, { host: String(state.fqdn) }) : t(`${K}.notLinked`)],
      ["serving", t(`${K}.serving`), word_of(`${K}.servingMode`, state.serving, SERVING_WORDS, `${K}.word.other`)],
      ["certificate", t(`${K}.certificate`), certificate_text(state.certificate)],
      ["remote", t(`${K}.remote`), remote_text(state.remote)],
      ["lastResult", t(`${K}.lastResult`), result_text(state.lastResult)],
      ["nextCheckAt", t(`${K}.nextCheckAt`), when(state.nextCheckAt)],
      ["applyNotBefore", t(`${K}.applyNotBefore`), when(state.applyNotBefore)],
      ["quota", t(`${K}.quota`), t(`${K}.quotaText`, { recent: number(quota.recent), limit: number(quota.limit), days: number(quota.windowDays), required: number(quota.required) })],
    ]);
    const enabled = el("input", { type: "checkbox", name: "enabled", checked: state.enabled === true });
    const button = (name, key, handler, kind = "panel-action") => el("button", { type: "button", class: kind, attrs: { "data-action": name }, on: { click: handler } }, t(key));
    frame.show(
      facts,
      hosts_table(Array.isArray(state.hosts) ? state.hosts : []),
      el(
        "div",
        { class: "panel-form" },
        marked_field("enabled", t(`${K}.enabled`), enabled, t(`${K}.enabledHint`)).row,
        el(
          "div",
          { class: "panel-buttons" },
          button("switch", `${K}.switchSave`, async () => {
            const on = enabled.checked;
            if (on === (state.enabled === true)) {
              frame.say(t(`${K}.unchanged`));
              return;
            }
            if (!(await confirm_action(t(on ? `${K}.enableQuestion` : `${K}.disableQuestion`), t(`${K}.switchSave`)))) return;
            act(`${K}.switching`, () => api.put(PATH, { enabled: on }), on ? `${K}.enabledDone` : `${K}.disabledDone`);
          }, "primary"),
          // The periodic check changes the state on its own: it is read again on request.
          button("refresh", `${K}.refresh`, () => frame.run(t(`${K}.reading`), async () => {
            await load();
            frame.say(t(`${K}.read`), "ok");
          })),
          button("check", `${K}.check`, () => act(`${K}.checking`, () => api.post(`${PATH}/check`, {}), `${K}.checked`)),
          button("apply", `${K}.apply`, async () => {
            const question = t(`${K}.applyQuestion`, { required: number(quota.required), recent: number(quota.recent), limit: number(quota.limit), days: number(quota.windowDays) });
            if (!(await confirm_action(question, t(`${K}.apply`)))) return;
            act(`${K}.applying`, () => api.post(`${PATH}/apply`, {}), `${K}.applied`);
          }),
        ),
      ),
    );
  }

  async function load() {
    try {
      show((await api.get(PATH)).body);
      frame.say("");
    } catch (error) {
      if (error && error.status === 404) frame.section.remove();
      else frame.say(t("settings.family.loadError"), "error");
    }
  }

  frame.say(t("settings.family.loading"));
  load();
  return frame.section;
}
