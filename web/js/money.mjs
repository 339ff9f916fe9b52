// Money travels as integer cents and quantities as integer thousandths; the page never keeps either as a
// fraction, so totals are exact. BigInt is used where a product could leave the safe integer range.

const SYMBOLS = { DOP: "RD$", USD: "US$", EUR: "€" };

// 123456 -> "RD$1,234.56"; -5 -> "-RD$0.05". Anything that is not an integer gives "".
export function formatMoney(cents, currency = "DOP") {
  if (typeof cents === "number" && !Number.isInteger(cents)) return "";
  if (typeof cents !== "number" && typeof cents !== "bigint") return "";
  let value = BigInt(cents);
  const negative = value < 0n;
  if (negative) value = -value;
  const whole = groupThousands((value / 100n).toString());
  const fraction = (value % 100n).toString().padStart(2, "0");
  const symbol = SYMBOLS[currency] ?? (currency ? currency + " " : "");
  return (negative ? "-" : "") + symbol + whole + "." + fraction;
}

function groupThousands(digits) {
  let out = "";
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ",";
    out += digits[i];
  }
  return out;
}

// "1,234.5" -> 123450; "12" -> 1200; "" / "1.234" / "-3" / "abc" -> null. Commas group thousands only.
export function parseMoney(text) {
  return parseFixed(text, 2);
}

// "1.5" -> 1500 thousandths; "2" -> 2000; more than three decimals -> null.
export function parseQuantity(text) {
  return parseFixed(text, 3);
}

function parseFixed(text, decimals) {
  if (typeof text !== "string") return null;
  const trimmed = text.trim();
  const match = /^(\d{1,3}(?:,\d{3})+|\d+)?(?:\.(\d*))?$/.exec(trimmed);
  if (!match || trimmed === "" || trimmed === ".") return null;
  const whole = (match[1] ?? "0").replaceAll(",", "");
  const fraction = match[2] ?? "";
  if (fraction.length > decimals) return null;
  const value = BigInt(whole) * 10n ** BigInt(decimals) + BigInt(fraction.padEnd(decimals, "0") || "0");
  if (value > BigInt(Number.MAX_SAFE_INTEGER)) return null;
  return Number(value);
}

// 1500 -> "1.5"; 2000 -> "2"; 125 -> "0.125".
export function formatQuantity(milli) {
  if (!Number.isInteger(milli)) return "";
  const negative = milli < 0;
  const value = Math.abs(milli);
  const whole = Math.floor(value / 1000);
  const fraction = String(value % 1000).padStart(3, "0").replace(/0+$/, "");
  return (negative ? "-" : "") + whole + (fraction ? "." + fraction : "");
}

// The cents of one line: quantity (thousandths) times unit price, rounded half up to whole cents.
export function lineTotalCents(quantityMilli, unitPriceCents) {
  const product = BigInt(quantityMilli) * BigInt(unitPriceCents);
  const sign = product < 0n ? -1n : 1n;
  const magnitude = product * sign;
  return Number(sign * ((magnitude + 500n) / 1000n));
}
