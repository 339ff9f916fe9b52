import { test } from "node:test";
import assert from "node:assert/strict";
import { escapeHtml, ticketHtml, wrapText, layoutTicket, ticketTextLines } from "../../web/js/ticket.mjs";
import { makeTextPdf, pdfString } from "../../web/js/pdf.mjs";

const byChars = (s) => s.length;

test("texts from the service are printed as text, never as markup", () => {
  assert.equal(escapeHtml(`<img src=x onerror="a()">&'`), "&lt;img src=x onerror=&quot;a()&quot;&gt;&amp;&#39;");
  const html = ticketHtml({
    title: "<b>Colmado</b>",
    subtitle: "B01 & co",
    rows: [{ left: "1 × <script>alert(1)</script>", right: "RD$1.00" }],
    total: { left: "Total", right: "RD$1.00" },
    footer: "</table><iframe>",
  });
  assert.equal(html.includes("<script>"), false);
  assert.equal(html.includes("<iframe>"), false);
  assert.equal(html.includes("<b>"), false);
  assert.match(html, /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
  assert.match(html, /B01 &amp; co/);
  assert.equal(html.match(/<table/g).length, 1);
  assert.equal(html.match(/<\/table>/g).length, 1);
});

test("wrapText breaks at spaces, and inside words only when a word is too long", () => {
  const cases = [
    ["uno dos tres", 7, ["uno dos", "tres"]],
    ["uno  dos", 20, ["uno dos"]],
    ["supercalifragilistico", 8, ["supercal", "ifragili", "stico"]],
    ["a bbbbbbbbbb", 4, ["a", "bbbb", "bbbb", "bb"]],
    ["", 10, []],
    ["   ", 10, []],
  ];
  for (const [text, width, lines] of cases) assert.deepEqual(wrapText(text, width, byChars), lines, text);
});

test("the canvas layout keeps amounts at the right edge and grows with the rows", () => {
  const ticket = { title: "Tienda", rows: [{ left: "1 × Café", right: "RD$75.00" }], total: { left: "Total", right: "RD$75.00" } };
  const small = layoutTicket(ticket, 576, (s) => s.length * 10, 30);
  const amounts = small.texts.filter((t) => t.align === "right");
  assert.equal(amounts.length, 2);
  assert.ok(amounts.every((t) => t.x === 576 - 12));
  assert.ok(small.texts.every((t, i, all) => i === 0 || t.y >= all[i - 1].y), "baselines go down the paper");
  assert.ok(small.height > small.texts.at(-1).y);
  const longer = layoutTicket({ ...ticket, rows: [...ticket.rows, ...ticket.rows] }, 576, (s) => s.length * 10, 30);
  assert.equal(longer.height - small.height, 30);
});

test("sheet lines put the amount at the end of a fixed-width row", () => {
  const lines = ticketTextLines({ title: "T", rows: [{ left: "Pan", right: "RD$30.00" }], total: { left: "Total", right: "RD$30.00" } }, 20);
  assert.deepEqual(lines, ["T", "", "Pan         RD$30.00", "", "Total       RD$30.00"]);
});

test("PDF strings escape their delimiters and replace what Latin-1 cannot hold", () => {
  assert.equal(pdfString("a(b)c\\d"), "(a\\(b\\)c\\\\d)");
  assert.equal(pdfString("Año ¿€? 😀"), "(Año ¿?? ?)");
  assert.equal(pdfString("x\ny"), "(x y)");
});

test("the PDF's cross-reference table points at its objects", () => {
  const bytes = makeTextPdf({ widthMm: 215.9, heightMm: 279.4, lines: ["Prueba (1)", "Línea 2"] });
  const text = Buffer.from(bytes).toString("latin1");
  assert.ok(text.startsWith("%PDF-1.4\n"));
  assert.ok(text.endsWith("%%EOF\n"));
  const startxref = Number(/startxref\n(\d+)\n/.exec(text)[1]);
  assert.equal(text.slice(startxref, startxref + 4), "xref");
  const entries = [...text.slice(startxref).matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
  assert.equal(entries.length, 5);
  entries.forEach((offset, i) => assert.equal(text.slice(offset, offset + `${i + 1} 0 obj`.length), `${i + 1} 0 obj`));
  const stream = /<< \/Length (\d+) >>\nstream\n([\s\S]*?)endstream/.exec(text);
  assert.equal(Number(stream[1]), stream[2].length);
  assert.match(text, /\/MediaBox \[0 0 612\.00 792\.00\]/);
  assert.match(stream[2], /\(Prueba \\\(1\\\)\) '/);
  assert.match(stream[2], /\(L\xednea 2\) '/);
});

test("a sale's ticket lists its lines, its payments, the change and the total", async () => {
  const { saleTicket } = await import("../../web/js/printing.mjs");
  const { textsFor } = await import("../../web/js/i18n.mjs");
  const ticket = saleTicket(textsFor("es"), {
    companyName: "Colmado Demo", number: "P-4", when: "hoy", currency: "DOP", totalCents: 9000, changeCents: 1000,
    lines: [{ quantity: "2", description: "Arroz 1 lb", total_cents: 9000 }],
    payments: [{ method: "cash", amount_cents: 5000 }, { method: "card", amount_cents: 4000 }],
  });
  assert.deepEqual(ticket.rows, [
    { left: "2 × Arroz 1 lb", right: "RD$90.00" },
    { left: "Efectivo", right: "RD$50.00" },
    { left: "Tarjeta", right: "RD$40.00" },
    { left: "Cambio", right: "RD$10.00" },
  ]);
  assert.deepEqual(ticket.total, { left: "Total", right: "RD$90.00" });
  assert.equal(ticket.subtitle, "P-4 · hoy");
  const exact = saleTicket(textsFor("en"), { companyName: "", number: "B01", when: "now", currency: "DOP", totalCents: 100,
    changeCents: 0, lines: [], payments: [{ method: "transfer", amount_cents: 100 }] });
  assert.deepEqual(exact.rows, [{ left: "Transfer", right: "RD$1.00" }]);
  assert.equal(exact.title, "Tandeko");
});
