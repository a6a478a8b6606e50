#!/usr/bin/env python3
"""Grouping in the studio page, in headless chromium: 50 patches of a
500-patch graph selected and grouped with Ctrl+G (the time from the key to
the first paint with the new macro in the graph, taken in the page), then
the macro dragged about by real pointer events (animation frames per
second, and the longest frame).

Usage: QUOR_PLUGIN_PATH=build/lib/quor/plugins bench/macro_page_bench.py --quor build/bin/quor [--seconds 5]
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_frame_rate import RECORD, STOP, cpu, rates  # noqa: E402

def graph(patches=500):
    """Chains of math patches fed by noise patches: every tenth a noise patch."""
    doc = {"patches": {}, "wires": [], "editor": {"places": {}}}
    for i in range(patches):
        name = "p%d" % i
        if i % 10 == 0:
            doc["patches"][name] = {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 4}}
        else:
            doc["patches"][name] = {"class": "_Quor_MATH_3DStructure"}
            doc["wires"].append({"from": "p%d.outputStructure" % (i - 1), "to": name + ".inputStructureA"})
        doc["editor"]["places"][name] = [20 + (i % 20) * 220, 20 + (i // 20) * 200]
    doc["outputs"] = ["p%d.Result" % (patches - 1)]
    return doc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quor", required=True)
    parser.add_argument("--seconds", type=float, default=5)
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="quor-macro-bench-")
    browser = Browser()
    studio = None
    try:
        d = browser.driver
        path = os.path.join(folder, "graph.json")
        with open(path, "w") as f:
            json.dump(graph(), f)
        studio = Studio(options.quor, [path])
        d.get(studio.url)
        wait_until("the graph is drawn", lambda: len(d.find_elements("css selector", "#graph .patch")) == 500, 120)
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        # Select p1..p50 (shift-clicks would take a while: the page's own selection call).
        ActionChains(d).click(d.find_element("css selector", '#graph [data-patch="p1"] .body')).perform()
        chain = ActionChains(d).key_down(Keys.SHIFT)
        for i in range(2, 51):
            chain.click(d.find_element("css selector", '#graph [data-patch="p%d"] .body' % i))
        chain.key_up(Keys.SHIFT).perform()
        # The page's own time: from the key to the first paint after the macro is in the graph.
        d.execute_script("""
            window.__key = null; window.__shown = null;
            addEventListener('keydown', (e) => { if (e.key === 'g' && e.ctrlKey) window.__key = performance.now(); }, true);
            const graph = document.getElementById('graph');
            new MutationObserver((m, o) => {
              if (!graph.querySelector('[data-patch="group"]')) return;
              o.disconnect();
              requestAnimationFrame(() => setTimeout(() => { window.__shown = performance.now(); }, 0));
            }).observe(graph, { childList: true, subtree: true });""")
        t0 = time.monotonic()
        ActionChains(d).key_down(Keys.CONTROL).send_keys("g").key_up(Keys.CONTROL).perform()
        wait_until("the macro is drawn", lambda: d.execute_script("return window.__shown"), 60)
        grouped = time.monotonic() - t0
        page_ms = d.execute_script("return window.__shown - window.__key")
        shown = len(d.find_elements("css selector", "#graph .patch"))

        target = d.find_element("css selector", '#graph [data-patch="group"] .body')
        chain = ActionChains(d, duration=8)
        chain.move_to_element(target).click_and_hold()
        steps = int(options.seconds * 60)
        for i in range(steps):
            chain.move_by_offset(3 if (i // 40) % 2 == 0 else -3, 1 if (i // 20) % 2 == 0 else -1)
        d.execute_script(RECORD)
        t1 = time.monotonic()
        chain.release().perform()
        spent = time.monotonic() - t1
        raf, worst = rates(d.execute_script(STOP))
        print("500 patches, 50 grouped with Ctrl+G: the page shows the macro %.0f ms after the key "
              "(%.0f ms after the driver was asked to press it; %d patches drawn); "
              "the macro dragged %d steps over %.1f s: animation frames %.1f/s, longest %.1f ms"
              % (page_ms, grouped * 1000, shown, steps, spent, raf, worst))
        print("machine: %s, %d cores, %s; chromium headless, --disable-gpu" % (cpu(), os.cpu_count(), platform.platform()))
    finally:
        if studio:
            studio.stop()
        browser.close()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
