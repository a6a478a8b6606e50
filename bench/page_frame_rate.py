#!/usr/bin/env python3
"""Frame rates of the studio page in headless chromium, from
requestAnimationFrame times:

- the 2-D view of a 10000-member output while the transport plays at 60 fps
  (frames the page draws per second), and the time one drawing of it takes;
- the graph of compositions of 200 patches and 300 wires, and of 1000
  patches and 1500 wires: the time from asking for the page to the whole
  graph drawn, and one patch dragged about by real pointer events (animation
  frames per second and the longest frame, counting only frames in which the
  dragged patch moved; a frame in which it did not is reported);
- a value typed into a field and Enter, until the frame it makes is drawn
  (the median of 30).

Usage: QUOR_PLUGIN_PATH=build/lib/quor/plugins bench/page_frame_rate.py --quor build/bin/quor [--seconds 5]
Needs chromium, chromium-driver and python3-selenium, as the browser tests do.
"""

import argparse
import json
import os
import platform
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "studio"))
from studio_browser import Browser, wait_until  # noqa: E402
from studio_process import Studio  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# Counts animation frames from now until stopped; answers their times.
RECORD = """
window.__frames = [];
const tick = (t) => { if (window.__frames) { window.__frames.push(t); requestAnimationFrame(tick); } };
requestAnimationFrame(tick);
"""
STOP = "const f = window.__frames; window.__frames = null; return f;"


def rates(times):
    gaps = [b - a for a, b in zip(times, times[1:])]
    if not gaps:
        return 0.0, 0.0
    return 1000.0 * len(gaps) / (times[-1] - times[0]), max(gaps)


def grid(i):
    """Places in 30 columns, so that even 1000 patches fit the graph panel."""
    return [20 + (i % 30) * 200, 20 + (i // 30) * 210]


def big_graph(size=200):
    """size patches, 1.5 wires each: a quarter noise patches feeding 3-D math
    patches, each math patch fed by two patches before it."""
    patches, wires, places = {}, [], {}
    noises = size // 4
    for i in range(noises):
        patches["n%d" % i] = {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 10}}
        places["n%d" % i] = grid(i)
    names = list(patches)
    for i in range(size - noises):
        name = "m%d" % i
        a, b = names[(i * 7) % len(names)], names[(i * 13 + 5) % len(names)]
        if a == b:
            b = names[(names.index(a) + 1) % len(names)]
        patches[name] = {"class": "_Quor_MATH_3DStructure", "inputs": {}}
        wires += [{"from": a + ".outputStructure", "to": name + ".inputStructureA"},
                  {"from": b + ".outputStructure", "to": name + ".inputStructureB"}]
        places[name] = grid(noises + i)
        names.append(name)
    return {"patches": patches, "wires": wires, "outputs": ["m%d.Result" % (size - noises - 1)], "editor": {"places": places}}


# Records, on every animation frame, its time and where the dragged patch is drawn.
RECORD_MOVES = """
window.__frames = [];
const box = document.querySelector('#graph [data-patch="n0"]');
const tick = (t) => {
  if (!window.__frames) return;
  window.__frames.push([t, box.getAttribute('transform')]);
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def graph_bench(d, quor, folder, size, seconds, studios):
    from selenium.webdriver.common.action_chains import ActionChains
    graph = os.path.join(folder, "graph%d.json" % size)
    with open(graph, "w") as f:
        json.dump(big_graph(size), f)
    studio = Studio(quor, [graph])
    studios.append(studio)
    d.get("about:blank")
    t0 = time.monotonic()
    d.get(studio.url)
    wait_until("the graph is drawn",
               lambda: d.execute_script("return document.querySelectorAll('#graph .patch').length") == size, 120)
    opened = time.monotonic() - t0
    wires = d.execute_script("return document.querySelectorAll('#graph .wire:not(.ghost)').length")
    target = d.find_element("css selector", '#graph [data-patch="n0"] .body')
    chain = ActionChains(d, duration=8)
    chain.move_to_element(target).click_and_hold().move_by_offset(6, 0)
    steps = int(seconds * 60)
    for i in range(steps):
        chain.move_by_offset(11 if (i // 40) % 2 == 0 else -11, 3 if (i // 20) % 2 == 0 else -3)
    d.execute_script(RECORD_MOVES)
    t1 = time.monotonic()
    chain.release().perform()
    spent = time.monotonic() - t1
    frames = d.execute_script(STOP)
    # Frames in which the patch moved, and the gaps before them.
    moved = [t for (t, at), (_, before) in zip(frames[1:], frames) if at != before]
    still = sum(1 for (t, at), (_, before) in zip(frames[1:], frames) if at == before)
    raf, worst = rates(moved)
    print("graph, %d patches and %d wires: opened and drawn in %.2f s; one patch dragged %d steps over %.1f s: "
          "%.1f frames/s in which it moved, longest %.1f ms; %d animation frames in which it did not move"
          % (size, wires, opened, steps, spent, raf, worst, still))
    studio.stop()


def cpu():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.machine()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quor", required=True)
    parser.add_argument("--seconds", type=float, default=5)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="quor-page-bench-")
    browser = Browser()
    studios = []
    try:
        d = browser.driver
        # The 2-D view at 10000 members, playing.
        points = os.path.join(folder, "points.json")
        with open(points, "w") as f:
            json.dump({"patches": {"noise": {"class": "_Quor_PerlinNoise",
                                             "inputs": {"Iterations": 10000, "Octaves": 4, "Frequency": 0.05}}},
                       "outputs": ["noise.Perlin Structure"]}, f)
        studio = Studio(options.quor, [points])
        studios.append(studio)
        d.get(studio.url)
        wait_until("a frame is drawn", lambda: d.find_element("id", "readout").text.startswith("frame "))
        side = d.execute_script("return document.getElementById('plot').width")
        one = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            Promise.all([import('/plot2d.js')]).then(([plot]) => {
              const n = 10000, values = new Float64Array(3 * n);
              for (let i = 0; i < 3 * n; ++i) values[i] = Math.sin(i * 12.9898) * 0.5 + 0.5;
              const output = { columns: ['X', 'Y', 'Z'], rows: n, values };
              const ramp = plot.colourRamp(['#440154', '#3b528b', '#21918c', '#5ec962', '#fde725']);
              const canvas = document.createElement('canvas');
              canvas.width = canvas.height = arguments[0];
              const times = [];
              for (let k = 0; k < 20; ++k) {
                const t = performance.now();
                plot.drawPlot(canvas, plot.plotData(output, 'xy'), ramp, ['bench']);
                times.push(performance.now() - t);
              }
              times.sort((a, b) => a - b);
              done(times[10]);
            });""", side)
        d.find_element("css selector", "#fps").clear()
        d.find_element("css selector", "#fps").send_keys("60\t")
        d.find_element("id", "play").click()
        time.sleep(1)
        drawn_before = d.execute_script("return document.getElementById('readout').textContent")
        d.execute_script(RECORD)
        start_frame = int(drawn_before.split()[1])
        time.sleep(options.seconds)
        times = d.execute_script(STOP)
        end_frame = int(d.execute_script("return document.getElementById('readout').textContent").split()[1])
        d.find_element("id", "play").click()
        raf, worst = rates(times)
        drawn = (end_frame - start_frame) / options.seconds
        print("2-D view, 10000 members, %dx%d canvas: one drawing %.1f ms (median of 20); "
              "playing at 60 fps: %.1f frames received and drawn/s, animation frames %.1f/s, longest %.1f ms"
              % (side, side, one, drawn, raf, worst))
        studio.stop()

        for size in (200, 1000):
            graph_bench(d, options.quor, folder, size, options.seconds, studios)

        # A value typed and Enter, until its frame is drawn.
        studio = Studio(options.quor, [points])
        studios.append(studio)
        d.get(studio.url)
        wait_until("a frame is drawn", lambda: d.find_element("id", "readout").text.startswith("frame "))
        field = d.find_element("css selector", '[data-port="noise.inputSeed"] input[type=number]')
        times = []
        for k in range(30):
            field.click()
            d.execute_script("""
                const f = arguments[0];
                window.__typed = null;
                if (!f.timed) {
                  f.timed = true;
                  f.addEventListener('keydown', (e) => { if (e.key === 'Enter') window.__typed = performance.now(); });
                }
                const readout = document.getElementById('readout');
                window.__drawnAt = null;
                const seen = readout.textContent;
                new MutationObserver((m, o) => {
                  if (window.__typed !== null && readout.textContent !== seen) { window.__drawnAt = performance.now(); o.disconnect(); }
                }).observe(readout, { childList: true, characterData: true, subtree: true });""", field)
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(str(100 + k), Keys.ENTER)
            wait_until("the frame is drawn", lambda: d.execute_script("return window.__drawnAt"), 30)
            times.append(d.execute_script("return window.__drawnAt - window.__typed"))
        times.sort()
        print("a value typed and Enter until its frame is drawn: median %.1f ms, longest %.1f ms (30 values)"
              % (times[len(times) // 2], times[-1]))
        studio.stop()

        print("machine: %s, %d cores, %s; chromium headless, --disable-gpu"
              % (cpu(), os.cpu_count(), platform.platform()))
    finally:
        for s in studios:
            s.stop()
        browser.close()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
