// Undo and redo as changes: each step keeps what one edit of this tab's
// changed, place by place, as the studio answered it ({"at": [...], "was",
// "now"}, see the studio's DocumentChange). Undoing a step sends its
// reverse, which the studio makes only where each place still holds what the
// edit left, so another tab's edits elsewhere stay. Quick edits of the same
// thing (a slider being dragged, a box being nudged) merge into one step,
// and a step that ends where it began is no step. The steps are kept in this
// tab's session storage, so a reload keeps them.

export const MERGE_MS = 1500;

const equal = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const has = (step, side) => Object.prototype.hasOwnProperty.call(step, side);

// The steps that take a change back.
export function reversed(change) {
  return change.slice().reverse().map((s) => {
    const r = { at: s.at };
    if (has(s, 'now')) r.was = s.now;
    if (has(s, 'was')) r.now = s.was;
    return r;
  });
}

// A change followed by a later one of the same places, as one change.
function merged(first, later) {
  const steps = first.map((s) => ({ ...s }));
  for (const s of later) {
    const same = steps.find((t) => equal(t.at, s.at));
    if (!same) { steps.push({ ...s }); continue; }
    delete same.now;
    if (has(s, 'now')) same.now = s.now;
  }
  return steps.filter((s) => !(has(s, 'was') === has(s, 'now') && (!has(s, 'was') || equal(s.was, s.now))));
}

export class History {
  constructor(storageKey, limit = 500) {
    this.key = storageKey;
    this.limit = limit;
    this.steps = [];
    this.at = 0;  // steps[0 .. at) are done
    try {
      const kept = JSON.parse(sessionStorage.getItem(storageKey) || 'null');
      if (kept && Array.isArray(kept.steps)) { this.steps = kept.steps; this.at = Math.min(kept.at, kept.steps.length); }
    } catch { /* a history that does not read starts empty */ }
  }

  keep() {
    try {
      sessionStorage.setItem(this.key, JSON.stringify({ steps: this.steps, at: this.at }));
    } catch { /* storage full: the history lives on in this page */ }
  }

  // Keeps an edit's change, made at the time given (when the person made
  // it; by default now); answers false when it changed nothing.
  record(label, change, key = null, givenAt = undefined) {
    const top = this.at > 0 ? this.steps[this.at - 1] : null;
    const now = givenAt || Date.now();
    if (key && top && top.key === key && this.at === this.steps.length && now - top.time < MERGE_MS) {
      top.change = merged(top.change, change);
      top.time = now;
      if (!top.change.length) this.steps.splice(--this.at, 1);
      this.keep();
      return true;
    }
    if (!change || !change.length) return false;
    this.steps.splice(this.at);
    this.steps.push({ label, key, change, time: now });
    if (this.steps.length > this.limit) this.steps.splice(0, this.steps.length - this.limit);
    this.at = this.steps.length;
    this.keep();
    return true;
  }

  canUndo() { return this.at > 0; }
  canRedo() { return this.at < this.steps.length; }
  nextUndo() { return this.canUndo() ? this.steps[this.at - 1] : null; }
  nextRedo() { return this.canRedo() ? this.steps[this.at] : null; }

  // Counts the next step undone or redone, once the studio made it.
  undone() { this.steps[--this.at].time = 0; this.keep(); }
  redone() { this.steps[this.at++].time = 0; this.keep(); }
}
