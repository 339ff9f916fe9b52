// The company's items and clients: a search box over a paged list. Offline, the program answers the same
// searches from its local catalog (and the banner says so).
import { el, messageLine, withoutUndoHistory } from "../dom.mjs";
import { formatMoney, formatQuantity } from "../money.mjs";
import { nextPageToken, segment } from "../api.mjs";

const SEARCH_DELAY_MS = 250;

// A search box and a list that loads page after page. Used by the item and client screens and by the sale.
// options: {ctx, prefix, resource, limit, rowView(record, t), onPick(record)?, extraQuery}
export function searchList(options) {
  const { ctx, prefix, resource, limit, rowView, onPick, extraQuery = {} } = options;
  const t = ctx.t();
  const search = withoutUndoHistory(el("input", { id: `${prefix}-search`, type: "search", placeholder: t.search_placeholder,
    dataset: { test: `${prefix}-search` }, attrs: { autocomplete: "off" } }));
  const list = el("ul", { id: `${prefix}-list`, class: "records", dataset: { test: `${prefix}-list` } });
  const more = el("button", { id: `${prefix}-more`, type: "button", text: t.load_more });
  more.hidden = true;
  const error = messageLine(`${prefix}-error`);
  const empty = el("p", { id: `${prefix}-empty`, class: "muted", text: t.nothing_found });
  empty.hidden = true;

  let generation = 0;
  let nextPage = null;
  let timer = null;

  async function load(append) {
    const mine = ++generation;
    list.setAttribute("aria-busy", "true");
    const query = { ...extraQuery, limit, search: search.value.trim() || undefined };
    if (append && nextPage) query.page = nextPage;
    const result = await ctx.api.get(ctx.api.backend(`companies/${segment(ctx.company)}/${resource}`), { query });
    if (mine !== generation) return; // a newer search has started
    list.setAttribute("aria-busy", "false");
    if (!result.ok) {
      error.set(result.error);
      return;
    }
    error.set("");
    const records = Array.isArray(result.data?.data) ? result.data.data : [];
    if (!append) list.replaceChildren();
    for (const record of records) {
      const row = el("li", { class: "record", dataset: { test: `${prefix.replace(/s$/, "")}-row`, id: String(record.id ?? "") } },
        ...rowView(record, t, ctx));
      if (onPick) {
        row.tabIndex = 0;
        row.classList.add("pickable");
        row.addEventListener("click", () => onPick(record));
        row.addEventListener("keydown", (e) => e.key === "Enter" && onPick(record));
      }
      list.append(row);
    }
    nextPage = nextPageToken(result.data, query.page);
    more.hidden = nextPage === null;
    empty.hidden = list.childElementCount > 0;
  }

  search.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => load(false), SEARCH_DELAY_MS);
  });
  search.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      clearTimeout(timer);
      load(false);
    }
  });
  more.addEventListener("click", () => load(true));
  load(false);

  return {
    node: el("div", { class: "search-list" }, search, error, list, empty, more),
    focus: () => search.focus(),
    // Asks again for what the list shows, as after a change of the records it lists.
    reload: () => load(false),
    stop: () => clearTimeout(timer),
  };
}

export function itemRow(item, t, ctx) {
  const meta = [item.number ? `#${item.number}` : "", item.barcode || ""].filter(Boolean).join(" · ");
  const stock = item.tracks_inventory === true && Number.isInteger(item.on_hand_milli)
    ? `${t.stock}: ${formatQuantity(item.on_hand_milli)}` : "";
  return [
    el("span", { class: "name", text: String(item.name ?? "") }),
    el("span", { class: "meta", text: [meta, stock, item.is_active === false ? t.inactive : ""].filter(Boolean).join(" · ") }),
    el("span", { class: "amount", text: formatMoney(item.price_cents, ctx.currency) }),
  ];
}

export function clientRow(client, t) {
  const name = String(client.display_name || client.name || client.commercial_name || "");
  const meta = [client.document_number || "", client.number ? `#${client.number}` : "",
    client.is_final_consumer === true ? t.final_consumer : ""].filter(Boolean).join(" · ");
  return [el("span", { class: "name", text: name }), el("span", { class: "meta", text: meta })];
}

export function renderItems(ctx, root) {
  const list = searchList({ ctx, prefix: "items", resource: "items", limit: 60, rowView: itemRow });
  root.replaceChildren(el("section", { class: "card" }, el("h1", { text: ctx.t().items_title }), list.node));
  list.focus();
  return list.stop;
}

export function renderClients(ctx, root) {
  const list = searchList({ ctx, prefix: "clients", resource: "clients", limit: 30, rowView: clientRow });
  root.replaceChildren(el("section", { class: "card" }, el("h1", { text: ctx.t().clients_title }), list.node));
  list.focus();
  return list.stop;
}
