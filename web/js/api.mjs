// The one way the page talks to the program. Every call resolves to a result value, never throws:
//   { ok, status, data, offline, error }
// `offline` is true when the answer came from the program's offline store (header X-TK-Offline: 1).
// onOffline(bool) hears the connection state whenever an answer tells it: a relayed read, and the program's
// offline status.

const OFFLINE_HEADER = "x-tk-offline";
// The program's answers that carry its connection state as "online".
const OFFLINE_STATUS_PATHS = new Set(["/api/desktop/offline/status", "/api/desktop/offline/sync"]);

export function createApi({ fetch, language, texts, onOffline = () => {}, onSignedOut = () => {} }) {
  async function request(method, path, { body, query, idempotencyKey } = {}) {
    const headers = { Accept: "application/json", "x-tk-language": language() };
    const init = { method, headers };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    if (idempotencyKey) headers["Idempotency-Key"] = idempotencyKey;
    const url = path + formatQuery(query);

    let response;
    try {
      response = await fetch(url, init);
    } catch {
      return { ok: false, status: 0, data: null, offline: false, error: texts().network_error };
    }

    const offline = response.headers.get(OFFLINE_HEADER) === "1";
    // Only relayed reads tell live answers from stored ones: a captured sale (202) or cash movement (200)
    // is answered offline without the header, so only a live read clears the offline state.
    if (path.startsWith("/api/backend/")) {
      if (offline) onOffline(true);
      else if (method === "GET" && response.ok) onOffline(false);
    }

    const data = await readJson(response);
    // The program's own offline status says outright whether the service is reachable.
    if (response.ok && OFFLINE_STATUS_PATHS.has(path) && typeof data?.online === "boolean") onOffline(!data.online);
    if (response.ok) return { ok: true, status: response.status, data, offline, error: "" };

    if (response.status === 401 && path.startsWith("/api/backend/")) onSignedOut();
    const error = data && typeof data.error === "string" && data.error !== ""
      ? data.error
      : `HTTP ${response.status}`;
    return { ok: false, status: response.status, data, offline, error };
  }

  return {
    request,
    get: (path, options) => request("GET", path, options),
    post: (path, body = {}, options = {}) => request("POST", path, { ...options, body }),
    put: (path, body = {}, options = {}) => request("PUT", path, { ...options, body }),
    backend: (path) => "/api/backend/" + path,
  };
}

// {a: "1", b: undefined, c: ""} -> "?a=1&c=" ; empty or absent -> "".
export function formatQuery(query) {
  if (!query) return "";
  const pairs = Object.entries(query).filter(([, v]) => v !== undefined && v !== null);
  if (pairs.length === 0) return "";
  return "?" + new URLSearchParams(pairs.map(([k, v]) => [k, String(v)])).toString();
}

// The page token to ask for next, or null when the list is complete. An empty token, or the token of the
// page just read again, ends the list instead of asking for the same page for ever.
export function nextPageToken(answer, requestedPage) {
  const token = answer?.next_page;
  if (typeof token !== "string" || token === "" || token === requestedPage) return null;
  return token;
}

// Company identifiers and other ids are placed in paths as single, encoded segments.
export function segment(id) {
  return encodeURIComponent(String(id));
}

async function readJson(response) {
  if (response.status === 204) return null;
  let text;
  try {
    text = await response.text();
  } catch {
    return null;
  }
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
