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

// The template with its comment header told in the console's language, as the operator reads
// the rest of the console: the server writes the header in its own process locale.
export function with_console_header(text, directory, file_name) {
  const lines = String(text).split("\n");
  let first = 0;
  while (first < lines.length && lines[first].startsWith(";")) first += 1;
  const count = lines.slice(first).filter((line) => line && !line.startsWith(";") && !line.startsWith("[") && line.includes("=")).length;
  const extension = file_name.includes(".") ? file_name.slice(file_name.lastIndexOf(".") + 1) : "lng";
  const header = t("settings.protocolLanguage.templateHeader", { count: String(count), directory, extension })
    .split("\n")
    .map((line) => `; ${line}`);
  return [...header, ...lines.slice(first)].join("\n");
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
      save_text(with_console_header(body.template, typeof body.directory === "string" && body.directory ? body.directory : "languages", name), name);
      say("settings.protocolLanguage.templateSaved", { file: name });
    } catch (error) {
      say("settings.protocolLanguage.templateError", { reason: error_text(error) }, "error");
    } finally {
      button.disabled = false;
    }
  });
  return button;
}
