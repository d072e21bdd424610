// The client TLS certificate panel of the settings page: which certificate the TLS client ports
// present now, in words: ready, not ready yet, or TLS switched off; its kind (the one the Dynvale
// service issued, or the one the server made itself), its SHA-256 fingerprint and its expiry.
// The server chooses the certificate itself, so there is nothing to upload or remove; the panel
// reads the state again on request (after the client TLS switch was saved, for one).

import { api } from "asset:api.js";
import { el } from "asset:dom.js";
import { date_time } from "asset:format.js";
import { t } from "asset:i18n.js";
import { action_panel, fact_list, word_of } from "asset:panel_actions.js";

const PATH = "/api/v1/admin/settings/open-nap-tls/certificate";
const K = "settings.openNapTls.certificate";

// 64 hexadecimal digits in groups of two, as certificate tools show a fingerprint.
const grouped = (hex) => (typeof hex === "string" ? hex.toUpperCase().match(/.{1,2}/g)?.join(":") ?? "" : "");

export function tls_certificate_panel() {
  const frame = action_panel("openNapTlsCertificate", `${K}.intro`);

  function show(status) {
    const state = status && typeof status === "object" ? status : {};
    const certificate = state.certificate && typeof state.certificate === "object" ? state.certificate : null;
    const rows = [["state", t(`${K}.state`), word_of(`${K}.state`, state.state, ["ready", "not_ready", "disabled"], `${K}.state.other`)]];
    if (certificate) {
      rows.push(
        ["kind", t(`${K}.kind`), word_of(`${K}.kind`, certificate.kind, ["self_signed", "dynvale"], `${K}.kind.other`)],
        ["fingerprint", t(`${K}.fingerprint`), grouped(certificate.fingerprint), true],
        ["notAfter", t(`${K}.notAfter`), certificate.notAfter ? date_time(certificate.notAfter) : t("settings.value.none")],
      );
    }
    const refresh = el("button", { type: "button", class: "panel-action", attrs: { "data-action": "refresh" }, on: { click: () => load(true) } }, t(`${K}.refresh`));
    frame.show(fact_list(rows), el("div", { class: "panel-buttons" }, refresh));
  }

  function load(again = false) {
    return frame.run(t(again ? `${K}.reading` : "settings.family.loading"), async () => {
      try {
        show((await api.get(PATH)).body);
        frame.say(again ? t(`${K}.read`) : "", again ? "ok" : "");
      } catch (error) {
        if (error && error.status === 404) frame.section.remove();
        else frame.say(t("settings.family.loadError"), "error");
      }
    });
  }

  load();
  return frame.section;
}
