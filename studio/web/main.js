// The studio page: loads the composition, builds the controls and the graph,
// and draws each frame the stream brings. It uses only the studio's
// interface (see api.js).

import * as api from './api.js';
import { decodeFrame, axesOf } from './frame.js';
import { plotData, drawPlot, colourRamp, colourChannels } from './plot2d.js';
import { buildControls, updateControls, shapeOf } from './controls.js';
import { drawGraph } from './graph.js';
import * as view3d from './view3d.js';

const $ = (id) => document.getElementById(id);

const page = {
  composition: null,
  loading: null,
  frame: null,
  drawPending: false,
  tab: '2d',
  ramp: null,
  rampRgb: null,
  error: null,
  note: null,
  stream: null,
  seenRevision: 0,
};

function showMessage() {
  const box = $('message');
  const text = page.error || page.note;
  box.hidden = !text;
  box.textContent = text || '';
  box.classList.toggle('info', !page.error && !!page.note);
}

function note(text) {
  page.note = text;
  showMessage();
  if (text) setTimeout(() => { if (page.note === text) { page.note = null; showMessage(); } }, 4000);
}

async function loadComposition() {
  if (page.loading) return page.loading;
  page.loading = (async () => {
    try {
      const c = await api.getComposition();
      const sameShape = page.composition && shapeOf(page.composition) === shapeOf(c);
      page.composition = c;
      const map = c.colourMaps[0].samples;
      page.ramp = colourRamp(map);
      const channels = colourChannels(map);
      page.rampRgb = (t) => channels(t).map((v) => v / 255);
      $('file').textContent = c.file || c.patches.map((p) => p.name).join(', ');
      $('edited').hidden = !c.edited;
      const select = $('output');
      const chosen = select.value;
      select.replaceChildren(...c.outputs.map((o) => new Option(o.name, o.name)));
      if (c.outputs.some((o) => o.name === chosen)) select.value = chosen;
      if (sameShape) {
        // Another tab or the file changed values: the controls stay, so a slider being dragged keeps going.
        updateControls($('controls'), c);
      } else {
        const showGroup = buildControls($('controls'), c, async (patch, port, value) => {
          const answer = await api.setInput(patch, port, value);
          $('edited').hidden = false;
          return answer;
        });
        drawGraph($('graph'), c, showGroup);
      }
      applyState({ error: c.error, evalError: null });
    } catch (error) {
      page.error = `Cannot read the composition: ${error.message}`;
      showMessage();
    } finally {
      page.loading = null;
    }
    // A change announced while this one was on its way.
    if (page.composition && page.seenRevision > page.composition.revision) loadComposition();
  })();
  return page.loading;
}

function applyState(s) {
  if (s.error) {
    const where = s.error.line ? ` (line ${s.error.line}, column ${s.error.column})` : '';
    page.error = `The file does not load${where}; showing the last good version.\n${s.error.message}`;
  } else if (s.evalError) {
    page.error = `The frame did not evaluate; showing the last good frame.\n${s.evalError}`;
  } else {
    page.error = null;
  }
  showMessage();
}

function onState(s) {
  page.seenRevision = Math.max(page.seenRevision, s.revision);
  applyState(s);
  if (s.edited !== undefined) $('edited').hidden = !s.edited;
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

function showTime(time) {
  if (document.activeElement !== $('time')) $('time').value = String(Number(time.toFixed(3)));
  if (document.activeElement !== $('time-slider')) $('time-slider').value = String(time);
}

// Every frame is acknowledged once drawn or replaced, so the studio paces
// the stream to what this page draws.
const acknowledge = (frame) => page.stream && page.stream.send({ ack: frame.frame });

function onFrame(buffer) {
  if (page.drawPending && page.frame) acknowledge(page.frame);  // replaced before it was drawn
  page.frame = decodeFrame(buffer);
  showTime(page.frame.time);
  if (!page.drawPending) {
    page.drawPending = true;
    requestAnimationFrame(draw);
  }
}

function draw() {
  const fresh = page.drawPending;
  page.drawPending = false;
  const frame = page.frame;
  if (!frame) return;
  if (fresh) acknowledge(frame);
  if (!page.composition) return;
  const name = $('output').value;
  const output = frame.outputs.find((o) => o.name === name) || frame.outputs[0];
  if (!output) return;
  if (output.error) {
    $('readout').textContent = `${output.name}: ${output.error}`;
    return;
  }
  const label = (page.composition.file ? `${page.composition.file}: ` : '') + output.name;
  const facts = `t = ${Number(frame.time.toPrecision(6))} s   ${output.rows} ${output.rows === 1 ? 'member' : 'members'}`;
  try {
    if (page.tab === '2d') {
      // Drawn at the size it is shown, in device pixels.
      const canvas = $('plot'), stage = canvas.parentElement;
      const side = Math.floor(Math.min(stage.clientWidth, stage.clientHeight) * (window.devicePixelRatio || 1));
      if (side >= 200 && canvas.width !== side) canvas.width = canvas.height = side;
      const data = plotData(output, $('view').value);
      drawPlot($('plot'), data, page.ramp, [label, facts + (data.skipped ? ` (${data.skipped} not finite)` : '')]);
    } else {
      view3d.show(output, axesOf(output.columns), page.rampRgb);
    }
    $('readout').textContent =
      `frame ${frame.frame} · ${output.rows} ${output.rows === 1 ? 'member' : 'members'} · evaluated in ${frame.evalMs.toFixed(3)} ms`;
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

function selectTab(tab) {
  page.tab = tab;
  $('tab-2d').setAttribute('aria-selected', String(tab === '2d'));
  $('tab-3d').setAttribute('aria-selected', String(tab === '3d'));
  $('plot').hidden = tab !== '2d';
  $('view').disabled = tab !== '2d';
  $('view3d').hidden = tab !== '3d';
  $('notice3d').hidden = true;
  if (tab === '3d') {
    view3d.start($('view3d')).then((ok) => {
      if (!ok) {
        $('view3d').hidden = true;
        $('notice3d').hidden = false;
        $('notice3d').textContent =
          'The 3-D view needs three.js, which quor serves from Debian\'s libjs-three: ' +
          'install it with "sudo apt-get install libjs-three" and start quor studio again. The 2-D view works without it.';
      }
      draw();
    });
  } else {
    draw();
  }
}

function wire() {
  $('play').addEventListener('click', () => transport({ playing: $('play').getAttribute('aria-pressed') !== 'true' }));
  $('time-slider').addEventListener('input', () => transport({ time: Number($('time-slider').value) }));
  $('time').addEventListener('change', () => transport({ time: Number($('time').value) }));
  $('fps').addEventListener('change', () => transport({ fps: Number($('fps').value) }));
  const loop = () => transport({ loop: [Number($('loop-start').value), Number($('loop-end').value)] });
  $('loop-start').addEventListener('change', loop);
  $('loop-end').addEventListener('change', loop);
  $('output').addEventListener('change', draw);
  $('view').addEventListener('change', draw);
  $('tab-2d').addEventListener('click', () => selectTab('2d'));
  $('tab-3d').addEventListener('click', () => selectTab('3d'));
  $('save').addEventListener('click', async () => {
    try {
      note(`Saved ${(await api.save()).saved}`);
      $('edited').hidden = true;
    } catch (error) {
      note(`Not saved: ${error.message}`);
    }
  });
  $('save-as').addEventListener('click', async () => {
    const name = prompt('Save as a new file in the composition\'s folder (NAME.json):');
    if (!name) return;
    try {
      note(`Saved ${(await api.save(name)).saved}`);
    } catch (error) {
      note(`Not saved: ${error.message}`);
    }
  });
  for (const button of document.querySelectorAll('[data-export]')) {
    button.addEventListener('click', () => {
      api.download(button.dataset.export, $('output').value, $('view').value, page.frame ? page.frame.time : 0)
        .catch((error) => note(`Not exported: ${error.message}`));
    });
  }
}

wire();
loadComposition().then(() => {
  page.stream = api.openStream({
    onFrame,
    onState,
    onStatus: (open) => { $('connection').textContent = open ? 'live' : 'reconnecting…'; },
  });
});
