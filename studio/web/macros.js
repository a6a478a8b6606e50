// Macros in the page: the palette's entries for the composition's inline
// macros and the macro files beside it, and the view of a macro's inside
// that opening a use shows, with a breadcrumb back out. The inside is shown
// at the macro's own constants; an inline macro's number and index
// constants can be changed there, for every use of it. Anything else is
// edited by expanding the use, where its patches edit as any patches do, and
// grouping them again.

const SVG = 'http://www.w3.org/2000/svg';

// The classes of /api/classes, then its macros and files as palette entries
// that add a use of them.
export function paletteEntries(answer) {
  const macros = (answer.macros || []).map((m) => ({
    ...m, class: `macro ${m.macro}`, bundle: 'Macros of this composition',
  }));
  const files = (answer.files || []).map((f) => ({
    ...f, class: `file ${f.file}`, bundle: 'Macro files beside it',
  }));
  return [...(answer.classes || []), ...macros, ...files];
}

// What a new patch of a palette entry names: its class, macro or file.
export function patchOf(entry) {
  if (entry.macro) return { macro: entry.macro };
  if (entry.file) return { file: entry.file };
  return { class: entry.class };
}

const isUse = (patch) => patch && (patch.macro || patch.file);

function element(tag, attributes = {}, text = null) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== null) e.textContent = text;
  return e;
}

// Draws the inside: each patch a box with its name, class and constants, at
// its place or in columns by wire order, and the wires between them.
function drawInside(svg, inside) {
  svg.replaceChildren();
  const W = 190, ROW = 16;
  const boxes = new Map();
  inside.order.forEach((index, k) => {
    const p = inside.patches[index];
    const lines = p.ports.filter((q) => q.input && q.written !== null && q.written !== undefined)
      .map((q) => `${q.name} = ${typeof q.written === 'string' ? q.written : JSON.stringify(q.written)}`);
    const x = p.place ? p.place[0] : 40 + (k % 4) * (W + 60);
    const y = p.place ? p.place[1] : 40 + Math.floor(k / 4) * 140;
    boxes.set(p.name, { x, y, h: ROW * (2 + lines.length) + 8 });
    const g = element('g', { class: 'inside-patch', 'data-name': p.name, transform: `translate(${x},${y})` });
    g.append(element('rect', { width: W, height: ROW * (2 + lines.length) + 8, rx: 4 }));
    g.append(element('text', { x: 8, y: ROW, class: 'name' }, p.name));
    g.append(element('text', { x: 8, y: 2 * ROW, class: 'class' }, p.displayName));
    lines.forEach((l, i) => g.append(element('text', { x: 8, y: (3 + i) * ROW, class: 'value' }, l)));
    svg.append(g);
  });
  for (const w of inside.wires) {
    const a = boxes.get(w.from.patch), b = boxes.get(w.to.patch);
    if (!a || !b) continue;
    const x1 = a.x + W, y1 = a.y + a.h / 2, x2 = b.x, y2 = b.y + b.h / 2;
    svg.prepend(element('path', { class: 'inside-wire', d: `M${x1},${y1} C${x1 + 60},${y1} ${x2 - 60},${y2} ${x2},${y2}` }));
  }
  const xs = [...boxes.values()];
  const right = Math.max(400, ...xs.map((b) => b.x + W + 40));
  const bottom = Math.max(200, ...xs.map((b) => b.y + b.h + 40));
  const left = Math.min(0, ...xs.map((b) => b.x - 40)), top = Math.min(0, ...xs.map((b) => b.y - 40));
  svg.setAttribute('viewBox', `${left} ${top} ${right - left} ${bottom - top}`);
}

// The view over the graph's area: open(use) shows its inside, close() goes
// back out. onExpand(name) is offered for the use shown.
export function createInsideView({ area, getMacro, onExpand, setConstant }) {
  const box = document.createElement('div');
  box.className = 'inside-view';
  box.hidden = true;
  const crumbs = document.createElement('nav');
  crumbs.className = 'breadcrumb';
  crumbs.setAttribute('aria-label', 'Where the graph is');
  const note = document.createElement('p');
  note.className = 'inside-note';
  const svg = element('svg', { class: 'inside-graph', role: 'img' });
  const fields = document.createElement('div');
  fields.className = 'inside-fields';
  box.append(crumbs, note, svg, fields);
  area.append(box);
  let shown = null;

  function close() {
    box.hidden = true;
    shown = null;
  }

  // The inside drawn again, with its fields: after a constant changed.
  async function show(use) {
    const inside = await getMacro(use.macro ? { name: use.macro } : { file: use.file });
    drawInside(svg, inside);
    fields.replaceChildren();
    if (!use.macro) return;
    for (const p of inside.patches) {
      const ports = p.ports.filter((q) => q.input && (q.kind === 'number' || q.kind === 'index') && !q.wire);
      if (!ports.length) continue;
      const set = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = p.name;
      set.append(legend);
      for (const q of ports) {
        const label = document.createElement('label');
        label.textContent = `${q.name} `;
        const field = document.createElement('input');
        field.type = 'number';
        field.step = 'any';
        field.value = q.value;
        field.dataset.port = `${p.name}.${q.key}`;
        field.addEventListener('change', async () => {
          if (field.value === '') return;
          if (await setConstant(use.macro, p.name, q.key, Number(field.value)) && shown === use.name) show(use);
        });
        label.append(field);
        set.append(label);
      }
      fields.append(set);
    }
  }

  async function open(use) {
    if (!isUse(use)) return false;
    await show(use);
    shown = use.name;
    const out = document.createElement('button');
    out.type = 'button';
    out.className = 'crumb';
    out.textContent = 'Composition';
    out.addEventListener('click', close);
    const here = document.createElement('span');
    here.className = 'crumb here';
    here.textContent = `${use.name} (${use.macro ? `macro ${use.macro}` : `file ${use.file}`})`;
    const expand = document.createElement('button');
    expand.type = 'button';
    expand.className = 'crumb-action';
    expand.textContent = 'Expand';
    expand.title = 'Put the inside back in place of the patch (Ctrl+Shift+G)';
    expand.addEventListener('click', () => { const name = shown; close(); onExpand(name); });
    crumbs.replaceChildren(out, document.createTextNode(' › '), here, expand);
    note.textContent = use.macro
      ? 'An inline macro, at its own constants: a change here is a change for every use of it. To change its patches or wires, expand a use, then group it again.'
      : `A macro file, shown read-only. Open it with: quor studio ${use.file}`;
    box.hidden = false;
    out.focus();
    return true;
  }

  box.addEventListener('keydown', (e) => { if (e.key === 'Escape') { close(); e.stopPropagation(); } });
  return { open, close, isOpen: () => !box.hidden, shown: () => shown };
}
