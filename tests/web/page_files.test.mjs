// Checks over the page's own files: they must work under the program's content security policy (no inline
// script, no eval, no markup built from strings), load only local files, and reference only what exists.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, existsSync, statSync } from "node:fs";
import { join, dirname, resolve, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { textsFor } from "../../web/js/i18n.mjs";

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), "../../web");

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const all = files(WEB);
const scripts = all.filter((f) => f.endsWith(".mjs") || f.endsWith(".js"));
const html = all.filter((f) => f.endsWith(".html"));

test("the entry document exists and loads its script as a module file", () => {
  const index = readFileSync(join(WEB, "index.html"), "utf8");
  assert.match(index, /<script type="module" src="\/js\/main\.mjs"><\/script>/);
});

test("no inline script, inline handler, eval or string-built markup", () => {
  for (const file of html) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
      assert.match(m[1], /\bsrc="/, `${relative(WEB, file)}: inline script`);
      assert.equal(m[2].trim(), "", `${relative(WEB, file)}: inline script`);
    }
    assert.doesNotMatch(text, /\son[a-z]+\s*=/i, `${relative(WEB, file)}: inline handler`);
  }
  for (const file of scripts) {
    const text = readFileSync(file, "utf8");
    const name = relative(WEB, file);
    assert.doesNotMatch(text, /\beval\s*\(|new\s+Function\s*\(|setTimeout\s*\(\s*["'`]/, `${name}: eval`);
    assert.doesNotMatch(text, /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write/, `${name}: markup from strings`);
  }
});

test("every address in the page is local", () => {
  for (const file of [...html, ...scripts, ...all.filter((f) => f.endsWith(".css"))]) {
    const text = readFileSync(file, "utf8");
    assert.doesNotMatch(text, /(src|href)\s*=\s*["']?(https?:)?\/\//i, `${relative(WEB, file)}: remote file`);
    assert.doesNotMatch(text, /@import\s+url\(\s*["']?https?:/i, relative(WEB, file));
    assert.doesNotMatch(text, /from\s+["']https?:/, relative(WEB, file));
  }
});

test("every import and every file the entry document names exists", () => {
  for (const file of scripts) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/(?:import|from)\s*["']([^"']+)["']/g)) {
      assert.ok(m[1].startsWith("./") || m[1].startsWith("../"), `${relative(WEB, file)}: bare import ${m[1]}`);
      assert.ok(existsSync(resolve(dirname(file), m[1])), `${relative(WEB, file)}: ${m[1]} is missing`);
    }
  }
  const index = readFileSync(join(WEB, "index.html"), "utf8");
  for (const m of index.matchAll(/(?:src|href)="(\/[^"]+)"/g)) {
    assert.ok(existsSync(join(WEB, m[1])), `index.html: ${m[1]} is missing`);
  }
});

test("every text a screen asks for exists", () => {
  const es = textsFor("es");
  for (const file of scripts.filter((f) => f.includes("/screens/") || f.endsWith("printing.mjs"))) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/\bt\.([a-z_]+)\b/g)) {
      assert.ok(m[1] in es, `${relative(WEB, file)}: text ${m[1]} is missing`);
    }
  }
});

test("the page's paths are routes, not files: the program falls back to index.html only for names it lacks", () => {
  const routes = ["signin", "items", "clients", "sale", "shift", "outbox", "printers", "update"];
  for (const route of routes) {
    for (const shadow of [route, `${route}.html`, join(route, "index.html")]) {
      assert.equal(existsSync(join(WEB, shadow)), false, `${shadow} would hide the /${route} screen`);
    }
  }
});
