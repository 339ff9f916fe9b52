// Building elements. Texts always go in as text nodes, never as markup: what the service or the user typed
// cannot turn into HTML here.

// el("button", {id: "x", class: "primary", on: {click: f}, dataset: {test: "y"}, attrs: {type: "submit"}}, "Text")
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "on") for (const [event, handler] of Object.entries(value)) node.addEventListener(event, handler);
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key === "attrs") for (const [name, v] of Object.entries(value)) node.setAttribute(name, v === true ? "" : String(v));
    else node[key] = value;
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(typeof child === "string" || typeof child === "number" ? document.createTextNode(String(child)) : child);
  }
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
  return node;
}

// A form built on a plain element, role "form". WebKitGTK's GTK 3 web process makes an object for every
// control associated with a <form> and keeps it until the document is unloaded; this page is never
// reloaded and rebuilds its forms (the sale screen once a sale), so a <form> would keep every input it ever
// held. As a form's implicit submission does, Enter in a text field and a click on a submit button
// dispatch "submit" on it, and not while its first submit button is disabled.
export function formBox(props, ...children) {
  const node = el("div", { ...props, attrs: { role: "form", ...props.attrs } }, ...children);
  const submitButton = () => [...node.querySelectorAll("button")].find((b) => b.type === "submit");
  const submit = () => node.dispatchEvent(new Event("submit", { cancelable: true }));
  node.addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (button && button.type === "submit") submit();
  });
  node.addEventListener("keydown", (event) => {
    const input = event.target;
    if (event.key !== "Enter" || event.isComposing || input.tagName !== "INPUT" || !TEXT_FIELDS.has(input.type)) return;
    event.preventDefault();
    const button = submitButton();
    if (!button || button.disabled) return;
    // The edit ends first, as in a form: the field's change event comes before the submit.
    input.blur();
    input.focus();
    submit();
  });
  return node;
}

const TEXT_FIELDS = new Set(["text", "search", "email", "password", "tel", "url", "number", "date", "time"]);

// A labelled form field. Returns the label element, whose input is in `.input`.
export function field(labelText, input) {
  const label = el("label", { class: "field" }, el("span", { text: labelText }), input);
  label.input = input;
  return label;
}

// An area for one error or notice line; set(text) shows it, set("") hides it.
export function messageLine(id, kind = "error") {
  const node = el("p", { id, class: `message ${kind}`, attrs: { role: kind === "error" ? "alert" : "status" } });
  node.hidden = true;
  node.set = (text) => {
    node.textContent = text ?? "";
    node.hidden = !text;
  };
  return node;
}

// A text field that keeps no undo history. WebKit keeps every typing step of a field for undo, and what the
// step edited with it, until the document is unloaded; this page never is, and a search box is typed into
// all day. So the field writes typed text, and deletes a selection, itself: setRangeText keeps no step. An
// input composed through an input method, and a delete at the caret (a grapheme), take WebKit's own path.
export function withoutUndoHistory(input) {
  input.addEventListener("beforeinput", (event) => {
    if (event.isComposing) return;
    const start = input.selectionStart;
    const end = input.selectionEnd;
    if (start === null || end === null) return;
    let text;
    if (event.inputType === "insertText" && typeof event.data === "string") text = event.data;
    else if ((event.inputType === "deleteContentBackward" || event.inputType === "deleteContentForward") && start !== end) text = "";
    else return;
    event.preventDefault();
    input.setRangeText(text, start, end, "end");
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return input;
}
