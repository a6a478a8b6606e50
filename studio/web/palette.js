// The palette: every loaded patch class, grouped by bundle, searchable by
// display name and by words of its description. A class is added by a
// click (where the palette was opened), by Enter (the first one shown), or
// by dragging it onto the graph.

const DRAG_START = 4;

// The description without a first line that only repeats the name.
export function describe(c) {
  const lines = (c.description || '').split('\n');
  if (lines.length && lines[0].trim() === c.displayName) lines.shift();
  return lines.join('\n').trim();
}

// Whether every word of the query is found in the class's names or description.
export function matches(c, query) {
  const text = `${c.displayName} ${c.class} ${c.description || ''}`.toLowerCase();
  return query.toLowerCase().split(/\s+/).filter(Boolean).every((w) => text.includes(w));
}

export function createPalette({ classes, add, dropTarget }) {
  const box = document.createElement('div');
  box.className = 'palette';
  box.hidden = true;
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', 'Add a patch');
  const search = document.createElement('input');
  search.type = 'search';
  search.placeholder = 'Search patches…';
  search.setAttribute('aria-label', 'Search patches');
  const list = document.createElement('div');
  list.className = 'palette-list';
  box.append(search, list);
  document.body.append(box);
  let anchor = null;  // the graph place where the palette was opened
  let only = null;    // which classes it offers (all, when null)
  let chosen = null;  // what a choice does (add, when null)
  const offered = () => classes().filter((c) => (!only || only(c)) && matches(c, search.value));

  function fill() {
    list.replaceChildren();
    const shown = offered();
    const bundles = [...new Set(shown.map((c) => c.bundle))].sort();
    for (const bundle of bundles) {
      const head = document.createElement('div');
      head.className = 'palette-bundle';
      head.textContent = bundle;
      list.append(head);
      for (const c of shown.filter((x) => x.bundle === bundle)) {
        const item = document.createElement('div');
        item.className = 'palette-item';
        item.dataset.class = c.class;
        item.dataset.name = c.displayName;
        item.tabIndex = 0;
        const name = document.createElement('div');
        name.className = 'palette-name';
        name.textContent = c.displayName;
        const about = document.createElement('div');
        about.className = 'palette-about';
        about.textContent = describe(c);
        item.append(name, about);
        item.addEventListener('pointerdown', (e) => press(e, c, item));
        item.addEventListener('keydown', (e) => { if (e.key === 'Enter') choose(c, anchor); });
        list.append(item);
      }
    }
    if (!shown.length) {
      const none = document.createElement('div');
      none.className = 'palette-none';
      none.textContent = only ? 'No patch class has a port that fits.' : 'No patch class matches.';
      list.append(none);
    }
  }

  function choose(c, place) {
    const then = chosen || add;
    close();
    then(c, place);
  }

  // A press becomes a drag once the pointer moves; a drop on the graph adds
  // the class there, a release without moving adds it where the palette opened.
  function press(e, c, item) {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX, startY = e.clientY;
    let ghost = null;
    item.setPointerCapture(e.pointerId);
    const move = (m) => {
      if (!ghost && Math.hypot(m.clientX - startX, m.clientY - startY) < DRAG_START) return;
      if (!ghost) {
        ghost = document.createElement('div');
        ghost.className = 'palette-ghost';
        ghost.textContent = c.displayName;
        document.body.append(ghost);
      }
      ghost.style.left = `${m.clientX + 8}px`;
      ghost.style.top = `${m.clientY + 8}px`;
    };
    const up = (u) => {
      item.removeEventListener('pointermove', move);
      item.removeEventListener('pointerup', up);
      if (!ghost) { choose(c, anchor); return; }
      ghost.remove();
      const place = dropTarget(u.clientX, u.clientY);
      if (place) choose(c, place);
    };
    item.addEventListener('pointermove', move);
    item.addEventListener('pointerup', up);
  }

  search.addEventListener('input', fill);
  search.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') close();
    if (e.key === 'Enter') {
      const first = offered()[0];
      if (first) choose(first, anchor);
    }
    if (e.key === 'ArrowDown') { const f = list.querySelector('.palette-item'); if (f) f.focus(); e.preventDefault(); }
  });
  box.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); e.stopPropagation(); });

  // options: only(c), the classes to offer; choose(c, place), instead of adding.
  function open(clientX, clientY, place, options = {}) {
    anchor = place;
    only = options.only || null;
    chosen = options.choose || null;
    search.placeholder = options.prompt || 'Search patches…';
    search.value = '';
    fill();
    box.hidden = false;
    const w = box.offsetWidth, h = box.offsetHeight;
    box.style.left = `${Math.max(4, Math.min(clientX, innerWidth - w - 4))}px`;
    box.style.top = `${Math.max(4, Math.min(clientY, innerHeight - h - 4))}px`;
    search.focus();
  }

  function close() { box.hidden = true; }

  document.addEventListener('pointerdown', (e) => { if (!box.hidden && !box.contains(e.target)) close(); });
  return { open, close, isOpen: () => !box.hidden, element: box };
}
