import { test } from "node:test";
import assert from "node:assert/strict";
import { createApi, formatQuery, nextPageToken, segment } from "../../web/js/api.mjs";

// A fetch that records what it was given and answers from a queue.
function fakeFetch(...answers) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init });
    const next = answers.shift();
    if (next instanceof Error) throw next;
    const { status = 200, body = "", headers = {} } = next ?? {};
    return new Response(status === 204 ? null : body, { status, headers });
  };
  return { fetch, calls };
}

function makeApi(fetch, overrides = {}) {
  const seen = { offline: [], signedOut: 0 };
  let lang = overrides.lang ?? "es";
  const api = createApi({
    fetch,
    language: () => lang,
    texts: () => ({ network_error: "sin red" }),
    onOffline: (flag) => seen.offline.push(flag),
    onSignedOut: () => seen.signedOut++,
  });
  return { api, seen, setLang: (l) => (lang = l) };
}

test("every request carries the page's language, and switching it changes the next request", async () => {
  const { fetch, calls } = fakeFetch({ body: "{}" }, { body: "{}" });
  const { api, setLang } = makeApi(fetch);
  await api.get("/api/desktop/session");
  setLang("en");
  await api.get("/api/desktop/session");
  assert.equal(calls[0].init.headers["x-tk-language"], "es");
  assert.equal(calls[1].init.headers["x-tk-language"], "en");
  assert.equal(calls[0].init.headers.Accept, "application/json");
});

test("a body is sent as JSON with its content type; a GET sends neither", async () => {
  const { fetch, calls } = fakeFetch({ body: "{}" }, { body: "{}" });
  const { api } = makeApi(fetch);
  await api.post("/api/auth/login", { email: "a@b.c", password: "x", remember: false });
  await api.get("/api/backend/me");
  assert.equal(calls[0].init.method, "POST");
  assert.equal(calls[0].init.headers["Content-Type"], "application/json");
  assert.deepEqual(JSON.parse(calls[0].init.body), { email: "a@b.c", password: "x", remember: false });
  assert.equal(calls[1].init.method, "GET");
  assert.equal(calls[1].init.body, undefined);
  assert.equal("Content-Type" in calls[1].init.headers, false);
});

test("the Idempotency-Key header is sent only when the caller gives one", async () => {
  const { fetch, calls } = fakeFetch({ status: 201, body: "{}" }, { status: 201, body: "{}" });
  const { api } = makeApi(fetch);
  const key = "0b7f7d1e-3c1a-4a5e-9f4e-2d6f1a2b3c4d";
  await api.post("/api/backend/companies/7/invoices", { lines: [] }, { idempotencyKey: key });
  await api.post("/api/backend/companies/7/cash-shifts/s1/movements", { amount_cents: 5 });
  assert.equal(calls[0].init.headers["Idempotency-Key"], key);
  assert.equal("Idempotency-Key" in calls[1].init.headers, false);
});

test("the offline flag follows X-TK-Offline on relayed answers", async () => {
  const cases = [
    { name: "stored read", method: "GET", path: "/api/backend/companies/7/items", answer: { body: '{"data":[]}', headers: { "X-TK-Offline": "1" } }, offline: true, calls: [true] },
    { name: "stored 204", method: "GET", path: "/api/backend/companies/7/cash-shifts/current", answer: { status: 204, headers: { "X-TK-Offline": "1" } }, offline: true, calls: [true] },
    { name: "live read", method: "GET", path: "/api/backend/companies/7/items", answer: { body: '{"data":[]}' }, offline: false, calls: [false] },
    // A captured sale is answered without the header: it must not clear the banner.
    { name: "captured sale", method: "POST", path: "/api/backend/companies/7/invoices", answer: { status: 202, body: '{"provisional":{}}' }, offline: false, calls: [] },
    { name: "unreachable", method: "GET", path: "/api/backend/me", answer: { status: 503, body: '{"error":"x"}' }, offline: false, calls: [] },
    { name: "other value", method: "GET", path: "/api/backend/me", answer: { body: "{}", headers: { "X-TK-Offline": "0" } }, offline: false, calls: [false] },
    { name: "program route", method: "GET", path: "/api/desktop/offline/status", answer: { body: "{}", headers: { "X-TK-Offline": "1" } }, offline: true, calls: [] },
    { name: "status online", method: "GET", path: "/api/desktop/offline/status", answer: { body: '{"online":true}' }, offline: false, calls: [false] },
    { name: "status offline", method: "GET", path: "/api/desktop/offline/status", answer: { body: '{"online":false}' }, offline: false, calls: [true] },
    { name: "sync pass offline", method: "POST", path: "/api/desktop/offline/sync", answer: { body: '{"online":false}' }, offline: false, calls: [true] },
    { name: "status without state", method: "GET", path: "/api/desktop/offline/status", answer: { body: '{"online":"yes"}' }, offline: false, calls: [] },
    { name: "failed status", method: "GET", path: "/api/desktop/offline/status", answer: { status: 500, body: '{"online":true}' }, offline: false, calls: [] },
  ];
  for (const c of cases) {
    const { fetch } = fakeFetch(c.answer);
    const { api, seen } = makeApi(fetch);
    const result = await api.request(c.method, c.path, c.method === "POST" ? { body: {} } : {});
    assert.equal(result.offline, c.offline, c.name);
    assert.deepEqual(seen.offline, c.calls, c.name);
  }
});

test("failures come back as values with the reply's error text", async () => {
  const cases = [
    { answer: { status: 404, body: '{"error":"No encontrado."}' }, status: 404, error: "No encontrado." },
    { answer: { status: 409, body: '{"error":"Esta caja tiene ventas sin enviar."}' }, status: 409, error: "Esta caja tiene ventas sin enviar." },
    { answer: { status: 500, body: "<html>oops</html>" }, status: 500, error: "HTTP 500" },
    { answer: { status: 400, body: '{"error":""}' }, status: 400, error: "HTTP 400" },
    { answer: { status: 422, body: '{"error":5}' }, status: 422, error: "HTTP 422" },
    { answer: new TypeError("Load failed"), status: 0, error: "sin red" },
  ];
  for (const c of cases) {
    const { fetch } = fakeFetch(c.answer);
    const { api } = makeApi(fetch);
    const result = await api.get("/api/desktop/printers");
    assert.equal(result.ok, false);
    assert.equal(result.status, c.status);
    assert.equal(result.error, c.error);
  }
});

test("successful answers carry their JSON, or null when there is none", async () => {
  const { fetch } = fakeFetch({ body: '{"signed_in":true}' }, { status: 204 }, { status: 200, body: "" });
  const { api } = makeApi(fetch);
  assert.deepEqual(await api.get("/api/desktop/session"),
    { ok: true, status: 200, data: { signed_in: true }, offline: false, error: "" });
  const empty = await api.get("/api/backend/companies/7/cash-shifts/current");
  assert.equal(empty.ok, true);
  assert.equal(empty.data, null);
  assert.equal((await api.get("/api/backend/me")).data, null);
});

test("a 401 of the relay signs the page out; a refused sign-in does not", async () => {
  const { fetch } = fakeFetch(
    { status: 401, body: '{"error":"Credenciales inválidas."}' },
    { status: 401, body: '{"error":"Sesión expirada."}' });
  const { api, seen } = makeApi(fetch);
  const login = await api.post("/api/auth/login", {});
  assert.equal(login.error, "Credenciales inválidas.");
  assert.equal(seen.signedOut, 0);
  await api.get("/api/backend/me");
  assert.equal(seen.signedOut, 1);
});

test("queries and path segments are encoded", async () => {
  assert.equal(formatQuery(undefined), "");
  assert.equal(formatQuery({}), "");
  assert.equal(formatQuery({ search: undefined, limit: null }), "");
  assert.equal(formatQuery({ limit: 60, search: "piña & café" }), "?limit=60&search=pi%C3%B1a+%26+caf%C3%A9");
  assert.equal(formatQuery({ search: "" }), "?search=");
  assert.equal(segment("7"), "7");
  assert.equal(segment("a/b?c"), "a%2Fb%3Fc");

  const { fetch, calls } = fakeFetch({ body: "{}" });
  const { api } = makeApi(fetch);
  await api.get(api.backend("companies/7/items"), { query: { search: "#12", limit: 60 } });
  assert.equal(calls[0].url, "/api/backend/companies/7/items?search=%2312&limit=60");
});

test("list pages end on a missing, empty or repeated page token", () => {
  const cases = [
    [{ data: [], next_page: "2" }, undefined, "2"],
    [{ data: [], next_page: "p3" }, "p2", "p3"],
    [{ data: [], next_page: null }, undefined, null],
    [{ data: [] }, undefined, null],
    [{ data: [], next_page: "" }, undefined, null],
    [{ data: [], next_page: "2" }, "2", null],
    [{ data: [], next_page: 2 }, undefined, null],
    [null, undefined, null],
  ];
  for (const [answer, requested, next] of cases) {
    assert.equal(nextPageToken(answer, requested), next, JSON.stringify([answer, requested]));
  }
});
