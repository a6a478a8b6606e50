// Undo and redo as whole composition documents: each step keeps the
// document before and after an edit, and undoing one puts the document
// before it back. Quick edits of the same thing (a slider being dragged, a
// box being nudged) merge into one step.

const MERGE_MS = 1500;

export class History {
  constructor(limit = 500) {
    this.limit = limit;
    this.steps = [];
    this.at = 0;  // steps[0 .. at) are done
  }

  // Keeps an edit; answers false when it changed nothing.
  record(label, before, after, key = null) {
    const a = JSON.stringify(before), b = JSON.stringify(after);
    const top = this.at > 0 ? this.steps[this.at - 1] : null;
    const now = Date.now();
    if (key && top && top.key === key && this.at === this.steps.length && now - top.time < MERGE_MS) {
      top.after = b;
      top.time = now;
      if (top.before === b) this.steps.splice(--this.at, 1);
      return true;
    }
    if (a === b) return false;
    this.steps.splice(this.at);
    this.steps.push({ label, key, before: a, after: b, time: now });
    if (this.steps.length > this.limit) this.steps.splice(0, this.steps.length - this.limit);
    this.at = this.steps.length;
    return true;
  }

  canUndo() { return this.at > 0; }
  canRedo() { return this.at < this.steps.length; }
  nextUndo() { return this.canUndo() ? this.steps[this.at - 1] : null; }
  nextRedo() { return this.canRedo() ? this.steps[this.at] : null; }

  // The document to put back, and the step is counted as undone; a caller
  // whose request fails calls the other one to count it done again.
  undo() { const s = this.steps[--this.at]; s.time = 0; return JSON.parse(s.before); }
  redo() { const s = this.steps[this.at++]; s.time = 0; return JSON.parse(s.after); }
}
