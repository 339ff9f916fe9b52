import { test } from "node:test";
import assert from "node:assert/strict";
import { formatDateTime, formatTimestamp, readLanguage, storeLanguage, textsFor, LANGUAGE_KEY } from "../../web/js/i18n.mjs";

function memoryStorage(initial = {}) {
  const values = new Map(Object.entries(initial));
  return {
    getItem: (k) => (values.has(k) ? values.get(k) : null),
    setItem: (k, v) => values.set(k, String(v)),
    values,
  };
}

const brokenStorage = {
  getItem() { throw new Error("denied"); },
  setItem() { throw new Error("denied"); },
};

test("Spanish unless English was chosen and kept under tandeko.lang", () => {
  assert.equal(LANGUAGE_KEY, "tandeko.lang");
  const cases = [[{}, "es"], [{ "tandeko.lang": "en" }, "en"], [{ "tandeko.lang": "es" }, "es"],
    [{ "tandeko.lang": "EN" }, "es"], [{ "tandeko.lang": "fr" }, "es"], [{ lang: "en" }, "es"]];
  for (const [stored, lang] of cases) assert.equal(readLanguage(memoryStorage(stored)), lang, JSON.stringify(stored));
  assert.equal(readLanguage(brokenStorage), "es");
});

test("the choice is stored, and only as es or en", () => {
  const storage = memoryStorage();
  storeLanguage(storage, "en");
  assert.equal(storage.values.get("tandeko.lang"), "en");
  assert.equal(readLanguage(storage), "en");
  storeLanguage(storage, "de");
  assert.equal(storage.values.get("tandeko.lang"), "es");
  assert.doesNotThrow(() => storeLanguage(brokenStorage, "en"));
});

test("both languages have every text, none empty", () => {
  const es = textsFor("es");
  const en = textsFor("en");
  assert.deepEqual(Object.keys(en).sort(), Object.keys(es).sort());
  for (const [key, value] of [...Object.entries(es), ...Object.entries(en)]) {
    assert.equal(typeof value, "string", key);
    assert.notEqual(value.trim(), "", key);
  }
  assert.equal(textsFor("fr"), es);
  assert.equal(es.signin_submit, "Iniciar sesión");
  assert.equal(en.signin_submit, "Sign in");
});

test("a date and time reads as the Date's own toLocaleString in each language", () => {
  const dates = [new Date(0), new Date(Date.UTC(2026, 11, 27, 23, 59, 59)), new Date(Date.UTC(2024, 1, 29, 12, 0, 0)),
    new Date(Date.UTC(1999, 0, 1, 0, 5, 9)), new Date(2026, 6, 4, 13, 7, 3), new Date(2026, 0, 9, 0, 0, 0)];
  for (const lang of ["es", "en"]) {
    for (const date of dates) assert.equal(formatDateTime(date, lang), date.toLocaleString(lang), `${lang} ${date.toISOString()}`);
  }
  assert.notEqual(formatDateTime(new Date(0), "es"), formatDateTime(new Date(0), "en"));
});

test("a service timestamp reads in the local form; anything else shows as it came", () => {
  for (const lang of ["es", "en"]) {
    assert.equal(formatTimestamp("2027-01-02T15:04:54Z", lang), formatDateTime(new Date("2027-01-02T15:04:54Z"), lang));
    assert.equal(formatTimestamp("2027-01-02T15:04:54.120+02:00", lang),
      formatDateTime(new Date("2027-01-02T13:04:54.120Z"), lang));
    for (const odd of ["", "ayer", "2027-13-45T99:99:99Z", "1735830000"]) assert.equal(formatTimestamp(odd, lang), odd, odd);
    for (const missing of [null, undefined, 42]) assert.equal(formatTimestamp(missing, lang), "");
  }
});
