// What the outbox screen shows of one outbox row and of the offline status, as plain texts (no DOM), so
// that the screen only lays them out.
import { formatTimestamp } from "./i18n.mjs";
import { formatMoney } from "./money.mjs";

// The provisional ticket of a sale captured offline ("P-" and its number); movements have none.
export function provisionalTicket(row) {
  return row?.kind === "invoice" && Number.isInteger(row.seq) ? `P-${row.seq}` : "";
}

// The invoice a sent sale became, as the service's answer names it; "" when it does not.
export function issuedInvoice(row) {
  if (row?.kind !== "invoice" || row.status !== "issued" || typeof row.answer !== "string" || row.answer === "") return "";
  let answer;
  try {
    answer = JSON.parse(row.answer);
  } catch {
    return "";
  }
  const number = answer?.number;
  return typeof number === "string" || Number.isInteger(number) ? String(number) : "";
}

// The cells of a row, in the order of outboxColumns.
export function outboxCells(row, t, currency, lang) {
  return [
    provisionalTicket(row),
    issuedInvoice(row),
    String(row.reference ?? ""),
    t[`kind_${row.kind}`] ?? String(row.kind ?? ""),
    formatTimestamp(row.captured_at, lang),
    formatMoney(row.total_cents, currency),
    t[`outbox_${row.status}`] ?? String(row.status ?? ""),
    Number.isInteger(row.attempts) ? String(row.attempts) : "0",
    String(row.last_error ?? ""),
  ];
}

// The column of the amount, aligned as numbers are.
export const AMOUNT_COLUMN = 5;

export function outboxColumns(t) {
  return [t.provisional_ticket, t.invoice, t.reference, t.kind, t.captured_at, t.amount, t.state, t.attempts, t.last_error];
}

// Refused rows the user can send again; 0 when the status does not say.
export function failedCount(status) {
  return Number.isInteger(status?.failed) && status.failed > 0 ? status.failed : 0;
}
