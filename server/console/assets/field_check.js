// A dialog's input that the browser keeps its form from submitting while the value would be
// refused, for the editors fetched when first opened (link_edit.js, guild_edit.js).

import { el } from "asset:dom.js";

// A reason shown for a control added to what describes it, beside its hint; taken away once hidden.
let said = 0;
export function describe_by(control, node, shown) {
  if (!node.id) node.id = `field-said-${(said += 1)}`;
  const ids = (control.getAttribute("aria-describedby") || "").split(/\s+/).filter((id) => id && id !== node.id);
  if (shown) ids.push(node.id);
  if (ids.length) control.setAttribute("aria-describedby", ids.join(" "));
  else control.removeAttribute("aria-describedby");
}

// A control the browser keeps its form from submitting while `problem(value)` answers a reason
// (a text; "" when the value would be taken): the reason is told under it, and its field row
// marked, once a submission was refused, until the value is mended.
export function checked_control(type, problem) {
  return (name, value) => {
    const input = el("input", { type, name, value: value === undefined || value === null ? "" : String(value), attrs: type === "password" ? { autocomplete: "new-password" } : {} });
    const reason = el("small", { class: "field-reason", attrs: { role: "alert" }, hidden: true });
    const mark = (refused) => {
      const row = input.closest(".field");
      if (row) row.classList.toggle("invalid", refused);
      if (refused) input.setAttribute("aria-invalid", "true");
      else input.removeAttribute("aria-invalid");
      describe_by(input, reason, refused);
    };
    const check = () => {
      input.setCustomValidity(problem(input.value));
      if (input.validity.valid) {
        reason.hidden = true;
        mark(false);
      }
    };
    input.addEventListener("input", check);
    input.addEventListener("invalid", () => {
      reason.textContent = input.validationMessage;
      reason.hidden = false;
      mark(true);
    });
    check();
    return el("span", { class: "field-checked" }, input, reason);
  };
}
