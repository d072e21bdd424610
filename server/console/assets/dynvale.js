// The Dynvale link panel of the settings page. It shows the link's state in words (the account,
// the hosts in use with the primary one, the last update, a registration in progress, the IPv6
// host record) and offers what the link can do: sign in to an account or register a new one
// (and cancel the registration), list the account's hosts and choose those in use with the
// primary one, claim a new host name after asking whether it is free under one of the service's
// domains, send an update now, switch the IPv6 record on or off and withdraw it, and release the
// account. The link's state is read again after every change; a refusal is told in words from
// its error id and marks the field it concerns.

import { api } from "asset:api.js";
import { el } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { date_time, duration, number } from "asset:format.js";
import { t } from "asset:i18n.js";
import { action_panel, confirm_action, fact_list, marked_field, word_of } from "asset:panel_actions.js";

const PATH = "/api/v1/admin/dynvale";
const K = "settings.dynvaleLink";
const UPDATE_WORDS = ["good", "nochg", "badauth", "nohost", "notfqdn", "abuse", "dnserr", "911", "rate_limited", "unreachable", "unexpected"];
const REMOVAL_WORDS = ["removed", "not_present", "bad_credentials", "host_unavailable", "not_available", "rate_limited", "unreachable", "unexpected"];
const OUTCOME_WORDS = ["completed", "unreadable", "delivered", "challenge", "registered", "failed", "expired", "lost"];
const HALT_WORDS = ["badauth", "abuse", "nohost", "notfqdn"];
const CURRENT_WORDS = ["available", "none", "not_listening", "unsupported", "unknown"];
const OBSERVED_WORDS = ["observed", "not_yet", "unreachable"];
const REACHABILITY_WORDS = ["reachable", "closed", "timeout", "rate_limited", "not_checked", "probe_failed"];
const WITHHELD_WORDS = ["delete_pending", "no_route", "disabled", "not_listening", "unsupported", "no_address", "unreachable", "unchecked"];
const ERROR_WORDS = ["invalid_input", "not_linked", "bad_credentials", "rejected", "rate_limited", "dynvale_unavailable", "dynvale_unreachable", "dynvale_unexpected", "dynvale_link_unavailable"];
// The service's reasons for a refusal that the console has words for.
const SERVICE_CODES = ["label_taken", "unknown_domain", "invalid_hostname", "host_limit", "taken", "reserved"];

const text_or_none = (value) => (typeof value === "string" && value ? value : t("settings.value.none"));
const result_text = (prefix, known, result) =>
  result && typeof result === "object"
    ? t(`${K}.resultAt`, { result: word_of(prefix, result.code, known, `${K}.word.other`), time: date_time(result.at) })
    : t("settings.value.none");

// The words of a refusal of a Dynvale route: its error id, with the service's reason or the
// wait it names where it gives one.
export function dynvale_error_text(error) {
  const id = error && typeof error.error === "string" ? error.error : "";
  const body = error && error.body && typeof error.body === "object" ? error.body : {};
  if (!ERROR_WORDS.includes(id)) {
    // A body the JSON reader refused comes back as plain text: what was entered is not usable.
    if (error && (error.status === 400 || error.status === 415 || error.status === 422)) return t(`${K}.error.invalid_input`);
    return error_text(error);
  }
  let text = t(`${K}.error.${id}`);
  if (id === "rejected" && typeof body.code === "string") text += " " + word_of(`${K}.reason`, body.code, SERVICE_CODES, `${K}.reason.other`);
  if (typeof body.retryAfter === "number") text += " " + t(`${K}.retryAfter`, { wait: duration(body.retryAfter) });
  return text;
}

export function dynvale_panel() {
  const frame = action_panel("dynvale", `${K}.intro`);
  let view = null;

  // Runs one change and reads the state again after it. A refusal leaves the panel as it is,
  // with the words of the refusal and the fields it concerns (`marks`) marked.
  function change(busy, send, done, marks = []) {
    for (const field of marks) field.mark(null);
    return frame.run(t(busy), async () => {
      let body;
      try {
        body = (await send()).body;
      } catch (error) {
        const text = dynvale_error_text(error);
        const concerned = ["invalid_input", "bad_credentials", "rejected"].includes(error.error) || [400, 415, 422].includes(error.status);
        for (const field of concerned ? marks : []) field.mark(text);
        frame.say(text, "error");
        return;
      }
      await load();
      if (done) frame.say(typeof done === "function" ? done(body) : t(done), "ok");
    });
  }

  function status_facts(status) {
    const hosts = Array.isArray(status.hosts) ? status.hosts : [];
    const ipv6 = status.ipv6 && typeof status.ipv6 === "object" ? status.ipv6 : {};
    const host_lines = hosts.map((host) => {
      const parts = [String(host.fqdn)];
      if (host.primary) parts.push(t(`${K}.primaryMark`));
      if (host.lastResult) parts.push(result_text(`${K}.update`, UPDATE_WORDS, host.lastResult));
      if (host.halted) parts.push(word_of(`${K}.halt`, host.halted, HALT_WORDS, `${K}.word.other`));
      return parts.join(" · ");
    });
    const rows = [
      ["service", t(`${K}.service`), text_or_none(status.service), true],
      ["account", t(`${K}.account`), status.account ? String(status.account.email) : t(`${K}.noAccount`), Boolean(status.account)],
      ["hosts", t(`${K}.hostsInUse`, { max: number(status.maxHosts) }), host_lines.length ? host_lines.join("\n") : t(`${K}.noHosts`), host_lines.length > 0],
      ["lastSuccess", t(`${K}.lastSuccess`), status.lastSuccess ? t(`${K}.lastSuccessAt`, { ip: String(status.lastSuccess.ip), time: date_time(status.lastSuccess.at) }) : t("settings.value.none")],
      ["lastResult", t(`${K}.lastResult`), result_text(`${K}.update`, UPDATE_WORDS, status.lastResult)],
    ];
    if (status.halted) rows.push(["halted", t(`${K}.halted`), word_of(`${K}.halt`, status.halted, HALT_WORDS, `${K}.word.other`)]);
    if (status.registration) {
      rows.push(["registration", t(`${K}.registration`), t(`${K}.registrationPending`, { email: String(status.registration.email), time: date_time(status.registration.expiresAt) })]);
    }
    if (status.registrationOutcome) {
      rows.push(["registrationOutcome", t(`${K}.registrationOutcome`), word_of(`${K}.outcome`, status.registrationOutcome, OUTCOME_WORDS, `${K}.word.other`)]);
    }
    const current = ipv6.current ? String(ipv6.current) : word_of(`${K}.current`, ipv6.currentState, CURRENT_WORDS, `${K}.word.other`);
    rows.push(
      ["ipv6Register", t(`${K}.ipv6Register`), t(ipv6.register ? "settings.value.yes" : "settings.value.no")],
      ["ipv6Current", t(`${K}.ipv6Current`), current, Boolean(ipv6.current)],
      ["ipv6Observed", t(`${K}.ipv6Observed`), ipv6.observed ? String(ipv6.observed) : word_of(`${K}.observed`, ipv6.observedState, OBSERVED_WORDS, `${K}.word.other`), Boolean(ipv6.observed)],
    );
    if (ipv6.mismatch) rows.push(["ipv6Mismatch", t(`${K}.ipv6Mismatch`), t("settings.value.yes")]);
    if (ipv6.reachability) rows.push(["ipv6Reachability", t(`${K}.ipv6Reachability`), word_of(`${K}.reachability`, ipv6.reachability, REACHABILITY_WORDS, `${K}.word.other`)]);
    // No reason to withhold it is not yet a record sent: before the first update has looked, or
    // without an address to send, the record is not sent yet.
    const sent = ipv6.currentState === "available" && Boolean(ipv6.lastSent);
    const withheld = ipv6.withheld ? word_of(`${K}.withheld`, ipv6.withheld, WITHHELD_WORDS, `${K}.word.other`) : t(sent ? `${K}.ipv6Sent` : `${K}.ipv6NotSentYet`);
    rows.push(["ipv6Withheld", t(`${K}.ipv6Withheld`), withheld]);
    if (ipv6.lastSent) rows.push(["ipv6LastSent", t(`${K}.ipv6LastSent`), t(`${K}.lastSuccessAt`, { ip: String(ipv6.lastSent), time: date_time(ipv6.lastSentAt) })]);
    if (ipv6.lastDelete) rows.push(["ipv6LastDelete", t(`${K}.ipv6LastDelete`), result_text(`${K}.removal`, REMOVAL_WORDS, ipv6.lastDelete)]);
    return fact_list(rows);
  }

  function button(name, key, handler, kind = "") {
    return el("button", { type: "button", class: kind || "panel-action", attrs: { "data-action": name }, on: { click: handler } }, t(key));
  }

  // Signing in to an account; with `current` (the linked account's e-mail) signing in again, as
  // after its password changed at the service. Another account clears the hosts in use: asked first.
  function sign_in_form(current = null) {
    const email = el("input", { name: "email", type: "email", autocomplete: "username", value: current || "" });
    const password = el("input", { name: "password", type: "password", autocomplete: "current-password" });
    const email_field = marked_field("email", t(`${K}.email`), email);
    const password_field = marked_field("password", t(`${K}.password`), password, current ? t(`${K}.signInAgainHint`) : "");
    const sign_in = el(
      "form",
      { class: "panel-form", attrs: { "data-form": "account", novalidate: "" } },
      el("h4", {}, t(current ? `${K}.signInAgainTitle` : `${K}.signInTitle`)),
      email_field.row,
      password_field.row,
      el("button", { type: "submit", class: "primary" }, t(`${K}.signIn`)),
    );
    sign_in.addEventListener("submit", async (event) => {
      event.preventDefault();
      const body = { email: email.value.trim(), password: password.value };
      password.value = "";
      if (current && body.email.toLowerCase() !== current.toLowerCase()) {
        const question = t(`${K}.switchAccountQuestion`, { email: body.email, current });
        if (!(await confirm_action(question, t(`${K}.signIn`)))) return;
      }
      await change(`${K}.signingIn`, () => api.put(`${PATH}/account`, body), `${K}.signedIn`, [email_field, password_field]);
    });
    return sign_in;
  }

  // Signing in to an account, or registering a new one (its mail in the page's language or the other).
  function unlinked_forms() {
    const sign_in = sign_in_form();
    const new_email = el("input", { name: "registrationEmail", type: "email", autocomplete: "email" });
    const locale = el("select", { name: "registrationLocale" }, ["en", "ja"].map((code) => el("option", { value: code }, t(`${K}.mailLanguage.${code}`))));
    const new_email_field = marked_field("registrationEmail", t(`${K}.email`), new_email, t(`${K}.registerHint`));
    const register = el(
      "form",
      { class: "panel-form", attrs: { "data-form": "registration", novalidate: "" } },
      el("h4", {}, t(`${K}.registerTitle`)),
      new_email_field.row,
      marked_field("registrationLocale", t(`${K}.mailLanguage`), locale).row,
      el("button", { type: "submit", class: "primary" }, t(`${K}.register`)),
    );
    register.addEventListener("submit", async (event) => {
      event.preventDefault();
      await change(`${K}.registering`, () => api.post(`${PATH}/registration`, { email: new_email.value.trim(), locale: locale.value }), `${K}.registered`, [new_email_field]);
    });
    return [sign_in, register];
  }

  // A read for a part of the panel; a failure is told in that part, and answers null.
  async function read_into(holder, path) {
    try {
      const { body } = await api.get(path);
      return body && typeof body === "object" ? body : {};
    } catch (error) {
      holder.append(el("p", { class: "panel-note error" }, dynvale_error_text(error)));
      return null;
    }
  }

  // The account's hosts, each chosen or not for the link, one of them the primary host.
  async function host_choice(status) {
    const holder = el("div", { class: "panel-form", attrs: { "data-form": "hosts" } }, el("h4", {}, t(`${K}.accountHosts`)));
    const listed = await read_into(holder, `${PATH}/hosts`);
    if (!listed) return holder;
    const hosts = Array.isArray(listed.hosts) ? listed.hosts : [];
    const in_use = new Set((status.hosts || []).map((host) => String(host.fqdn).toLowerCase()));
    const primary = String(status.primary || "").toLowerCase();
    if (!hosts.length) {
      holder.append(el("p", { class: "panel-note" }, t(`${K}.noAccountHosts`, { limit: number(listed.limit) })));
      return holder;
    }
    const rows = hosts.map((host) => {
      const name = String(host.fqdn);
      const use = el("input", { type: "checkbox", name: "use", checked: in_use.has(name.toLowerCase()), attrs: { "aria-label": t(`${K}.useHost`, { host: name }) } });
      const main = el("input", { type: "radio", name: "primary", checked: name.toLowerCase() === primary, attrs: { "aria-label": t(`${K}.primaryHost`, { host: name }) } });
      const addresses = [host.ipv4, host.ipv6].filter((a) => typeof a === "string" && a).join(", ") || t("settings.value.none");
      return {
        name, use, main,
        node: el(
          "tr",
          { attrs: { "data-host": name } },
          el("td", { attrs: { "data-column": "use" } }, use),
          el("td", { attrs: { "data-column": "primary" } }, main),
          el("td", { attrs: { "data-column": "host", "data-user-text": "" } }, name),
          el("td", { attrs: { "data-column": "addresses", "data-user-text": "" } }, addresses),
          el("td", { attrs: { "data-column": "updated" } }, host.updatedAt ? date_time(host.updatedAt) : t("settings.value.none")),
        ),
      };
    });
    const head = el("thead", {}, el("tr", {}, ["use", "primary", "host", "addresses", "updated"].map((c) => el("th", { attrs: { scope: "col" } }, t(`${K}.column.${c}`)))));
    holder.append(
      el("p", { class: "panel-note" }, t(`${K}.hostLimit`, { count: number(hosts.length), limit: number(listed.limit), max: number(status.maxHosts) })),
      el("div", { class: "list-scroll" }, el("table", { class: "list-table dynvale-hosts" }, head, el("tbody", {}, rows.map((r) => r.node)))),
      button("selectHosts", `${K}.selectHosts`, () => {
        // The primary host first, then the others chosen, in the account's order.
        const chosen = rows.filter((r) => r.use.checked || r.main.checked);
        const first = chosen.find((r) => r.main.checked) || chosen[0];
        const fqdns = first ? [first.name, ...chosen.filter((r) => r !== first).map((r) => r.name)] : [];
        change(`${K}.selectingHosts`, () => api.put(`${PATH}/host`, { fqdns }), server_name_words);
      }),
    );
    return holder;
  }

  // After a host change: whether the primary host became the server's name.
  function server_name_words(body) {
    if (!body || typeof body.primary !== "string") return t(`${K}.hostsCleared`);
    if (body.serverNameSaved) dispatchEvent(new CustomEvent("server-name", { detail: body.primary }));
    return t(body.serverNameSaved ? `${K}.serverNameSaved` : `${K}.serverNameNotSaved`, { host: body.primary });
  }

  // A new host name: its label under one of the service's domains, asked about first if wished.
  async function host_claim() {
    const holder = el("form", { class: "panel-form", attrs: { "data-form": "claim", novalidate: "" } }, el("h4", {}, t(`${K}.claimTitle`)));
    const offered = await read_into(holder, `${PATH}/domains`);
    if (!offered) return holder;
    const domains = Array.isArray(offered.domains) ? offered.domains : [];
    const rule = offered.rule && typeof offered.rule === "object" ? offered.rule : {};
    const label = el("input", { name: "hostname", autocomplete: "off" });
    const domain = el("select", { name: "domain" }, domains.map((d) => el("option", { value: String(d) }, String(d))));
    const hint = t(rule.noDoubleHyphen ? `${K}.labelRuleNoDouble` : `${K}.labelRule`, { min: number(rule.min), max: number(rule.max) });
    const label_field = marked_field("hostname", t(`${K}.label`), label, hint);
    const answer = el("p", { class: "panel-note", attrs: { "data-note": "availability", role: "status" } });
    holder.append(
      label_field.row,
      marked_field("domain", t(`${K}.domain`), domain).row,
      answer,
      el(
        "div",
        { class: "panel-buttons" },
        button("availability", `${K}.checkName`, async () => {
          answer.textContent = "";
          label_field.mark(null);
          const query = new URLSearchParams({ name: label.value.trim(), domain: domain.value });
          const outcome = await frame.run(t(`${K}.checkingName`), async () => {
            try {
              return { body: (await api.get(`${PATH}/availability?${query}`)).body };
            } catch (error) {
              return { error };
            }
          });
          if (!outcome) return;
          if (outcome.error) {
            const text = dynvale_error_text(outcome.error);
            label_field.mark(text);
            frame.say(text, "error");
            return;
          }
          frame.say("");
          const name = `${label.value.trim()}.${domain.value}`;
          answer.textContent = outcome.body && outcome.body.available
            ? t(`${K}.nameFree`, { host: name })
            : t(`${K}.nameTaken`, { host: name, reason: word_of(`${K}.reason`, outcome.body && outcome.body.reason, SERVICE_CODES, `${K}.reason.other`) });
        }),
        el("button", { type: "submit", class: "primary", attrs: { "data-action": "claim" } }, t(`${K}.claim`)),
      ),
    );
    holder.addEventListener("submit", (event) => {
      event.preventDefault();
      answer.textContent = "";
      change(`${K}.claiming`, () => api.post(`${PATH}/hosts`, { hostname: label.value.trim(), domain: domain.value }), server_name_words, [label_field]);
    });
    return holder;
  }

  function linked_actions(status) {
    const ipv6 = status.ipv6 || {};
    const register = el("input", { type: "checkbox", name: "registerIpv6", checked: Boolean(ipv6.register) });
    return el(
      "div",
      { class: "panel-form", attrs: { "data-form": "link" } },
      el("h4", {}, t(`${K}.linkTitle`)),
      marked_field("registerIpv6", t(`${K}.ipv6Switch`), register, t(`${K}.ipv6SwitchHint`)).row,
      el(
        "div",
        { class: "panel-buttons" },
        button("ipv6", `${K}.ipv6Save`, () =>
          change(`${K}.saving`, () => api.put(`${PATH}/ipv6`, { registerIpv6: register.checked }), register.checked ? `${K}.ipv6On` : `${K}.ipv6Off`)),
        button("withdrawIpv6", `${K}.ipv6Withdraw`, async () => {
          if (!(await confirm_action(t(`${K}.ipv6WithdrawQuestion`), t(`${K}.ipv6Withdraw`)))) return;
          change(`${K}.withdrawing`, () => api.del(`${PATH}/ipv6`), `${K}.ipv6Withdrawn`);
        }),
        button("update", "settings.dynvaleLink.updateNow", () =>
          change(`${K}.updating`, () => api.post(`${PATH}/update`, {}), (body) =>
            t(`${K}.updated`, { result: body && body.lastResult ? word_of(`${K}.update`, body.lastResult.code, UPDATE_WORDS, `${K}.word.other`) : t("settings.value.none") }))),
        button("release", `${K}.release`, async () => {
          const question = t(`${K}.releaseQuestion`, { email: String(status.account.email) });
          if (!(await confirm_action(question, t(`${K}.release`)))) return;
          change(`${K}.releasing`, () => api.del(`${PATH}/account`), (body) => t(body && body.aaaaMayRemain ? `${K}.releasedRecordsRemain` : `${K}.released`));
        }, "danger"),
      ),
    );
  }

  async function load() {
    try {
      view = (await api.get(PATH)).body;
    } catch (error) {
      if (error && error.status === 404) {
        frame.section.remove();
        return;
      }
      frame.show();
      frame.say(t("settings.family.loadError"), "error");
      return;
    }
    const status = view && typeof view === "object" ? view : {};
    // The link works on its own too (an update every few minutes, a registration confirmed by
    // mail): its state is read again on request.
    const refresh = button("refresh", `${K}.refresh`, () =>
      frame.run(t(`${K}.reading`), async () => {
        await load();
        frame.say(t(`${K}.read`), "ok");
      }));
    const parts = [status_facts(status), el("div", { class: "panel-buttons" }, refresh)];
    if (status.registration) {
      parts.push(el("div", { class: "panel-buttons" }, button("cancelRegistration", `${K}.cancelRegistration`, () =>
        change(`${K}.cancelling`, () => api.del(`${PATH}/registration`), `${K}.registrationCancelled`))));
    } else if (!status.account) {
      parts.push(...unlinked_forms());
    }
    if (status.account) {
      const [choice, claim] = await Promise.all([host_choice(status), host_claim()]);
      parts.push(choice, claim, linked_actions(status), sign_in_form(String(status.account.email)));
    }
    frame.show(...parts);
    frame.say("");
  }

  frame.say(t("settings.family.loading"));
  load();
  return frame.section;
}

