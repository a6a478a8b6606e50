// Reading a streamed frame: a little-endian uint32 header length, the JSON
// header (padded so the rows start on 8 bytes), then each output's rows of
// little-endian doubles.

const littleEndian = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f;

export function decodeFrame(buffer) {
  const bytes = new DataView(buffer);
  const length = bytes.getUint32(0, true);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  let offset = 4 + length;
  for (const output of header.outputs) {
    if (output.error) continue;
    const count = output.rows * output.columns.length;
    if (littleEndian) {
      output.values = new Float64Array(buffer, offset, count);
    } else {
      output.values = new Float64Array(count);
      for (let i = 0; i < count; ++i) output.values[i] = bytes.getFloat64(offset + 8 * i, true);
    }
    offset += 8 * count;
  }
  return header;
}

// The coordinate columns: X, Y and Z by name when there are X and Y, else
// the first three in order (-1 where there is none).
export function axesOf(columns) {
  const find = (name) => columns.findIndex((c) => c === name || c === name.toLowerCase());
  const named = { x: find('X'), y: find('Y'), z: find('Z') };
  if (named.x >= 0 && named.y >= 0) return named;
  return { x: columns.length > 0 ? 0 : -1, y: columns.length > 1 ? 1 : -1, z: columns.length > 2 ? 2 : -1 };
}
