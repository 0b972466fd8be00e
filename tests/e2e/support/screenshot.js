"use strict";
// A picture of the whole X display as a PNG file, for review: xwd dumps the
// root window and this turns its 24-bit TrueColor dump into a PNG.

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const zlib = require("node:zlib");

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// The xwd dump `dump` as PNG bytes; only the TrueColor dumps of 24 or 32
// bits per pixel that Xvfb gives at depth 24.
function xwdToPng(dump) {
  const field = (i) => dump.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const lsbFirst = field(7) === 0;
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const ncolors = field(19);
  if (bitsPerPixel !== 24 && bitsPerPixel !== 32) {
    throw new Error(`xwd dump with ${bitsPerPixel} bits per pixel`);
  }
  const bytes = bitsPerPixel / 8;
  const pixels = headerSize + ncolors * 12;
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const out = y * (width * 3 + 1);
    rows[out] = 0;  // no filter
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * bytes;
      const value = lsbFirst ? dump.readUIntLE(at, bytes) : dump.readUIntBE(at, bytes);
      rows[out + 1 + x * 3] = (value >> 16) & 255;
      rows[out + 2 + x * 3] = (value >> 8) & 255;
      rows[out + 3 + x * 3] = value & 255;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Saves the display of `env` (its DISPLAY) to `file` as a PNG.
function saveScreen(env, file) {
  const dump = execFileSync("xwd", ["-root", "-silent"], { env, maxBuffer: 64 * 1024 * 1024 });
  fs.writeFileSync(file, xwdToPng(dump));
}

module.exports = { saveScreen };
