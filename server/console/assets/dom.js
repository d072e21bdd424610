// Element building for every view. Texts and data values only ever become text nodes or
// textContent: nothing written by other people is parsed as markup.

// el("button", {class: "primary", on: {click: fn}, attrs: {type: "submit"}}, "text", node, ...)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (name === "class") node.className = value;
    else if (name === "on") for (const [event, handler] of Object.entries(value)) node.addEventListener(event, handler);
    else if (name === "attrs") for (const [attr, v] of Object.entries(value)) node.setAttribute(attr, String(v));
    else node[name] = value;
  }
  append(node, children);
  return node;
}

export function append(node, children) {
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

export function clear(node) {
  while (node.firstChild) node.firstChild.remove();
  return node;
}

export function replace(node, ...children) {
  clear(node);
  return append(node, children);
}

// A field's name (and description) tied to its control: a single input, select or text area
// (also one standing first in the control's box, beside a "no limit" box or a list of
// suggestions, or the box's only input) is named by the name alone and described by the
// description, and a click on the label reaches it; a control of several inputs is a group named
// by the field's name. Returns the single input, if any.
let field_count = 0;
export function tie_field(label, name_node, hint_node, control) {
  const n = (field_count += 1);
  name_node.id = `field-name-${n}`;
  if (hint_node) hint_node.id = `field-hint-${n}`;
  const single = control.matches("input, select, textarea")
    ? control
    : control.querySelector(":scope > input:not([type=checkbox]), :scope > input:only-of-type, :scope > select, :scope > textarea");
  const target = single || control;
  if (single) {
    if (!single.id) single.id = `field-${n}`;
    if (label) label.htmlFor = single.id;
  } else if (control.tagName !== "FIELDSET") {
    control.setAttribute("role", "group");
  }
  target.setAttribute("aria-labelledby", name_node.id);
  if (hint_node) target.setAttribute("aria-describedby", hint_node.id);
  return single;
}

// The label of a field row: its name, its description when it has one, tied to the control. A
// group's name is no label element (a label names one input).
export function field_label(name, hint, control) {
  const name_node = el("span", { class: "field-name" }, name);
  const hint_node = hint ? el("small", { class: "field-hint" }, hint) : null;
  const label = el("label", { class: "field-label" }, name_node, hint_node);
  return tie_field(label, name_node, hint_node, control) ? label : el("div", { class: "field-label" }, name_node, hint_node);
}
