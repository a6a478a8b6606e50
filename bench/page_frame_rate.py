#!/usr/bin/env python3
"""Frame rates of the studio page in headless chromium, from
requestAnimationFrame times:

- the 2-D view of a 10000-member output while the transport plays at 60 fps
  (frames the page draws per second), and the time one drawing of it takes;
- the graph of a composition of 200 patches and 300 wires while one patch is
  dragged about by real pointer events (animation frames per second, and the
  longest frame).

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


def big_graph():
    """200 patches, 300 wires: 50 noise patches feeding 150 3-D math patches,
    each math patch fed by two patches before it."""
    patches, wires, places = {}, [], {}
    for i in range(50):
        patches["n%d" % i] = {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 10}}
        places["n%d" % i] = [20 + (i % 10) * 220, 20 + (i // 10) * 260]
    names = list(patches)
    for i in range(150):
        name = "m%d" % i
        a, b = names[(i * 7) % len(names)], names[(i * 13 + 5) % len(names)]
        if a == b:
            b = names[(names.index(a) + 1) % len(names)]
        patches[name] = {"class": "_Quor_MATH_3DStructure", "inputs": {}}
        wires += [{"from": a + ".outputStructure", "to": name + ".inputStructureA"},
                  {"from": b + ".outputStructure", "to": name + ".inputStructureB"}]
        places[name] = [20 + (i % 10) * 220, 1400 + (i // 10) * 200]
        names.append(name)
    return {"patches": patches, "wires": wires, "outputs": ["m149.Result"], "editor": {"places": places}}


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

        # The graph of 200 patches and 300 wires, one patch dragged.
        graph = os.path.join(folder, "graph.json")
        with open(graph, "w") as f:
            json.dump(big_graph(), f)
        studio = Studio(options.quor, [graph])
        studios.append(studio)
        d.get(studio.url)
        wait_until("the graph is drawn", lambda: len(d.find_elements("css selector", "#graph .patch")) == 200, 60)
        wires = len(d.find_elements("css selector", "#graph .wire:not(.ghost)"))
        from selenium.webdriver.common.action_chains import ActionChains
        target = d.find_element("css selector", '#graph [data-patch="n0"] .kind')
        chain = ActionChains(d, duration=8)
        chain.move_to_element(target).click_and_hold()
        steps = int(options.seconds * 60)
        for i in range(steps):
            chain.move_by_offset(3 if (i // 40) % 2 == 0 else -3, 1 if (i // 20) % 2 == 0 else -1)
        d.execute_script(RECORD)
        t0 = time.monotonic()
        chain.release().perform()
        spent = time.monotonic() - t0
        times = d.execute_script(STOP)
        raf, worst = rates(times)
        print("graph, 200 patches and %d wires, one patch dragged %d steps over %.1f s: "
              "animation frames %.1f/s, longest %.1f ms" % (wires, steps, spent, raf, worst))
        print("machine: %s, %d cores, %s; chromium headless, --disable-gpu"
              % (cpu(), os.cpu_count(), platform.platform()))
    finally:
        for s in studios:
            s.stop()
        browser.close()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
