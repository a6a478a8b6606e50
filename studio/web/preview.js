// The viewer's preview: the output of the patch selected in the graph, as a
// node editor's viewer shows the selected node. The studio puts it in this
// tab's frames alone (PUT /api/preview names this tab's stream), after the
// published outputs, marked "preview"; it is no part of the document, so
// nothing of it is saved, kept in a draft or undone.
//
// What is offered follows the selection: one patch selected, its first
// output port, or the port its menu chose; anything else, nothing. The
// studio is asked for it only while the viewer would show it (active()), so
// a tab watching a published output is sent nothing more. Requests go one at
// a time, the newest wish last, and again whenever the stream is new (a
// reconnected stream previews nothing until asked).

// The Output menu's value for the preview; no published output is named so.
export const PREVIEW = '\u0000preview';

export function createPreview({ setPreview, onChange, active }) {
  let stream = null;     // this tab's stream number, from its state messages
  let offered = null;    // {patch, port, name}: what the selection offers
  let chosen = null;     // {patch, port} from a port's menu, kept while that patch is selected
  let held = '';         // what the studio holds for the stream, as key() writes it
  let shown = null;      // its answer: {patch, port, name, kind}
  let busy = false;

  const key = (w) => (w ? JSON.stringify([w.patch, w.port]) : '');
  const target = () => (offered && active() ? { patch: offered.patch, port: offered.port } : null);

  async function sync() {
    if (busy) return;
    busy = true;
    try {
      while (stream !== null && held !== key(target())) {
        const asked = target(), on = stream;
        let answer = null;
        try {
          answer = (await setPreview(on, asked)).preview;
        } catch {
          answer = null;  // the patch went meanwhile: the next selection asks again
        }
        if (on !== stream) continue;  // a new stream came meanwhile: ask it
        held = key(asked);
        shown = answer;
        onChange();
      }
    } finally {
      busy = false;
    }
  }

  function offer(next) {
    const changed = key(next) !== key(offered) || (next && offered && next.name !== offered.name);
    offered = next;
    if (changed) onChange();
    sync();
  }

  // The port a selection offers: the chosen one of that patch, else its first output.
  function portFor(patch) {
    const outputs = patch.ports.filter((p) => !p.input);
    return (chosen && chosen.patch === patch.name && outputs.find((p) => p.key === chosen.port)) || outputs[0] || null;
  }

  return {
    // The selection changed, or the composition did (patches renamed,
    // removed or given other ports); composition null: nothing is offered.
    select(names, composition) {
      const patch = names.length === 1 && composition ? composition.patches.find((p) => p.name === names[0]) : null;
      if (!patch || (chosen && chosen.patch !== patch.name)) chosen = null;
      const port = patch ? portFor(patch) : null;
      offer(port ? { patch: patch.name, port: port.key, name: `${patch.name}.${port.name}` } : null);
    },
    // A port chosen from its menu; the caller selects its patch.
    choose(patch, port) {
      chosen = { patch, port };
    },
    // Whether the viewer would show the preview may have changed.
    update: () => sync(),
    // Every state message names the stream.
    stream(number) {
      if (number === undefined || number === stream) return;
      stream = number;
      held = '';  // a new stream previews nothing
      if (shown) { shown = null; onChange(); }
      sync();
    },
    // What the selection offers, {patch, port, name}, or null.
    offered: () => offered,
    // What the frames carry, as the studio answered: {patch, port, name, kind} or null.
    shown: () => shown,
  };
}
