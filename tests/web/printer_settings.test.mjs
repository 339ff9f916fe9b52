import { test } from "node:test";
import assert from "node:assert/strict";
import { formFromSettings, printerStatusLines, settingsFromForm } from "../../web/js/printer_settings.mjs";
import { textsFor } from "../../web/js/i18n.mjs";

const ticket = (target, extra = {}) => ({
  target, mode: "escpos", dots: 576, cut: true, auto_after_sale: true, copies: 1, ...extra,
});

test("saved settings survive a trip through the form unchanged", () => {
  const cases = [
    { ticket: null, page: null, labels: null },
    { ticket: ticket({ kind: "system", name: "EPSON_TM" }, { mode: "driver", copies: 2 }), page: { name: "HP" }, labels: null },
    { ticket: ticket({ kind: "network", host: "192.168.1.50", port: 9101 }, { dots: 384, cut: false }), page: null, labels: { name: "Zebra", flip: true } },
    { ticket: ticket({ kind: "serial", path: "/dev/ttyUSB0", baud: 19200 }, { auto_after_sale: false }), page: null, labels: null },
  ];
  for (const settings of cases) {
    assert.deepEqual(settingsFromForm(formFromSettings(settings)), { ok: true, settings }, JSON.stringify(settings));
  }
});

test("an empty form gives the defaults of a new ticket printer", () => {
  const form = { ...formFromSettings(null), ticket_kind: "network", ticket_host: " 10.0.0.9 " };
  assert.deepEqual(settingsFromForm(form).settings.ticket,
    ticket({ kind: "network", host: "10.0.0.9", port: 9100 }));
});

test("numbers that are not whole are caught before they reach the program", () => {
  const base = formFromSettings(null);
  const cases = [
    [{ ticket_kind: "network", ticket_host: "h", ticket_port: "91a0" }, "ticket_port"],
    [{ ticket_kind: "network", ticket_host: "h", ticket_port: "65536" }, "ticket_port"],
    [{ ticket_kind: "network", ticket_host: "h", ticket_port: "" }, "ticket_port"],
    [{ ticket_kind: "serial", ticket_path: "/dev/ttyS0", ticket_baud: "96.5" }, "ticket_baud"],
    [{ ticket_kind: "system", ticket_name: "q", ticket_dots: "-576" }, "ticket_dots"],
    [{ ticket_kind: "system", ticket_name: "q", ticket_copies: "300" }, "ticket_copies"],
  ];
  for (const [change, field] of cases) {
    assert.deepEqual(settingsFromForm({ ...base, ...change }), { ok: false, field }, JSON.stringify(change));
  }
  // Rules on values (0 copies, a blank name) are the program's to check and answer.
  const left = settingsFromForm({ ...base, ticket_kind: "system", ticket_name: "", ticket_copies: "0" });
  assert.equal(left.ok, true);
  assert.equal(left.settings.ticket.copies, 0);
});

test("the status lines say the paper width and the mode in the form's words, in both languages", () => {
  const status = {
    ticket: { label: "tk-file", dots: 576, mode: "escpos" },
    page: { label: "Oficina" },
    labels: { label: "tk-labels", width_mm: 57.15, height_mm: 31.75 },
  };
  assert.deepEqual(printerStatusLines(status, textsFor("es")), [
    ["Impresora de tickets", "tk-file · 576 (72 mm) · ESC/POS directo"],
    ["Impresora de hojas", "Oficina"],
    ["Impresora de etiquetas", "tk-labels · 57.1 × 31.8 mm"],
  ]);
  assert.equal(printerStatusLines({ ticket: { label: "USB", dots: 384, mode: "driver" } }, textsFor("en"))[0][1],
    "USB · 384 (48 mm) · System driver");
  assert.deepEqual(printerStatusLines({ ticket: null, page: null, labels: { label: "L" } }, textsFor("es")).map((l) => l[1]),
    ["Ninguna", "Ninguna", "L"]);
  assert.equal(printerStatusLines({ ticket: { label: "X", dots: 576, mode: "raw" } }, textsFor("es"))[0][1],
    "X · 576 (72 mm) · raw");
});
