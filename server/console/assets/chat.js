// Chat as the console user: join a channel, read its traffic from the "channel" stream and
// speak in it. Every message is shown as text.

import { api } from "asset:api.js";
import { el, replace } from "asset:dom.js";
import { t } from "asset:i18n.js";

export function mount(container, context) {
  const channel = el("input", { attrs: { placeholder: t("chat.channel") } });
  const text = el("input", { attrs: { placeholder: t("chat.message") } });
  const lines = el("ol", { class: "chat-lines" });
  const problem = el("p", { class: "load-error", hidden: true, attrs: { role: "alert" } });
  const fail = () => {
    problem.textContent = t("chat.unavailable");
    problem.hidden = false;
  };
  const join = el(
    "form",
    { class: "toolbar", on: { submit: (e) => (e.preventDefault(), api.post("/api/v1/console/channel/join", { channel: channel.value }).catch(fail)) } },
    channel,
    el("button", { type: "submit" }, t("chat.join")),
  );
  const speak = el(
    "form",
    {
      class: "toolbar",
      on: {
        submit: (e) => {
          e.preventDefault();
          api.post("/api/v1/console/channel/speak", { channel: channel.value, text: text.value }).then(() => (text.value = ""), fail);
        },
      },
    },
    text,
    el("button", { type: "submit" }, t("chat.send")),
  );
  replace(container, el("h1", {}, t("tab.chat")), problem, join, lines, speak);
  return context.events.subscribe("channel", (type, data) => {
    if (type === "unavailable") return fail();
    // A console channel message: {channel, kind, sender, text}.
    const who = (data && data.sender) || "";
    const said = (data && data.text) || "";
    lines.append(el("li", {}, el("span", { class: "nick" }, String(who)), " ", el("span", {}, String(said))));
  });
}
