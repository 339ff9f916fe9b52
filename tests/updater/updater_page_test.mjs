// The updater page's script, run against a stub DOM: language, texts, bar, version line and polling.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const pageDir = new URL("../../src/updater/page/", import.meta.url);
const source = readFileSync(new URL("updater.js", pageDir), "utf8");

// A response of the status route.
const answer = (status, body) => ({
  ok: status >= 200 && status < 300,
  status,
  json: () => (typeof body === "string" ? Promise.reject(new SyntaxError("bad JSON")) : Promise.resolve(body)),
});

// Loads the script once. Timers never fire by themselves: the test runs them.
function loadPage({ stored = null, storageThrows = false, language = "es-ES", respond, lottie } = {}) {
  const element = (id, className = "") => ({ id, className, textContent: "", style: { width: "" } });
  const elements = {
    anim: element("anim", "anim"),
    status: element("status", "status"),
    bar: element("bar", "bar"),
    fill: element("fill"),
    version: element("version", "version"),
  };
  const page = { elements, documentElement: { lang: "es" }, fetches: [], timers: [], animations: [] };
  const context = {
    document: { documentElement: page.documentElement, getElementById: (id) => elements[id] ?? null },
    navigator: { language },
    fetch: (url, init) => {
      page.fetches.push({ url, init });
      return (respond ?? (() => new Promise(() => {})))(page.fetches.length);
    },
    setTimeout: (fn, ms) => page.timers.push({ fn, ms }),
  };
  if (storageThrows) {
    Object.defineProperty(context, "localStorage", {
      get() {
        throw new Error("storage denied");
      },
    });
  } else {
    context.localStorage = { getItem: (key) => (key === "tandeko.lang" ? stored : null) };
  }
  if (lottie !== undefined) context.lottie = lottie;
  else context.lottie = { loadAnimation: (options) => page.animations.push(options) };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(source, context);
  return page;
}

// Lets the pending promise chains of the page settle.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Runs the one pending timer and checks the poll delay.
function runTimer(page) {
  assert.equal(page.timers.length, 1, "exactly one pending poll");
  const [timer] = page.timers.splice(0, 1);
  assert.equal(timer.ms, 200);
  timer.fn();
}

const view = (page) => ({
  text: page.elements.status.textContent,
  bar: page.elements.bar.className,
  width: page.elements.fill.style.width,
  version: page.elements.version.textContent,
});

test("language: the stored choice, else the browser's language, else Spanish", () => {
  const cases = [
    { stored: "en", language: "es-ES", expected: "en" },
    { stored: "es", language: "en-US", expected: "es" },
    { stored: "fr", language: "en-GB", expected: "en" },
    { stored: "EN", language: "es", expected: "es" },
    { stored: null, language: "en", expected: "en" },
    { stored: null, language: "eng", expected: "en" },
    { stored: null, language: "de-DE", expected: "es" },
    { stored: null, language: "", expected: "es" },
    { storageThrows: true, language: "en-US", expected: "en" },
    { storageThrows: true, language: "pt-BR", expected: "es" },
  ];
  for (const c of cases) {
    const page = loadPage(c);
    assert.equal(page.documentElement.lang, c.expected, JSON.stringify(c));
    const connecting = c.expected === "en" ? "Checking the connection…" : "Verificando conexión…";
    assert.equal(page.elements.status.textContent, connecting, JSON.stringify(c));
  }
});

test("every stage has its text in both languages; unknown stages read as connecting", async () => {
  const texts = {
    connecting: ["Verificando conexión…", "Checking the connection…"],
    checking: ["Buscando actualizaciones…", "Checking for updates…"],
    downloading: ["Descargando actualización", "Downloading update"],
    installing: ["Instalando actualización…", "Installing update…"],
    restarting: ["Reiniciando Tandeko…", "Restarting Tandeko…"],
    starting: ["Iniciando Tandeko…", "Starting Tandeko…"],
    offline: ["Sin conexión. Iniciando Tandeko…", "No connection. Starting Tandeko…"],
    failed: ["No se pudo actualizar. Iniciando Tandeko…", "The update failed. Starting Tandeko…"],
    broken: ["No se pudo abrir Tandeko. Vuelve a abrirlo.", "Tandeko could not open. Open it again."],
    "": ["Verificando conexión…", "Checking the connection…"],
    idle: ["Verificando conexión…", "Checking the connection…"],
    unheard: ["Verificando conexión…", "Checking the connection…"],
    constructor: ["Verificando conexión…", "Checking the connection…"],
  };
  for (const [index, language] of ["es", "en"].entries()) {
    for (const [stage, pair] of Object.entries(texts)) {
      const page = loadPage({ stored: language, respond: () => Promise.resolve(answer(200, { stage, percent: null })) });
      await settle();
      assert.equal(page.elements.status.textContent, pair[index], `${language} ${stage}`);
      assert.ok(!page.elements.status.textContent.includes("..."), "the ellipsis is one character");
    }
  }
});

test("status line, bar classes, fill width and version line", async () => {
  const cases = [
    {
      status: { stage: "downloading", percent: 42, version: "1.8.0", pending: false },
      language: "en",
      expected: { text: "Downloading update · 42\u00a0%", bar: "bar on", width: "42%", version: "v1.8.0" },
    },
    {
      status: { stage: "downloading", percent: 0, version: "1.8.0" },
      expected: { text: "Descargando actualización · 0\u00a0%", bar: "bar on", width: "0%", version: "v1.8.0" },
    },
    {
      status: { stage: "downloading", percent: null, version: null },
      expected: { text: "Descargando actualización", bar: "bar on indeterminate", width: "", version: "" },
    },
    {
      status: { stage: "downloading" },
      expected: { text: "Descargando actualización", bar: "bar on indeterminate", width: "", version: "" },
    },
    {
      status: { stage: "installing", percent: 100, version: "1.8.0" },
      expected: { text: "Instalando actualización…", bar: "bar on indeterminate", width: "", version: "v1.8.0" },
    },
    {
      status: { stage: "idle", percent: null, version: "" },
      expected: { text: "Verificando conexión…", bar: "bar indeterminate", width: "", version: "" },
    },
    {
      status: { stage: "checking", percent: 10, version: "2.0.0" },
      expected: { text: "Buscando actualizaciones…", bar: "bar", width: "", version: "v2.0.0" },
    },
    {
      status: { stage: "starting", percent: null, version: 7 },
      expected: { text: "Iniciando Tandeko…", bar: "bar indeterminate", width: "", version: "" },
    },
  ];
  for (const c of cases) {
    const page = loadPage({ stored: c.language ?? "es", respond: () => Promise.resolve(answer(200, c.status)) });
    await settle();
    assert.deepEqual(view(page), c.expected, JSON.stringify(c.status));
  }
});

test("a download's fill is cleared when the install starts", async () => {
  const statuses = [{ stage: "downloading", percent: 80 }, { stage: "installing", percent: 100 }];
  const page = loadPage({ respond: (n) => Promise.resolve(answer(200, statuses[n - 1])) });
  await settle();
  assert.equal(page.elements.fill.style.width, "80%");
  runTimer(page);
  await settle();
  assert.equal(page.elements.fill.style.width, "");
  assert.equal(page.elements.bar.className, "bar on indeterminate");
});

test("polling asks without the cache, every 200 ms after an attempt ends, and survives failures", async () => {
  const outcomes = [
    () => Promise.resolve(answer(200, { stage: "checking", percent: null, version: "1.8.0" })),
    () => Promise.reject(new TypeError("no answer")),
    () => Promise.resolve(answer(502, "not json")),
    () => Promise.resolve(answer(200, "not json")),
    () => Promise.resolve(answer(200, null)),
    () => {
      throw new Error("fetch itself failed");
    },
    () => Promise.resolve(answer(200, { stage: "starting", percent: null, version: null })),
  ];
  const page = loadPage({ respond: (n) => outcomes[n - 1]() });
  assert.equal(page.fetches.length, 1, "the first poll starts on load");
  assert.equal(page.timers.length, 0, "the next poll waits for the attempt to end");
  await settle();
  assert.equal(page.elements.status.textContent, "Buscando actualizaciones…");
  for (let attempt = 2; attempt <= 6; attempt++) {
    runTimer(page);
    assert.equal(page.fetches.length, attempt);
    await settle();
    // The last shown status stays on screen while the route fails.
    assert.equal(page.elements.status.textContent, "Buscando actualizaciones…", `attempt ${attempt}`);
    assert.equal(page.elements.version.textContent, "v1.8.0");
  }
  runTimer(page);
  await settle();
  assert.equal(page.elements.status.textContent, "Iniciando Tandeko…");
  assert.equal(page.timers.length, 1, "and it keeps polling");
  for (const call of page.fetches) {
    assert.equal(call.url, "/api/desktop/update/status");
    assert.equal(call.init.cache, "no-store");
  }
});

test("an error reply is an answer: its JSON is shown, and reads as connecting", async () => {
  const outcomes = [
    () => Promise.resolve(answer(200, { stage: "downloading", percent: 30, version: "1.8.0" })),
    () => Promise.resolve(answer(404, { error: "No encontrado." })),
  ];
  const page = loadPage({ stored: "en", respond: (n) => outcomes[n - 1]() });
  await settle();
  assert.deepEqual(view(page), { text: "Downloading update · 30\u00a0%", bar: "bar on", width: "30%", version: "v1.8.0" });
  runTimer(page);
  await settle();
  assert.deepEqual(view(page), { text: "Checking the connection…", bar: "bar indeterminate", width: "", version: "" });
  assert.equal(page.timers.length, 1, "and it keeps polling");
});

test("the animation starts once, and the page works without a player", async () => {
  const page = loadPage();
  assert.equal(page.animations.length, 1);
  const [options] = page.animations;
  assert.equal(options.container, page.elements.anim);
  assert.equal(options.renderer, "svg");
  assert.equal(options.loop, true);
  assert.equal(options.autoplay, true);
  assert.equal(options.path, "/_updater/tandeko.json");

  for (const lottie of [null, { loadAnimation: () => { throw new Error("broken player"); } }]) {
    const bare = loadPage({ lottie, respond: () => Promise.resolve(answer(200, { stage: "starting" })) });
    await settle();
    assert.equal(bare.elements.status.textContent, "Iniciando Tandeko…");
    assert.equal(bare.timers.length, 1);
  }
});

test("the animation is a looping Lottie document for the 104 px box", () => {
  const animation = JSON.parse(readFileSync(new URL("tandeko.json", pageDir), "utf8"));
  assert.equal(animation.w, 104);
  assert.equal(animation.h, 104);
  assert.ok(animation.fr > 0 && animation.op > animation.ip);
  assert.ok(Array.isArray(animation.layers) && animation.layers.length > 0);
  const animated = animation.layers.some((layer) => Object.values(layer.ks).some((property) => property.a === 1));
  assert.ok(animated, "something moves");
});
