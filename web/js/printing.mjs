// Printing through the program: tickets as rasters drawn on a canvas, HTML tickets through a print window,
// and PDF or PNG sheets through the system's print queues.
import { drawTicket, ticketHtml, ticketTextLines } from "./ticket.mjs";
import { packBitmap, rasterJob, bytesToBase64 } from "./raster.mjs";
import { makeTextPdf } from "./pdf.mjs";
import { formatMoney } from "./money.mjs";

export const LETTER_MM = { width_mm: 215.9, height_mm: 279.4 };

// Draws the ticket `dots` wide and sends it to the ticket printer. Returns the api result.
export function printTicketRaster(api, ticket, dots, canvas = document.createElement("canvas")) {
  const image = drawTicket(canvas, ticket, dots);
  return api.post("/api/desktop/print/raster", rasterJob(packBitmap(image)));
}

export function printTicketHtml(api, ticket) {
  return api.post("/api/desktop/print-html", { html: ticketHtml(ticket) });
}

export function printPdfSheet(api, ticket, to = "page", size = LETTER_MM) {
  const pdf = makeTextPdf({ widthMm: size.width_mm, heightMm: size.height_mm, lines: ticketTextLines(ticket) });
  return api.post("/api/desktop/print/page", { to, ...size, pdf: bytesToBase64(pdf) });
}

// A document of the service (a PDF path under /api/backend/) printed as it is on a sheet printer. `fetch`
// reads it through the program's relay; a document that cannot be read is an error result like the api's.
export async function printBackendPdf(api, fetch, backendPath, error, to = "page", size = LETTER_MM) {
  let bytes = null;
  try {
    const response = await fetch(api.backend(String(backendPath).replace(/^\/+/, "")));
    if (response.ok) bytes = new Uint8Array(await response.arrayBuffer());
  } catch {
    bytes = null;
  }
  if (!bytes) return { ok: false, status: 0, data: null, offline: false, error };
  return api.post("/api/desktop/print/page", { to, ...size, pdf: bytesToBase64(bytes) });
}

// A PNG page: the ticket drawn on a canvas of the paper's proportions at 8 dots per millimetre.
export function printPngPage(api, ticket, to, size) {
  const dots = Math.max(8, Math.round(size.width_mm * 8));
  const canvas = document.createElement("canvas");
  drawTicket(canvas, ticket, dots);
  const png = canvas.toDataURL("image/png").split(",")[1] ?? "";
  return api.post("/api/desktop/print/page", { to, ...size, pages: [png] });
}

// The ticket of a sale, for printing and for the screen.
export function saleTicket(t, { companyName, number, lines, payments, totalCents, changeCents, currency, when }) {
  const rows = lines.map((line) => ({
    left: `${line.quantity} × ${line.description}`,
    right: formatMoney(line.total_cents, currency),
  }));
  for (const payment of payments) {
    rows.push({ left: t[`method_${payment.method}`] ?? payment.method, right: formatMoney(payment.amount_cents, currency) });
  }
  if (changeCents > 0) rows.push({ left: t.change, right: formatMoney(changeCents, currency) });
  return {
    title: companyName || "Tandeko",
    subtitle: `${number} · ${when}`,
    rows,
    total: { left: t.total, right: formatMoney(totalCents, currency) },
    footer: t.ticket_thanks,
  };
}

export function testTicket(t, companyName, when) {
  return {
    title: companyName || "Tandeko",
    subtitle: `${t.test_print} · ${when}`,
    rows: [
      { left: "1 × Café", right: formatMoney(7500) },
      { left: "2 × Pan de agua", right: formatMoney(3000) },
      { left: "ÁÉÍÓÚ ñ ¿? ¡! 0123456789", right: "" },
    ],
    total: { left: t.total, right: formatMoney(10500) },
    footer: t.ticket_thanks,
  };
}
