import { test } from "node:test";
import assert from "node:assert/strict";
import { AMOUNT_COLUMN, outboxCells, outboxColumns, failedCount, issuedInvoice, provisionalTicket } from "../../web/js/outbox_view.mjs";
import { formatDateTime, textsFor } from "../../web/js/i18n.mjs";

const row = {
  id: 4, company: "7", user_id: "u1", kind: "invoice", path: "companies/7/invoices", reference: "0b6f-ref",
  seq: 12, captured_at: "2027-01-15T08:00:00Z", status: "failed", attempts: 2, last_error: "Sin stock",
  answer: "", total_cents: 150050,
};

test("a row shows its ticket, local capture time, state, attempts and error in both languages", () => {
  const captured = (lang) => formatDateTime(new Date("2027-01-15T08:00:00Z"), lang);
  assert.deepEqual(outboxCells(row, textsFor("es"), "DOP", "es"),
    ["P-12", "", "0b6f-ref", "Venta", captured("es"), "RD$1,500.50", "Rechazado", "2", "Sin stock"]);
  assert.deepEqual(outboxCells({ ...row, status: "issued" }, textsFor("en"), "DOP", "en").slice(3, 7),
    ["Sale", captured("en"), "RD$1,500.50", "Sent"]);
  assert.notEqual(captured("es"), row.captured_at);
  for (const lang of ["es", "en"]) {
    const columns = outboxColumns(textsFor(lang));
    assert.equal(columns.length, outboxCells(row, textsFor(lang), "DOP", lang).length);
    assert.equal(columns[AMOUNT_COLUMN], textsFor(lang).amount);
    for (const title of columns) assert.equal(typeof title, "string", lang);
  }
});

test("only sales have a provisional ticket; unknown values are shown as they came", () => {
  assert.equal(provisionalTicket({ kind: "cash_movement", seq: 3 }), "");
  assert.equal(provisionalTicket({ kind: "invoice", seq: "3" }), "");
  const odd = outboxCells({ kind: "refund", status: "lost", total_cents: 1.5, captured_at: "ayer" }, textsFor("es"), "DOP", "es");
  assert.deepEqual(odd, ["", "", "", "refund", "ayer", "", "lost", "0", ""]);
});

test("a sent sale names the invoice its answer gave, and nothing when the answer does not say", () => {
  const sent = { ...row, status: "issued" };
  const cases = [
    [{ ...sent, answer: '{"id":"inv_3","number":"B0100000003"}' }, "B0100000003"],
    [{ ...sent, answer: '{"id":"inv_3","number":42}' }, "42"],
    [{ ...sent, answer: '{"offline":{"status":"held"}}' }, ""],
    [{ ...sent, answer: "not json" }, ""],
    [{ ...sent, answer: "" }, ""],
    [{ ...sent, answer: "null" }, ""],
    [{ ...row, answer: '{"number":"B0100000003"}' }, ""],
    [{ ...sent, kind: "cash_movement", answer: '{"number":"B0100000003"}' }, ""],
  ];
  for (const [r, number] of cases) assert.equal(issuedInvoice(r), number, r.answer);
  assert.equal(outboxCells(cases[0][0], textsFor("es"), "DOP", "es")[1], "B0100000003");
});

test("the retry control counts refused rows only when the status says so", () => {
  const cases = [[{ failed: 3 }, 3], [{ failed: 0 }, 0], [{ failed: "3" }, 0], [{}, 0], [null, 0], [{ failed: -1 }, 0]];
  for (const [status, count] of cases) assert.equal(failedCount(status), count, JSON.stringify(status));
});
