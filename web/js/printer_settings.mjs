// The printer settings as the program stores them, and the flat values of the settings form.
// The program checks the rules (paper width, copies, names); the page only builds well-typed JSON.

export const DOTS = [576, 512, 384];

export function formFromSettings(settings) {
  const ticket = settings?.ticket ?? null;
  const target = ticket?.target ?? {};
  return {
    ticket_kind: ticket ? target.kind : "none",
    ticket_name: target.kind === "system" ? target.name ?? "" : "",
    ticket_host: target.kind === "network" ? target.host ?? "" : "",
    ticket_port: String(target.kind === "network" ? target.port ?? 9100 : 9100),
    ticket_path: target.kind === "serial" ? target.path ?? "" : "",
    ticket_baud: String(target.kind === "serial" ? target.baud ?? 9600 : 9600),
    ticket_mode: ticket?.mode ?? "escpos",
    ticket_dots: String(ticket?.dots ?? 576),
    ticket_cut: ticket?.cut ?? true,
    ticket_auto: ticket?.auto_after_sale ?? true,
    ticket_copies: String(ticket?.copies ?? 1),
    page_name: settings?.page?.name ?? "",
    labels_name: settings?.labels?.name ?? "",
    labels_flip: settings?.labels?.flip ?? false,
  };
}

// Returns {ok: true, settings} or {ok: false, field} naming the first field that is not a whole number.
export function settingsFromForm(form) {
  const whole = (name) => (/^\d{1,10}$/.test(String(form[name]).trim()) ? Number(String(form[name]).trim()) : null);
  let ticket = null;
  if (form.ticket_kind !== "none") {
    let target;
    if (form.ticket_kind === "system") {
      target = { kind: "system", name: form.ticket_name };
    } else if (form.ticket_kind === "network") {
      const port = whole("ticket_port");
      if (port === null || port > 65535) return { ok: false, field: "ticket_port" };
      target = { kind: "network", host: form.ticket_host.trim(), port };
    } else {
      const baud = whole("ticket_baud");
      if (baud === null || baud > 0xffffffff) return { ok: false, field: "ticket_baud" };
      target = { kind: "serial", path: form.ticket_path, baud };
    }
    const dots = whole("ticket_dots");
    const copies = whole("ticket_copies");
    if (dots === null) return { ok: false, field: "ticket_dots" };
    if (copies === null || copies > 255) return { ok: false, field: "ticket_copies" };
    ticket = {
      target,
      mode: form.ticket_mode === "driver" ? "driver" : "escpos",
      dots,
      cut: form.ticket_cut === true,
      auto_after_sale: form.ticket_auto === true,
      copies,
    };
  }
  return {
    ok: true,
    settings: {
      ticket,
      page: form.page_name ? { name: form.page_name } : null,
      labels: form.labels_name ? { name: form.labels_name, flip: form.labels_flip === true } : null,
    },
  };
}

// A paper width as the cashier reads it: its dots and, rounded, its millimetres (8 dots a millimetre).
export function paperWidthText(dots) {
  return `${dots} (${Math.round(dots / 8)} mm)`;
}

// The status lines of the three printers, in the words of the settings form; "Ninguna" when one is not set.
export function printerStatusLines(status, t) {
  const ticket = status?.ticket;
  const labels = status?.labels;
  const labelSize = typeof labels?.width_mm === "number" && typeof labels?.height_mm === "number"
    ? ` · ${labels.width_mm.toFixed(1)} × ${labels.height_mm.toFixed(1)} mm` : "";
  return [
    [t.ticket_printer, ticket
      ? [String(ticket.label), Number.isInteger(ticket.dots) ? paperWidthText(ticket.dots) : "",
        t[`mode_${ticket.mode}`] ?? String(ticket.mode ?? "")].filter(Boolean).join(" · ")
      : t.none],
    [t.sheet_printer, status?.page ? String(status.page.label) : t.none],
    [t.label_printer, labels ? `${labels.label}${labelSize}` : t.none],
  ];
}
