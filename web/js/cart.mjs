// A sale being rung up: its lines, its payments, and the Idempotency-Key that makes its submission safe to
// repeat. The key is made once per sale and kept until the sale is accepted, so a retry after a lost answer
// can never book the sale twice.
import { lineTotalCents } from "./money.mjs";

export const PAYMENT_METHODS = ["cash", "card", "transfer"];

export function createCart(newKey) {
  let lines = [];
  let key = newKey();

  return {
    lines: () => lines.slice(),
    idempotencyKey: () => key,

    // Adding an item already in the sale raises its quantity by one unit.
    add(item) {
      const found = lines.find((line) => line.item_id === item.id);
      if (found) {
        found.quantity_milli += 1000;
      } else {
        lines.push({
          item_id: item.id,
          description: String(item.name ?? ""),
          quantity_milli: 1000,
          unit_price_cents: Number.isInteger(item.price_cents) ? item.price_cents : 0,
        });
      }
    },
    setQuantity(itemId, quantityMilli) {
      if (quantityMilli <= 0) {
        lines = lines.filter((line) => line.item_id !== itemId);
        return;
      }
      const found = lines.find((line) => line.item_id === itemId);
      if (found) found.quantity_milli = quantityMilli;
    },
    remove(itemId) {
      lines = lines.filter((line) => line.item_id !== itemId);
    },
    total() {
      return lines.reduce((sum, line) => sum + lineTotalCents(line.quantity_milli, line.unit_price_cents), 0);
    },
    // After the sale was accepted (online or captured offline): an empty sale with a new key.
    reset() {
      lines = [];
      key = newKey();
    },
  };
}

// Turns what the cashier entered into the payments that are sent, and the change to hand back.
// entries: [{method, amount_cents}] in the order entered; a cash entry is what the client handed over.
// Card and transfer amounts are taken as they stand; cash covers the rest, and anything above is change.
// Result: {ok: true, payments, change_cents} or {ok: false, reason: "empty" | "short" | "over" | "method"}.
export function settlePayments(totalCents, entries) {
  if (totalCents <= 0) return { ok: false, reason: "empty" };
  let other = 0;
  let cash = 0;
  for (const entry of entries) {
    if (!PAYMENT_METHODS.includes(entry.method)) return { ok: false, reason: "method" };
    if (!Number.isInteger(entry.amount_cents) || entry.amount_cents < 0) return { ok: false, reason: "short" };
    if (entry.method === "cash") cash += entry.amount_cents;
    else other += entry.amount_cents;
  }
  // A card or transfer cannot be charged more than the sale: there is no change to give for it.
  if (other > totalCents) return { ok: false, reason: "over" };
  const cashDue = totalCents - other;
  if (cash < cashDue) return { ok: false, reason: "short" };

  const payments = [];
  for (const method of ["card", "transfer"]) {
    const amount = entries
      .filter((entry) => entry.method === method)
      .reduce((sum, entry) => sum + entry.amount_cents, 0);
    if (amount > 0) payments.push({ method, amount_cents: amount });
  }
  if (cashDue > 0) payments.unshift({ method: "cash", amount_cents: cashDue });
  return { ok: true, payments, change_cents: cash - cashDue };
}

// The body of POST companies/{c}/invoices.
export function saleBody(cart, payments, { shiftId = null, clientId = null } = {}) {
  return {
    client_id: clientId,
    cash_shift_id: shiftId,
    lines: cart.lines().map((line) => ({ ...line })),
    payments,
    expected_total_cents: cart.total(),
  };
}
