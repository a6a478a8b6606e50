// The viewer's preview: the output of the patch selected in the graph, as a
// node editor's viewer shows the selected node. The studio puts it in this
// tab's frames alone (PUT /api/preview names this tab's stream), after the
// published outputs, marked "preview"; it is no part of the document, so
// nothing of it is saved, kept in a draft or undone.
//
// What is previewed follows the selection: one patch selected, its first
// output port, or the port its menu chose; anything else, nothing. Requests
// go one at a time, the newest wish last, and again whenever the stream is
// new (a reconnected stream previews nothing until asked).

// The Output menu's value for the preview; no published output is named so.
export const PREVIEW = '\u0000preview';

export function createPreview({ setPreview, onChange }) {
  let stream = null;     // this tab's stream number, from its state messages
  let wanted = null;     // {patch, port}
  let chosen = null;     // {patch, port} from a port's menu, kept while that patch is selected
  let held = null;       // what the studio holds for the stream: a key, or null for nothing asked yet
  let shown = null;      // its answer: {patch, port, name, kind}
  let busy = false;

  const key = (w) => (w ? JSON.stringify([w.patch, w.port]) : '');

  async function sync() {
    if (busy) return;
    busy = true;
    try {
      while (stream !== null && held !== key(wanted)) {
        const asked = wanted, on = stream;
        let answer = null;
        try {
          answer = (await setPreview(on, asked)).preview;
        } catch {
          answer = null;  // the patch went meanwhile: the next selection asks again
        }
        if (on !== stream) continue;  // a new stream came meanwhile: ask it
        held = key(asked);
        shown = answer;
        onChange(shown);
      }
    } finally {
      busy = false;
    }
  }

  const want = (next) => {
    wanted = next;
    sync();
  };

  // The port a selection previews: the chosen one of that patch, else its first output.
  function portFor(patch) {
    if (chosen && chosen.patch === patch.name && patch.ports.some((p) => !p.input && p.key === chosen.port)) return chosen.port;
    const first = patch.ports.find((p) => !p.input);
    return first ? first.key : null;
  }

  return {
    // The selection changed, or the composition did (patches renamed, removed or given other ports).
    select(names, composition) {
      const patch = names.length === 1 && composition ? composition.patches.find((p) => p.name === names[0]) : null;
      const port = patch ? portFor(patch) : null;
      if (!patch || chosen?.patch !== patch.name) chosen = null;
      want(port ? { patch: patch.name, port } : null);
    },
    // A port chosen from its menu; the caller selects its patch.
    choose(patch, port) {
      chosen = { patch, port };
      want({ patch, port });
    },
    // Every state message names the stream.
    stream(number) {
      if (number === undefined || number === stream) return;
      stream = number;
      held = '';  // a new stream previews nothing
      if (shown) { shown = null; onChange(null); }
      sync();
    },
    // What the frames show, as the studio answered: {patch, port, name, kind} or null.
    shown: () => shown,
  };
}
