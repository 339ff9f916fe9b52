// The program as the end-to-end harness runs it: the shipped entry, plus
//  - a trace of the desktop layer on standard error, one "tk-e2e: " line per event;
//  - a probe script in the main page that exercises the scheme, reports through it, puts a link that
//    asks for a new window in the page's bottom left corner and beside it a button whose click calls
//    window.open, and loads the updater page in a frame;
//  - test routes under "/__e2e/" answered beside the router: "large?bytes=N" (N bytes), "echo" (the
//    request's method and body size), "report?..." (empty; only its trace line matters), "served-print"
//    (the identifier of the last print page served, 404 before one is), "step" (the sale driver's next
//    step, below). Any request with the header "x-e2e-delay-ms" is answered that many milliseconds late,
//    from its own task.
//  - with TK_E2E_DRAWN_ONLY in its environment: in place of the probes, only a report "drawn" once the
//    main page has loaded and drawn its first frame (what the start-up benchmark waits for);
//  - with TK_E2E_PRINT_FILE in its environment: pages print without a dialog to that PDF file (with the
//    print dialog when it is empty), and the main page, in place of the other probes, prints a piece of
//    HTML and then asks for its page again.
// Its stand-in variant (built with TK_E2E_STANDIN_BASE) talks to the stand-in upstream service the harness
// starts, at an address and with a certificate authority fixed when the variant was built, and reports
// what the item list shows in place of the probes (and, with TK_E2E_TYPING_PROBE, how long the sale screen's
// item search takes to draw the list of a typed text). Its update variants (TK_E2E_UPDATE_ENDPOINT, and
// TK_E2E_VERSION for the second build) also run the updater against the stand-in's update host.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/run.hpp"
#include "base/text.hpp"
#include "context/config.hpp"
#include "context/context.hpp"
#include "gateway/server.hpp"
#include "gateway/upstream.hpp"
#include "platform/trace.hpp"
#include "runtime/runtime.hpp"
#include "server/router.hpp"

#ifdef TK_E2E_STANDIN_BASE
extern const char kStandinCa[];  // generated from the stand-in's certificate authority
#ifndef TK_E2E_IDENTIFIER
#define TK_E2E_IDENTIFIER "com.tandeko.desktop.registerapp.e2e-standin"
#endif
#endif
#ifdef TK_E2E_UPDATE_ENDPOINT
extern const char kUpdatePubkey[];  // generated from the key pair made for the update variants
#endif

namespace {

constexpr const char* kProbeScript = R"JS(
(async () => {
  if (location.href !== 'tk://localhost/') return;
  const report = (what) => fetch('/__e2e/report?' + what).catch(() => {});
  // What the page sees of the native side: script message handlers, and globals that a fresh frame of the
  // same origin does not have (a bridge would inject them).
  {
    const fresh = document.createElement('iframe');
    document.documentElement.appendChild(fresh);
    const own = new Set(Object.getOwnPropertyNames(fresh.contentWindow));
    fresh.remove();
    const handlers = window.webkit && window.webkit.messageHandlers;
    await report('bridge=' + encodeURIComponent(JSON.stringify({
      webkit: typeof window.webkit,
      handlers: handlers ? Object.getOwnPropertyNames(handlers).concat(Object.keys(handlers)) : [],
      globals: Object.getOwnPropertyNames(window).filter((name) => !own.has(name)),
    })));
  }
  try {
    const session = await fetch('/api/desktop/session');
    const body = await session.json();
    await report('session=' + session.status + '&signed_in=' + body.signed_in);
  } catch (e) {
    await report('session-error=' + encodeURIComponent(String(e)));
  }
  const order = [];
  const slow = fetch('/api/desktop/session?slow', {headers: {'x-e2e-delay-ms': '1500'}}).then(r => order.push('slow-' + r.status));
  const fast = fetch('/api/desktop/session?fast').then(r => order.push('fast-' + r.status));
  await Promise.all([slow, fast]);
  await report('order=' + order.join(','));
  try {
    const big = await fetch('/__e2e/large?bytes=41943040');
    const bytes = new Uint8Array(await big.arrayBuffer());
    let sum = 0;
    for (let i = 0; i < bytes.length; i += 4099) sum = (sum + bytes[i]) % 65521;
    await report('large=' + bytes.length + '&sum=' + sum + '&type=' + encodeURIComponent(big.headers.get('content-type')) +
                 '&x=' + big.headers.get('x-e2e') + '&status=' + big.status);
    const sent = new Uint8Array(25 * 1024 * 1024).fill(7);
    const echo = await fetch('/__e2e/echo', {method: 'POST', body: sent, headers: {'x-e2e-probe': 'yes'}});
    await report('echo=' + encodeURIComponent(await echo.text()));
  } catch (e) {
    await report('bodies-error=' + encodeURIComponent(String(e)));
  }
  await report('done');
  // A link that asks for a new window, in a corner of the page for the harness to click.
  const link = document.createElement('a');
  link.href = '/?from=e2e#frag';
  link.target = '_blank';
  link.style.cssText = 'position:fixed;left:0;bottom:0;width:40px;height:40px;z-index:2147483647;display:block';
  document.body.appendChild(link);
  await report('link-ready');
  // Beside it, a button whose click opens a window from the page's script.
  const opener = document.createElement('button');
  opener.style.cssText = 'position:fixed;left:48px;bottom:0;width:40px;height:40px;z-index:2147483647;padding:0';
  opener.addEventListener('click', () => window.open('/?from=open#frag'));
  document.body.appendChild(opener);
  await report('open-ready');
  // The updater page in a frame, each under its own policy: its player has to fetch and draw the
  // animation, its script has to show a status, its style sheet has to size the card.
  const frame = document.createElement('iframe');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:260px;height:270px;border:0';
  frame.addEventListener('load', () => {
    const doc = frame.contentDocument;
    const started = Date.now();
    const look = () => {
      const paths = doc.querySelectorAll('#anim svg path').length;
      if (paths === 0 && Date.now() - started < 15000) return setTimeout(look, 100);
      const card = doc.querySelector('.card').getBoundingClientRect();
      report('updater-page=' + paths + '&card=' + card.width + 'x' + card.height +
             '&status=' + encodeURIComponent(doc.getElementById('status').textContent)).then(() => frame.remove());
    };
    look();
  });
  frame.src = '/_updater';
  document.body.appendChild(frame);
})();
)JS";

// The report of the first frame drawn; the start-up benchmark puts the same script into the page it serves
// to the reference browser.
constexpr const char* kDrawnScript = R"JS(
(() => {
  if (location.href !== 'tk://localhost/') return;
  const drawn = () => requestAnimationFrame(() => setTimeout(() => fetch('/__e2e/report?drawn').catch(() => {})));
  if (document.readyState === 'complete') drawn(); else addEventListener('load', drawn);
})();
)JS";

// Prints a piece of HTML (with a script, which the print page's policy must not let run), waits until the
// print window has been served its page, then asks for the same page again.
constexpr const char* kPrintProbeScript = R"JS(
(async () => {
  if (location.href !== 'tk://localhost/') return;
  const report = (what) => fetch('/__e2e/report?' + what).catch(() => {});
  const html = '<h1>Ticket 42</h1><p style="font-size:18px">Gracias por su compra</p>' +
               '<script>fetch("/__e2e/report?print-script-ran")</script>';
  const printed = await fetch('/api/desktop/print-html', {method: 'POST', body: JSON.stringify({html})});
  await report('print-html=' + printed.status + '&body=' + encodeURIComponent(await printed.text()));
  let id = '';
  for (let i = 0; i < 600 && !id; i++) {
    const served = await fetch('/__e2e/served-print');
    if (served.status === 200) id = await served.text();
    else await new Promise((r) => setTimeout(r, 100));
  }
  const again = await fetch('/_print/' + id);
  await report('print-again=' + again.status + '&id=' + id);
})();
)JS";

// Reports the item list's rows and the offline banner each time they change.
constexpr const char* kItemsProbeScript = R"JS(
(() => {
  if (location.protocol !== 'tk:') return;
  let last = '';
  const report = () => {
    const list = document.getElementById('items-list');
    if (!list) return;
    const banner = document.getElementById('offline-banner');
    const ids = [...list.querySelectorAll('[data-test="item-row"]')].map((row) => row.dataset.id).join(',');
    const what = 'items=' + ids + '&offline=' + (banner && !banner.hidden ? 1 : 0);
    if (what === last) return;
    last = what;
    fetch('/__e2e/report?' + what).catch(() => {});
  };
  new MutationObserver(report).observe(document, {subtree: true, childList: true, attributes: true,
                                                  attributeFilter: ['hidden']});
})();
)JS";

// With TK_E2E_TYPING_PROBE in the environment: for the sale screen's item search, the time from the last key
// of a text to the frame in which the list answered for that text is drawn, reported as
// "typed=<text>&ms=<milliseconds>&rows=<rows listed>" (the text as the page asks for it, trimmed). The key's time is its event's;
// the list is drawn once the frame after its change has run; which text a list is for is the search of the
// last item request answered before the list changed.
constexpr const char* kTypingProbeScript = R"JS(
(() => {
  if (location.protocol !== 'tk:' || window.top !== window) return;
  const keyAt = new Map();
  let key = null;
  let answered = null;
  const fetch = window.fetch;
  window.fetch = function (input, init) {
    const url = new URL(String(input && input.url ? input.url : input), location.href);
    const asked = fetch.call(this, input, init);
    if (/^\/api\/backend\/companies\/[^/]+\/items$/.test(url.pathname)) {
      const search = url.searchParams.get('search') ?? '';
      asked.then(() => { answered = search; }, () => {});
    }
    return asked;
  };
  const isBox = (event) => event.target && event.target.id === 'sale-items-search';
  document.addEventListener('keydown', (event) => {
    if (!isBox(event)) return;
    const now = performance.now();
    key = event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
  }, true);
  document.addEventListener('input', (event) => {
    if (isBox(event) && key !== null) keyAt.set(event.target.value.trim(), key);
  }, true);
  new MutationObserver((records) => {
    if (!records.some((record) => record.target.id === 'sale-items-list')) return;
    const text = answered;
    if (text === null || !keyAt.has(text)) return;
    const at = keyAt.get(text);
    keyAt.delete(text);
    requestAnimationFrame(() => setTimeout(() => {
      const ms = performance.now() - at;
      const rows = document.getElementById('sale-items-list').childElementCount;
      fetch('/__e2e/report?typed=' + encodeURIComponent(text) + '&ms=' + ms.toFixed(1) + '&rows=' + rows)
        .catch(() => {});
    }));
  }).observe(document, {subtree: true, childList: true, attributes: true, attributeFilter: ['aria-busy']});
})();
)JS";

// The program's own updater would ask the deployment's update host: the end-to-end builds leave it out,
// except the update variants, which ask the stand-in's update host and trust the key pair made when they
// were built.
void set_updater(tk::context::Config& config, tk::context::Context& context) {
#ifdef TK_E2E_UPDATE_ENDPOINT
    config.updater.endpoint = TK_E2E_UPDATE_ENDPOINT;
    config.updater.pubkey = kUpdatePubkey;
#else
    config.updater.pubkey = "";
#endif
#ifdef TK_E2E_VERSION
    // A second build of the program, told apart by the version of its start-up log line.
    config.version = TK_E2E_VERSION;
    if (!tk::context::parse_semver(config.version, context.package_version)) std::abort();
#else
    (void)context;
#endif
}

#ifndef TK_E2E_STANDIN_BASE
tk::app::RunHooks shell_hooks() {
    static tk::context::Config config;
    return {.before_build = [](tk::context::Context& context) {
        config = *context.config;
        set_updater(config, context);
        // The start-up benchmark runs this build with nobody signed in; its service is a loopback port that
        // refuses connections, so that nothing it does at start leaves the machine.
        if (std::getenv("TK_E2E_DRAWN_ONLY")) config.api_base = config.web_base = "https://127.0.0.1:9";
        context.config = &config;
    }};
}
#endif

// Typing "e2e:printers" and Return in a search box opens the printers screen through its link, saves the
// test scheduler's queues as ticket and label printers through the form, then tries a queue printer with
// no queue chosen, and reports what the screen showed after each. Only local queues are saved: later
// cases print what a sale prints, and nothing may go out to a network printer.
constexpr const char* kPrintersProbeScript = R"JS(
(() => {
  if (location.protocol !== 'tk:') return;
  const report = (what) => fetch('/__e2e/report?' + what).catch(() => {});
  const byId = (id) => document.getElementById(id);
  const waitFor = (test) => new Promise((resolve) => {
    const started = Date.now();
    const look = () => {
      const value = test();
      if (value || Date.now() - started > 15000) resolve(value);
      else setTimeout(look, 50);
    };
    look();
  });
  const set = (id, value) => {
    byId(id).value = value;
    byId(id).dispatchEvent(new Event('change'));
  };
  document.addEventListener('keydown', async (event) => {
    if (event.key !== 'Enter' || event.target.value !== 'e2e:printers') return;
    byId('nav-printers').click();
    const queues = await waitFor(() => byId('labels-name') && byId('labels-name').options.length > 1 && byId('labels-name'));
    if (!queues) return report('printers=no-form');
    await report('printers-queues=' + encodeURIComponent([...queues.options].map((o) => o.value).join(',')));
    set('ticket-kind', 'system');
    set('ticket-name', 'tk-file');
    set('labels-name', 'tk-labels');
    byId('printers-save').click();
    const notice = await waitFor(() => byId('printers-notice').textContent);
    await report('printers-saved=' + encodeURIComponent(notice) +
                 '&status=' + encodeURIComponent(byId('printers-status').textContent));
    set('ticket-kind', 'system');
    set('ticket-name', '');
    byId('printers-save').click();
    const error = await waitFor(() => byId('printers-error').textContent);
    await report('printers-refused=' + encodeURIComponent(error));
  }, true);
})();
)JS";

// Drives the web application through one offline sale, a step at a time as the harness writes them into
// the file "tk-e2e-step" of the runtime folder (served at /__e2e/step): "prepare" (a cash shift open and
// one sync pass, as a register has them before the network goes), "sell" (a sale through the sale screen,
// reported with the receipt's number), "watch" (the outbox screen, reporting the pending count),
// "document" (an online sale whose receipt's invoice link is put where the harness clicks it),
// "receiptMessage" (the receipt's line about its document, once it holds a message), "print" (a
// small ticket page through the print route), "stock" (the item list's row of the item sold and the item's
// own answer), "banner" (the offline banner as it shows and goes), "items" (the item list, its search box
// focused), "sale-search" (the sale screen, its item search box focused) and "window" (where the new-window
// button is). A step followed by a space and a tag runs again for each new tag. With
// TK_E2E_PRINT_FILE set, pages print into that file.
constexpr const char* kSaleDriverScript = R"JS(
(() => {
  if (location.protocol !== 'tk:' || window.top !== window) return;
  const report = (what) => fetch('/__e2e/report?' + what).catch(() => {});
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const byId = (id) => document.getElementById(id);
  const until = async (found, ms = 20000) => {
    for (const end = Date.now() + ms; ; await sleep(100)) {
      const value = found();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out');
    }
  };
  const post = (path, body) => fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'},
                                            body: JSON.stringify(body)});
  let sold = '';  // the item of the last sale
  const steps = {
    async prepare() {
      await post('/api/desktop/offline/sync', {});
      const current = await fetch('/api/backend/companies/7/cash-shifts/current');
      if (current.status === 204) await post('/api/backend/companies/7/cash-shifts', {opening_cents: 10000});
      const status = await (await post('/api/desktop/offline/sync', {})).json();
      // Read once more while online, so that the copy kept for offline answers is of the open shift.
      const open = await fetch('/api/backend/companies/7/cash-shifts/current');
      return 'prepared=' + (status.online && status.last_sync !== null && open.status === 200 ? 1 : 0);
    },
    async sell() {
      byId('nav-sale').click();
      const search = await until(() => byId('sale-items-search'));
      search.value = 'arroz';
      search.dispatchEvent(new Event('input'));
      // The rice, whichever list shows it first: the whole one or the one the search brings.
      const row = await until(() => byId('sale-items-list')?.querySelector('[data-test="sale-item-row"][data-id="itm_1"]'));
      sold = row.dataset.id;
      row.click();
      await until(() => byId('sale-lines')?.querySelector('[data-test="sale-line"]'));
      byId('sale-submit').click();
      const number = await until(() => !byId('sale-receipt')?.hidden && byId('sale-receipt-number')?.textContent);
      return 'receipt=' + encodeURIComponent(number);
    },
    async document() {
      byId('nav-sale').click();
      (await until(() => byId('sale-items-list')?.querySelector('[data-test="sale-item-row"]'))).click();
      await until(() => byId('sale-lines')?.querySelector('[data-test="sale-line"]'));
      byId('sale-submit').click();
      const pdf = await until(() => byId('sale-pdf'));
      // In the bottom left corner, for the harness to click as a user would: a window opens only on a real click.
      pdf.style.cssText = 'position:fixed;left:0;bottom:0;width:40px;height:40px;z-index:2147483647';
      return 'document-ready=' + encodeURIComponent(byId('sale-receipt-number').textContent);
    },
    // The receipt's line about its document once it holds a message.
    async receiptMessage() {
      return 'receipt-message=' + encodeURIComponent(await until(() => byId('sale-document-status')?.textContent));
    },
    async print() {
      const html = '<h1>Ticket</h1><p>Gracias por su compra</p>';
      const printed = await post('/api/desktop/print-html', {html});
      return 'printed=' + printed.status;
    },
    // The rows of the item the last sale sold: the sale screen's list as the sale left it, then the item
    // list's; beside the item's own answer and the offline banner.
    async stock() {
      // A list asking again is busy until its answer is shown.
      const rowOf = (list) => byId(list)?.getAttribute('aria-busy') === 'false' &&
                              byId(list).querySelector('[data-id="' + sold + '"] .meta')?.textContent;
      const saleRow = await until(() => rowOf('sale-items-list'));
      byId('nav-items').click();
      const listRow = await until(() => rowOf('items-list'));
      const item = await (await fetch('/api/backend/companies/7/items/' + sold)).json();
      return 'stock-sale=' + encodeURIComponent(saleRow) + '&stock-list=' + encodeURIComponent(listRow) +
             '&stock-item=' + item.on_hand_milli + '&banner=' + (byId('offline-banner').hidden ? 0 : 1);
    },
    // Reports the offline banner each time it shows or goes, without changing the screen.
    async banner() {
      for (let last = ''; ; await sleep(200)) {
        const what = 'banner=' + (byId('offline-banner').hidden ? 0 : 1);
        if (what !== last) report(last = what);
      }
    },
    async items() {
      byId('nav-items').click();
      (await until(() => byId('items-search'))).focus();
      return 'items-shown';
    },
    async ['sale-search']() {
      byId('nav-sale').click();
      (await until(() => byId('sale-items-search'))).focus();
      return 'sale-search-shown';
    },
    // Where the new-window button is in the page, and the page's size, for the harness to click it as a
    // user would (a page cannot open a window without a click).
    async window() {
      const at = (await until(() => !byId('new-window')?.hidden && byId('new-window'))).getBoundingClientRect();
      return 'window-at=' + Math.round(at.left + at.width / 2) + ',' + Math.round(at.top + at.height / 2) + ',' +
             window.innerWidth + ',' + window.innerHeight;
    },
    async watch() {
      byId('nav-outbox').click();
      for (let last = ''; ; await sleep(500)) {
        const status = await (await fetch('/api/desktop/offline/status')).json();
        const rows = [...document.querySelectorAll('[data-test="outbox-row"]')].map((r) => r.dataset.status);
        const what = 'pending=' + status.pending + '&rows=' + rows.join(',');
        if (what !== last) report(last = what);
      }
    },
  };
  const done = new Set();
  (async () => {
    // Each ask waits in the program until the step differs from the last one seen (or 10 s have passed):
    // a page asking four times a second would be most of what the page does over a long run.
    for (let last = null; ;) {
      const query = last === null ? '' : '?after=' + encodeURIComponent(last);
      const step = await fetch('/__e2e/step' + query).then((r) => r.text()).catch(() => null);
      if (step === null) {
        await sleep(250);
        continue;
      }
      last = step;
      const name = step.split(' ')[0];  // "sell 12": a step run again under a new tag
      if (!steps[name] || done.has(step)) continue;
      done.add(step);
      steps[name]().then((what) => what && report(what),
                         (e) => report('step-error=' + encodeURIComponent(step + ': ' + e)));
    }
  })();
})();
)JS";

#ifdef TK_E2E_STANDIN_BASE
// Its own identifier, so that its keychain entries never meet the other end-to-end build's.
tk::app::RunHooks standin_hooks() {
    static tk::context::Config config;
    return {
        .before_build =
            [](tk::context::Context& context) {
                config = *context.config;
                config.api_base = TK_E2E_STANDIN_BASE;
                config.web_base = TK_E2E_STANDIN_BASE;
                config.identifier = TK_E2E_IDENTIFIER;
                set_updater(config, context);
                context.config = &config;
            },
        .after_build =
            [](tk::platform::App& app) {
                auto options = tk::gateway::program_client_options();
                options.root_certificates += kStandinCa;
                auto client = tk::gateway::UpstreamClient::create(std::move(options));
                if (!client) std::abort();
                app.state<tk::gateway::Server>()->client = *client;
            },
    };
}
#endif

// Byte i of the large answer; the page samples it to see the bytes arrive whole and in order.
char large_byte(std::size_t i) { return static_cast<char>((i * 31 + 7) % 251); }

// The step the harness wrote last into the runtime folder's "tk-e2e-step".
std::string current_step() {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    std::ifstream in(std::string(folder ? folder : ".") + "/tk-e2e-step");
    std::string step;
    std::getline(in, step);
    return step;
}

// The identifier of the last print page the router served.
std::mutex served_print_mutex;
std::string served_print;

std::optional<tk::base::Response> test_route(const tk::base::Request& request) {
    std::string path = tk::server::uri_path(request.uri);
    if (path == "/__e2e/report") return tk::base::Response{204, {}, {}};
    if (path == "/__e2e/step") {
        // With "after=STEP", answered once the step differs from STEP, or after 10 s with the same one.
        auto query = tk::server::uri_query(request.uri).value_or("");
        std::optional<std::string> after;
        if (query.starts_with("after=")) after = tk::base::percent_decode_bytes(std::string_view(query).substr(6));
        std::string step = current_step();
        for (int waited = 0; after && step == *after && waited < 10000; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            step = current_step();
        }
        return tk::base::Response{200, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}}, step};
    }
    if (path == "/__e2e/served-print") {
        std::lock_guard guard(served_print_mutex);
        if (served_print.empty()) return tk::base::Response{404, {}, {}};
        return tk::base::Response{200, {{"Content-Type", "text/plain"}}, served_print};
    }
    if (path == "/__e2e/large") {
        auto query = tk::server::uri_query(request.uri).value_or("");
        std::size_t bytes = query.starts_with("bytes=") ? std::strtoull(query.c_str() + 6, nullptr, 10) : 0;
        std::string body(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i) body[i] = large_byte(i);
        return tk::base::Response{200, {{"Content-Type", "application/octet-stream"}, {"X-E2E", "large"}}, std::move(body)};
    }
    if (path == "/__e2e/echo") {
        bool sevens = request.body.find_first_not_of('\7') == std::string::npos;
        std::string probe(request.headers.get("x-e2e-probe").value_or(""));
        return tk::base::Response{200, {{"Content-Type", "text/plain"}},
                                  request.method + " " + std::to_string(request.body.size()) + (sevens ? " sevens" : " mixed") +
                                      " probe=" + probe};
    }
    return std::nullopt;
}

tk::platform::SchemeHandler watch(tk::platform::SchemeHandler inner) {
    return [inner](tk::platform::App& app, tk::base::Request request, tk::platform::Responder responder) {
        if (auto delay = request.headers.get("x-e2e-delay-ms")) {
            auto ms = std::strtol(std::string(*delay).c_str(), nullptr, 10);
            responder = [ms, responder](tk::base::Response response) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                responder(std::move(response));
            };
        }
        if (auto path = tk::server::uri_path(request.uri); path.starts_with("/_print/")) {
            responder = [id = path.substr(8), responder](tk::base::Response response) {
                if (response.status == 200) {
                    std::lock_guard guard(served_print_mutex);
                    served_print = id;
                }
                responder(std::move(response));
            };
        }
        if (tk::server::uri_path(request.uri).starts_with("/__e2e/")) {
            tk::runtime::Runtime::global().spawn([request = std::move(request), responder = std::move(responder)] {
                responder(test_route(request).value_or(tk::base::Response{404, {}, {}}));
            });
            return;
        }
        inner(app, std::move(request), std::move(responder));
    };
}

}  // namespace

int main() {
    tk::platform::set_trace_sink([](std::string_view line) {
        std::fprintf(stderr, "tk-e2e: %.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    });
#ifdef TK_E2E_STANDIN_BASE
    const char* print_file = std::getenv("TK_E2E_PRINT_FILE");
    std::string typing_probe = std::getenv("TK_E2E_TYPING_PROBE") ? kTypingProbeScript : "";
    tk::app::run_program({.user_script = std::string(kItemsProbeScript) + kPrintersProbeScript + kSaleDriverScript +
                                         typing_probe,
                          .wrap_scheme = watch,
                          .print_to_file = print_file ? print_file : ""},
                         standin_hooks());
#else
    (void)kItemsProbeScript;
    (void)kPrintersProbeScript;
    (void)kSaleDriverScript;
    (void)kTypingProbeScript;
    if (std::getenv("TK_E2E_DRAWN_ONLY"))
        tk::app::run_program({.user_script = kDrawnScript, .wrap_scheme = watch}, shell_hooks());
    if (const char* print_file = std::getenv("TK_E2E_PRINT_FILE"))
        tk::app::run_program({.user_script = kPrintProbeScript, .wrap_scheme = watch, .print_to_file = print_file},
                             shell_hooks());
    tk::app::run_program({.user_script = kProbeScript, .wrap_scheme = watch}, shell_hooks());
#endif
}
