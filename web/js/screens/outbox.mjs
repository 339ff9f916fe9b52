// The offline state: connection, sales and movements waiting to be sent, the last sync, and "sync now".
import { el, messageLine } from "../dom.mjs";
import { formatDateTime } from "../i18n.mjs";
import { AMOUNT_COLUMN, outboxCells, outboxColumns, failedCount } from "../outbox_view.mjs";

const REFRESH_MS = 5000;

export function render(ctx, root) {
  const t = ctx.t();
  const status = el("dl", { id: "offline-status", class: "summary" });
  const list = el("tbody", { id: "outbox-list" });
  const error = messageLine("outbox-error");
  const notice = messageLine("outbox-notice", "notice");
  const sync = el("button", { id: "outbox-sync", type: "button", class: "primary", text: t.sync_now });
  // Shown while some rows were refused: sending again puts every refused row back in the queue first.
  const retry = el("button", { id: "outbox-retry", type: "button", hidden: true });
  root.replaceChildren(el("section", { class: "card" },
    el("h1", { text: t.outbox_title }), status, sync, retry, notice, error,
    el("table", { class: "lines" },
      el("thead", {}, el("tr", {}, ...outboxColumns(t).map((h) => el("th", { text: h })))),
      list)));

  function showStatus(s) {
    const lastSync = Number.isInteger(s.last_sync) ? formatDateTime(new Date(s.last_sync * 1000), ctx.lang) : t.never;
    const pairs = [
      ["online", s.online ? t.online : t.offline],
      ["available", s.available ? t.yes : t.no],
      ["pending", String(s.pending ?? 0)],
      ["held", String(s.held ?? 0)],
      ["failed", String(s.failed ?? 0)],
      ["others_pending", String(s.others_pending ?? 0)],
      ["last_sync", lastSync],
    ];
    if (s.error) pairs.push(["error", String(s.error)]);
    const failed = failedCount(s);
    retry.hidden = failed === 0;
    retry.textContent = `${t.retry_failed} (${failed})`;
    status.replaceChildren(...pairs.flatMap(([key, value]) => [
      el("dt", { text: t[`status_${key}`] }), el("dd", { id: `offline-${key.replaceAll("_", "-")}`, text: value }),
    ]));
  }

  async function load() {
    const [s, rows] = await Promise.all([ctx.api.get("/api/desktop/offline/status"), ctx.api.get("/api/desktop/offline/outbox")]);
    if (!s.ok) return error.set(s.error);
    showStatus(s.data ?? {});
    if (!rows.ok) return error.set(rows.error);
    error.set("");
    const data = Array.isArray(rows.data?.data) ? rows.data.data : [];
    list.replaceChildren(...data.map((row) => el("tr", { dataset: { test: "outbox-row", status: String(row.status ?? "") } },
      ...outboxCells(row, t, ctx.currency, ctx.lang).map((text, i) =>
        el("td", { class: i === AMOUNT_COLUMN ? "amount" : undefined, text })))));
  }

  // "Sync now" retries the refused rows too; both buttons wait for the one pass.
  async function syncNow() {
    sync.disabled = retry.disabled = true;
    notice.set("");
    const result = await ctx.api.post("/api/desktop/offline/sync", {});
    sync.disabled = retry.disabled = false;
    if (!result.ok) return error.set(result.error);
    // The pass could not reach the service: say so, and that the program keeps trying by itself.
    notice.set(result.data?.online === false ? t.sync_offline : t.sync_done);
    load();
  }
  sync.addEventListener("click", syncNow);
  retry.addEventListener("click", syncNow);

  load();
  const timer = setInterval(load, REFRESH_MS);
  return () => clearInterval(timer);
}
