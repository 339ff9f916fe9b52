// The cash shift: the current one with its movements, deposits and withdrawals, and the close with the
// counted cash. With no shift open, a form to open one.
import { el, field, formBox, messageLine } from "../dom.mjs";
import { segment } from "../api.mjs";
import { formatMoney, parseMoney } from "../money.mjs";
import { newUuid } from "../uuid.mjs";

export function render(ctx, root) {
  const t = ctx.t();
  const base = `companies/${segment(ctx.company)}/cash-shifts`;
  const error = messageLine("shift-error");
  const body = el("div", { id: "shift-body" });
  root.replaceChildren(el("section", { class: "card" }, el("h1", { text: t.shift_title }), error, body));

  const money = (cents) => formatMoney(cents, ctx.currency);

  async function load() {
    const result = await ctx.api.get(ctx.api.backend(`${base}/current`));
    if (!result.ok) {
      error.set(result.error);
      body.replaceChildren();
      return;
    }
    error.set("");
    if (result.status === 204 || !result.data || typeof result.data.id !== "string") return showOpenForm();
    showShift(result.data);
  }

  function showOpenForm() {
    const opening = el("input", { id: "shift-opening", inputMode: "decimal", placeholder: "0.00" });
    const submit = el("button", { id: "shift-open", type: "submit", class: "primary", text: t.open_shift });
    const form = formBox({ id: "shift-open-form" },
      el("p", { id: "shift-none", text: t.no_open_shift }), field(t.opening_cash, opening), submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const cents = parseMoney(opening.value || "0");
      if (cents === null) return error.set(t.bad_amount);
      submit.disabled = true;
      const result = await ctx.api.post(ctx.api.backend(base), { opening_cents: cents });
      submit.disabled = false;
      if (!result.ok) return error.set(result.error);
      load();
    });
    body.replaceChildren(form);
  }

  function showShift(shift) {
    const movements = Array.isArray(shift.movements) ? shift.movements : [];
    const rows = movements.map((m) => el("tr", { dataset: { test: "movement", id: String(m.id ?? "") }, class: m.voided_at ? "voided" : "" },
      el("td", { text: String(m.created_at ?? "") }),
      el("td", { text: t[`movement_${m.type}`] ?? String(m.type ?? "") }),
      el("td", { text: String(m.reason ?? "") }),
      el("td", { class: "amount", text: money(m.amount_cents) })));

    const summary = el("dl", { class: "summary" },
      el("dt", { text: t.opened_at }), el("dd", { text: String(shift.opened_at ?? "") }),
      el("dt", { text: t.opening_cash }), el("dd", { id: "shift-opening-cents", text: money(shift.opening_cents ?? 0) }),
      el("dt", { text: t.expected_cash }), el("dd", { id: "shift-expected", text: money(shift.expected_cents ?? 0) }));

    body.replaceChildren(summary,
      el("h2", { text: t.movements }),
      el("table", { id: "shift-movements", class: "lines" },
        el("thead", {}, el("tr", {}, ...[t.when, t.type, t.reason, t.amount].map((h) => el("th", { text: h })))),
        el("tbody", {}, ...rows)),
      movementForm(shift), closeForm(shift));
  }

  function movementForm(shift) {
    const type = el("select", { id: "movement-type" },
      el("option", { value: "deposit", text: t.movement_deposit }),
      el("option", { value: "withdrawal", text: t.movement_withdrawal }));
    const amount = el("input", { id: "movement-amount", inputMode: "decimal", placeholder: "0.00" });
    const reason = el("input", { id: "movement-reason", type: "text", maxLength: 200 });
    const submit = el("button", { id: "movement-submit", type: "submit", text: t.add_movement });
    const form = formBox({ id: "movement-form", class: "inline" },
      field(t.type, type), field(t.amount, amount), field(t.reason, reason), submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const cents = parseMoney(amount.value);
      if (cents === null || cents === 0) return error.set(t.bad_amount);
      submit.disabled = true;
      // A key of its own, so that a movement the service stored before its answer was lost is not booked
      // again when the program sends its offline capture.
      const result = await ctx.api.post(ctx.api.backend(`${base}/${segment(shift.id)}/movements`),
        { type: type.value, amount_cents: cents, reason: reason.value.trim() }, { idempotencyKey: newUuid() });
      submit.disabled = false;
      if (!result.ok) return error.set(result.error);
      error.set("");
      // Online and offline alike the answer is the updated shift.
      if (result.data && typeof result.data.id === "string") showShift(result.data);
      else load();
    });
    return el("div", {}, el("h2", { text: t.add_movement }), form);
  }

  function closeForm(shift) {
    const counted = el("input", { id: "shift-counted", inputMode: "decimal", placeholder: "0.00" });
    const submit = el("button", { id: "shift-close", type: "submit", class: "danger", text: t.close_shift });
    const form = formBox({ id: "shift-close-form", class: "inline" },
      field(t.counted_cash, counted), submit);
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const cents = parseMoney(counted.value);
      if (cents === null) return error.set(t.bad_amount);
      submit.disabled = true;
      const result = await ctx.api.post(ctx.api.backend(`${base}/${segment(shift.id)}/close`), { counted_cents: cents });
      submit.disabled = false;
      if (!result.ok) return error.set(result.error);
      error.set("");
      const closed = result.data ?? {};
      body.replaceChildren(el("div", { id: "shift-closed", class: "receipt" },
        el("h2", { text: t.shift_closed }),
        el("p", { text: `${t.expected_cash}: ${money(closed.expected_cents ?? shift.expected_cents ?? 0)}` }),
        el("p", { text: `${t.counted_cash}: ${money(closed.counted_cents ?? cents)}` }),
        Number.isInteger(closed.difference_cents) ? el("p", { text: `${t.difference}: ${money(closed.difference_cents)}` }) : null,
        el("button", { type: "button", text: t.open_shift, on: { click: showOpenForm } })));
    });
    return el("div", {}, el("h2", { text: t.close_shift }), form);
  }

  load();
}
