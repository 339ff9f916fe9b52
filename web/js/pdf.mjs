// A one-page PDF of plain text lines in Courier, enough for a test sheet. Characters outside Latin-1 are
// written as "?", since the built-in fonts carry nothing else.

const POINTS_PER_MM = 72 / 25.4;

// PDF literal strings: backslash and both parentheses are escaped; everything else is one byte.
export function pdfString(text) {
  let out = "(";
  for (const ch of String(text)) {
    const code = ch.codePointAt(0);
    if (ch === "\\" || ch === "(" || ch === ")") out += "\\" + ch;
    else if (code < 0x20) out += " ";
    else if (code > 0xff) out += "?";
    else out += ch;
  }
  return out + ")";
}

// Returns the bytes of the document. Every character written here is Latin-1, one byte each, so string
// lengths are byte offsets.
export function makeTextPdf({ widthMm, heightMm, lines, fontSize = 10 }) {
  const w = (widthMm * POINTS_PER_MM).toFixed(2);
  const h = heightMm * POINTS_PER_MM;
  const leading = fontSize * 1.3;
  const margin = 36;
  let content = `BT /F1 ${fontSize} Tf ${leading.toFixed(2)} TL ${margin} ${(h - margin).toFixed(2)} Td\n`;
  for (const line of lines) content += `${pdfString(line)} '\n`;
  content += "ET\n";

  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h.toFixed(2)}] ` +
      "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
  ];

  let text = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(text.length);
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += String(offset).padStart(10, "0") + " 00000 n \n";
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;

  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

