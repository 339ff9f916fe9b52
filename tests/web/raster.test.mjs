import { test } from "node:test";
import assert from "node:assert/strict";
import { packBitmap, bytesToBase64, rasterJob } from "../../web/js/raster.mjs";

// An RGBA image from rows of "#" (black) and "." (white); "o" is a transparent pixel, "g" a grey one.
function image(rows) {
  const height = rows.length;
  const width = rows[0].length;
  const data = new Uint8ClampedArray(width * height * 4);
  rows.forEach((row, y) => [...row].forEach((c, x) => {
    const p = (y * width + x) * 4;
    const [v, a] = { "#": [0, 255], ".": [255, 255], o: [0, 0], g: [140, 255] }[c];
    data.set([v, v, v, a], p);
  }));
  return { width, height, data };
}

test("rows go top to bottom, width/8 bytes each, the leftmost dot in the high bit, 1 = black", () => {
  const cases = [
    { rows: ["#......."], width: 8, bytes: [0x80] },
    { rows: [".......#"], width: 8, bytes: [0x01] },
    { rows: ["#.#.#.#."], width: 8, bytes: [0xaa] },
    { rows: ["########........", "....########...."], width: 16, bytes: [0xff, 0x00, 0x0f, 0xf0] },
    { rows: ["........", "########", "#......#"], width: 8, bytes: [0x00, 0xff, 0x81] },
    // 10 dots wide: padded with paper to 16.
    { rows: ["#########.", ".........#"], width: 16, bytes: [0xff, 0x80, 0x00, 0x40] },
    // Transparent counts as paper; grey above the threshold too.
    { rows: ["oooo####"], width: 8, bytes: [0x0f] },
    { rows: ["gggg####"], width: 8, bytes: [0x0f] },
  ];
  for (const c of cases) {
    const packed = packBitmap(image(c.rows));
    assert.equal(packed.width, c.width, c.rows.join("|"));
    assert.equal(packed.height, c.rows.length);
    assert.deepEqual([...packed.bytes], c.bytes, c.rows.join("|"));
  }
});

test("the threshold decides grey pixels", () => {
  assert.deepEqual([...packBitmap(image(["gggggggg"]), 150).bytes], [0xff]);
  assert.deepEqual([...packBitmap(image(["gggggggg"]), 128).bytes], [0x00]);
});

test("a full ticket width packs to 72 bytes a row", () => {
  const width = 576;
  const data = new Uint8ClampedArray(width * 3 * 4).fill(255);
  data.set([0, 0, 0, 255], (2 * width + 575) * 4); // last dot of the last row
  const packed = packBitmap({ width, height: 3, data });
  assert.equal(packed.bytes.length, 72 * 3);
  assert.equal(packed.bytes[72 * 3 - 1], 0x01);
  assert.equal(packed.bytes.filter((b) => b !== 0).length, 1);
});

test("base64 is standard and padded, also for long bitmaps", () => {
  for (const length of [0, 1, 2, 3, 4, 5, 0x8000 + 7, 200000]) {
    const bytes = new Uint8Array(length).map((_, i) => (i * 37 + 11) & 0xff);
    assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString("base64"), String(length));
  }
});

test("the raster job carries the padded width, the height and the bitmap", () => {
  const job = rasterJob(packBitmap(image(["########........", "....########...."])));
  assert.deepEqual(job, { width: 16, height: 2, data: "/wAP8A==" });
});
