// Macros in the page: the palette's entries for the composition's inline
// macros and the macro files beside it, and going into a use, with a
// breadcrumb back out. An inline macro's inside is shown, at the macro's own
// constants, in the graph editor, where it is edited as the composition is,
// for every use of it; a macro file's inside is drawn read-only.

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

// Where the graph is, over the graph's area. open(use) goes into a use: an
// inline macro's inside is edited in the graph editor itself (enter(macro)
// puts the page's graph there, leave() takes it back out), with a
// breadcrumb over it, a crumb per level; a macro file's inside is drawn
// read-only over the graph. close() goes back out to the composition.
// onExpand(name) is offered for the composition's use shown.
export function createInsideView({ area, getMacro, onExpand, enter, leave, openFile }) {
  const bar = document.createElement('div');
  bar.className = 'inside-bar';
  bar.hidden = true;
  const box = document.createElement('div');
  box.className = 'inside-view';
  box.hidden = true;
  const crumbs = document.createElement('nav');
  crumbs.className = 'breadcrumb';
  crumbs.setAttribute('aria-label', 'Where the graph is');
  const note = document.createElement('p');
  note.className = 'inside-note';
  const svg = element('svg', { class: 'inside-graph', role: 'img' });
  bar.append(crumbs, note);
  box.append(svg);
  area.before(bar);  // above the graph, which keeps the rest of the panel
  area.append(box);
  let trail = [];  // the uses gone into, from the composition's own

  function close() {
    const wasInside = trail.some((u) => u.macro);
    bar.hidden = box.hidden = true;
    trail = [];
    if (wasInside) leave();
  }

  function button(text, className, action, title) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = text;
    if (title) b.title = title;
    b.addEventListener('click', action);
    return b;
  }

  // Back to the level of trail[k]: an inline macro's inside, in the editor.
  async function back(k) {
    trail = trail.slice(0, k + 1);
    box.hidden = true;
    await enter(trail[k].macro);
    showCrumbs();
  }

  function showCrumbs() {
    const parts = [button('Composition', 'crumb', close)];
    trail.forEach((u, k) => {
      const text = `${u.name} (${u.macro ? `macro ${u.macro}` : `file ${u.file}`})`;
      parts.push(document.createTextNode(' › '));
      if (k === trail.length - 1) {
        const here = document.createElement('span');
        here.className = 'crumb here';
        here.textContent = text;
        parts.push(here);
      } else {
        parts.push(button(text, 'crumb', () => back(k)));
      }
    });
    const end = trail[trail.length - 1];
    if (end && end.file && openFile)
      parts.push(button('Open in a studio of its own', 'crumb-action', () => openFile(end.file),
        `Edit ${end.file} in a new tab, served by a studio of its own that stops with this one`));
    if (trail.length === 1)
      parts.push(button('Expand', 'crumb-action', () => { const name = trail[0].name; close(); onExpand(name); },
        'Put the inside back in place of the patch (Ctrl+Shift+G)'));
    crumbs.replaceChildren(...parts);
    const last = trail[trail.length - 1];
    if (last.macro) {
      note.textContent = `The inside of macro ${last.macro}: every edit here changes every use of it.`;
      return;
    }
    // The file is edited in a studio of its own, started in the composition's folder.
    const shell = /^[\w./-]+$/.test(last.file) ? last.file : `'${last.file.replaceAll("'", "'\\''")}'`;
    const command = `quor studio ${shell}`;
    note.textContent = `A macro file, shown read-only. To edit it, open it in a studio of its own, from the composition's folder: ${command} `;
    const copy = button('Copy the command', 'crumb-action', () => {
      if (navigator.clipboard) navigator.clipboard.writeText(command).then(() => { copy.textContent = 'Copied'; }, () => {});
    });
    note.append(copy);
  }

  async function open(use) {
    if (!isUse(use)) return false;
    if (use.macro) {
      await enter(use.macro);
      box.hidden = true;
    } else {
      drawInside(svg, await getMacro({ file: use.file }));
      box.hidden = false;
    }
    trail.push({ name: use.name, macro: use.macro || null, file: use.file || null });
    showCrumbs();
    bar.hidden = false;
    return true;
  }

  bar.addEventListener('keydown', (e) => { if (e.key === 'Escape') { close(); e.stopPropagation(); } });
  return {
    open,
    close,
    isOpen: () => trail.length > 0,
  };
}
