// A ticket, drawn three ways: on a canvas (sent to the ticket printer as a raster), as HTML (printed by the
// program's print window) and as plain rows (for a PDF sheet).
// ticket: {title, subtitle, rows: [{left, right}], total: {left, right}, footer}

const FONT_FAMILY = "ui-monospace, 'DejaVu Sans Mono', monospace";

// Splits a text into pieces that fit maxWidth, at spaces where it can and inside a word where it must.
export function wrapText(text, maxWidth, measure) {
  const out = [];
  let line = "";
  for (const word of String(text).split(/\s+/).filter(Boolean)) {
    const candidate = line ? line + " " + word : word;
    if (measure(candidate) <= maxWidth) {
      line = candidate;
      continue;
    }
    if (line) out.push(line);
    line = "";
    let rest = word;
    while (measure(rest) > maxWidth && rest.length > 1) {
      let cut = rest.length - 1;
      while (cut > 1 && measure(rest.slice(0, cut)) > maxWidth) cut--;
      out.push(rest.slice(0, cut));
      rest = rest.slice(cut);
    }
    line = rest;
  }
  if (line) out.push(line);
  return out;
}

// Positions of every text of the ticket on a paper `width` dots wide.
// Returns {height, texts: [{text, x, y, align, bold}]} with y the baseline.
export function layoutTicket(ticket, width, measure, lineHeight) {
  const margin = Math.round(width / 48);
  const inner = width - 2 * margin;
  const texts = [];
  let y = margin;
  const put = (text, x, align, bold = false) => texts.push({ text, x, y, align, bold });
  const centred = (text, bold) => {
    for (const piece of wrapText(text, inner, measure)) {
      y += lineHeight;
      put(piece, width / 2, "center", bold);
    }
  };
  const row = ({ left, right }, bold = false) => {
    const rightWidth = right ? measure(right) + lineHeight : 0;
    const pieces = wrapText(left, Math.max(inner - rightWidth, lineHeight), measure);
    pieces.forEach((piece, i) => {
      y += lineHeight;
      put(piece, margin, "left", bold);
      if (i === 0 && right) put(right, width - margin, "right", bold);
    });
    if (pieces.length === 0 && right) {
      y += lineHeight;
      put(right, width - margin, "right", bold);
    }
  };

  centred(ticket.title, true);
  if (ticket.subtitle) centred(ticket.subtitle, false);
  y += lineHeight / 2;
  for (const r of ticket.rows) row(r);
  if (ticket.total) {
    y += lineHeight / 2;
    row(ticket.total, true);
  }
  if (ticket.footer) {
    y += lineHeight / 2;
    centred(ticket.footer, false);
  }
  return { height: Math.ceil(y + lineHeight), texts };
}

// Draws the ticket black on white on the canvas, which takes the paper's width in dots.
export function drawTicket(canvas, ticket, dots) {
  const fontSize = Math.round(dots / 22);
  const lineHeight = Math.round(fontSize * 1.35);
  const ctx = canvas.getContext("2d");
  const font = (bold) => `${bold ? "bold " : ""}${fontSize}px ${FONT_FAMILY}`;
  ctx.font = font(false);
  const layout = layoutTicket(ticket, dots, (text) => ctx.measureText(text).width, lineHeight);

  canvas.width = dots;
  canvas.height = layout.height;
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, dots, layout.height);
  ctx.fillStyle = "#000";
  for (const t of layout.texts) {
    ctx.font = font(t.bold);
    ctx.textAlign = t.align;
    ctx.fillText(t.text, t.x, t.y);
  }
  return ctx.getImageData(0, 0, dots, layout.height);
}

export function escapeHtml(text) {
  return String(text)
    .replaceAll("&", "&amp;")
    .replaceAll("<", "&lt;")
    .replaceAll(">", "&gt;")
    .replaceAll('"', "&quot;")
    .replaceAll("'", "&#39;");
}

// The HTML of POST /api/desktop/print-html. Every text of the ticket is escaped: item and client names come
// from the service and must print as text, never become markup.
export function ticketHtml(ticket) {
  const row = ({ left, right }, tag = "td") =>
    `<tr><${tag} style="text-align:left">${escapeHtml(left)}</${tag}>` +
    `<${tag} style="text-align:right;white-space:nowrap">${escapeHtml(right ?? "")}</${tag}></tr>`;
  return (
    `<h3 style="text-align:center;margin:0">${escapeHtml(ticket.title)}</h3>` +
    (ticket.subtitle ? `<p style="text-align:center;margin:0 0 8px">${escapeHtml(ticket.subtitle)}</p>` : "") +
    `<table style="width:100%;border-collapse:collapse">` +
    ticket.rows.map((r) => row(r)).join("") +
    (ticket.total ? row(ticket.total, "th") : "") +
    `</table>` +
    (ticket.footer ? `<p style="text-align:center">${escapeHtml(ticket.footer)}</p>` : "")
  );
}

// Plain rows of a fixed width, for a sheet.
export function ticketTextLines(ticket, columns = 48) {
  const pad = ({ left, right }) => {
    const r = right ?? "";
    const room = Math.max(columns - r.length - 1, 1);
    const pieces = wrapText(left, room, (s) => s.length);
    if (pieces.length === 0) pieces.push("");
    return pieces.map((piece, i) => (i === 0 && r ? piece.padEnd(columns - r.length) + r : piece));
  };
  const lines = [ticket.title];
  if (ticket.subtitle) lines.push(ticket.subtitle);
  lines.push("");
  for (const r of ticket.rows) lines.push(...pad(r));
  if (ticket.total) lines.push("", ...pad(ticket.total));
  if (ticket.footer) lines.push("", ticket.footer);
  return lines;
}
