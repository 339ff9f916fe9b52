// Printer settings of this computer, and test prints: a ticket drawn on a canvas and sent as a raster, an
// HTML ticket, and a PDF or PNG sheet.
import { el, field, formBox, messageLine } from "../dom.mjs";
import { DOTS, formFromSettings, paperWidthText, printerStatusLines, settingsFromForm } from "../printer_settings.mjs";
import { formatDateTime } from "../i18n.mjs";
import { LETTER_MM, printPdfSheet, printPngPage, printTicketHtml, printTicketRaster, testTicket } from "../printing.mjs";

export function render(ctx, root) {
  const t = ctx.t();
  const error = messageLine("printers-error");
  const notice = messageLine("printers-notice", "notice");
  const body = el("div", { id: "printers-body" });
  const preview = el("canvas", { id: "ticket-preview", class: "ticket-preview" });
  root.replaceChildren(el("section", { class: "card" }, el("h1", { text: t.printers_title }), error, notice, body));

  async function load() {
    const result = await ctx.api.get("/api/desktop/printers");
    if (!result.ok) {
      error.set(result.error);
      return;
    }
    error.set("");
    show(result.data ?? {});
  }

  function select(id, options, value) {
    const node = el("select", { id }, ...options.map(([v, text]) => el("option", { value: v, text })));
    node.value = value;
    return node;
  }

  function checkbox(id, checked) {
    return el("input", { id, type: "checkbox", checked });
  }

  function show(answer) {
    const form = formFromSettings(answer.settings);
    const queues = Array.isArray(answer.system) ? answer.system : [];
    const ports = Array.isArray(answer.serial) ? answer.serial : [];
    const queueOptions = (current) => {
      const names = queues.map((q) => [String(q.name), q.default ? `${q.name} (${t.default_queue})` : String(q.name)]);
      // A saved queue that is not installed any more still shows, so that saving does not lose it silently.
      if (current && !names.some(([n]) => n === current)) names.push([current, current]);
      return names;
    };

    const kind = select("ticket-kind", [["none", t.none], ["system", t.kind_system], ["network", t.kind_network], ["serial", t.kind_serial]], form.ticket_kind);
    const name = select("ticket-name", [["", "—"], ...queueOptions(form.ticket_name)], form.ticket_name);
    const host = el("input", { id: "ticket-host", value: form.ticket_host, placeholder: "192.168.1.50" });
    const port = el("input", { id: "ticket-port", value: form.ticket_port, inputMode: "numeric" });
    // A port without a name (a built-in one) shows its path alone.
    const portPaths = ports.map((p) => [String(p.path), p.label ? `${p.label} (${p.path})` : String(p.path)]);
    if (form.ticket_path && !portPaths.some(([p]) => p === form.ticket_path)) portPaths.push([form.ticket_path, form.ticket_path]);
    const path = select("ticket-path", [["", "—"], ...portPaths], form.ticket_path);
    const baud = el("input", { id: "ticket-baud", value: form.ticket_baud, inputMode: "numeric" });
    const mode = select("ticket-mode", [["escpos", t.mode_escpos], ["driver", t.mode_driver]], form.ticket_mode);
    const dots = select("ticket-dots", DOTS.map((d) => [String(d), paperWidthText(d)]), form.ticket_dots);
    const cut = checkbox("ticket-cut", form.ticket_cut);
    const auto = checkbox("ticket-auto", form.ticket_auto);
    const copies = select("ticket-copies", [["1", "1"], ["2", "2"]], form.ticket_copies);
    const page = select("page-name", [["", t.none], ...queueOptions(form.page_name)], form.page_name);
    const labels = select("labels-name", [["", t.none], ...queueOptions(form.labels_name)], form.labels_name);
    const flip = checkbox("labels-flip", form.labels_flip);

    // An empty list says so, and what to check, rather than offering only "—".
    const noneFound = (id, text) => el("p", { id, class: "message notice", text });
    const systemFields = el("div", { class: "target system" }, field(t.queue, name),
      queues.length === 0 ? noneFound("ticket-name-none", t.no_system_queues) : null);
    const networkFields = el("div", { class: "target network" }, field(t.host, host), field(t.port, port));
    const serialFields = el("div", { class: "target serial" }, field(t.serial_port, path),
      ports.length === 0 ? noneFound("ticket-path-none", t.no_serial_ports) : null, field(t.baud, baud));
    const ticketOptions = el("div", { class: "ticket-options" }, field(t.mode, mode), field(t.paper_width, dots),
      field(t.copies, copies),
      el("label", { class: "check" }, cut, el("span", { text: t.cut_paper })),
      el("label", { class: "check" }, auto, el("span", { text: t.print_after_sale })));
    const showTarget = () => {
      systemFields.hidden = kind.value !== "system";
      networkFields.hidden = kind.value !== "network";
      serialFields.hidden = kind.value !== "serial";
      ticketOptions.hidden = kind.value === "none";
    };
    kind.addEventListener("change", showTarget);
    showTarget();

    const save = el("button", { id: "printers-save", type: "submit", class: "primary", text: t.save });
    const settingsForm = formBox({ id: "printers-form" },
      el("fieldset", {}, el("legend", { text: t.ticket_printer }), field(t.connection, kind),
        systemFields, networkFields, serialFields, ticketOptions),
      el("fieldset", {}, el("legend", { text: t.sheet_printer }), field(t.queue, page),
        queues.length === 0 ? noneFound("page-name-none", t.no_system_queues) : null),
      el("fieldset", {}, el("legend", { text: t.label_printer }), field(t.queue, labels),
        queues.length === 0 ? noneFound("labels-name-none", t.no_system_queues) : null,
        el("label", { class: "check" }, flip, el("span", { text: t.flip_labels }))),
      save);
    settingsForm.addEventListener("submit", async (event) => {
      event.preventDefault();
      notice.set("");
      const built = settingsFromForm({
        ticket_kind: kind.value, ticket_name: name.value, ticket_host: host.value, ticket_port: port.value,
        ticket_path: path.value, ticket_baud: baud.value, ticket_mode: mode.value, ticket_dots: dots.value,
        ticket_cut: cut.checked, ticket_auto: auto.checked, ticket_copies: copies.value,
        page_name: page.value, labels_name: labels.value, labels_flip: flip.checked,
      });
      if (!built.ok) return error.set(t[`bad_${built.field}`]);
      save.disabled = true;
      const result = await ctx.api.put("/api/desktop/printers", built.settings);
      save.disabled = false;
      if (!result.ok) return error.set(result.error);
      error.set("");
      notice.set(t.saved);
      showStatus(result.data);
    });

    const statusBox = el("div", { id: "printers-status" });
    const showStatus = (status) => {
      statusBox.replaceChildren(...printerStatusLines(status, t).map(([label, value]) =>
        el("p", {}, el("span", { class: "muted", text: label + ": " }), value)));
      statusBox.status = status;
    };
    showStatus(answer);

    body.replaceChildren(settingsForm, el("h2", { text: t.printer_status }), statusBox,
      el("h2", { text: t.test_prints }), testButtons(statusBox), preview);
  }

  function testButtons(statusBox) {
    const ticket = () => testTicket(t, ctx.companyName, formatDateTime(new Date(), ctx.lang));
    // Each test print answers on the line beside its own button, where the cashier is looking.
    const results = [];
    const run = async (button, result, job) => {
      for (const line of results) line.set("");
      button.disabled = true;
      const answer = await job();
      button.disabled = false;
      result.className = `message ${answer.ok ? "notice" : "error"}`;
      result.set(answer.ok ? (answer.data?.printer ? `${t.printed}: ${answer.data.printer}` : t.sent_to_print) : answer.error);
    };
    const button = (id, text, job) => {
      const b = el("button", { id, type: "button", text });
      const result = messageLine(`${id}-result`, "notice");
      results.push(result);
      b.addEventListener("click", () => run(b, result, job));
      return el("div", { class: "test-print" }, b, result);
    };
    const labelSize = () => {
      const l = statusBox.status?.labels;
      return typeof l?.width_mm === "number" ? { width_mm: l.width_mm, height_mm: l.height_mm } : { width_mm: 50, height_mm: 25 };
    };
    return el("div", { class: "test-prints" },
      button("test-raster", t.test_raster, () => printTicketRaster(ctx.api, ticket(), statusBox.status?.ticket?.dots || 576, preview)),
      button("test-html", t.test_html, () => printTicketHtml(ctx.api, ticket())),
      button("test-pdf", t.test_pdf, () => printPdfSheet(ctx.api, ticket(), "page", LETTER_MM)),
      button("test-png", t.test_png, () => printPngPage(ctx.api, ticket(), "page", LETTER_MM)),
      button("test-label", t.test_label, () => printPngPage(ctx.api, ticket(), "labels", labelSize())));
  }

  load();
}
