// The application shell: language, session, company, navigation by path, and the offline banner.
import { createApi } from "./api.mjs";
import { readLanguage, storeLanguage, textsFor } from "./i18n.mjs";
import { el } from "./dom.mjs";
import { render as renderSignIn } from "./screens/signin.mjs";
import { renderItems, renderClients } from "./screens/catalog.mjs";
import { render as renderSale } from "./screens/sale.mjs";
import { render as renderShift } from "./screens/shift.mjs";
import { render as renderOutbox } from "./screens/outbox.mjs";
import { render as renderPrinters } from "./screens/printers.mjs";
import { render as renderUpdate } from "./screens/update.mjs";

const APP_ORIGIN = "tk://localhost";
const COMPANY_KEY = "tandeko.company";

// Screens reached by path. Page windows load the same document with their own path.
const SCREENS = {
  "/items": { render: renderItems, nav: "nav_items" },
  "/clients": { render: renderClients, nav: "nav_clients" },
  "/sale": { render: renderSale, nav: "nav_sale" },
  "/shift": { render: renderShift, nav: "nav_shift" },
  "/outbox": { render: renderOutbox, nav: "nav_outbox" },
  // Printers and updates belong to this computer, not to a company.
  "/printers": { render: renderPrinters, nav: "nav_printers", ownComputer: true },
  "/update": { render: renderUpdate, nav: "nav_update", ownComputer: true },
};

const state = {
  lang: readLanguage(localStorage),
  signedIn: false,
  companies: [],
  companiesError: "",
  company: localStorage.getItem(COMPANY_KEY) || "",
  stop: null,
};

const screen = document.getElementById("app-screen");
const nav = document.getElementById("app-nav");
const banner = document.getElementById("offline-banner");
const notice = document.getElementById("set-aside-notice");
const companySelect = document.getElementById("company-select");
const langSwitch = document.getElementById("lang-switch");
const signOut = document.getElementById("sign-out");
const newWindow = document.getElementById("new-window");

const t = () => textsFor(state.lang);

const api = createApi({
  fetch: (url, init) => fetch(url, init),
  language: () => state.lang,
  texts: t,
  onOffline: (offline) => showOffline(offline),
  onSignedOut: () => {
    if (state.signedIn) {
      state.signedIn = false;
      show();
    }
  },
});

// While the banner is up, the program's offline status is asked now and then, so that the banner goes once
// the service is back even on a screen that reads nothing more.
const OFFLINE_CHECK_MS = 5000;
let offlineCheck = null;

function showOffline(offline) {
  banner.hidden = !offline;
  if (offline && state.signedIn && !offlineCheck) {
    offlineCheck = setInterval(() => api.get("/api/desktop/offline/status"), OFFLINE_CHECK_MS);
  } else if (!offline && offlineCheck) {
    clearInterval(offlineCheck);
    offlineCheck = null;
  }
}

// The program tells this window of a document that did not open with one of these events; the screen that
// asked for the document last shows the message.
const DOCUMENT_EVENTS = { "tk-document-unavailable": "document_unavailable", "tk-document-no-application": "document_no_application" };
let documentFailed = null;
for (const [name, text] of Object.entries(DOCUMENT_EVENTS)) {
  window.addEventListener(name, () => documentFailed?.(t()[text]));
}

function ownUrl(path) {
  return location.protocol === "tk:" ? APP_ORIGIN + path : location.origin + path;
}

function context(params) {
  const company = state.companies.find((c) => String(c.id) === state.company);
  return {
    api,
    t,
    lang: state.lang,
    params,
    company: state.company,
    companyName: company ? String(company.name ?? "") : "",
    currency: company?.currency || "DOP",
    signedIn: () => onSignedIn(),
    navigate,
    // A relayed document opens as a download in the program (an own page path would open a page window).
    // onFailure(message) hears of it when the document did not open.
    openDocument: (backendPath, onFailure) => {
      documentFailed = onFailure ?? null;
      window.open(ownUrl("/api/backend/" + backendPath.replace(/^\/+/, "")), "_blank");
    },
  };
}

function navigate(path, { replace = false } = {}) {
  if (replace) history.replaceState(null, "", path);
  else history.pushState(null, "", path);
  show();
}

function show() {
  if (state.stop) state.stop();
  state.stop = null;
  const params = new URLSearchParams(location.search);
  let path = location.pathname;
  // Signed out, the sign-in screen shows over whatever address was asked for, so that signing in leads
  // there; signed in, an address that names no screen goes to the items.
  if (!state.signedIn) {
    path = "/signin";
  } else if (!SCREENS[path]) {
    path = "/items";
    history.replaceState(null, "", path);
  }

  const name = path.slice(1);
  screen.dataset.screen = name;
  document.body.dataset.signedIn = String(state.signedIn);
  drawChrome(name);
  const ctx = context(params);
  if (name === "signin") {
    renderSignIn(ctx, screen);
  } else if (!state.company && !SCREENS[path].ownComputer) {
    // Without companies there is nothing to show; say why: the failed request's own error, if any.
    screen.replaceChildren(el("section", { class: "card" },
      el("p", { id: "no-company", class: state.companiesError ? "message error" : "", text: state.companiesError || t().no_company })));
  } else {
    state.stop = SCREENS[path].render(ctx, screen) || null;
  }
}

function drawChrome(current) {
  const texts = t();
  document.documentElement.lang = state.lang;
  document.title = "Tandeko";
  langSwitch.textContent = state.lang === "en" ? "ES" : "EN";
  langSwitch.title = texts.switch_language;
  banner.textContent = texts.offline_banner;
  signOut.textContent = texts.sign_out;
  newWindow.textContent = texts.new_window;
  nav.hidden = !state.signedIn;
  signOut.hidden = newWindow.hidden = !state.signedIn;
  companySelect.hidden = !state.signedIn || state.companies.length === 0;
  nav.replaceChildren(...Object.entries(SCREENS).map(([path, s]) => {
    const link = el("a", { href: path, id: `nav-${path.slice(1)}`, text: texts[s.nav],
      class: path.slice(1) === current ? "current" : "" });
    link.addEventListener("click", (event) => {
      event.preventDefault();
      navigate(path);
    });
    return link;
  }));
  companySelect.replaceChildren(...state.companies.map((c) => el("option", { value: String(c.id), text: String(c.name ?? c.id) })));
  companySelect.value = state.company;
}

async function loadCompanies() {
  const result = await api.get("/api/backend/companies");
  state.companies = result.ok && Array.isArray(result.data?.data) ? result.data.data : [];
  state.companiesError = result.ok ? "" : result.error;
  if (!state.companies.some((c) => String(c.id) === state.company)) {
    state.company = state.companies.length ? String(state.companies[0].id) : "";
  }
  if (state.company) {
    localStorage.setItem(COMPANY_KEY, state.company);
    const settings = await api.get(`/api/backend/companies/${encodeURIComponent(state.company)}/settings`);
    if (settings.ok && settings.data && typeof settings.data === "object") {
      const c = state.companies.find((x) => String(x.id) === state.company);
      if (c && typeof settings.data.currency === "string") c.currency = settings.data.currency;
    }
  }
}

async function onSignedIn() {
  state.signedIn = true;
  await loadCompanies();
  const wanted = location.pathname;
  navigate(SCREENS[wanted] ? wanted + location.search : "/items", { replace: true });
}

async function checkSetAside() {
  const result = await api.get("/api/desktop/offline/status");
  const setAside = result.ok && typeof result.data?.set_aside === "string" ? result.data.set_aside : "";
  if (!setAside) return;
  const texts = t();
  const ok = el("button", { id: "set-aside-seen", type: "button", text: texts.understood });
  ok.addEventListener("click", async () => {
    await api.post("/api/desktop/offline/set-aside/seen", {});
    notice.hidden = true;
  });
  notice.replaceChildren(el("span", { text: texts.set_aside_notice }), ok);
  notice.hidden = false;
}

langSwitch.addEventListener("click", async () => {
  state.lang = state.lang === "en" ? "es" : "en";
  storeLanguage(localStorage, state.lang);
  // An error shown for the companies was written in the old language: ask again in the new one.
  if (state.signedIn && state.companiesError) await loadCompanies();
  show();
});
signOut.addEventListener("click", async () => {
  await api.post("/api/auth/logout", {});
  state.signedIn = false;
  state.companies = [];
  showOffline(false);
  navigate("/");
});
newWindow.addEventListener("click", () => window.open(ownUrl(location.pathname + location.search), "_blank"));
companySelect.addEventListener("change", () => {
  state.company = companySelect.value;
  localStorage.setItem(COMPANY_KEY, state.company);
  show();
});
window.addEventListener("popstate", show);

async function start() {
  const session = await api.get("/api/desktop/session");
  state.signedIn = session.ok && session.data?.signed_in === true;
  if (state.signedIn) await loadCompanies();
  show();
  checkSetAside();
}

start();
