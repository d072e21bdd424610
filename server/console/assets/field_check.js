// A dialog's input that the browser keeps its form from submitting while the value would be
// refused, for the editors fetched when first opened (link_edit.js, guild_edit.js).

import { describe_by, el } from "asset:dom.js";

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
