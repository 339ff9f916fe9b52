// Packs a canvas bitmap into the layout of the ESC/POS raster command (GS v 0): rows from top to bottom,
// width / 8 bytes per row, the most significant bit is the leftmost dot, and a 1 bit prints a dot.

// image: {width, height, data} as canvas ImageData gives it (RGBA, 4 bytes per pixel).
// A pixel prints when it is mostly opaque and darker than the threshold; transparent pixels are paper.
// A width that is not a multiple of 8 is padded on the right with paper up to the next multiple.
// Returns {width, height, bytes}: the padded width in dots and the packed rows.
export function packBitmap(image, threshold = 128) {
  const { width, height, data } = image;
  const rowBytes = Math.ceil(width / 8);
  const bytes = new Uint8Array(rowBytes * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 4;
      const alpha = data[p + 3];
      // Rec. 601 luma, in integers.
      const luma = (299 * data[p] + 587 * data[p + 1] + 114 * data[p + 2]) / 1000;
      if (alpha >= 128 && luma < threshold) {
        bytes[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
  }
  return { width: rowBytes * 8, height, bytes };
}

// Standard base64 with padding, as the raster and page routes read it.
export function bytesToBase64(bytes) {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

// The body of POST /api/desktop/print/raster.
export function rasterJob(packed) {
  return { width: packed.width, height: packed.height, data: bytesToBase64(packed.bytes) };
}
