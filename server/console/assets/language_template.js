// The protocol-language panel's template download. The route answers a JSON document whose
// `template` is the language file's text and `suggestedFileName` its name; the operator gets
// that text as the file, never the JSON reply. A failed read is told in the panel's words.

import { api } from "asset:api.js";
import { el } from "asset:dom.js";
import { error_text } from "asset:errors.js";
import { t } from "asset:i18n.js";

const FALLBACK_NAME = "template.lng";

function save_text(text, name) {
  const href = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = el("a", { href, attrs: { download: name }, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the bytes once the click's task ends.
  setTimeout(() => URL.revokeObjectURL(href), 0);
}

// `route`: the template route's path; `say(key, values, kind)`: the panel's message line.
export function template_button(route, say) {
  const button = el("button", { type: "button", class: "template-link" }, t("settings.protocolLanguage.template"));
  button.addEventListener("click", async () => {
    button.disabled = true;
    say("settings.protocolLanguage.templateReading");
    try {
      const { body } = await api.get(route);
      if (!body || typeof body !== "object" || typeof body.template !== "string") {
        say("settings.protocolLanguage.templateError", { reason: t("error.failed") }, "error");
        return;
      }
      const name = typeof body.suggestedFileName === "string" && body.suggestedFileName ? body.suggestedFileName : FALLBACK_NAME;
      save_text(body.template, name);
      say("settings.protocolLanguage.templateSaved", { file: name });
    } catch (error) {
      say("settings.protocolLanguage.templateError", { reason: error_text(error) }, "error");
    } finally {
      button.disabled = false;
    }
  });
  return button;
}
