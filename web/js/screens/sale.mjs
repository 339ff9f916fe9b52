// A cash sale: pick items, set quantities, take cash, card or transfer, and send it with one
// Idempotency-Key per sale. Offline, the program captures it and answers with a provisional ticket.
import { el, field, formBox, messageLine, withoutUndoHistory } from "../dom.mjs";
import { segment } from "../api.mjs";
import { createCart, settlePayments, saleBody } from "../cart.mjs";
import { formatDateTime } from "../i18n.mjs";
import { formatMoney, formatQuantity, parseMoney, parseQuantity, lineTotalCents } from "../money.mjs";
import { searchList, itemRow } from "./catalog.mjs";
import { printBackendPdf, printTicketRaster, saleTicket } from "../printing.mjs";
import { newUuid } from "../uuid.mjs";

// The sale in progress survives a change of screen, like a paper ticket left on the counter; it belongs to
// its company and is dropped when another company is chosen.
let cart = null;
let cartCompany = null;

export function render(ctx, root) {
  if (!cart || cartCompany !== ctx.company) {
    cart = createCart(newUuid);
    cartCompany = ctx.company;
  }
  const t = ctx.t();
  const company = segment(ctx.company);
  let shiftId = null;

  const linesBody = el("tbody", { id: "sale-lines" });
  const total = el("strong", { id: "sale-total" });
  const amountField = (id) => withoutUndoHistory(el("input", { id, inputMode: "decimal", placeholder: "0.00",
    attrs: { autocomplete: "off" } }));
  const cash = amountField("pay-cash");
  const card = amountField("pay-card");
  const transfer = amountField("pay-transfer");
  const change = el("span", { id: "sale-change" });
  const error = messageLine("sale-error");
  const shiftNote = messageLine("sale-shift-note", "notice");
  const submit = el("button", { id: "sale-submit", type: "submit", class: "primary", text: t.charge });
  const receipt = el("div", { id: "sale-receipt", class: "receipt" });
  receipt.hidden = true;

  const amounts = () => [
    { method: "cash", text: cash.value },
    { method: "card", text: card.value },
    { method: "transfer", text: transfer.value },
  ].filter((a) => a.text.trim() !== "");

  function refresh() {
    linesBody.replaceChildren(...cart.lines().map((line) => {
      const qty = el("input", { class: "qty", value: formatQuantity(line.quantity_milli), inputMode: "decimal",
        attrs: { "aria-label": t.quantity } });
      qty.addEventListener("change", () => {
        const milli = parseQuantity(qty.value);
        if (milli === null) qty.value = formatQuantity(line.quantity_milli);
        else cart.setQuantity(line.item_id, milli);
        refresh();
      });
      const remove = el("button", { type: "button", class: "link", text: t.remove, on: { click: () => {
        cart.remove(line.item_id);
        refresh();
      } } });
      return el("tr", { dataset: { test: "sale-line", id: line.item_id } },
        el("td", { text: line.description }), el("td", {}, qty),
        el("td", { class: "amount", text: formatMoney(line.unit_price_cents, ctx.currency) }),
        el("td", { class: "amount", text: formatMoney(lineTotalCents(line.quantity_milli, line.unit_price_cents), ctx.currency) }),
        el("td", {}, remove));
    }));
    total.textContent = formatMoney(cart.total(), ctx.currency);
    const entries = parsedEntries();
    const settled = entries && settlePayments(cart.total(), entries);
    change.textContent = settled && settled.ok ? formatMoney(settled.change_cents, ctx.currency) : "—";
  }

  function parsedEntries() {
    const entries = [];
    for (const a of amounts()) {
      const cents = parseMoney(a.text);
      if (cents === null) return null;
      entries.push({ method: a.method, amount_cents: cents });
    }
    return entries;
  }

  for (const input of [cash, card, transfer]) input.addEventListener("input", refresh);

  const picker = searchList({ ctx, prefix: "sale-items", resource: "items", limit: 30, rowView: itemRow,
    extraQuery: { status: "active" },
    onPick: (item) => {
      receipt.hidden = true;
      cart.add(item);
      refresh();
    } });

  const form = formBox({ id: "sale-form" },
    el("table", { class: "lines" },
      el("thead", {}, el("tr", {}, ...[t.item, t.quantity, t.price, t.amount, ""].map((h) => el("th", { text: h })))),
      linesBody),
    el("p", { class: "total-line" }, el("span", { text: t.total + ": " }), total),
    el("fieldset", { class: "payments" }, el("legend", { text: t.payments }),
      field(t.method_cash, cash), field(t.method_card, card), field(t.method_transfer, transfer),
      el("p", {}, el("span", { text: t.change + ": " }), change)),
    shiftNote, error, submit);

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    error.set("");
    const entries = parsedEntries();
    if (entries === null) return error.set(t.bad_amount);
    // Nothing typed: the whole sale in cash, exact.
    const settled = settlePayments(cart.total(), entries.length ? entries : [{ method: "cash", amount_cents: cart.total() }]);
    if (!settled.ok) return error.set(t[`payment_${settled.reason}`]);
    const body = saleBody(cart, settled.payments, { shiftId });
    const sold = cart.lines();
    submit.disabled = true;
    const result = await ctx.api.post(ctx.api.backend(`companies/${company}/invoices`), body,
      { idempotencyKey: cart.idempotencyKey() });
    submit.disabled = false;
    if (!result.ok) return error.set(result.error);

    const provisional = result.status === 202 ? result.data?.provisional : null;
    const invoice = provisional ? null : result.data;
    cart.reset();
    cash.value = card.value = transfer.value = "";
    refresh();
    // The sale lowered the stock of what it sold, online and offline alike: the list shows it.
    picker.reload();
    showReceipt({ invoice, provisional, sold, settled, totalCents: body.expected_total_cents });
  });

  async function showReceipt({ invoice, provisional, sold, settled, totalCents }) {
    const number = provisional ? String(provisional.ticket ?? "") : String(invoice?.number ?? invoice?.id ?? "");
    const ticket = saleTicket(t, {
      companyName: ctx.companyName, number, currency: ctx.currency, totalCents,
      changeCents: settled.change_cents, payments: settled.payments, when: formatDateTime(new Date(), ctx.lang),
      lines: sold.map((line) => ({ quantity: formatQuantity(line.quantity_milli), description: line.description,
        total_cents: lineTotalCents(line.quantity_milli, line.unit_price_cents) })),
    });
    const status = messageLine("sale-print-status", "notice");
    // Without a ticket printer the way to choose one is right there.
    const toPrinters = el("button", { id: "sale-to-printers", type: "button", class: "link", text: t.go_to_printers,
      on: { click: () => ctx.navigate("/printers") } });
    toPrinters.hidden = true;
    const print = el("button", { id: "sale-print", type: "button", text: t.print_ticket });
    const printNow = async () => {
      const printers = await ctx.api.get("/api/desktop/printers/status");
      const ticketPrinter = printers.ok ? printers.data?.ticket : null;
      toPrinters.hidden = !printers.ok || Boolean(ticketPrinter);
      if (!ticketPrinter) return status.set(printers.ok ? t.no_ticket_printer : printers.error);
      const copies = ticketPrinter.copies === 2 ? 2 : 1;
      for (let i = 0; i < copies; i++) {
        const r = await printTicketRaster(ctx.api, ticket, ticketPrinter.dots || 576);
        if (!r.ok) return status.set(r.error);
      }
      status.set(t.printed);
    };
    print.addEventListener("click", printNow);

    const children = [
      el("h2", { id: "sale-receipt-number", text: provisional ? `${t.provisional_ticket} ${number}` : `${t.invoice} ${number}` }),
      el("p", { text: formatMoney(totalCents, ctx.currency) + (settled.change_cents > 0
        ? ` · ${t.change}: ${formatMoney(settled.change_cents, ctx.currency)}` : "") }),
    ];
    if (provisional) children.push(el("p", { class: "muted", text: t.provisional_note }));
    if (invoice && typeof invoice.pdf_path === "string" && invoice.pdf_path !== "") {
      // A document that did not open says so on a line of its own, which a print's result never overwrites.
      const documentStatus = messageLine("sale-document-status");
      children.push(el("button", { id: "sale-pdf", type: "button", class: "link", text: t.open_invoice_pdf,
        on: { click: () => {
          documentStatus.set("");
          ctx.openDocument(invoice.pdf_path, (message) => documentStatus.set(message));
        } } }), documentStatus);
      // The invoice as the service made it, on the sheet printer.
      children.push(el("button", { id: "sale-print-pdf", type: "button", class: "link", text: t.print_invoice,
        on: { click: async () => {
          const r = await printBackendPdf(ctx.api, (url) => fetch(url), invoice.pdf_path, t.invoice_unreadable);
          status.set(r.ok ? t.printed : r.error);
        } } }));
    }
    children.push(print, status, toPrinters);
    receipt.replaceChildren(...children);
    receipt.hidden = false;

    const printers = await ctx.api.get("/api/desktop/printers/status");
    if (printers.ok && printers.data?.ticket?.auto_after_sale === true) printNow();
  }

  root.replaceChildren(el("div", { class: "sale" },
    el("section", { class: "card" }, el("h1", { text: t.sale_title }), picker.node),
    el("section", { class: "card" }, form, receipt)));
  refresh();

  ctx.api.get(ctx.api.backend(`companies/${company}/cash-shifts/current`)).then((r) => {
    if (r.ok && r.data && typeof r.data.id === "string") shiftId = r.data.id;
    else if (r.ok) shiftNote.set(t.no_open_shift);
  });
  return picker.stop;
}
