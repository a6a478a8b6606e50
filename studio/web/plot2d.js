// The 2-D view: the projections and the series view of `quor render`, with
// its layout, its ranges (5% margins) and its colours.

import { axesOf } from './frame.js';

// The dot diameter in pixels and the colour map's steps, as quor render has them.
export const POINT_SIZE = 4, COLOUR_STEPS = 1024;

function dot(g, x, y, r) {
  g.moveTo(x + r, y);
  g.arc(x, y, r, 0, 2 * Math.PI);
}

const seriesColours = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#17becf'];

function hexRgb(hex) {
  const v = parseInt(hex.slice(1), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

// A colour map of eleven samples, interpolated linearly as the writers do:
// t in [0, 1] (NaN as 0) to [r, g, b] in 0..255.
export function colourChannels(samples) {
  const rgb = samples.map(hexRgb);
  return (t) => {
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    const pos = t * (rgb.length - 1);
    const i = Math.min(Math.floor(pos), rgb.length - 2);
    const f = pos - i;
    return [0, 1, 2].map((k) => rgb[i][k] + (rgb[i + 1][k] - rgb[i][k]) * f);
  };
}

// The same as CSS colours, rounded to 8 bits.
export function colourRamp(samples) {
  const channels = colourChannels(samples);
  return (t) => {
    const c = channels(t).map(Math.round);
    return `rgb(${c[0]},${c[1]},${c[2]})`;
  };
}

function range() { return { min: Infinity, max: -Infinity }; }
function include(r, v) { if (v < r.min) r.min = v; if (v > r.max) r.max = v; }

function widen(r) {
  if (r.min > r.max) return [0, 1];
  let low = r.min, high = r.max;
  const span = high - low;
  if (span === 0) {
    const half = Math.max(0.5, Math.abs(low) * 0.1);
    return [low - half, high + half];
  }
  if (Number.isFinite(span) && Number.isFinite(low - span * 0.05) && Number.isFinite(high + span * 0.05)) {
    low -= span * 0.05;
    high += span * 0.05;
  }
  return [low, high];
}

// A number of a frame header's JSON: NaN and the infinities come as strings.
const headerNumber = (v) => (typeof v === 'number' ? v : v === 'NaN' ? NaN : v === '-Infinity' ? -Infinity : Infinity);

// What a picture shows of an output: series of points, as PlotData has them.
// A number or index output with its curve over the loop range is drawn as
// that curve against time, with its value at `time` marked.
export function plotData(output, view, time) {
  const w = output.columns.length, v = output.values;
  const data = { view, series: [], skipped: 0, members: output.rows, x: range(), y: range(), colour: range() };
  if (output.kind && output.curve) {
    data.view = 'curve';
    data.xLabel = 'time (s)';
    data.yLabel = output.kind;
    const s = { name: output.name, xs: [], ys: [], cs: null, line: true };
    output.curve.times.forEach((t, i) => {
      const y = headerNumber(output.curve.values[i]);
      if (!Number.isFinite(y)) { ++data.skipped; return; }
      s.xs.push(t); s.ys.push(y);
      include(data.x, t); include(data.y, y);
    });
    data.series.push(s);
    data.value = v[0];
    if (Number.isFinite(v[0]) && Number.isFinite(time)) {
      data.marker = { x: time, y: v[0] };
      include(data.x, time); include(data.y, v[0]);
    }
    return data;
  }
  const numbers = w === 1 && output.columns[0] === 'value';
  if (view === 'series' || numbers) {
    data.view = 'series';
    data.xLabel = 'member';
    data.yLabel = w === 1 ? output.columns[0] : 'coordinate';
    data.series = output.columns.map((name) => ({ name, xs: [], ys: [], cs: null }));
    for (let r = 0; r < output.rows; ++r) {
      let finite = true;
      for (let c = 0; c < w; ++c) finite = finite && Number.isFinite(v[r * w + c]);
      if (!finite) { ++data.skipped; continue; }
      include(data.x, r);
      for (let c = 0; c < w; ++c) {
        data.series[c].xs.push(r);
        data.series[c].ys.push(v[r * w + c]);
        include(data.y, v[r * w + c]);
      }
    }
    return data;
  }
  const axes = axesOf(output.columns);
  let h = axes.x, vv = axes.y, c = axes.z;
  if (view === 'xz') [vv, c] = [c, vv];
  if (view === 'yz') [h, vv, c] = [axes.y, axes.z, axes.x];
  if (h < 0 || vv < 0) throw new Error(`view ${view} needs members with ${view === 'xy' ? 'two' : 'three'} coordinates`);
  data.xLabel = output.columns[h];
  data.yLabel = output.columns[vv];
  data.colourLabel = c >= 0 ? output.columns[c] : '';
  const s = { name: data.xLabel + data.yLabel, xs: [], ys: [], cs: c >= 0 ? [] : null };
  for (let r = 0; r < output.rows; ++r) {
    const x = v[r * w + h], y = v[r * w + vv], z = c >= 0 ? v[r * w + c] : 0;
    if (!Number.isFinite(x) || !Number.isFinite(y) || !Number.isFinite(z)) { ++data.skipped; continue; }
    s.xs.push(x); s.ys.push(y);
    include(data.x, x); include(data.y, y);
    if (s.cs) { s.cs.push(z); include(data.colour, z); }
  }
  data.series.push(s);
  return data;
}

function ticks(low, high, count) {
  const span = high - low;
  if (!(span > 0) || !Number.isFinite(span)) return [];
  const raw = span / count, mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw) || mag * 10;
  const out = [];
  for (let t = Math.ceil(low / step) * step; t <= high + step * 1e-9; t += step) out.push(Math.abs(t) < step * 1e-9 ? 0 : t);
  return out;
}

const label = (t) => String(Number(t.toPrecision(6)));

// The page's colours for the plot: paper, text and frame; the dark theme sets its own.
const theme = { paper: '#fff', ink: 'rgb(64,64,64)', frame: 'rgb(184,184,184)' };
export function setPlotTheme(dark) {
  Object.assign(theme, dark ? { paper: '#17181b', ink: 'rgb(220,220,220)', frame: 'rgb(90,94,100)' }
    : { paper: '#fff', ink: 'rgb(64,64,64)', frame: 'rgb(184,184,184)' });
}

// Draws data on the canvas; legend holds the text lines at the top left.
export function drawPlot(canvas, data, ramp, legend, pixelRatio = 1) {
  const g = canvas.getContext('2d');
  const W = canvas.width, H = canvas.height;
  const scale = Math.min(Math.max(Math.min(W, H) / 800, 0.75), 4);
  const left = 72 * scale, right = 28 * scale, top = 60 * scale, bottom = 52 * scale;
  const aw = W - left - right, ah = H - top - bottom;
  const [xmin, xmax] = widen(data.x), [ymin, ymax] = widen(data.y);
  const px = (x) => left + (x - xmin) / (xmax - xmin) * aw;
  const py = (y) => top + (ymax - y) / (ymax - ymin) * ah;
  const font = 12 * scale;

  g.fillStyle = theme.paper;
  g.fillRect(0, 0, W, H);
  g.strokeStyle = theme.frame;
  g.lineWidth = 1;
  g.strokeRect(left, top, aw, ah);
  g.fillStyle = theme.ink;
  g.font = `${font}px sans-serif`;
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (const t of ticks(xmin, xmax, 6)) {
    g.fillRect(px(t), top + ah, 1, 4 * scale);
    g.fillText(label(t), px(t), top + ah + 6 * scale);
  }
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  for (const t of ticks(ymin, ymax, 6)) {
    g.fillRect(left - 4 * scale, py(t), 4 * scale, 1);
    g.fillText(label(t), left - 7 * scale, py(t));
  }
  g.textAlign = 'center';
  g.textBaseline = 'bottom';
  g.fillText(data.xLabel, left + aw / 2, H - 6 * scale);
  g.save();
  g.translate(14 * scale, top + ah / 2);
  g.rotate(-Math.PI / 2);
  g.textBaseline = 'top';
  g.fillText(data.yLabel, 0, 0);
  g.restore();

  g.save();
  g.beginPath();
  g.rect(left, top, aw, ah);
  g.clip();
  // As quor render draws dots: a colour map of COLOUR_STEPS + 1 steps, dots
  // of one colour as one filled path, lowest colour first so that a higher
  // value lies on top, each colour's dots in member order. A few hundred
  // fills instead of one per dot.
  const radius = (POINT_SIZE / 2) * pixelRatio;
  const cr = data.colour, span = cr.max - cr.min;
  const flat = !(span > 0) || !Number.isFinite(span);
  data.series.forEach((s, index) => {
    const n = s.xs.length;
    if (s.line) {
      g.strokeStyle = seriesColours[0];
      g.lineWidth = 1.5 * pixelRatio;
      g.beginPath();
      for (let i = 0; i < n; ++i) (i ? g.lineTo : g.moveTo).call(g, px(s.xs[i]), py(s.ys[i]));
      g.stroke();
      return;
    }
    if (data.view === 'series' || !s.cs) {
      g.fillStyle = seriesColours[(data.view === 'series' ? index : 0) % seriesColours.length];
      g.beginPath();
      for (let i = 0; i < n; ++i) dot(g, px(s.xs[i]), py(s.ys[i]), radius);
      g.fill();
      return;
    }
    const step = new Uint16Array(n), count = new Uint32Array(COLOUR_STEPS + 2);
    for (let i = 0; i < n; ++i) {
      const t = flat ? 0.5 : Math.min(1, Math.max(0, (s.cs[i] - cr.min) / span));
      step[i] = Number.isNaN(t) ? 0 : Math.round(t * COLOUR_STEPS);
      ++count[step[i] + 1];
    }
    for (let k = 1; k < count.length; ++k) count[k] += count[k - 1];
    const order = new Uint32Array(n);
    for (let i = 0; i < n; ++i) order[count[step[i]]++] = i;  // a stable sort by colour
    for (let a = 0; a < n;) {
      const colour = step[order[a]];
      let b = a;
      g.beginPath();
      for (; b < n && step[order[b]] === colour; ++b) dot(g, px(s.xs[order[b]]), py(s.ys[order[b]]), radius);
      g.fillStyle = ramp(colour / COLOUR_STEPS);
      g.fill();
      a = b;
    }
  });
  if (data.marker) {
    g.fillStyle = 'rgb(214,39,40)';
    g.beginPath();
    dot(g, px(data.marker.x), py(data.marker.y), radius * 2);
    g.fill();
  }
  g.restore();

  g.fillStyle = theme.ink;
  g.textAlign = 'left';
  g.textBaseline = 'alphabetic';
  legend.forEach((line, i) => g.fillText(line, left, 20 * scale + i * font * 1.4));
  // The key: a colour bar for a projection, the names of series otherwise.
  g.textAlign = 'right';
  if (data.view !== 'series' && data.colourLabel) {
    const bw = 120 * scale, bh = 8 * scale, bx = W - right - bw, by = 14 * scale;
    for (let i = 0; i < bw; ++i) {
      g.fillStyle = ramp(i / (bw - 1));
      g.fillRect(bx + i, by, 1.5, bh);
    }
    g.fillStyle = theme.ink;
    g.fillText(`${data.colourLabel} ${flat ? '' : `${label(cr.min)} … ${label(cr.max)}`}`, W - right, by + bh + font * 1.3);
  } else if (data.view === 'series') {
    let x = W - right;
    for (let i = data.series.length - 1; i >= 0; --i) {
      g.fillStyle = seriesColours[i % seriesColours.length];
      g.fillText(`● ${data.series[i].name}`, x, 24 * scale);
      x -= g.measureText(`● ${data.series[i].name}`).width + 12 * scale;
    }
  }
}
