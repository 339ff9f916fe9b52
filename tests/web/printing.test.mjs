import { test } from "node:test";
import assert from "node:assert/strict";
import { printBackendPdf } from "../../web/js/printing.mjs";

function recordingApi() {
  const posts = [];
  return {
    posts,
    backend: (path) => "/api/backend/" + path,
    post: async (path, body) => { posts.push({ path, body }); return { ok: true, status: 200, data: { ok: true } }; },
  };
}

test("a service document is fetched through the relay and printed unchanged as a Letter PDF", async () => {
  const api = recordingApi();
  const pdf = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x0a]);
  const asked = [];
  const fetch = async (url) => { asked.push(url); return { ok: true, arrayBuffer: async () => pdf.buffer }; };
  const result = await printBackendPdf(api, fetch, "/companies/7/invoices/9/pdf", "unreadable");
  assert.equal(result.ok, true);
  assert.deepEqual(asked, ["/api/backend/companies/7/invoices/9/pdf"]);
  assert.deepEqual(api.posts, [{
    path: "/api/desktop/print/page",
    body: { to: "page", width_mm: 215.9, height_mm: 279.4, pdf: Buffer.from(pdf).toString("base64") },
  }]);
});

test("a document that cannot be read prints nothing and says so", async () => {
  for (const fetch of [async () => ({ ok: false, status: 404 }), async () => { throw new TypeError("offline"); }]) {
    const api = recordingApi();
    const result = await printBackendPdf(api, fetch, "x.pdf", "No se pudo leer la factura.");
    assert.equal(result.ok, false);
    assert.equal(result.error, "No se pudo leer la factura.");
    assert.deepEqual(api.posts, []);
  }
});
