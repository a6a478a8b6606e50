// The graph: each patch a box with its ports, wires between them, in SVG.
// Patches stand in columns by their depth in wire order.

const NS = 'http://www.w3.org/2000/svg';
const el = (name, attrs = {}) => {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
};

export function drawGraph(svg, composition, onSelect) {
  svg.replaceChildren();
  const patches = composition.patches;
  const depth = new Map(patches.map((p) => [p.name, 0]));
  for (const i of composition.order) {
    const name = patches[i].name;
    for (const w of composition.wires)
      if (w.to.patch === name) depth.set(name, Math.max(depth.get(name), depth.get(w.from.patch) + 1));
  }
  const columns = [];
  for (const p of patches) (columns[depth.get(p.name)] ||= []).push(p);
  const boxW = 130, row = 15, gapX = 30, gapY = 14;
  const where = new Map();
  let height = 0;
  columns.forEach((column, c) => {
    let y = 4;
    for (const p of column) {
      const h = 22 + row * p.ports.length;
      where.set(p.name, { x: 4 + c * (boxW + gapX), y, h });
      y += h + gapY;
    }
    height = Math.max(height, y);
  });
  const width = Math.max(1, columns.length) * (boxW + gapX);
  svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
  svg.style.maxWidth = `${width * 1.25}px`;  // text no larger than the controls'
  const portY = (p, key) => where.get(p.name).y + 30 + row * p.ports.findIndex((q) => q.key === key);
  const byName = new Map(patches.map((p) => [p.name, p]));
  const boxes = new Map();
  for (const p of patches) {
    const at = where.get(p.name);
    const g = el('g', { class: 'patch', 'data-patch': p.name, tabindex: 0 });
    g.append(el('rect', { x: at.x, y: at.y, width: boxW, height: at.h }));
    const title = el('text', { x: at.x + 6, y: at.y + 15, class: 'title' });
    title.textContent = p.name;
    g.append(title);
    p.ports.forEach((q, i) => {
      const y = at.y + 30 + row * i;
      const t = el('text', { x: q.input ? at.x + 8 : at.x + boxW - 8, y: y + 4, 'text-anchor': q.input ? 'start' : 'end' });
      t.textContent = q.name;
      g.append(t, el('circle', { class: 'port', cx: q.input ? at.x : at.x + boxW, cy: y, r: 3 }));
    });
    const pick = () => {
      const selected = g.classList.contains('selected');
      boxes.forEach((b) => b.classList.remove('selected'));
      if (!selected) g.classList.add('selected');
      onSelect(selected ? null : p.name);
    };
    g.addEventListener('click', pick);
    g.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') pick(); });
    boxes.set(p.name, g);
    svg.append(g);
  }
  for (const w of composition.wires) {
    const from = byName.get(w.from.patch), to = byName.get(w.to.patch);
    const x1 = where.get(from.name).x + boxW, y1 = portY(from, w.from.port);
    const x2 = where.get(to.name).x, y2 = portY(to, w.to.port);
    const mid = (x1 + x2) / 2;
    const path = el('path', { class: 'wire', d: `M${x1},${y1} C${mid},${y1} ${mid},${y2} ${x2},${y2}` });
    const tip = el('title');
    tip.textContent = w.text;
    path.append(tip);
    svg.prepend(path);
  }
}
