// Comments on the canvas: frames that hold a plain text, drawn in their own
// layer of the graph, under the wires and the patches. A comment's first line
// is its title. Dragging the title moves the comment and the patches it
// frames (those whose middle lies inside it) as one edit; the corner resizes
// it; a double-click edits its text in place; its menu sets its colour. Every
// change is an edit of the studio's (POST, PUT and DELETE /api/comments), so
// undo takes it back like any other. Text is only ever set as text content,
// never parsed as HTML.

import { BOX_W, boxHeight, SNAP } from './editor.js';

const NS = 'http://www.w3.org/2000/svg';
const XHTML = 'http://www.w3.org/1999/xhtml';
const el = (name, attrs = {}) => {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
};

export const TITLE = 26;
const CORNER = 16, MIN_W = 60, MIN_H = 40, DRAG_START = 4, DOUBLE_MS = 500;
export const COLOURS = ['grey', 'red', 'orange', 'yellow', 'green', 'blue', 'purple'];
const NEW_SIZE = [320, 200], PAD = 20;

const titleOf = (text) => text.split('\n')[0];
const named = (c) => (titleOf(c.text).trim() ? `"${titleOf(c.text).trim().slice(0, 40)}"` : c.name);

// svg: the graph; layer: the group editor.js keeps for comments; editor: its
// interface (places, selection, nudge); commands: { attempt(label, call, at),
// api, menu(at, items), refuse(text), dismiss(), reload() }.
export function createComments({ svg, layer, editor, commands }) {
  let composition = null;
  let comments = [];            // as the studio answered, with this page's gesture in hand
  let selected = null;          // a comment's name
  let drag = null;
  let lastPress = { name: null, time: 0 };
  let editing = null;           // the text field in use
  let onCanvas = true;          // the composition's canvas is shown, not a macro's inside

  function draw() {
    layer.replaceChildren();
    for (const c of comments) layer.append(node(c));
  }

  function node(c) {
    const g = el('g', { 'data-comment': c.name });
    const frame = el('rect', { class: 'frame', rx: 6 });
    const title = el('rect', { class: 'title', rx: 6 });
    const texts = el('foreignObject', { class: 'texts' });
    const head = document.createElementNS(XHTML, 'div');
    head.className = 'comment-title';
    const body = document.createElementNS(XHTML, 'div');
    body.className = 'comment-text';
    texts.append(head, body);
    const corner = el('rect', { class: 'corner', width: CORNER, height: CORNER, rx: 2 });
    const tip = el('title');
    tip.textContent = 'Drag to move it with what it frames; double-click to edit; right-click for its colour';
    title.append(tip);
    g.append(frame, title, texts, corner);
    update(g, c);
    title.addEventListener('pointerdown', (e) => press(e, c, 'move'));
    corner.addEventListener('pointerdown', (e) => press(e, c, 'resize'));
    // The frame's inside is canvas: a press there selects patches with a
    // band, as elsewhere; only a second one soon after edits the text.
    frame.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      if (twice(c.name, e)) { e.stopPropagation(); e.preventDefault(); edit(c.name); }
    });
    title.addEventListener('contextmenu', (e) => { e.preventDefault(); e.stopPropagation(); select(c.name); menu(c, { x: e.clientX, y: e.clientY }); });
    return g;
  }

  // Draws the comment's place, size, colour and text into its group, in place,
  // so a gesture keeps the element it captured the pointer with.
  function update(g, c) {
    const [w, h] = c.size;
    g.setAttribute('class', `comment${c.colour ? ` colour-${c.colour}` : ''}${c.name === selected ? ' selected' : ''}`);
    g.setAttribute('transform', `translate(${c.at[0]},${c.at[1]})`);
    const [frame, title, texts, corner] = g.children;
    for (const [e, width, height] of [[frame, w, h], [title, w, Math.min(TITLE, h)], [texts, w, h]]) {
      e.setAttribute('width', width);
      e.setAttribute('height', height);
    }
    corner.setAttribute('x', w - CORNER);
    corner.setAttribute('y', h - CORNER);
    const [head, body] = texts.children;
    head.textContent = titleOf(c.text) || 'Comment';
    head.classList.toggle('empty', !titleOf(c.text));
    body.textContent = c.text.split('\n').slice(1).join('\n');
  }

  const groupOf = (name) => layer.querySelector(`[data-comment="${CSS.escape(name)}"]`);

  // Whether this press is the second of a double-click on the comment.
  function twice(name, e) {
    const now = performance.now();
    const again = lastPress.name === name && now - lastPress.time < DOUBLE_MS &&
      Math.hypot(e.clientX - lastPress.x, e.clientY - lastPress.y) < DRAG_START * 2;
    lastPress = again ? { name: null, time: 0 } : { name, time: now, x: e.clientX, y: e.clientY };
    return again;
  }

  const shownPlaces = () => {
    const all = new Map();
    for (const p of composition ? composition.patches : []) {
      const at = editor.placeOf(p.name);
      if (at) all.set(p.name, { x: at.x, y: at.y });
    }
    return all;
  };

  // The patches whose middle lies inside the comment.
  function framed(c) {
    const inside = [];
    for (const p of composition ? composition.patches : []) {
      const at = editor.placeOf(p.name);
      if (!at) continue;
      const mx = at.x + BOX_W / 2, my = at.y + boxHeight(p) / 2;
      if (mx >= c.at[0] && mx <= c.at[0] + c.size[0] && my >= c.at[1] && my <= c.at[1] + c.size[1]) inside.push(p.name);
    }
    return inside;
  }

  function press(e, c, kind) {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    commands.dismiss();
    svg.focus({ preventScroll: true });
    select(c.name);
    const all = shownPlaces();
    drag = {
      kind, name: c.name, id: e.pointerId, target: e.currentTarget, startX: e.clientX, startY: e.clientY, moved: false,
      double: kind === 'move' && twice(c.name, e),
      at: [...c.at], size: [...c.size], all,
      carried: kind === 'move' ? new Map(framed(c).map((n) => [n, all.get(n)])) : new Map(),
    };
    e.currentTarget.setPointerCapture(e.pointerId);
    e.currentTarget.addEventListener('pointermove', move);
    e.currentTarget.addEventListener('pointerup', end);
    e.currentTarget.addEventListener('pointercancel', end);
  }

  const commentNamed = (name) => comments.find((c) => c.name === name);

  function move(e) {
    if (!drag || e.pointerId !== drag.id) return;
    if (!drag.moved && Math.hypot(e.clientX - drag.startX, e.clientY - drag.startY) < DRAG_START) return;
    drag.moved = true;
    const a = editor.toGraph(drag.startX, drag.startY), b = editor.toGraph(e.clientX, e.clientY);
    const snap = (v) => (e.altKey ? v : Math.round(v / SNAP) * SNAP);
    const c = commentNamed(drag.name);
    if (!c) return;
    if (drag.kind === 'move') {
      const x = snap(drag.at[0] + b.x - a.x), y = snap(drag.at[1] + b.y - a.y);
      const dx = x - drag.at[0], dy = y - drag.at[1];
      c.at = [x, y];
      const moved = new Map();
      for (const [n, p] of drag.carried) moved.set(n, { x: p.x + dx, y: p.y + dy });
      editor.nudge(moved);
      drag.delta = [dx, dy];
    } else {
      c.size = [Math.max(MIN_W, snap(drag.size[0] + b.x - a.x)), Math.max(MIN_H, snap(drag.size[1] + b.y - a.y))];
    }
    const g = groupOf(c.name);
    if (g) update(g, c);
  }

  function end(e) {
    if (!drag || e.pointerId !== drag.id) return;
    const d = drag;
    drag = null;
    d.target.removeEventListener('pointermove', move);
    d.target.removeEventListener('pointerup', end);
    d.target.removeEventListener('pointercancel', end);
    const at = { x: e.clientX, y: e.clientY };
    const c = commentNamed(d.name);
    if (e.type === 'pointercancel' || !c) { undoGesture(d); return; }
    if (!d.moved) {
      if (d.double) edit(d.name);
      return;
    }
    let change, label;
    if (d.kind === 'move') {
      change = { at: c.at.map(Math.round) };
      // Every shown patch keeps the place it is drawn at, so none of the
      // others shifts when the unplaced ones are laid out again.
      if (d.carried.size) {
        const [dx, dy] = d.delta || [0, 0];
        change.places = {};
        for (const [n, p] of d.all) {
          const moved = d.carried.has(n);
          change.places[n] = [Math.round(p.x + (moved ? dx : 0)), Math.round(p.y + (moved ? dy : 0))];
        }
      }
      label = `move the comment ${named(c)}${d.carried.size ? ` with ${d.carried.size === 1 ? [...d.carried.keys()][0] : `${d.carried.size} patches`}` : ''}`;
    } else {
      change = { size: c.size.map(Math.round) };
      label = `resize the comment ${named(c)}`;
    }
    commands.attempt(label, (keep) => commands.api.changeComment(d.name, change).then(keep), at)
      .then((answer) => { if (!answer) undoGesture(d); });
  }

  // A gesture the studio refused: everything back where it was.
  function undoGesture(d) {
    const c = commentNamed(d.name);
    if (c) { c.at = d.at; c.size = d.size; }
    editor.nudge(d.carried);
    draw();
  }

  function select(name) {
    if (selected === name) return;
    selected = name;
    for (const g of layer.querySelectorAll('.comment')) g.classList.toggle('selected', g.dataset.comment === name);
    if (name !== null && editor.selection().length) editor.select([]);
  }

  // Edits the text in place: a field over the comment. Enter starts a new
  // line; Ctrl+Enter or leaving the field keeps the text, Escape drops it.
  function edit(name) {
    const c = commentNamed(name);
    const g = groupOf(name);
    if (!c || !g || editing) return;
    select(name);
    const r = g.querySelector('.frame').getBoundingClientRect();
    const field = document.createElement('textarea');
    field.className = 'comment-edit';
    field.value = c.text;
    field.maxLength = 10000;
    field.setAttribute('aria-label', 'Comment text');
    Object.assign(field.style, {
      left: `${r.left}px`, top: `${r.top}px`,
      width: `${Math.max(160, Math.min(r.width, innerWidth - r.left - 8))}px`,
      height: `${Math.max(80, Math.min(r.height, innerHeight - r.top - 8))}px`,
    });
    document.body.append(field);
    editing = field;
    field.focus();
    let done = false;
    const finish = (keep) => {
      if (done) return;
      done = true;
      editing = null;
      const text = field.value.replace(/\r\n?/g, '\n');
      const rect = field.getBoundingClientRect();
      field.remove();
      svg.focus({ preventScroll: true });
      if (keep && text !== c.text) {
        commands.attempt(`edit the comment ${named(c)}`,
          (keep2) => commands.api.changeComment(name, { text }).then(keep2), { x: rect.left, y: rect.top });
      }
    };
    field.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') finish(false);
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); finish(true); }
    });
    field.addEventListener('blur', () => finish(true));
  }

  function menu(c, at) {
    const colour = (name) => [`Colour: ${name}`, () => setColour(c, name === 'none' ? null : name), (c.colour || 'none') === name];
    commands.menu(at, [
      ['Edit the text (double-click)', () => edit(c.name)],
      colour('none'), ...COLOURS.map(colour),
      ['Remove (Delete)', () => remove(c.name)],
    ]);
  }

  function setColour(c, colour) {
    commands.attempt(`colour the comment ${named(c)} ${colour || 'plain'}`,
      (keep) => commands.api.changeComment(c.name, { colour }).then(keep));
  }

  function remove(name) {
    const c = commentNamed(name);
    if (!c) return;
    commands.attempt(`remove the comment ${named(c)}`, (keep) => commands.api.removeComment(name).then(keep))
      .then((answer) => { if (answer && selected === name) selected = null; });
  }

  // A new comment around the patches named, or at the place given (graph
  // units); its text is edited at once.
  async function add(place, around = []) {
    if (!onCanvas) { commands.refuse('Comments are on the composition\'s own canvas: go back out of the macro to add one'); return; }
    const boxes = (composition ? composition.patches : []).filter((p) => around.includes(p.name) && editor.placeOf(p.name));
    let at, size;
    if (boxes.length) {
      const x0 = Math.min(...boxes.map((p) => editor.placeOf(p.name).x)) - PAD;
      const y0 = Math.min(...boxes.map((p) => editor.placeOf(p.name).y)) - PAD - TITLE;
      const x1 = Math.max(...boxes.map((p) => editor.placeOf(p.name).x + BOX_W)) + PAD;
      const y1 = Math.max(...boxes.map((p) => editor.placeOf(p.name).y + boxHeight(p))) + PAD;
      at = [x0, y0];
      size = [x1 - x0, y1 - y0];
    } else {
      at = [place.x, place.y];
      size = NEW_SIZE;
    }
    const answer = await commands.attempt('add a comment',
      (keep) => commands.api.addComment({ text: '', at: at.map(Math.round), size: size.map(Math.round) }).then(keep));
    if (!answer || !answer.name) return;
    await commands.reload();
    edit(answer.name);
  }

  // A click on the canvas (or a patch) leaves the comment.
  svg.addEventListener('pointerdown', () => select(null));

  return {
    show: (c) => {
      composition = c;
      if (drag) return;  // the gesture in hand finishes first; the next answer redraws
      // A macro's inside has none of its own.
      onCanvas = Array.isArray(c.comments);
      comments = (c.comments || []).map((k) => ({ ...k, at: [...k.at], size: [...k.size] }));
      if (selected && !commentNamed(selected)) selected = null;
      draw();
    },
    add,
    // Each comment's box, [x0, y0, x1, y1], for framing the graph.
    bounds: () => comments.map((c) => [c.at[0], c.at[1], c.at[0] + c.size[0], c.at[1] + c.size[1]]),
    selected: () => selected,
    select,
    removeSelected: () => { if (selected) remove(selected); },
    edit,
  };
}
