import { test } from "node:test";
import assert from "node:assert/strict";
import { withoutUndoHistory } from "../../web/js/dom.mjs";

// A text field as the handler sees it: its value, its selection, setRangeText with the "end" mode.
class Field extends EventTarget {
  constructor(value, start, end = start) {
    super();
    Object.assign(this, { value, selectionStart: start, selectionEnd: end, inputs: 0 });
    this.addEventListener("input", () => this.inputs++);
  }
  setRangeText(text, start, end) {
    this.value = this.value.slice(0, start) + text + this.value.slice(end);
    this.selectionStart = this.selectionEnd = start + text.length;
  }
}

function type(field, inputType, data = null, isComposing = false) {
  const event = Object.assign(new Event("beforeinput", { cancelable: true }), { inputType, data, isComposing });
  field.dispatchEvent(event);
  return event.defaultPrevented;
}

test("typed text and deleted selections are written by the field itself, with an input event each", () => {
  const cases = [
    // value, selection, inputType, data, value after, caret after
    ["", [0, 0], "insertText", "a", "a", 1],
    ["arro", [4, 4], "insertText", "z", "arroz", 5],
    ["pan", [0, 3], "insertText", "a", "a", 1],
    ["arroz", [1, 1], "insertText", "ñ", "añrroz", 2],
    ["arroz", [0, 5], "deleteContentBackward", null, "", 0],
    ["arroz", [1, 3], "deleteContentForward", null, "aoz", 1],
  ];
  for (const [value, [start, end], inputType, data, after, caret] of cases) {
    const field = withoutUndoHistory(new Field(value, start, end));
    assert.equal(type(field, inputType, data), true, `${inputType} on "${value}"`);
    assert.equal(field.value, after);
    assert.equal(field.selectionStart, caret);
    assert.equal(field.inputs, 1);
  }
});

test("composition, a delete at the caret and other edits take the browser's own path", () => {
  const cases = [
    ["insertText", "a", true],
    ["insertCompositionText", "に", false],
    ["deleteContentBackward", null, false],
    ["deleteWordBackward", null, false],
    ["insertFromPaste", null, false],
  ];
  for (const [inputType, data, isComposing] of cases) {
    const field = withoutUndoHistory(new Field("arroz", 3));
    assert.equal(type(field, inputType, data, isComposing), false, inputType);
    assert.equal(field.value, "arroz");
    assert.equal(field.inputs, 0);
  }
});
