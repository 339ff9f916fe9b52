import { test } from "node:test";
import assert from "node:assert/strict";
import { formatMoney, parseMoney, parseQuantity, formatQuantity, lineTotalCents } from "../../web/js/money.mjs";

test("formatMoney writes cents with thousands grouped and two decimals", () => {
  const cases = [
    [0, "DOP", "RD$0.00"],
    [5, "DOP", "RD$0.05"],
    [123456, "DOP", "RD$1,234.56"],
    [100000000, "DOP", "RD$1,000,000.00"],
    [-150, "DOP", "-RD$1.50"],
    [99999, "USD", "US$999.99"],
    [1000, "XYZ", "XYZ 10.00"],
    [9007199254740991, "DOP", "RD$90,071,992,547,409.91"],
    [123456789012345678901n, "DOP", "RD$1,234,567,890,123,456,789.01"],
  ];
  for (const [cents, currency, text] of cases) assert.equal(formatMoney(cents, currency), text, String(cents));
});

test("formatMoney gives nothing for values that are not whole cents", () => {
  for (const bad of [1.5, NaN, Infinity, "100", null, undefined]) assert.equal(formatMoney(bad), "", String(bad));
});

test("parseMoney reads what a cashier types, refusing anything ambiguous", () => {
  const cases = [
    ["12", 1200], ["12.5", 1250], ["12.05", 1205], [" 7.00 ", 700], ["0", 0], [".5", 50], ["3.", 300],
    ["1,234.56", 123456], ["1,234,567", 123456700],
    ["", null], [".", null], ["1.234", null], ["-3", null], ["abc", null], ["1,23", null], ["12,3456", null],
    ["1e3", null], ["1 000", null], ["99999999999999999", null],
  ];
  for (const [text, cents] of cases) assert.equal(parseMoney(text), cents, JSON.stringify(text));
  assert.equal(parseMoney(undefined), null);
});

test("quantities are thousandths both ways", () => {
  const parsed = [["1", 1000], ["1.5", 1500], ["0.125", 125], ["2.000", 2000], ["0.0005", null], ["-1", null]];
  for (const [text, milli] of parsed) assert.equal(parseQuantity(text), milli, text);
  const written = [[1000, "1"], [1500, "1.5"], [125, "0.125"], [2010, "2.01"], [0, "0"], [-250, "-0.25"], [1.5, ""]];
  for (const [milli, text] of written) assert.equal(formatQuantity(milli), text, String(milli));
});

test("a line's total rounds half up to whole cents, exactly for large values", () => {
  const cases = [
    [1000, 4500, 4500],
    [2000, 4500, 9000],
    [1500, 333, 500], // 499.5 -> 500
    [1, 499, 0], // 0.499 -> 0
    [1, 500, 1], // 0.5 -> 1
    [333, 100, 33], // 33.3
    [0, 1234, 0],
    [1000000000, 900719925474, 900719925474000000], // beyond 2^53 before the division
  ];
  for (const [quantity, price, total] of cases) {
    assert.equal(lineTotalCents(quantity, price), total, `${quantity} x ${price}`);
  }
});
