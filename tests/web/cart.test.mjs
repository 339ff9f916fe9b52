import { test } from "node:test";
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { createCart, settlePayments, saleBody } from "../../web/js/cart.mjs";
import { newUuid } from "../../web/js/uuid.mjs";

// The page's Web Crypto; Node before 19 keeps it off the global object.
globalThis.crypto ??= webcrypto;

function counterKeys() {
  let n = 0;
  return () => `key-${++n}`;
}

const rice = { id: "itm_1", name: "Arroz 1 lb", price_cents: 4500 };
const oil = { id: "itm_2", name: "Aceite", price_cents: 12550 };

test("a sale keeps one Idempotency-Key until it is accepted, then starts over with a new one", () => {
  const cart = createCart(counterKeys());
  cart.add(rice);
  const first = cart.idempotencyKey();
  // A retry after a lost answer must reuse the key, however the sale was edited meanwhile.
  cart.add(oil);
  assert.equal(cart.idempotencyKey(), first);
  cart.reset();
  assert.notEqual(cart.idempotencyKey(), first);
  assert.deepEqual(cart.lines(), []);
});

test("lines add up, merge repeated items and drop at quantity zero", () => {
  const cart = createCart(counterKeys());
  cart.add(rice);
  cart.add(rice);
  cart.add(oil);
  cart.add({ id: "itm_3", name: "Regalo" }); // no price: a zero line, not NaN
  assert.deepEqual(cart.lines().map((l) => [l.item_id, l.quantity_milli, l.unit_price_cents]),
    [["itm_1", 2000, 4500], ["itm_2", 1000, 12550], ["itm_3", 1000, 0]]);
  assert.equal(cart.total(), 2 * 4500 + 12550);
  cart.setQuantity("itm_2", 1500);
  assert.equal(cart.total(), 9000 + 18825);
  cart.setQuantity("itm_1", 0);
  cart.remove("itm_3");
  assert.deepEqual(cart.lines().map((l) => l.item_id), ["itm_2"]);
  // lines() hands out a copy of the list.
  cart.lines().pop();
  assert.equal(cart.lines().length, 1);
});

test("payments: card and transfer as entered, cash covers the rest, the excess is change", () => {
  const cases = [
    { total: 9000, entries: [{ method: "cash", amount_cents: 10000 }],
      result: { ok: true, payments: [{ method: "cash", amount_cents: 9000 }], change_cents: 1000 } },
    { total: 9000, entries: [{ method: "cash", amount_cents: 9000 }],
      result: { ok: true, payments: [{ method: "cash", amount_cents: 9000 }], change_cents: 0 } },
    { total: 9000, entries: [{ method: "card", amount_cents: 9000 }],
      result: { ok: true, payments: [{ method: "card", amount_cents: 9000 }], change_cents: 0 } },
    { total: 9000, entries: [{ method: "card", amount_cents: 4000 }, { method: "cash", amount_cents: 6000 }],
      result: { ok: true, payments: [{ method: "cash", amount_cents: 5000 }, { method: "card", amount_cents: 4000 }], change_cents: 1000 } },
    { total: 9000, entries: [{ method: "transfer", amount_cents: 3000 }, { method: "card", amount_cents: 6000 }],
      result: { ok: true, payments: [{ method: "card", amount_cents: 6000 }, { method: "transfer", amount_cents: 3000 }], change_cents: 0 } },
    // Cash handed over although the card paid everything: all of it goes back.
    { total: 9000, entries: [{ method: "card", amount_cents: 9000 }, { method: "cash", amount_cents: 500 }],
      result: { ok: true, payments: [{ method: "card", amount_cents: 9000 }], change_cents: 500 } },
    { total: 9000, entries: [{ method: "cash", amount_cents: 8999 }], result: { ok: false, reason: "short" } },
    { total: 9000, entries: [], result: { ok: false, reason: "short" } },
    { total: 9000, entries: [{ method: "card", amount_cents: 9001 }], result: { ok: false, reason: "over" } },
    { total: 9000, entries: [{ method: "credit", amount_cents: 9000 }], result: { ok: false, reason: "method" } },
    { total: 9000, entries: [{ method: "Cash", amount_cents: 9000 }], result: { ok: false, reason: "method" } },
    { total: 9000, entries: [{ method: "cash", amount_cents: -1 }], result: { ok: false, reason: "short" } },
    { total: 0, entries: [{ method: "cash", amount_cents: 100 }], result: { ok: false, reason: "empty" } },
  ];
  for (const c of cases) assert.deepEqual(settlePayments(c.total, c.entries), c.result, JSON.stringify(c.entries));
});

test("the sale body carries lines, payments that add up to the total, and the shift", () => {
  const cart = createCart(counterKeys());
  cart.add(rice);
  cart.add(rice);
  const settled = settlePayments(cart.total(), [{ method: "cash", amount_cents: 10000 }]);
  const body = saleBody(cart, settled.payments, { shiftId: "sh_1" });
  assert.deepEqual(body, {
    client_id: null,
    cash_shift_id: "sh_1",
    lines: [{ item_id: "itm_1", description: "Arroz 1 lb", quantity_milli: 2000, unit_price_cents: 4500 }],
    payments: [{ method: "cash", amount_cents: 9000 }],
    expected_total_cents: 9000,
  });
  assert.equal(body.payments.reduce((s, p) => s + p.amount_cents, 0), body.expected_total_cents);
});

test("new UUIDs are version 4, lower case, and fit the relay's Idempotency-Key rule", () => {
  const fixed = newUuid((bytes) => bytes.fill(0xff));
  assert.equal(fixed, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  const zero = newUuid((bytes) => bytes.fill(0));
  assert.equal(zero, "00000000-0000-4000-8000-000000000000");
  const seen = new Set();
  for (let i = 0; i < 50; i++) {
    const id = newUuid();
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.match(id, /^[A-Za-z0-9-]{1,100}$/);
    seen.add(id);
  }
  assert.equal(seen.size, 50);
});
