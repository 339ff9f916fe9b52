import { test } from "node:test";
import assert from "node:assert/strict";
import { outboxCells, outboxColumns, failedCount, provisionalTicket } from "../../web/js/outbox_view.mjs";
import { textsFor } from "../../web/js/i18n.mjs";

const row = {
  id: 4, company: "7", user_id: "u1", kind: "invoice", path: "companies/7/invoices", reference: "0b6f-ref",
  seq: 12, captured_at: "2027-01-15T08:00:00Z", status: "failed", attempts: 2, last_error: "Sin stock",
  answer: "", total_cents: 150050,
};

test("a row shows its ticket, state, attempts and error in both languages", () => {
  assert.deepEqual(outboxCells(row, textsFor("es"), "DOP"),
    ["P-12", "0b6f-ref", "Venta", "2027-01-15T08:00:00Z", "RD$1,500.50", "Rechazado", "2", "Sin stock"]);
  assert.deepEqual(outboxCells({ ...row, status: "issued" }, textsFor("en"), "DOP").slice(2, 6),
    ["Sale", "2027-01-15T08:00:00Z", "RD$1,500.50", "Sent"]);
  for (const lang of ["es", "en"]) {
    const columns = outboxColumns(textsFor(lang));
    assert.equal(columns.length, outboxCells(row, textsFor(lang), "DOP").length);
    for (const title of columns) assert.equal(typeof title, "string", lang);
  }
});

test("only sales have a provisional ticket; unknown values are shown as they came", () => {
  assert.equal(provisionalTicket({ kind: "cash_movement", seq: 3 }), "");
  assert.equal(provisionalTicket({ kind: "invoice", seq: "3" }), "");
  const odd = outboxCells({ kind: "refund", status: "lost", total_cents: 1.5 }, textsFor("es"), "DOP");
  assert.deepEqual(odd, ["", "", "refund", "", "", "lost", "0", ""]);
});

test("the retry control counts refused rows only when the status says so", () => {
  const cases = [[{ failed: 3 }, 3], [{ failed: 0 }, 0], [{ failed: "3" }, 0], [{}, 0], [null, 0], [{ failed: -1 }, 0]];
  for (const [status, count] of cases) assert.equal(failedCount(status), count, JSON.stringify(status));
});
