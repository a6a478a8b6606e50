// The studio page: a patch editor for the composition, its inputs, and the
// frames the stream brings. The graph editor (editor.js) draws and takes
// gestures; the commands below turn them into calls of the studio's
// interface (api.js), each one an undoable step (history.js). What the
// studio answers is the only model: the page redraws from it.

import * as api from './api.js';
import { decodeFrame, axesOf } from './frame.js';
import { plotData, drawPlot, colourRamp, colourChannels, setPlotTheme } from './plot2d.js';
import { buildControls, shapeOf } from './controls.js';
import { createEditor, portHelp, fits } from './editor.js';
import { createComments } from './comments.js';
import { createPalette } from './palette.js';
import { paletteEntries, patchOf, createInsideView } from './macros.js';
import { History, reversed } from './history.js';
import * as view3d from './view3d.js';
import { createPreview, PREVIEW } from './preview.js';

const $ = (id) => document.getElementById(id);
const CLIPBOARD_KEY = 'quor-studio-clipboard';
const LAYOUT_KEY = 'quor-studio-layout';
const THEME_KEY = 'quor-studio-theme';

const page = {
  composition: null,
  classes: [],
  loading: null,
  frame: null,
  drawPending: false,
  tab: '2d',
  ramp: null,
  rampRgb: null,
  fileError: null,
  evalError: null,
  note: null,
  stream: null,
  seenRevision: 0,
  shape: null,
  selectedGroup: null,
  diskChanged: false,
  // What the graph editor shows and edits: the composition, or inside the
  // inline macro page.macro (null: the composition), with its document.
  macro: null,
  graph: null,
  graphDocument: null,
  graphMacro: null,
  views: new Map(),  // macro (null: the composition) -> the editor's view when it was left
  // Whether the person chose the preview in the Output menu while outputs
  // are published; with none published, the preview is shown anyway.
  viewPreview: false,
  editedRevision: 0,  // the newest revision this tab's edits made
};

// ---- Messages ------------------------------------------------------------

function showMessage() {
  const box = $('message');
  const error = page.fileError || page.evalError;
  const text = error || page.note;
  box.hidden = !text;
  box.textContent = text || '';
  box.classList.toggle('info', !error && !!page.note);
  $('stale').hidden = !page.evalError;
  $('stage').classList.toggle('is-stale', !!page.evalError);
}

function note(text) {
  page.note = text;
  showMessage();
  if (text) setTimeout(() => { if (page.note === text) { page.note = null; showMessage(); } }, 5000);
}

// A refusal, shown where the gesture ended.
let refusalTimer = 0;
function refuse(text, at) {
  let box = document.querySelector('.refusal');
  if (!box) {
    box = document.createElement('div');
    box.className = 'refusal';
    box.setAttribute('role', 'alert');
    document.body.append(box);
  }
  box.textContent = text;
  $('tip').hidden = true;
  const x = at ? at.x : innerWidth / 2, y = at ? at.y : 80;
  box.style.left = `${Math.max(4, Math.min(x + 12, innerWidth - 380))}px`;
  box.style.top = `${Math.max(4, Math.min(y + 12, innerHeight - 80))}px`;
  box.hidden = false;
  clearTimeout(refusalTimer);
  refusalTimer = setTimeout(() => { box.hidden = true; }, 8000);
}

function dismiss() {
  const box = document.querySelector('.refusal');
  if (box) box.hidden = true;
  closeMenu();
}

// ---- Loading ---------------------------------------------------------------

async function loadComposition() {
  if (page.loading) return page.loading;
  page.loading = (async () => {
    try {
      let macro = page.macro;
      const [c, doc] = await Promise.all([api.getComposition(), api.getDocument()]);
      let graph = c, graphDocument = doc;
      if (macro) {
        try {
          graph = await api.getMacro({ name: macro });
          graphDocument = doc.macros[macro];
        } catch (error) {
          // The macro is gone (its last use expanded, an undo): back out.
          note(`Back in the composition: ${error.message}`);
          inside.close();
          page.macro = macro = null;
          graph = c;
        }
      }
      page.composition = c;
      page.document = doc;
      const moved = page.graph !== null && page.graphMacro !== macro;  // went in or out
      if (moved) page.views.set(page.graphMacro, editor.view());
      page.graph = graph;
      page.graphDocument = graphDocument;
      page.graphMacro = macro;
      if (moved) page.selectedGroup = null;
      const map = c.colourMaps[0].samples;
      page.ramp = colourRamp(map);
      const channels = colourChannels(map);
      page.rampRgb = (t) => channels(t).map((v) => v / 255);
      $('file').textContent = c.file || (c.patches.length ? c.patches.map((p) => p.name).join(', ') : 'new composition');
      $('edited').hidden = !c.edited;
      showOutputs();
      $('graph-empty').hidden = graph.patches.length > 0;
      const shape = `${macro}\n${shapeOf(graph)}`;
      if (shape === page.shape) {
        // Another tab or the file changed values: the controls stay, so a slider being dragged keeps going.
        page.showGroup.update(graph);
      } else {
        page.shape = shape;
        page.showGroup = buildControls($('controls'), graph, setInput, portHelp);
        page.showGroup(graph.patches.some((p) => p.name === page.selectedGroup) ? page.selectedGroup : null);
      }
      comments.show(graph);  // first, so that the first framing takes them in
      editor.show(marked(graph, graphDocument));
      if (moved) {
        // Each level's graph comes back as it was left; a new one is framed.
        editor.select([]);
        if (page.views.has(macro)) editor.setView(page.views.get(macro)); else editor.frame();
      }
      // Inside a macro nothing is previewed; a renamed or removed patch previews no longer.
      preview.select(editor.selection(), macro ? null : c);
      if (page.faults) showFaults(page.faults);
      page.fileError = fileText(c.error);
      showDiskChange(c);
      showMessage();
      redraw();
    } catch (error) {
      page.fileError = `Cannot read the composition: ${error.message}`;
      showMessage();
    } finally {
      page.loading = null;
    }
    // A change announced while this one was on its way, or the graph gone in or out meanwhile.
    if (page.composition && (page.seenRevision > page.composition.revision || page.graphMacro !== page.macro)) loadComposition();
  })();
  return page.loading;
}

// File errors and evaluation errors share the message box; a file error
// says where in the file.
const fileText = (e) => {
  if (!e) return null;
  if (e.line === undefined) return e.message;
  const where = e.line ? ` (line ${e.line}, column ${e.column})` : '';
  return `The file does not load${where}; showing the last good version.\n${e.message}`;
};

function onState(s) {
  preview.stream(s.stream);
  page.seenRevision = Math.max(page.seenRevision, s.revision);
  page.fileError = s.error ? fileText(s.error) : null;
  page.evalError = s.evalError ? `The frame did not evaluate; the plot shows the last good frame.\n${s.evalError}` : null;
  // A bundle that crashed: which patch, with what inputs; the next change tries again.
  const crash = s.crash;
  if (crash && crash.patch !== null) {
    const inputs = Object.entries(crash.inputs || {}).map(([k, v]) => `${k} = ${JSON.stringify(v)}`).join(', ');
    page.evalError += `\nPatch "${crash.patch}" crashed${inputs ? ` with ${inputs}` : ''}; the next change tries again.`;
  }
  showMessage();
  showFaults(s);
  if (s.edited !== undefined) $('edited').hidden = !s.edited;
  if (s.file !== undefined && s.file) $('file').textContent = s.file;
  showDiskChange(s);
  showDraft(s.draft);
  if (page.composition && s.revision !== page.composition.revision && !s.error) loadComposition();
  const t = s.transport;
  if (t) {
    $('play').textContent = t.playing ? 'Pause' : 'Play';
    $('play').setAttribute('aria-pressed', String(t.playing));
    if (document.activeElement !== $('fps')) $('fps').value = String(t.fps);
    if (document.activeElement !== $('loop-start')) $('loop-start').value = String(t.loop[0]);
    if (document.activeElement !== $('loop-end')) $('loop-end').value = String(t.loop[1]);
    $('time-slider').min = String(t.loop[0]);
    $('time-slider').max = String(t.loop[1]);
    showTime(t.time);
  }
}

// Which patch of the graph shown a message is about: the longest name it
// starts with, before a ':' or a '.'. Inside a macro, a message about a
// patch of one of its uses ("use/patch.port: ...") is about that patch.
function faultyPatch(message) {
  let found = null;
  if (page.macro && page.composition) {
    const slash = message.indexOf('/');
    const use = page.composition.patches.find((p) => p.macro === page.macro && p.name === message.slice(0, slash));
    if (slash < 0 || !use) return null;
    message = message.slice(slash + 1);
  }
  for (const p of page.graph ? page.graph.patches : []) {
    const n = p.name;
    if (message.startsWith(n) && [':', '.'].includes(message[n.length]) && (!found || n.length > found.length)) found = n;
  }
  return found;
}

// Badges on the patches that failed or warned, from the state.
function showFaults(s) {
  const faults = new Map();
  const add = (name, level, text) => {
    if (!name) return;
    const had = faults.get(name);
    faults.set(name, { level: had && had.level === 'error' ? 'error' : level, text: had ? `${had.text}\n${text}` : text });
  };
  for (const w of s.warnings || []) add(faultyPatch(w), 'warning', w);
  if (s.evalError) add(faultyPatch(s.evalError), 'error', s.evalError);
  if (s.crash && s.crash.patch) add(s.crash.patch, 'error', s.crash.message || `${s.crash.patch} crashed`);
  page.faults = s;
  editor.faults(faults);
}

// The file changed on disk while this studio holds edits not saved: the
// person chooses.
function showDiskChange(s) {
  if (s.diskChanged === undefined) return;
  const changed = !!s.diskChanged;
  page.diskChanged = changed;
  $('disk').hidden = !changed;
}

// A draft of this file that a studio kept: the person restores or drops it.
function showDraft(draft) {
  if (draft === undefined) return;
  const offer = draft && draft.offer;
  $('draft').hidden = !offer;
  if (offer) {
    const when = offer.saved ? new Date(offer.saved * 1000).toLocaleString() : 'earlier';
    $('draft-text').textContent = `Edits of this file that were not saved (${when}) are kept as a draft.`;
  }
  page.draftPath = draft ? draft.path : null;
}

function showTime(time) {
  if (document.activeElement !== $('time')) $('time').value = String(Number(time.toFixed(3)));
  if (document.activeElement !== $('time-slider')) $('time-slider').value = String(time);
}

// ---- Frames ----------------------------------------------------------------

// Whether the viewer shows the preview the selection offers: when nothing
// is published, or when the person chose it; publishing an output shows that.
const previewing = () => !!page.composition && (page.viewPreview || !page.composition.outputs.length);

// The Output menu: the preview first, when the selection offers one, then
// the published outputs.
function showOutputs() {
  const select = $('output'), c = page.composition;
  if (!c) return;
  const had = select.value;
  const offered = preview.offered();
  const options = c.outputs.map((o) => new Option(o.name, o.name));
  if (offered) options.unshift(new Option(`Preview: ${offered.name}`, PREVIEW));
  select.replaceChildren(...options);
  if (offered && previewing()) select.value = PREVIEW;
  else if (c.outputs.some((o) => o.name === had)) select.value = had;
  else if (c.outputs.length) select.value = c.outputs[0].name;
}

// The output the viewer shows, from a frame.
function shownOutput(frame) {
  if ($('output').value === PREVIEW) return frame.outputs.find((o) => o.preview) || null;
  const published = frame.outputs.filter((o) => !o.preview);
  return published.find((o) => o.name === $('output').value) || published[0] || null;
}

// A preview is asked for after this tab's edits under way, and only of a
// patch the composition they left holds: removing a selection of two,
// one after the other, leaves one selected for a moment.
const askPreview = (stream, which) => serial(async () => {
  for (let tries = 0; tries < 5 && page.composition && page.composition.revision < page.editedRevision; ++tries) {
    await loadComposition();
  }
  const own = which && !page.macro && page.composition && page.composition.patches.some((p) => p.name === which.patch);
  return api.setPreview(stream, own ? which : null);
});

const preview = createPreview({
  setPreview: askPreview,
  onChange: () => { showOutputs(); draw(); },
  active: previewing,
});

// Every frame is acknowledged once drawn or replaced, so the studio paces
// the stream to what this page draws.
const acknowledge = (frame) => page.stream && page.stream.send({ ack: frame.frame });

function onFrame(buffer) {
  if (page.drawPending && page.frame) acknowledge(page.frame);  // replaced before it was drawn
  page.frame = decodeFrame(buffer);
  showTime(page.frame.time);
  page.drawPending = true;
  // A frame after a pause (an edit's) is drawn at once, ready before the
  // display's next frame; frames that come as fast as the display are drawn
  // one a display frame.
  if (!drawScheduled && performance.now() - lastDraw > 40) draw(); else redraw();
}

// Draws on the next animation frame, once however often it is asked: a
// composition that arrives just before the frame it brings does not draw
// the old frame again in the way of the new one.
let drawScheduled = false, lastDraw = -Infinity;
function redraw() {
  if (drawScheduled) return;
  drawScheduled = true;
  requestAnimationFrame(() => { drawScheduled = false; draw(); });
}

// The frame rate this page reaches: frames drawn in the last second.
const drawn = [];
function countDrawn() {
  const now = performance.now();
  drawn.push(now);
  while (drawn.length && drawn[0] < now - 1000) drawn.shift();
}
setInterval(() => {
  const now = performance.now();
  while (drawn.length && drawn[0] < now - 1000) drawn.shift();
  $('rate').textContent = `${drawn.length} fps drawn`;
}, 500);

function draw() {
  lastDraw = performance.now();
  const fresh = page.drawPending;
  page.drawPending = false;
  const frame = page.frame;
  const none = !page.composition || (page.composition.outputs.length === 0 && !preview.shown());
  $('no-output').hidden = !none;
  // A preview gone and nothing published: what it drew goes too.
  $('stage').classList.toggle('is-empty', none);
  if (none && frame) $('readout').textContent = 'nothing to show';
  if (!frame) return;
  if (fresh) acknowledge(frame);
  const warned = (frame.warnings || []).join('\n');
  if ($('frame-warnings').textContent !== warned) $('frame-warnings').textContent = warned;
  $('frame-warnings').hidden = !warned;
  if (!page.composition) return;
  const output = shownOutput(frame);
  if (!output) return;
  const title = output.preview ? `Preview: ${output.name}` : output.name;
  if (output.error) {
    $('readout').textContent = `${title}: ${output.error}`;
    return;
  }
  const label = (page.composition.file ? `${page.composition.file}: ` : '') + title;
  // A number or index output shows its value; a structure its member count.
  const shown = output.kind ? `${output.name} = ${output.values[0]}` :
    `${output.rows} ${output.rows === 1 ? 'member' : 'members'}`;
  const facts = `t = ${Number(frame.time.toPrecision(6))} s   ${shown}`;
  try {
    if (page.tab === '2d') {
      // Drawn at the size it is shown, in device pixels.
      const canvas = $('plot'), stage = canvas.parentElement;
      const ratio = window.devicePixelRatio || 1;
      const side = Math.floor(Math.min(stage.clientWidth, stage.clientHeight) * ratio);
      if (side >= 200 && canvas.width !== side) canvas.width = canvas.height = side;
      const data = plotData(output, $('view').value, frame.time);
      drawPlot(canvas, data, page.ramp, [label, facts + (data.skipped ? ` (${data.skipped} not finite)` : '')], ratio);
      $('notice3d').hidden = true;
    } else {
      const at = axesOf(output.columns);
      const ok = view3d.drawable(at);
      $('view3d').hidden = !ok;
      if (view3dReady) {
        $('notice3d').hidden = ok;
        if (!ok) {
          $('notice3d').textContent = `The 3-D view needs members with two or three coordinates; ${output.name} has ` +
            `${output.columns.length === 1 ? 'one' : output.columns.length} (${output.columns.join(', ')}). The 2-D tab shows it as a series.`;
        }
      }
      view3d.show(output, at, page.rampRgb);
    }
    countDrawn();
    $('readout').textContent = `frame ${frame.frame} · ${shown} · evaluated in ${frame.evalMs.toFixed(3)} ms`;
  } catch (error) {
    $('readout').textContent = error.message;
  }
}

// Sends the newest transport change, one request at a time.
let transportBusy = false, transportPending = null;
async function transport(change) {
  transportPending = { ...(transportPending || {}), ...change };
  if (transportBusy) return;
  transportBusy = true;
  while (transportPending) {
    const next = transportPending;
    transportPending = null;
    try {
      await api.setTransport(next);
    } catch (error) {
      note(error.message);
    }
  }
  transportBusy = false;
}

let view3dReady = false;
function selectTab(tab) {
  page.tab = tab;
  $('tab-2d').setAttribute('aria-selected', String(tab === '2d'));
  $('tab-3d').setAttribute('aria-selected', String(tab === '3d'));
  $('plot').hidden = tab !== '2d';
  for (const e of document.querySelectorAll('.for-2d')) e.hidden = tab !== '2d';
  for (const e of document.querySelectorAll('.for-3d')) e.hidden = tab !== '3d';
  $('view3d').hidden = tab !== '3d';
  $('notice3d').hidden = true;
  if (tab === '3d') {
    view3d.start($('view3d')).then((ok) => {
      view3dReady = ok;
      if (!ok) {
        $('view3d').hidden = true;
        $('notice3d').hidden = false;
        $('notice3d').textContent =
          'The 3-D view needs three.js, which quor serves from Debian\'s libjs-three: ' +
          'install it with "sudo apt-get install libjs-three" and start quor studio again. The 2-D view works without it.';
      } else {
        view3d.setPointSize(Number($('point-size').value));
        view3d.setGuides($('grid').checked);
      }
      draw();
    });
  } else {
    draw();
  }
}

// ---- Edits -------------------------------------------------------------------

const history = new History('quor-studio-history');
let queue = Promise.resolve();

// Runs edits one after another, so each step's change is its own.
const serial = (job) => {
  const run = queue.then(job, job);
  queue = run.catch(() => {});
  return run;
};

function showHistory() {
  const u = history.nextUndo(), r = history.nextRedo();
  $('undo').disabled = !u;
  $('redo').disabled = !r;
  $('undo').title = u ? `Undo ${u.label} (Ctrl+Z)` : 'Nothing to undo';
  $('redo').title = r ? `Redo ${r.label} (Ctrl+Shift+Z, Ctrl+Y)` : 'Nothing to redo';
}

// An edit: one or more calls of the studio's interface, kept as one step of
// what their answers say they changed. call gets keep, which it hands each
// answer; what was made before a refusal is kept too.
function edit(label, call, key = null, givenAt = undefined) {
  // Made where the graph was when the person made it: the composition or a macro's inside.
  const macro = page.macro;
  return serial(async () => {
    const change = [];
    const keep = (answer) => {
      if (answer && Array.isArray(answer.change)) change.push(...answer.change);
      if (answer && answer.revision > page.editedRevision) page.editedRevision = answer.revision;
      return answer;
    };
    api.editInside(macro);
    try {
      return await call(keep);
    } finally {
      api.editInside(null);
      history.record(macro ? `${label} in ${macro}` : label, change, key && macro ? `${key} in ${macro}` : key, givenAt);
      showHistory();
    }
  });
}

// Runs an edit from a gesture; a refusal shows where the gesture ended.
const attempt = (label, call, at, key) => edit(label, call, key).catch((error) => { refuse(error.message, at); });

// A port as the page names it: the patch's name and the port's display name.
const portName = (patch, key) => {
  const p = page.graph && page.graph.patches.find((q) => q.name === patch);
  const q = p && p.ports.find((r) => r.key === key);
  return `${patch}.${q ? q.name : key}`;
};

const setInput = (patch, port, value, givenAt) =>
  edit(portName(patch, port), (keep) => api.setInput(patch, port, value).then(keep), `input ${patch}.${port}`, givenAt);

// Undo and redo send a change of what the step changed; the studio refuses
// one whose places a later edit changed, and the step stays where it was.
function travel(back) {
  return serial(async () => {
    const step = back ? history.nextUndo() : history.nextRedo();
    if (!step) return;
    try {
      await api.changeDocument(back ? reversed(step.change) : step.change);
      if (back) history.undone(); else history.redone();
    } catch (error) {
      refuse(`Cannot ${back ? 'undo' : 'redo'} ${step.label}: ${error.message}`);
    }
    showHistory();
  });
}
const undo = () => travel(true);
const redo = () => travel(false);

async function addPatch(c, place, then) {
  const at = place || editor.centre();
  const answer = await attempt(`add ${c.displayName}`, async (keep) => {
    const added = keep(await api.addPatch({ ...patchOf(c), place: [Math.round(at.x), Math.round(at.y)] }));
    if (then) await then(added.name, keep);
    return added;
  });
  if (answer && answer.name) {
    await loadComposition();
    editor.select([answer.name]);
  }
}

// ---- Macros --------------------------------------------------------------------

// The palette's classes, with the composition's macros and the macro files beside it.
function loadClasses() {
  return api.getClasses().then((answer) => { page.classes = paletteEntries(answer); }).catch(() => { page.classes = page.classes || []; });
}

const patchNamed = (name) => page.graph && page.graph.patches.find((p) => p.name === name);
const isUse = (name) => { const p = patchNamed(name); return !!(p && (p.macro || p.file)); };

// The selection becomes one use of a new inline macro; wires that cross it become its ports.
function group(names) {
  if (!names.length) return;
  attempt(`group ${names.length === 1 ? names[0] : `${names.length} patches`}`, async (keep) => {
    const made = keep(await api.group(names));
    await loadComposition();
    editor.select([made.name]);
    return made;
  }).then(loadClasses);
}

// A use's inside back in its place.
function expand(names) {
  expandUses(names.filter(isUse));
}

function expandUses(uses) {
  if (!uses.length) return;
  attempt(uses.length === 1 ? `expand ${uses[0]}` : `expand ${uses.length} macros`, async (keep) => {
    for (const n of uses) keep(await api.expand(n));
  }).then(loadClasses);
}

const publishedNames = () => page.graph.outputs.map((o) => o.name);

function publish(patch, port, on, at) {
  const name = `${patch}.${port.name}`;
  const same = (o) => o.patch === patch && o.port === port.key;
  const outputs = on
    ? [...publishedNames(), name]
    : page.graph.outputs.filter((o) => !same(o)).map((o) => o.name);
  attempt(on ? `publish ${name}` : `stop publishing ${name}`, (keep) => api.setOutputs(outputs).then(keep), at).then(() => {
    if (on && !page.macro) { page.viewPreview = false; $('output').value = name; draw(); }
  });
}

// The graph as the editor draws it: it marks the ports its outputs name as
// published, and the inputs the document publishes are marked alike.
function marked(graph, document) {
  const inputs = Object.values((document && document.inputs) || {}).flatMap((text) => {
    if (typeof text !== 'string') return [];
    const dot = text.indexOf('.');
    const p = graph.patches.find((q) => q.name === text.slice(0, dot));
    const port = p && p.ports.find((q) => q.input && (q.key === text.slice(dot + 1) || q.name === text.slice(dot + 1)));
    return port ? [{ name: `input ${text}`, patch: p.name, port: port.key }] : [];
  });
  return inputs.length ? { ...graph, outputs: [...graph.outputs, ...inputs] } : graph;
}

// The name under which the graph shown (a macro's inside, or the
// composition) publishes an input, from the document's "inputs"; or none.
function publishedInput(patch, port) {
  const inputs = (page.graphDocument && page.graphDocument.inputs) || {};
  return Object.keys(inputs).find((name) => [`${patch}.${port.key}`, `${patch}.${port.name}`].includes(inputs[name]));
}

// Publishes an input, under its port's name made unique, or stops publishing it.
function publishInput(patch, port, on, at) {
  const inputs = { ...((page.graphDocument && page.graphDocument.inputs) || {}) };
  const of = page.macro ? ` of ${page.macro}` : '';
  let label;
  if (on) {
    let name = port.name;
    for (let k = 2; Object.hasOwn(inputs, name); ++k) name = `${port.name} ${k}`;
    inputs[name] = `${patch}.${port.name}`;
    label = `publish ${patch}.${port.name} as input ${name}${of}`;
  } else {
    const name = publishedInput(patch, port);
    delete inputs[name];
    label = `stop publishing input ${name}${of}`;
  }
  attempt(label, (keep) => api.setPublishedInputs(inputs).then(keep), at).then(loadClasses);
}

function remove(names, wireTo) {
  if (names.length) {
    attempt(names.length === 1 ? `remove ${names[0]}` : `remove ${names.length} patches`, async (keep) => {
      for (const n of names) keep(await api.removePatch(n));
    });
  } else if (wireTo) {
    attempt(`remove the wire to ${wireTo}`, (keep) => api.removeWire(wireTo).then(keep));
  }
}

// ---- Copy and paste ------------------------------------------------------------

// A copy is composition JSON: the patches with their inputs, the wires
// between them and their places. It goes to the system clipboard, so it
// pastes into another studio or a text editor, and to this origin's storage,
// where the clipboard cannot be read.
function clipOf(names) {
  const doc = page.graphDocument;
  if (!doc || !names.length) return null;
  const patches = doc.patches || {};
  const clip = { patches: {}, wires: [], editor: { places: {} } };
  for (const n of names) if (patches[n]) clip.patches[n] = patches[n];
  const owner = (end) => names.filter((n) => end.startsWith(`${n}.`)).sort((a, b) => b.length - a.length)[0];
  for (const w of doc.wires || []) if (owner(w.from) && owner(w.to)) clip.wires.push({ from: w.from, to: w.to });
  for (const n of Object.keys(clip.patches)) {
    const at = editor.placeOf(n);
    if (at) clip.editor.places[n] = [Math.round(at.x), Math.round(at.y)];
  }
  return clip;
}

function copy(names, event) {
  const clip = clipOf(names);
  if (!clip) return false;
  const text = JSON.stringify(clip, null, 2);
  localStorage.setItem(CLIPBOARD_KEY, text);
  if (event && event.clipboardData) {
    event.clipboardData.setData('text/plain', text);
    event.preventDefault();
  } else if (navigator.clipboard) {
    navigator.clipboard.writeText(text).catch(() => {});
  }
  note(`Copied ${names.length === 1 ? names[0] : `${names.length} patches`}`);
  return true;
}

// The patches a text holds: composition JSON, from a copy or from anywhere;
// null when it holds none.
function clipFrom(text) {
  let doc;
  try { doc = JSON.parse(text); } catch { return null; }
  if (!doc || typeof doc !== 'object' || !doc.patches || typeof doc.patches !== 'object' || Array.isArray(doc.patches)) return null;
  const names = Object.keys(doc.patches);
  if (!names.length) return null;
  const places = (doc.editor && doc.editor.places) || {};
  const owner = (end) => typeof end === 'string' && names.some((n) => end.startsWith(`${n}.`));
  return {
    patches: doc.patches,
    wires: (Array.isArray(doc.wires) ? doc.wires : []).filter((w) => w && owner(w.from) && owner(w.to)),
    editor: { places: Object.fromEntries(names.filter((n) => Array.isArray(places[n])).map((n) => [n, places[n]])) },
  };
}

const storedClip = () => clipFrom(localStorage.getItem(CLIPBOARD_KEY) || '');

// A name not in use: the name without its trailing digits, then 2, 3, ...
function freeName(name, taken) {
  if (!taken.has(name)) return name;
  const base = name.replace(/\d+$/, '') || name;
  for (let i = 2; ; ++i) if (!taken.has(`${base}${i}`)) return `${base}${i}`;
}

// Adds the clip's patches, renamed where their names are taken, with the top
// left of their places at `to` (graph units): one change of what it adds,
// so nothing that was there before is written over.
function paste(clip, to, at) {
  if (!clip) { if (at !== undefined) refuse('Nothing to paste: the clipboard holds no patches', at); return Promise.resolve(); }
  const names = Object.keys(clip.patches);
  // Into the graph shown: a change of the composition, or of a macro's inside.
  const inMacro = page.macro;
  const place = (...path) => (inMacro ? ['macros', inMacro, ...path] : path);
  let pasted = [];
  return attempt(`paste ${names.length === 1 ? names[0] : `${names.length} patches`}`, async (keep) => {
    for (let tries = 0; ; ++tries) {
      const taken = new Set(page.graph.patches.map((p) => p.name));
      const renamed = {};
      for (const n of names) { renamed[n] = freeName(n, taken); taken.add(renamed[n]); }
      const placed = names.filter((n) => clip.editor.places[n]);
      const x0 = Math.min(...placed.map((n) => clip.editor.places[n][0]));
      const y0 = Math.min(...placed.map((n) => clip.editor.places[n][1]));
      const change = [];
      names.forEach((n, i) => {
        change.push({ at: place('patches', renamed[n]), now: clip.patches[n] });
        const from = clip.editor.places[n];
        const where = from ? [from[0] - x0 + to.x, from[1] - y0 + to.y] : [to.x + 20 * i, to.y + 20 * i];
        change.push({ at: place('editor', 'places', renamed[n]), now: where.map(Math.round) });
      });
      const rename = (end) => {
        const n = names.filter((k) => end.startsWith(`${k}.`)).sort((a, b) => b.length - a.length)[0];
        return `${renamed[n]}${end.slice(n.length)}`;
      };
      for (const w of clip.wires) change.push({ at: place('wires', rename(w.to)), now: { from: rename(w.from), to: rename(w.to) } });
      // Patches without a place get the one they are shown at, so none shifts
      // when the columns of unplaced ones are worked out again.
      const placed0 = (page.graphDocument && page.graphDocument.editor && page.graphDocument.editor.places) || {};
      for (const p of page.graph.patches) {
        const shown = editor.placeOf(p.name);
        if (!placed0[p.name] && shown) change.push({ at: place('editor', 'places', p.name), now: [Math.round(shown.x), Math.round(shown.y)] });
      }
      try {
        const answer = keep(await api.changeDocument(change));
        pasted = Object.values(renamed);
        return answer;
      } catch (error) {
        // Another tab took a name meanwhile: once more with names free now.
        if (tries > 0 || !/exists already/.test(error.message)) throw error;
        await loadComposition();
      }
    }
  }, at).then(async () => {
    if (pasted.length) { await loadComposition(); editor.select(pasted); }
  });
}

// Where a paste lands: at the pointer over the graph, else in its middle.
function pastePlace() {
  const p = editor.pointer();
  return p.inside ? editor.toGraph(p.x, p.y) : editor.centre();
}

async function pasteFromClipboard(at) {
  let clip = null;
  if (navigator.clipboard && navigator.clipboard.readText) {
    try { clip = clipFrom(await navigator.clipboard.readText()); } catch { /* not allowed: this origin's copy */ }
  }
  return paste(clip || storedClip(), pastePlace(), at || null);
}

function duplicate(names) {
  const clip = clipOf(names);
  if (!clip) return Promise.resolve();
  const xs = Object.values(clip.editor.places);
  const to = { x: Math.min(...xs.map((p) => p[0])) + 30, y: Math.min(...xs.map((p) => p[1])) + 30 };
  return paste(clip, to);
}

// ---- Menus -------------------------------------------------------------------

function closeMenu() {
  const m = document.querySelector('.menu');
  if (m) m.remove();
}

function menu(at, items) {
  closeMenu();
  tip.hidden = true;
  const box = document.createElement('div');
  box.className = 'menu';
  box.setAttribute('role', 'menu');
  for (const [text, action, disabled] of items) {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.textContent = text;
    b.disabled = !!disabled;
    b.addEventListener('click', () => { closeMenu(); action(); });
    box.append(b);
  }
  document.body.append(box);
  box.style.left = `${Math.min(at.x, innerWidth - box.offsetWidth - 4)}px`;
  box.style.top = `${Math.min(at.y, innerHeight - box.offsetHeight - 4)}px`;
  const first = box.querySelector('button:not([disabled])');
  if (first) first.focus({ preventScroll: true });
  box.addEventListener('keydown', (e) => { if (e.key === 'Escape') closeMenu(); e.stopPropagation(); });
}

document.addEventListener('pointerdown', (e) => {
  const m = document.querySelector('.menu');
  if (m && !m.contains(e.target)) closeMenu();
});

// ---- The editor ----------------------------------------------------------------

const tip = $('tip');
function help(text, rect) {
  // A tip never covers a menu or a refusal: none shows while one is open.
  const refusal = document.querySelector('.refusal');
  if (!text || document.querySelector('.menu') || (refusal && !refusal.hidden)) { tip.hidden = true; return; }
  tip.textContent = text;
  tip.hidden = false;
  tip.style.left = `${Math.min(rect.right + 8, innerWidth - tip.offsetWidth - 4)}px`;
  tip.style.top = `${Math.min(rect.top, innerHeight - tip.offsetHeight - 4)}px`;
}

const editor = createEditor($('graph'), {
  selected: (names) => {
    if (names.length) comments.select(null);
    preview.select(names, page.macro ? null : page.composition);
    page.selectedGroup = names.length === 1 ? names[0] : null;
    if (page.showGroup) page.showGroup(page.selectedGroup);
    $('inputs-of').textContent = page.selectedGroup ? `of ${page.selectedGroup}` : '';
  },
  move: (places, moved) => attempt(moved.length === 1 ? `move ${moved[0]}` : `move ${moved.length} patches`,
    (keep) => api.setPlaces(places).then(keep), null, `move ${moved.join(' ')}`),
  wire: (from, to, detached, at) => attempt(`wire ${from} to ${to}`, async (keep) => {
    // A wire moved from one input to another: taken off, then put on; put
    // back where it was when the new place is refused.
    if (detached) keep(await api.removeWire(detached));
    try {
      return keep(await api.addWire(from, to));
    } catch (error) {
      if (detached) keep(await api.addWire(from, detached));
      throw error;
    }
  }, at),
  wireToNew: ({ end, fromOutput, kind }, place, at) => {
    // The class's ports that fit the wire's end, the same kind first.
    const fitting = (c) => c.ports.filter((q) => q.input === fromOutput && (fromOutput ? fits(kind, q.kind) : fits(q.kind, kind)))
      .sort((a, b) => (a.kind === kind ? 0 : 1) - (b.kind === kind ? 0 : 1));
    palette.open(at.x, at.y, place, {
      only: (c) => fitting(c).length > 0,
      prompt: `A patch for ${end}…`,
      choose: (c, where) => addPatch(c, where, (name, keep) => {
        const port = `${name}.${fitting(c)[0].key}`;
        return (fromOutput ? api.addWire(end, port) : api.addWire(port, end)).then(keep);
      }),
    });
  },
  unwire: (to, at) => attempt(`remove the wire to ${to}`, (keep) => api.removeWire(to).then(keep), at),
  renamePort: (patch, port, name, at) => {
    const use = page.graph.patches.find((p) => p.name === patch);
    if (!use || !use.macro) return;
    attempt(`rename the port ${port} to ${name}`, (keep) => api.renameMacroPort(use.macro, port, name).then(keep), at)
      .then(loadClasses);
  },
  rename: (from, to, at) => attempt(`rename ${from} to ${to}`, (keep) => api.changePatch(from, { name: to }).then(keep), at)
    .then(() => { if (page.selectedGroup === from) page.selectedGroup = to; }),
  portMenu: (patch, port, at) => {
    // A port of an inline macro's use is the macro's published port: renamed for every use.
    const use = page.graph.patches.find((p) => p.name === patch);
    const renaming = use && use.macro ? [[`Rename the port ${port.name}`, () => editor.renamePort(patch, port.key)]] : [];
    if (port.input) {
      const wire = page.graph.wires.find((w) => w.to.patch === patch && w.to.port === port.key);
      const published = publishedInput(patch, port);
      menu(at, [[`Remove the wire to ${port.name}`, () => remove([], `${patch}.${port.key}`), !wire],
        published ? [`Stop publishing input ${published}`, () => publishInput(patch, port, false, at)]
          : [`Publish as an input${page.macro ? ` of ${page.macro}` : ''}`, () => publishInput(patch, port, true, at), !!wire], ...renaming]);
      return;
    }
    const on = page.graph.outputs.some((o) => o.patch === patch && o.port === port.key);
    menu(at, [on ? [`Stop publishing ${patch}.${port.name}`, () => publish(patch, port, false, at)]
      : [`Publish ${patch}.${port.name}`, () => publish(patch, port, true, at)],
    ...(page.macro ? [] : [[`Preview ${patch}.${port.name}`, () => {
      preview.choose(patch, port.key);
      page.viewPreview = true;
      editor.select([patch]);
      preview.select([patch], page.composition);
    }]]), ...renaming]);
  },
  open: (name) => { if (isUse(name)) inside.open(patchNamed(name)).catch((error) => refuse(error.message)); },
  patchMenu: (name, at) => menu(at, [
    ...(isUse(name) ? [['Open (double-click)', () => inside.open(patchNamed(name)).catch((error) => refuse(error.message, at))],
      ['Expand (Ctrl+Shift+G)', () => expand([name])]] : []),
    ['Group into a macro (Ctrl+G)', () => group(editor.selection().length ? editor.selection() : [name])],
    ['Rename', () => editor.rename(name)],
    ['Duplicate (Ctrl+D)', () => duplicate(editor.selection())],
    ['Copy (Ctrl+C)', () => copy(editor.selection())],
    ['Remove (Delete)', () => remove(editor.selection())],
  ]),
  wireMenu: (to, at) => menu(at, [['Remove the wire (Delete)', () => remove([], to)]]),
  backgroundMenu: (place, at) => menu(at, [
    ['Add patch… (Tab)', () => palette.open(at.x, at.y, place)],
    ['Paste (Ctrl+V)', () => paste(storedClip(), place, at), !storedClip()],
    ['Add a comment (C)', () => comments.add(place)],
    ['Frame the graph (F)', () => editor.frame()],
  ]),
  help,
  dismiss,
  moreBounds: () => comments.bounds(),
});

// Going into a use: an inline macro's inside becomes the graph edited.
const inside = createInsideView({
  area: document.querySelector('.graph-box'),
  getMacro: api.getMacro,
  onExpand: (name) => expandUses([name]),  // a use of the composition, which the graph no longer shows
  enter: (macro) => { page.macro = macro; return loadComposition(); },
  leave: () => { page.macro = null; loadClasses(); return loadComposition(); },
  // The tab opens at the click, while the page may still open one, and is led
  // to the new studio once it answers.
  openFile: (file) => {
    const tab = window.open('', '_blank');
    if (tab) tab.opener = null;
    api.openFile(file).then(({ url }) => {
      if (tab) tab.location = url; else window.open(url, '_blank', 'noopener');
    }).catch((error) => { if (tab) tab.close(); refuse(error.message); });
  },
});

const palette = createPalette({
  // Inside a macro, not the macro itself: it cannot use itself.
  classes: () => (page.macro ? page.classes.filter((c) => c.macro !== page.macro) : page.classes),
  add: addPatch,
  dropTarget: (x, y) => {
    const r = $('graph').getBoundingClientRect();
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom ? editor.toGraph(x, y) : null;
  },
});

const comments = createComments({
  svg: $('graph'), layer: editor.commentsLayer, editor,
  commands: { attempt, api, menu, refuse, dismiss, reload: () => loadComposition() },
});

// Help for the controls' rows, as for the ports.
$('controls').addEventListener('pointerover', (e) => {
  const row = e.target.closest && e.target.closest('.control');
  if (row && row.dataset.help && e.target.closest('label')) help(row.dataset.help, row.getBoundingClientRect());
  else if (!e.target.closest || !e.target.closest('#graph')) help(null);
});
$('controls').addEventListener('pointerleave', () => help(null));

// ---- Keys ----------------------------------------------------------------------

const typing = (t) => t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName)) &&
  !(t.tagName === 'INPUT' && ['range', 'checkbox', 'button'].includes(t.type));

document.addEventListener('keydown', (e) => {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.key === 'Escape') { dismiss(); palette.close(); return; }
  if (ctrl && key === 's') { e.preventDefault(); if (e.shiftKey) saveAs(); else save(); return; }
  if (typing(e.target)) return;
  if (ctrl && key === 'z') { e.preventDefault(); if (e.shiftKey) redo(); else undo(); return; }
  if (ctrl && key === 'y') { e.preventDefault(); redo(); return; }
  if (ctrl && key === 'c') { if (copy(editor.selection())) e.preventDefault(); return; }
  if (ctrl && key === 'v') { e.preventDefault(); pasteFromClipboard(); return; }
  if (ctrl && key === 'a') { e.preventDefault(); editor.select(page.graph ? page.graph.patches.map((p) => p.name) : []); return; }
  if (ctrl && key === 'd') { e.preventDefault(); duplicate(editor.selection()); return; }
  if (ctrl && key === 'g') { e.preventDefault(); if (e.shiftKey) expand(editor.selection()); else group(editor.selection()); return; }
  if (ctrl || e.altKey) return;
  if (key === ' ') { e.preventDefault(); $('play').click(); return; }
  if (key === 'f') { editor.frame(); return; }
  if (key === 'c') {
    // Over the graph: around the selected patches, else where the pointer is.
    const p = editor.pointer();
    if (p.inside) comments.add(editor.toGraph(p.x, p.y), editor.selection());
    return;
  }
  if (key === '?') { showKeys(); return; }
  if (key === 'Tab' && !e.shiftKey) {
    // Only over the graph with no control in focus: elsewhere Tab moves the focus.
    const p = editor.pointer();
    const focus = document.activeElement;
    if (!p.inside || (focus && focus !== document.body && focus !== $('graph'))) return;
    e.preventDefault();
    palette.open(p.x, p.y, editor.toGraph(p.x, p.y));
    return;
  }
  if (key === 'Delete' || key === 'Backspace') {
    e.preventDefault();
    if (comments.selected()) { comments.removeSelected(); return; }
    remove(editor.selection(), editor.selectedWire());
  }
});

document.addEventListener('copy', (e) => { if (!typing(e.target)) copy(editor.selection(), e); });
document.addEventListener('paste', (e) => {
  if (typing(e.target) || !e.clipboardData) return;
  e.preventDefault();
  paste(clipFrom(e.clipboardData.getData('text/plain')), pastePlace(), null);
});

// The keys, shown by ? and by the graph's hint.
const KEYS = [
  ['Tab', 'add a patch where the pointer is (over the graph, no field in focus)'],
  ['drag from a port', 'wire; drop on the canvas to add a patch that fits'],
  ['drag on the canvas', 'select the patches it touches (Shift: add them); with Ctrl or the middle button, pan'],
  ['Alt while dragging', 'no snapping to the grid'],
  ['Ctrl+A', 'select every patch'],
  ['C', 'a comment around the selected patches, or where the pointer is (over the graph); drag its title to move it with the patches it frames, its corner to resize it; double-click to edit its text (Ctrl+Enter keeps it)'],
  ['Delete, Backspace', 'remove the selection'],
  ['Ctrl+C, Ctrl+V', 'copy, paste at the pointer (composition JSON, between studios too)'],
  ['Ctrl+D', 'duplicate'],
  ['Ctrl+G, Ctrl+Shift+G', 'group the selection into a macro, expand a macro; double-click a macro to edit its inside, for every use of it'],
  ['Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y', 'undo, redo this tab\'s edits'],
  ['Ctrl+S, Ctrl+Shift+S', 'save, save as'],
  ['F', 'frame the graph'],
  ['Space', 'play, pause'],
  ['?', 'this help'],
  ['Escape', 'close a menu or this help'],
];
function showKeys() {
  closeMenu();
  const box = document.createElement('div');
  box.className = 'menu keys';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', 'Keyboard help');
  const table = document.createElement('table');
  for (const [k, what] of KEYS) {
    const row = table.insertRow();
    row.insertCell().textContent = k;
    row.insertCell().textContent = what;
  }
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = 'Close';
  close.addEventListener('click', closeMenu);
  box.append(table, close);
  document.body.append(box);
  box.style.left = `${Math.max(4, (innerWidth - box.offsetWidth) / 2)}px`;
  box.style.top = `${Math.max(4, (innerHeight - box.offsetHeight) / 3)}px`;
  close.focus({ preventScroll: true });
  box.addEventListener('keydown', (e) => { if (e.key === 'Escape' || e.key === '?') closeMenu(); e.stopPropagation(); });
}

// ---- Theme and panels --------------------------------------------------------------

const themes = ['auto', 'light', 'dark'];
const systemDark = matchMedia('(prefers-color-scheme: dark)');
function setTheme(theme) {
  document.documentElement.dataset.theme = theme;
  $('theme').textContent = `Theme: ${theme}`;
  localStorage.setItem(THEME_KEY, theme);
  // The plot and the 3-D view draw on canvases: they are told.
  const dark = theme === 'dark' || (theme === 'auto' && systemDark.matches);
  setPlotTheme(dark);
  view3d.setTheme(dark);
  if (page.frame) draw();
}
systemDark.addEventListener('change', () => setTheme(document.documentElement.dataset.theme));
setTheme(themes.includes(localStorage.getItem(THEME_KEY)) ? localStorage.getItem(THEME_KEY) : 'auto');
$('theme').addEventListener('click', () => {
  setTheme(themes[(themes.indexOf(document.documentElement.dataset.theme) + 1) % themes.length]);
});

// Panel widths, dragged by the splitters and kept between visits.
function panels() {
  const saved = (() => { try { return JSON.parse(localStorage.getItem(LAYOUT_KEY)) || {}; } catch { return {}; } })();
  const set = (name, px) => {
    const w = Math.max(160, Math.min(px, innerWidth - 360));
    document.documentElement.style.setProperty(`--${name}-width`, `${Math.round(w)}px`);
    saved[name] = Math.round(w);
  };
  for (const name of ['graph', 'inputs']) if (saved[name]) set(name, saved[name]);
  for (const s of document.querySelectorAll('.splitter')) {
    s.addEventListener('pointerdown', (e) => {
      const panel = s.previousElementSibling, start = e.clientX, width = panel.getBoundingClientRect().width;
      s.setPointerCapture(e.pointerId);
      const move = (m) => set(s.dataset.split, width + m.clientX - start);
      const up = () => {
        s.removeEventListener('pointermove', move);
        s.removeEventListener('pointerup', up);
        localStorage.setItem(LAYOUT_KEY, JSON.stringify(saved));
        draw();
      };
      s.addEventListener('pointermove', move);
      s.addEventListener('pointerup', up);
      e.preventDefault();
    });
  }
}
panels();

// ---- The rest of the page -----------------------------------------------------------

async function save() {
  if (!page.composition || !page.composition.file) { saveAs(); return; }
  try {
    note(`Saved ${(await api.save()).saved}`);
    $('edited').hidden = true;
  } catch (error) {
    note(`Not saved: ${error.message}`);
  }
}

// A tab with edits not saved asks before it closes; the studio keeps them as
// a draft all the same.
addEventListener('beforeunload', (e) => {
  if (!$('edited').hidden) { e.preventDefault(); e.returnValue = ''; }
});

async function saveAs() {
  const name = prompt(page.composition && page.composition.file
    ? 'Save as a new file in the composition\'s folder (NAME.json):'
    : 'Save as a file in the folder quor studio started in (NAME.json):');
  if (!name) return;
  try {
    note(`Saved ${(await api.save(name)).saved}`);
    $('edited').hidden = true;
  } catch (error) {
    note(`Not saved: ${error.message}`);
  }
}

function showConnection(status, wait) {
  const box = $('offline');
  const texts = {
    live: 'live',
    refused: 'stream refused',
    reconnecting: 'reconnecting…',
    forbidden: 'not allowed',
    stopped: 'studio stopped',
  };
  $('connection').textContent = texts[status] || status;
  $('connection').classList.toggle('bad', status !== 'live');
  const seconds = Math.round((wait || 0) / 1000);
  if (status === 'live' || status === 'reconnecting') {
    box.hidden = true;
  } else if (status === 'refused') {
    box.hidden = false;
    box.textContent = 'The studio turned down this page\'s live stream: it serves a few pages at once, and as many ' +
      `are open. Close another tab of this studio; trying again in ${seconds} s.`;
  } else if (status === 'forbidden') {
    box.hidden = false;
    box.textContent = 'The studio does not take this page\'s token: open the address quor studio printed.';
  } else {
    box.hidden = false;
    box.textContent = 'The studio has stopped, or cannot be reached. Start quor studio again and reload this page; ' +
      `edits not saved are kept as a draft${page.draftPath ? ` (${page.draftPath})` : ''}, offered when the file is ` +
      `opened again. Trying again in ${seconds} s.`;
  }
}

function wire() {
  $('play').addEventListener('click', () => transport({ playing: $('play').getAttribute('aria-pressed') !== 'true' }));
  $('time-slider').addEventListener('input', () => transport({ time: Number($('time-slider').value) }));
  const number = (id, send) => $(id).addEventListener('change', () => {
    if ($(id).value.trim() === '') return;  // waits for a value
    send(Number($(id).value));
  });
  number('time', (v) => transport({ time: v }));
  number('fps', (v) => transport({ fps: v }));
  const loop = () => {
    if ($('loop-start').value.trim() === '' || $('loop-end').value.trim() === '') return;
    transport({ loop: [Number($('loop-start').value), Number($('loop-end').value)] });
  };
  $('loop-start').addEventListener('change', loop);
  $('loop-end').addEventListener('change', loop);
  $('output').addEventListener('change', () => {
    page.viewPreview = $('output').value === PREVIEW;
    preview.update();
    draw();
  });
  $('view').addEventListener('change', draw);
  $('tab-2d').addEventListener('click', () => selectTab('2d'));
  $('tab-3d').addEventListener('click', () => selectTab('3d'));
  $('point-size').addEventListener('input', () => view3d.setPointSize(Number($('point-size').value)));
  $('grid').addEventListener('change', () => view3d.setGuides($('grid').checked));
  $('undo').addEventListener('click', undo);
  $('redo').addEventListener('click', redo);
  $('add').addEventListener('click', () => {
    const r = $('add').getBoundingClientRect();
    palette.open(r.left, r.bottom + 4, editor.centre());
  });
  $('frame-all').addEventListener('click', () => editor.frame());
  $('add-comment').addEventListener('click', () => comments.add(editor.centre(), editor.selection()));
  $('save').addEventListener('click', save);
  $('save-as').addEventListener('click', saveAs);
  $('disk-reload').addEventListener('click', () => api.resolveDiskChange('disk').catch((e) => note(e.message)));
  $('disk-keep').addEventListener('click', () => api.resolveDiskChange('mine').catch((e) => note(e.message)));
  $('draft-restore').addEventListener('click', () => edit('restore the draft', (keep) => api.resolveDraft('draft').then(keep))
    .catch((e) => note(`Not restored: ${e.message}`)));
  $('draft-drop').addEventListener('click', () => api.resolveDraft('file').catch((e) => note(e.message)));
  for (const button of document.querySelectorAll('[data-export]')) {
    button.addEventListener('click', () => {
      const shown = preview.shown();
      const output = $('output').value === PREVIEW && shown ? shown.name : $('output').value;
      api.download(button.dataset.export, output, $('view').value, page.frame ? page.frame.time : 0)
        .catch((error) => note(`Not exported: ${error.message}`));
    });
  }
  addEventListener('resize', () => draw());
}

wire();
showHistory();
loadClasses();
loadComposition().then(() => {
  page.stream = api.openStream({ onFrame, onState, onStatus: showConnection });
});
