// The graph editor's view: patches as boxes with their ports, wires between
// them, in SVG. It holds no model of its own beyond what it draws: every
// change a person makes (a move, a wire, a name, a removal) goes out through
// the commands it is given, and the composition the studio answers comes back
// through show(). Patches without a place stand in columns by wire depth.

const NS = 'http://www.w3.org/2000/svg';
const el = (name, attrs = {}) => {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
};

export const BOX_W = 180, HEAD = 38, ROW = 18;
const MIN_ZOOM = 0.02;  // framing shows even a graph of thousands of patches whole
const DRAG_START = 4;  // pixels a pointer moves before a press becomes a drag
export const SNAP = 10;  // places snap to this grid while dragged (Alt: not)

// Whether a wire may join an output of kind `from` to an input of kind `to`:
// structures to structures, numbers and indexes among themselves (the host
// converts between them and says where it will not).
export const fits = (from, to) => (from === 'structure') === (to === 'structure');

// The place of each patch: its own, or one in the columns after the placed ones.
export function layout(composition) {
  const places = new Map();
  let right = 0;
  for (const p of composition.patches) {
    if (Array.isArray(p.place)) {
      places.set(p.name, { x: p.place[0], y: p.place[1] });
      right = Math.max(right, p.place[0] + BOX_W + 60);
    }
  }
  const depth = new Map(composition.patches.map((p) => [p.name, 0]));
  const byIndex = composition.order || composition.patches.map((_, i) => i);
  const feeding = new Map();  // patch name -> the patches wired into it
  for (const w of composition.wires) {
    if (!feeding.has(w.to.patch)) feeding.set(w.to.patch, []);
    feeding.get(w.to.patch).push(w.from.patch);
  }
  for (const i of byIndex) {
    const name = composition.patches[i].name;
    for (const from of feeding.get(name) || []) depth.set(name, Math.max(depth.get(name), (depth.get(from) || 0) + 1));
  }
  const columnY = [];
  for (const p of composition.patches) {
    if (places.has(p.name)) continue;
    const d = depth.get(p.name);
    const y = columnY[d] || 20;
    places.set(p.name, { x: right + 20 + d * (BOX_W + 60), y });
    columnY[d] = y + boxHeight(p) + 24;
  }
  return places;
}

export const boxHeight = (p) => HEAD + ROW * p.ports.length + 6;
const portOffset = (p, key) => HEAD + ROW * p.ports.findIndex((q) => q.key === key) + ROW / 2;

function wirePath(x1, y1, x2, y2) {
  const dx = Math.max(40, Math.abs(x2 - x1) / 2);
  return `M${x1},${y1} C${x1 + dx},${y1} ${x2 - dx},${y2} ${x2},${y2}`;
}

// The text shown for a port when the pointer rests on it.
export function portHelp(patch, port) {
  const lines = [`${port.name}  (${port.key})`, `${port.input ? 'input' : 'output'} · ${port.kind}`];
  const range = [];
  if (typeof port.min === 'number') range.push(`min ${port.min}`);
  if (typeof port.max === 'number') range.push(`max ${port.max}`);
  if (range.length) lines.push(range.join(' · '));
  if (port.input && port.default !== undefined && port.default !== null)
    lines.push(`default ${port.menu && port.menu.length ? `${port.menu[port.default] ?? port.default}` : JSON.stringify(port.default)}`);
  if (port.menu && port.menu.length) lines.push(`menu: ${port.menu.join(' ')}`);
  const about = (patch.description || '').split('\n').find((line) =>
    line.toLowerCase().includes(port.name.toLowerCase()) && line.trim() !== port.name);
  if (about) lines.push(about.trim());
  return lines.join('\n');
}

export function createEditor(svg, commands) {
  const view = { x: 0, y: 0, k: 1 };
  const root = el('g', { class: 'view' });
  const commentsLayer = el('g', { class: 'comments' });  // drawn by comments.js, under everything
  const wiresLayer = el('g', { class: 'wires' });
  const patchesLayer = el('g', { class: 'patches' });
  const ghost = el('path', { class: 'wire ghost', d: '' });
  const band = el('rect', { class: 'band', width: 0, height: 0 });
  band.style.display = 'none';
  root.append(commentsLayer, wiresLayer, patchesLayer, ghost, band);
  svg.append(root);

  let composition = null, pending = null;
  let byName = new Map();          // patch name -> the composition's patch
  let faults = new Map();          // patch name -> { level, text }
  let places = new Map();
  const boxes = new Map();         // patch name -> its <g>
  const wiresAt = new Map();       // patch name -> wires touching it
  let wires = [];                  // { from, to, path, w }
  const selected = new Set();
  let selectedWire = null;         // the wire's "to" text
  let drag = null;
  let pointer = { x: 0, y: 0, inside: false };

  const applyView = () => {
    root.setAttribute('transform', `translate(${view.x},${view.y}) scale(${view.k})`);
    svg.classList.toggle('far', !near());
    svg.classList.toggle('distant', view.k < DISTANT);
    if (near()) addAllTexts();
  };

  const toGraph = (clientX, clientY) => {
    const r = svg.getBoundingClientRect();
    return { x: (clientX - r.left - view.x) / view.k, y: (clientY - r.top - view.y) / view.k };
  };

  const portPoint = (name, key) => {
    const p = byName.get(name);
    const at = places.get(name);
    const port = p.ports.find((q) => q.key === key);
    return { x: at.x + (port.input ? 0 : BOX_W), y: at.y + portOffset(p, key) };
  };

  const drawWire = (w) => {
    const a = portPoint(w.from.patch, w.from.port), b = portPoint(w.to.patch, w.to.port);
    w.path.setAttribute('d', wirePath(a.x, a.y, b.x, b.y));
  };

  const markSelection = () => {
    boxes.forEach((g, name) => g.classList.toggle('selected', selected.has(name)));
    for (const w of wires) {
      w.path.classList.toggle('selected', w.text === selectedWire);
      w.path.classList.toggle('lit', selected.has(w.from.patch) || selected.has(w.to.patch));
    }
  };

  // A badge on each patch whose evaluation failed or warned, its message on hover.
  function markFaults() {
    boxes.forEach((g, name) => {
      const fault = faults.get(name);
      let badge = g.querySelector('.badge');
      g.classList.toggle('faulty', !!fault);
      g.classList.toggle('failed', !!fault && fault.level === 'error');
      if (!fault) { if (badge) badge.remove(); return; }
      if (!badge) {
        badge = el('g', { class: 'badge', transform: `translate(${BOX_W - 14},-6)` });
        badge.append(el('circle', { r: 9 }), el('text', { y: 4, 'text-anchor': 'middle' }));
        badge.lastChild.textContent = '!';
        g.append(badge);
      }
      badge.setAttribute('class', `badge ${fault.level}`);
      badge.help = fault.text;
    });
  }

  const select = (names, wire = null) => {
    selected.clear();
    for (const n of names) selected.add(n);
    selectedWire = wire;
    markSelection();
    commands.selected([...selected]);
  };

  // Zoomed out below NEAR, text is too small to read: patches show as boxes
  // and port dots, and their texts are made only once someone zooms in (for
  // a large graph, laying out thousands of texts is most of its opening).
  const NEAR = 0.4;
  const DISTANT = 0.2;           // below it the port dots go too: under two pixels, and each one costs painting
  const texted = new Set();      // patches whose texts are made
  const near = () => view.k >= NEAR;

  // The texts of one patch's box: its name, its kind and its port labels.
  function addTexts(name) {
    const g = boxes.get(name), p = byName.get(name);
    if (!g || texted.has(name)) return;
    texted.add(name);
    const title = el('text', { class: 'name', x: 10, y: 16 });
    title.textContent = p.name;
    const kind = el('text', { class: 'kind', x: 10, y: 29 });
    kind.textContent = p.displayName;
    const about = el('title');
    about.textContent = p.description || p.displayName;
    kind.append(about);
    g.querySelector('.head').after(title, kind);
    const ports = g.querySelectorAll('.port');
    p.ports.forEach((q, i) => {
      const y = HEAD + ROW * i + ROW / 2;
      const label = el('text', { x: q.input ? 12 : BOX_W - 12, y: y + 4, 'text-anchor': q.input ? 'start' : 'end' });
      label.textContent = q.name;
      ports[i].prepend(label);
    });
  }
  const addAllTexts = () => { for (const name of boxes.keys()) addTexts(name); };
  applyView();

  // A patch's box as drawn, without its place: the same key, the same box.
  const boxKey = (p, published) => JSON.stringify([p.displayName, p.description,
    p.ports.map((q) => [q.key, q.name, q.kind, q.input, !!q.wire, published.has(`${p.name}.${q.key}`)])]);
  const drawnBoxes = new Map();  // patch name -> { key, g }
  const drawnWires = new Map();  // "from>to" -> the wire's entry

  function newBox(p, published) {
    const at = places.get(p.name);
    const g = el('g', { class: 'patch', 'data-patch': p.name, transform: `translate(${at.x},${at.y})` });
    const h = boxHeight(p);
    g.append(el('rect', { class: 'body', width: BOX_W, height: h, rx: 5 }));
    g.append(el('rect', { class: 'head', width: BOX_W, height: HEAD - 4, rx: 5 }));
    p.ports.forEach((q, i) => {
      const y = HEAD + ROW * i + ROW / 2;
      const x = q.input ? 0 : BOX_W;
      const port = el('g', {
        class: `port ${q.input ? 'in' : 'out'} kind-${q.kind}${published.has(`${p.name}.${q.key}`) ? ' published' : ''}${q.wire ? ' wired' : ''}`,
        'data-port': `${p.name}.${q.key}`, 'data-kind': q.kind,
      });
      port.append(el('circle', { class: 'dot', cx: x, cy: y, r: 5 }), el('circle', { class: 'hit', cx: x, cy: y, r: 11 }));
      g.append(port);
    });
    return g;
  }

  // Draws the composition, keeping every box and wire that did not change:
  // after an edit, only what it touched is made again (a group of 50
  // patches in a graph of 500 redraws the macro, not the 450 others).
  function build() {
    byName = new Map(composition.patches.map((p) => [p.name, p]));
    const published = new Set(composition.outputs.map((o) => `${o.patch}.${o.port}`));
    // Boxes of patches that went come out first, so the rest keep their places in the layer.
    for (const [name, had] of drawnBoxes) {
      if (byName.has(name)) continue;
      had.g.remove();
      drawnBoxes.delete(name);
      boxes.delete(name);
      texted.delete(name);
    }
    const changed = new Set();  // patches made again or moved: their wires are drawn again
    let before = null;          // keeps the boxes in the composition's order
    for (const p of composition.patches) {
      const key = boxKey(p, published);
      const had = drawnBoxes.get(p.name);
      const at = places.get(p.name);
      let g;
      if (had && had.key === key) {
        g = had.g;
        const moved = `translate(${at.x},${at.y})`;
        if (g.getAttribute('transform') !== moved) { g.setAttribute('transform', moved); changed.add(p.name); }
      } else {
        g = newBox(p, published);
        if (had) had.g.remove();
        texted.delete(p.name);
        drawnBoxes.set(p.name, { key, g });
        changed.add(p.name);
      }
      const next = before ? before.nextSibling : patchesLayer.firstChild;
      if (next !== g) patchesLayer.insertBefore(g, next);
      before = g;
      boxes.set(p.name, g);
    }
    if (near()) addAllTexts();
    const kindOf = (end) => {
      const p = byName.get(end.patch);
      const q = p && p.ports.find((r) => r.key === end.port);
      return q ? q.kind : 'structure';
    };
    wiresAt.clear();
    for (const name of boxes.keys()) wiresAt.set(name, []);
    const wireKeys = new Set();
    wires = composition.wires.map((w) => {
      const text = `${w.to.patch}.${w.to.port}`;
      const key = `${w.from.patch}.${w.from.port}>${text}>${kindOf(w.from)}`;
      wireKeys.add(key);
      let entry = drawnWires.get(key);
      if (!entry) {
        const path = el('path', { class: `wire kind-${kindOf(w.from)}`, 'data-to': text });
        const tip = el('title');
        tip.textContent = w.text;
        path.append(tip);
        entry = { from: w.from, to: w.to, text, path };
        wiresLayer.append(path);
        drawnWires.set(key, entry);
        drawWire(entry);
      } else if (changed.has(w.from.patch) || changed.has(w.to.patch)) {
        drawWire(entry);
      }
      wiresAt.get(w.from.patch).push(entry);
      if (w.to.patch !== w.from.patch) wiresAt.get(w.to.patch).push(entry);
      return entry;
    });
    for (const [key, entry] of drawnWires) {
      if (wireKeys.has(key)) continue;
      entry.path.remove();
      drawnWires.delete(key);
    }
    const count = selected.size;
    for (const n of [...selected]) if (!boxes.has(n)) selected.delete(n);
    if (selectedWire && !wires.some((w) => w.text === selectedWire)) selectedWire = null;
    markSelection();
    markFaults();
    if (selected.size !== count) commands.selected([...selected]);
  }

  // What the drawing shows of a composition; the same again draws nothing.
  const drawnOf = (c) => JSON.stringify([
    c.patches.map((p) => [p.name, p.displayName, p.place, p.ports.map((q) => [q.key, q.name, q.kind, q.input, q.wire])]),
    c.wires.map((w) => w.text), c.outputs.map((o) => o.name)]);
  let drawnKey = null;

  function show(next) {
    if (drag) { pending = next; return; }  // the drag in hand finishes first
    const first = !composition;
    composition = next;
    const key = drawnOf(next);
    if (key === drawnKey) return;
    drawnKey = key;
    places = layout(composition);
    if (first) frame();
    build();
  }

  function bounds() {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const p of composition ? composition.patches : []) {
      const at = places.get(p.name);
      x0 = Math.min(x0, at.x); y0 = Math.min(y0, at.y);
      x1 = Math.max(x1, at.x + BOX_W); y1 = Math.max(y1, at.y + boxHeight(p));
    }
    // What another layer draws (comments), as [x0, y0, x1, y1] boxes.
    for (const [a, b, c, d] of commands.moreBounds ? commands.moreBounds() : []) {
      x0 = Math.min(x0, a); y0 = Math.min(y0, b); x1 = Math.max(x1, c); y1 = Math.max(y1, d);
    }
    return x0 <= x1 ? { x0, y0, x1, y1 } : null;
  }

  // Fits the whole graph into the panel.
  function frame() {
    const b = bounds(), r = svg.getBoundingClientRect();
    if (!b || r.width < 10 || r.height < 10) {
      Object.assign(view, { x: 0, y: 0, k: 1 });
    } else {
      const pad = 30;
      const k = Math.min(1.5, Math.max(MIN_ZOOM, Math.min((r.width - 2 * pad) / (b.x1 - b.x0), (r.height - 2 * pad) / (b.y1 - b.y0))));
      view.k = k;
      view.x = (r.width - (b.x1 - b.x0) * k) / 2 - b.x0 * k;
      view.y = (r.height - (b.y1 - b.y0) * k) / 2 - b.y0 * k;
    }
    applyView();
  }

  // One move of the pointer per animation frame: a drag redraws only the
  // boxes it moves and the wires that touch them.
  let frameRequested = false, lastMove = null;
  let lastClick = { name: null, time: 0 };
  function onMove(e) {
    pointer = { x: e.clientX, y: e.clientY, inside: true };
    if (!drag) return;
    lastMove = e;
    if (!frameRequested) {
      frameRequested = true;
      requestAnimationFrame(() => { frameRequested = false; if (drag && lastMove) dragTo(lastMove); });
    }
  }

  function dragTo(e) {
    const dx = e.clientX - drag.startX, dy = e.clientY - drag.startY;
    if (!drag.moved && Math.hypot(dx, dy) < DRAG_START) return;
    drag.moved = true;
    if (drag.kind === 'pan') {
      view.x = drag.viewX + dx; view.y = drag.viewY + dy;
      applyView();
    } else if (drag.kind === 'move') {
      const touched = new Set();
      // The patch in hand snaps to the grid; the others keep their distance to it.
      let mx = dx / view.k, my = dy / view.k;
      const anchor = drag.starts.get(drag.clicked);
      if (anchor && !e.altKey) {
        mx = Math.round((anchor.x + mx) / SNAP) * SNAP - anchor.x;
        my = Math.round((anchor.y + my) / SNAP) * SNAP - anchor.y;
      }
      for (const [name, start] of drag.starts) {
        const at = { x: start.x + mx, y: start.y + my };
        places.set(name, at);
        boxes.get(name).setAttribute('transform', `translate(${at.x},${at.y})`);
        for (const w of wiresAt.get(name)) touched.add(w);
      }
      touched.forEach(drawWire);
    } else if (drag.kind === 'band') {
      const a = toGraph(drag.startX, drag.startY), b = toGraph(e.clientX, e.clientY);
      const x0 = Math.min(a.x, b.x), y0 = Math.min(a.y, b.y), x1 = Math.max(a.x, b.x), y1 = Math.max(a.y, b.y);
      band.setAttribute('x', x0); band.setAttribute('y', y0);
      band.setAttribute('width', x1 - x0); band.setAttribute('height', y1 - y0);
      const inside = [];
      for (const p of composition.patches) {
        const at = places.get(p.name);
        if (at.x < x1 && at.x + BOX_W > x0 && at.y < y1 && at.y + boxHeight(p) > y0) inside.push(p.name);
      }
      select(drag.adding ? [...new Set([...drag.before, ...inside])] : inside);
    } else if (drag.kind === 'wire') {
      const g = toGraph(e.clientX, e.clientY);
      const a = drag.anchor;
      ghost.setAttribute('d', drag.fromOutput ? wirePath(a.x, a.y, g.x, g.y) : wirePath(g.x, g.y, a.x, a.y));
      const over = portUnder(e.clientX, e.clientY);
      svg.querySelectorAll('.port.target').forEach((n) => n.classList.remove('target'));
      if (over && over.classList.contains(drag.fromOutput ? 'in' : 'out')) over.classList.add('target');
    }
  }

  // While a wire is dragged, the ports it may join are marked, and the rest dimmed.
  function markFitting(fromOutput, kind, patch) {
    svg.classList.add('wiring');
    for (const node of svg.querySelectorAll(fromOutput ? '.port.in' : '.port.out')) {
      const other = node.dataset.kind;
      const ok = (fromOutput ? fits(kind, other) : fits(other, kind)) && node.dataset.port.slice(0, node.dataset.port.lastIndexOf('.')) !== patch;
      if (ok) node.classList.add('fits');
    }
  }
  function unmarkFitting() {
    svg.classList.remove('wiring');
    svg.querySelectorAll('.port.fits').forEach((n) => n.classList.remove('fits'));
  }
  const insideGraph = (x, y) => {
    const r = svg.getBoundingClientRect();
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
  };

  const portUnder = (x, y) => {
    const hit = document.elementFromPoint(x, y);
    return hit && hit.closest ? hit.closest('#graph .port') : null;
  };
  // A port node's patch and port: patch names hold no dot, a macro's port
  // names may ("mix.Result").
  const portOf = (node) => {
    const full = node.dataset.port, dot = full.indexOf('.');
    const name = full.slice(0, dot), key = full.slice(dot + 1);
    const p = byName.get(name);
    return { patch: name, key, port: p ? p.ports.find((q) => q.key === key) : undefined };
  };

  svg.addEventListener('pointerdown', (e) => {
    commands.dismiss();
    if (e.button !== 0 && e.button !== 1) return;
    svg.focus({ preventScroll: true });
    const base = { startX: e.clientX, startY: e.clientY, moved: false, id: e.pointerId };
    const portNode = e.button === 0 && e.target.closest('.port');
    const patchNode = e.button === 0 && e.target.closest('.patch');
    const wireNode = e.button === 0 && e.target.closest('.wire:not(.ghost)');
    if (portNode) {
      const { patch, key, port } = portOf(portNode);
      const wire = port.input ? composition.wires.find((w) => w.to.patch === patch && w.to.port === key) : null;
      if (wire) {
        // Picks the wire up by its end: dropped elsewhere it goes.
        drag = { ...base, kind: 'wire', fromOutput: true, from: wire.from, detach: wire.to, anchor: portPoint(wire.from.patch, wire.from.port), portNode };
        const entry = wires.find((w) => w.to.patch === patch && w.to.port === key);
        if (entry) entry.path.classList.add('lifted');
      } else {
        drag = { ...base, kind: 'wire', fromOutput: !port.input, from: { patch, port: key }, anchor: portPoint(patch, key), portNode };
      }
      drag.kindFrom = port.kind;
      markFitting(drag.fromOutput, port.kind, patch);
    } else if (patchNode) {
      const name = patchNode.dataset.patch;
      if (e.shiftKey || e.ctrlKey || e.metaKey) {
        const next = new Set(selected);
        if (next.has(name)) next.delete(name); else next.add(name);
        select(next);
      } else if (!selected.has(name)) {
        select([name]);
      }
      drag = { ...base, kind: 'move', starts: new Map([...selected].map((n) => [n, { ...places.get(n) }])), clicked: name, onName: !!e.target.closest('.name, .head') };
    } else if (wireNode) {
      select([], wireNode.dataset.to);
      return;
    } else if (e.button === 1 || e.ctrlKey || e.metaKey) {
      drag = { ...base, kind: 'pan', viewX: view.x, viewY: view.y, background: true };
    } else {
      // A rubber band: the patches it touches are selected (with Shift, added).
      drag = { ...base, kind: 'band', adding: e.shiftKey, before: [...selected] };
      band.style.display = '';
      band.setAttribute('width', 0); band.setAttribute('height', 0);
    }
    svg.setPointerCapture(e.pointerId);
    e.preventDefault();
  });

  svg.addEventListener('pointermove', onMove);
  svg.addEventListener('pointerleave', () => { pointer.inside = false; });
  svg.addEventListener('pointerenter', () => { pointer.inside = true; });

  const finish = (e, cancelled) => {
    if (!drag || e.pointerId !== drag.id) return;
    const d = drag;
    if (!cancelled && lastMove && d.moved !== undefined) dragTo(e);
    drag = null;
    lastMove = null;
    ghost.setAttribute('d', '');
    band.style.display = 'none';
    if (d.kind === 'wire') unmarkFitting();
    svg.querySelectorAll('.port.target').forEach((n) => n.classList.remove('target'));
    svg.querySelectorAll('.wire.lifted').forEach((n) => n.classList.remove('lifted'));
    const at = { x: e.clientX, y: e.clientY };
    if (!cancelled) {
      if ((d.kind === 'pan' || d.kind === 'band') && !d.moved && !d.adding) select([]);
      if (d.kind === 'move' && !d.moved && !(e.shiftKey || e.ctrlKey || e.metaKey)) {
        select([d.clicked]);
        // A second click on the name soon after the first renames in place.
        // (The pointer is captured, so the browser's own dblclick lands on the svg.)
        const now = performance.now();
        if (d.onName && lastClick.name === d.clicked && now - lastClick.time < 500) {
          lastClick = { name: null, time: 0 };
          rename(d.clicked);
        } else if (lastClick.name === d.clicked && now - lastClick.time < 500 && commands.open) {
          // A double-click on the rest of the box opens it (a macro's inside).
          lastClick = { name: null, time: 0 };
          commands.open(d.clicked);
        } else {
          lastClick = { name: d.clicked, time: now };
        }
      }
      if (d.kind === 'move' && d.moved) {
        // Every patch shown gets its place, so none of the others shifts
        // when the columns of unplaced ones are worked out again.
        const all = {};
        for (const [name, p] of places) all[name] = [Math.round(p.x), Math.round(p.y)];
        commands.move(all, [...d.starts.keys()]);
      }
      if (d.kind === 'wire') {
        if (!d.moved) {
          const { patch, key, port } = portOf(d.portNode);
          if (!port.input) commands.portMenu(patch, port, at);
        } else {
          const over = portUnder(e.clientX, e.clientY);
          const target = over && over.classList.contains(d.fromOutput ? 'in' : 'out') ? portOf(over) : null;
          const text = (end) => `${end.patch}.${end.port}`;
          if (target) {
            const from = d.fromOutput ? d.from : { patch: target.patch, port: target.key };
            const to = d.fromOutput ? { patch: target.patch, port: target.key } : d.from;
            if (d.detach && text(d.detach) === text(to)) { /* put back where it was */ }
            else commands.wire(text(from), text(to), d.detach ? text(d.detach) : null, at);
          } else if (d.detach) {
            commands.unwire(text(d.detach), at);
          } else if (!over && !e.target.closest('.patch') && insideGraph(e.clientX, e.clientY)) {
            // Dropped on the canvas: a patch that fits, chosen from the palette, takes the wire.
            commands.wireToNew({ end: text(d.from), fromOutput: d.fromOutput, kind: d.kindFrom },
              toGraph(e.clientX, e.clientY), at);
          }
        }
      }
    }
    if (pending) { const next = pending; pending = null; show(next); }
  };
  svg.addEventListener('pointerup', (e) => finish(e, false));
  svg.addEventListener('pointercancel', (e) => finish(e, true));

  svg.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = svg.getBoundingClientRect();
    const px = e.clientX - r.left, py = e.clientY - r.top;
    const k = Math.min(3, Math.max(MIN_ZOOM, view.k * Math.exp(-e.deltaY * 0.0015)));
    view.x = px - (px - view.x) * (k / view.k);
    view.y = py - (py - view.y) * (k / view.k);
    view.k = k;
    applyView();
  }, { passive: false });

  svg.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const at = { x: e.clientX, y: e.clientY };
    const portNode = e.target.closest('.port');
    const patchNode = e.target.closest('.patch');
    const wireNode = e.target.closest('.wire');
    if (portNode) {
      const { patch, port } = portOf(portNode);
      commands.portMenu(patch, port, at);
    } else if (patchNode) {
      const name = patchNode.dataset.patch;
      if (!selected.has(name)) select([name]);
      commands.patchMenu(name, at);
    } else if (wireNode) {
      select([], wireNode.dataset.to);
      commands.wireMenu(wireNode.dataset.to, at);
    } else {
      commands.backgroundMenu(toGraph(e.clientX, e.clientY), at);
    }
  });

  // Port help where the pointer rests.
  // A port's help is made when asked, from the composition shown now (a
  // macro's constants give its ports' defaults); a badge carries its message.
  svg.addEventListener('pointerover', (e) => {
    const portNode = e.target.closest && e.target.closest('.port');
    const badge = !portNode && e.target.closest && e.target.closest('.badge');
    if (drag || (!portNode && !badge)) { commands.help(null); return; }
    const node = portNode || badge;
    let text = badge ? badge.help : null;
    if (portNode) {
      const { patch, port } = portOf(portNode);
      if (port) text = portHelp(byName.get(patch), port);
    }
    commands.help(text, node.getBoundingClientRect());
  });

  // A text field over a name on the graph; done(value, where) when Enter or
  // leaving it keeps the text, nothing on Escape.
  function nameField(over, box, value, label, done) {
    const field = document.createElement('input');
    field.className = 'rename';
    field.value = value;
    field.setAttribute('aria-label', label);
    Object.assign(field.style, { left: `${box.left + 4}px`, top: `${over.top - 3}px`, width: `${Math.max(80, box.width - 8)}px` });
    document.body.append(field);
    field.focus();
    field.select();
    let ended = false;
    const end = (keep) => {
      if (ended) return;
      ended = true;
      const text = field.value.trim();
      const rect = field.getBoundingClientRect();
      field.remove();
      if (keep && text && text !== value) done(text, { x: rect.left, y: rect.bottom });
      svg.focus({ preventScroll: true });
    };
    field.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') end(true);
      if (e.key === 'Escape') end(false);
    });
    field.addEventListener('blur', () => end(true));
  }

  // Renames in place: a text field over the patch's name.
  function rename(name) {
    const g = boxes.get(name);
    if (!g) return;
    addTexts(name);
    nameField(g.querySelector('.name').getBoundingClientRect(), g.getBoundingClientRect(), name, `New name for ${name}`,
      (value, at) => commands.rename(name, value, at));
  }

  // Renames a port of a macro's use in place: a field over its label.
  function renamePort(name, key) {
    const g = boxes.get(name);
    if (!g) return;
    addTexts(name);
    const port = g.querySelector(`[data-port="${CSS.escape(`${name}.${key}`)}"]`);
    if (!port) return;
    nameField(port.getBoundingClientRect(), g.getBoundingClientRect(), key, `New name for the port ${key} of ${name}`,
      (value, at) => commands.renamePort(name, key, value, at));
  }

  return {
    show,
    // Marks patches with faults: a Map of name -> { level: 'error'|'warning', text }.
    faults: (next) => { faults = next; markFaults(); },
    frame,
    rename,
    renamePort,
    select,
    selection: () => [...selected],
    selectedWire: () => selectedWire,
    toGraph,
    pointer: () => pointer,
    centre: () => {
      const r = svg.getBoundingClientRect();
      return toGraph(r.left + r.width / 2, r.top + r.height / 2);
    },
    placeOf: (name) => places.get(name),
    commentsLayer,
    // Draws patches at other places while another module's gesture moves
    // them (a comment and what it frames); show() then draws what the studio answers.
    nudge: (moved) => {
      const touched = new Set();
      for (const [name, at] of moved) {
        if (!boxes.has(name)) continue;
        places.set(name, { x: at.x, y: at.y });
        boxes.get(name).setAttribute('transform', `translate(${at.x},${at.y})`);
        for (const w of wiresAt.get(name)) touched.add(w);
      }
      touched.forEach(drawWire);
    },
    dragging: () => !!drag,
    // Where the view stands (pan and zoom), to come back to it.
    view: () => ({ ...view }),
    setView: (v) => { Object.assign(view, v); applyView(); },
  };
}
