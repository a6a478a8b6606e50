// One control per input port, generated from the port attributes: a menu for
// an index port with menu items, a slider with a number field for a port
// with a minimum and a maximum, a number field for an unbounded number, a
// JSON field for an unwired structure input. A wired input shows its wire.

const isNumber = (v) => typeof v === 'number';

let ids = 0;

const SLIDER_STEPS = 10000;

// How a slider's positions 0..SLIDER_STEPS map onto a port's range: evenly,
// or, for a number range that spans decades, logarithmically (from 0 at the
// far left, when the range starts there, then five decades below the top).
// An index port's values are whole.
export function sliderScale(port) {
  const { min, max } = port;
  const whole = port.kind === 'index';
  const round = (v) => (whole ? Math.round(v) : Number(v.toPrecision(6)));
  const clamp = (v) => Math.min(max, Math.max(min, v));
  const decades = port.kind === 'number' && max > 0 && (min > 0 ? max / min >= 100 : min === 0 && max >= 10);
  if (!decades) {
    const steps = whole ? Math.max(1, Math.min(SLIDER_STEPS, max - min)) : SLIDER_STEPS;
    return {
      name: 'linear',
      steps,
      value: (p) => round(clamp(min + (max - min) * p / steps)),
      position: (v) => Math.round((clamp(v) - min) / (max - min) * steps) || 0,
    };
  }
  const low = min > 0 ? Math.log10(min) : Math.log10(max) - 5, high = Math.log10(max);
  const zero = min === 0 ? 1 : 0;  // position 0 is exactly 0
  const span = SLIDER_STEPS - zero;
  return {
    name: 'log',
    steps: SLIDER_STEPS,
    value: (p) => (p < zero ? 0 : round(clamp(10 ** (low + (high - low) * (p - zero) / span)))),
    position: (v) => {
      if (zero && !(v > 0)) return 0;
      const at = Math.round((Math.log10(clamp(v)) - low) / (high - low) * span);
      return Math.max(zero, Math.min(SLIDER_STEPS, at + zero));
    },
  };
}

// Sends the newest value for a port; at most one request is in flight per
// port, so a dragged slider never queues a backlog.
// Each value goes with the time it was given, so quick changes merge into
// one step of the history however long the studio takes to answer.
function sender(patch, port, set, onAnswer) {
  let busy = false, pending, givenAt = 0;
  const flush = async () => {
    if (busy || pending === undefined) return;
    const value = pending;
    pending = undefined;
    busy = true;
    try {
      onAnswer(await set(patch, port, value, givenAt), null);
    } catch (error) {
      onAnswer(null, error);
    } finally {
      busy = false;
      flush();
    }
  };
  return (value) => { pending = value; givenAt = Date.now(); flush(); };
}

function note(row) {
  let n = row.querySelector('.note');
  if (!n) {
    n = document.createElement('div');
    n.className = 'note';
    row.append(n);
  }
  return n;
}

function showAnswer(row, answer, error) {
  const n = note(row);
  n.classList.toggle('error', !!error);
  n.textContent = error ? error.message : (answer.warnings || []).join('\n');
  n.hidden = !n.textContent;
}

// The values a row sent or was answered lately: the stored values that come
// back from them are this page's own, not changes made elsewhere.
const OWN_FOR_MS = 5000;
function ownValue(row, value) {
  const now = Date.now();
  row.own = (row.own || []).filter(([, at]) => now - at < OWN_FOR_MS);
  row.own.push([JSON.stringify(value), now]);
}
const isOwn = (row, text) => (row.own || []).some(([v, at]) => v === text && Date.now() - at < OWN_FOR_MS);

function control(patch, port, set, help) {
  const row = document.createElement('div');
  row.className = 'control';
  row.dataset.port = `${patch.name}.${port.key}`;
  const id = `port-${++ids}`;
  const labelEl = document.createElement('label');
  labelEl.htmlFor = id;
  labelEl.textContent = port.name;
  row.dataset.help = help(patch, port);
  row.append(labelEl);

  if (port.wire) {
    const wired = document.createElement('output');
    wired.id = id;
    wired.className = 'wired';
    wired.textContent = `← ${port.wire}`;
    row.append(wired);
    return row;
  }

  const sendNow = sender(patch.name, port.key, set, (answer, error) => {
    showAnswer(row, answer, error);
    if (answer && answer.value !== undefined) { ownValue(row, answer.value); row.update(answer.value); }
  });
  const send = (v) => { ownValue(row, v); sendNow(v); };
  row.seen = JSON.stringify(port.kind === 'structure' ? port.written : port.value);
  // Once the person edits again or leaves the field, the mark goes.
  const unmark = () => row.classList.remove('elsewhere');
  row.addEventListener('input', unmark);
  row.addEventListener('focusout', unmark);

  if (port.kind === 'structure') {
    const area = document.createElement('textarea');
    area.id = id;
    area.spellcheck = false;
    area.placeholder = '[ … ] or { … }';
    if (port.written !== null) area.value = JSON.stringify(port.written);
    const check = () => {
      try {
        JSON.parse(area.value);
        area.classList.remove('invalid');
        return true;
      } catch (error) {
        area.classList.add('invalid');
        showAnswer(row, null, error);
        return false;
      }
    };
    area.addEventListener('input', () => { if (check()) showAnswer(row, {}, null); });
    area.addEventListener('change', () => { if (check()) send(JSON.parse(area.value)); });
    row.update = (v) => { area.value = v === null ? '' : JSON.stringify(v); };
    row.append(area);
    return row;
  }

  if (port.kind === 'index' && port.menu.length > 0) {
    const menu = document.createElement('select');
    menu.id = id;
    port.menu.forEach((item, i) => menu.append(new Option(`${item}`, String(i))));
    menu.value = String(port.value);
    // By its label, as a file names it, where labels tell items apart.
    const byLabel = new Set(port.menu).size === port.menu.length;
    menu.addEventListener('change', () => send(byLabel ? port.menu[Number(menu.value)] : Number(menu.value)));
    row.update = (v) => { menu.value = String(v); };
    row.append(menu);
    return row;
  }

  const field = document.createElement('input');
  field.type = 'number';
  field.step = port.kind === 'index' ? '1' : 'any';
  const value = isNumber(port.value) ? port.value : Number(port.value);
  field.value = String(value);
  const bounded = isNumber(port.min) && isNumber(port.max);
  if (isNumber(port.min)) field.min = String(port.min);
  if (isNumber(port.max)) field.max = String(port.max);
  // A cleared field waits for a value; what is typed is sent as typed.
  const typed = () => {
    const text = field.value.trim();
    if (text === '') {
      showAnswer(row, { warnings: ['type a value'] }, null);
      return undefined;
    }
    const number = Number(text);
    return Number.isNaN(number) ? text : number;
  };
  // Chrome sends no change event when a number field is emptied.
  field.addEventListener('blur', () => { if (field.value.trim() === '') typed(); });
  if (bounded) {
    const pair = document.createElement('div');
    pair.className = 'pair';
    const slider = document.createElement('input');
    const scale = sliderScale(port);
    slider.type = 'range';
    slider.id = id;
    slider.min = '0';
    slider.max = String(scale.steps);
    slider.step = '1';
    slider.value = String(scale.position(value));
    slider.dataset.scale = scale.name;
    field.setAttribute('aria-label', `${port.name} value`);
    slider.addEventListener('input', () => {
      const v = scale.value(Number(slider.value));
      field.value = String(v);
      send(v);
    });
    field.addEventListener('change', () => {
      const v = typed();
      if (v === undefined) return;
      if (isNumber(v)) slider.value = String(scale.position(v));
      send(v);
    });
    row.update = (v) => { slider.value = String(scale.position(Number(v))); field.value = String(v); };
    pair.append(slider, field);
    row.append(pair);
  } else {
    field.id = id;
    field.addEventListener('change', () => {
      const v = typed();
      if (v !== undefined) send(v);
    });
    row.update = (v) => { field.value = String(v); };
    row.append(field);
  }
  return row;
}

// Above this many patches, the inputs of all of them are not shown at once
// (a panel of thousands of fields helps nobody and costs the page seconds):
// a selected patch shows its own.
export const ALL_GROUPS_LIMIT = 40;

// The controls of a composition's patches, one group a patch, built the
// first time it is shown. Answers a function that shows only the group of
// one patch (or all, with null); its update() shows the values of a
// composition of the same shape; the control in use shows a change made
// elsewhere, marked as such.
export function buildControls(container, composition, set, help) {
  container.replaceChildren();
  let current = composition;
  const groups = new Map();   // patch name -> its <fieldset>
  const rows = new Map();     // "patch.port" -> its row
  const hint = document.createElement('p');
  hint.className = 'controls-hint';
  hint.hidden = true;
  container.append(hint);
  const groupOf = (patch) => {
    let group = groups.get(patch.name);
    if (group) return group;
    group = document.createElement('fieldset');
    group.dataset.patch = patch.name;
    const legend = document.createElement('legend');
    legend.textContent = patch.name === patch.displayName ? patch.name : `${patch.name} (${patch.displayName})`;
    group.append(legend);
    for (const port of patch.ports) {
      if (!port.input) continue;
      const row = control(patch, port, set, help);
      rows.set(row.dataset.port, row);
      group.append(row);
    }
    groups.set(patch.name, group);
    return group;
  };
  const show = (name) => {
    const all = name === null && current.patches.length <= ALL_GROUPS_LIMIT;
    const shown = all ? current.patches : current.patches.filter((p) => p.name === name);
    // Groups keep the composition's order, wherever they were built.
    let before = hint;
    for (const p of shown) {
      const group = groupOf(p);
      if (before.nextSibling !== group) before.after(group);
      before = group;
    }
    const names = new Set(shown.map((p) => p.name));
    groups.forEach((g, n) => { g.hidden = !names.has(n); });
    hint.hidden = name !== null || all;
    hint.textContent = `Select a patch to see its inputs (${current.patches.length} patches).`;
  };
  show.update = (next) => {
    current = next;
    for (const patch of next.patches) {
      if (!groups.has(patch.name)) continue;
      for (const port of patch.ports) {
        if (!port.input || port.wire) continue;
        const row = rows.get(`${patch.name}.${port.key}`);
        if (!row || !row.update) continue;
        const value = port.kind === 'structure' ? port.written : port.value;
        const text = JSON.stringify(value), before = row.seen;
        row.seen = text;
        if (!row.contains(document.activeElement)) { row.update(value); continue; }
        // The field in use shows a change made elsewhere (another tab, the
        // file, an undo), marked so; its own values coming back leave it be.
        if (text === before || isOwn(row, text)) continue;
        row.update(value);
        row.classList.add('elsewhere');
      }
    }
  };
  return show;
}

// What decides the controls and the graph: patches, ports and wires.
export function shapeOf(composition) {
  return JSON.stringify([composition.patches.map((p) => [p.name, p.ports.map((q) => [q.key, q.wire])]), composition.wires]);
}
