"""The studio page as a person sees it, in a real browser: the 2-D view
drawn as quor render draws it, controls that move the picture, errors shown
where they happen, the 3-D view at its shown size, and a page that says why
it has no stream."""

import base64
import json
import os

import pytest

from page_case import Page, browser, copy_example, folder, run_quor, studios, wait_until  # noqa: F401
from studio_client import WebSocket, WebSocketRefused, request

# A noise patch into a 3-D math patch whose second structure is a constant,
# and a 1-D math patch of two constant lists: one output of points and one
# of plain numbers.
MIXED = {
    "patches": {
        "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 50, "Frequency": 0.05}},
        "m": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_B": [[1, 2, 3]], "Operand": "+"}},
        "one": {"class": "_Quor_MATH_1DStructure", "inputs": {"Structure_A": [1, 2, 3], "Structure_B": [4, 5, 6]}},
    },
    "wires": [{"from": "noise.Perlin Structure", "to": "m.Structure_A"}],
    "outputs": ["m.Result", "one.Result"],
}


def write(folder, name, doc):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        json.dump(doc, f)
    return path


def composition(studio):
    return json.loads(request(studio, "GET", "/api/composition")[2])


def port_value(studio, patch, key):
    c = composition(studio)
    return next(q for p in c["patches"] if p["name"] == patch for q in p["ports"] if q["key"] == key)["value"]


def picture(page):
    return page.driver.execute_script("return document.getElementById('plot').toDataURL()")


def test_the_view_follows_typed_inputs_in_every_tab(browser, folder, studios):  # noqa: F811
    studio = studios([copy_example(folder)])
    page = Page(browser, studio.url)
    wait_until("a frame is drawn", lambda: page.text("readout").startswith("frame "))
    colours = page.driver.execute_script("""
        const c = document.getElementById('plot'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const seen = new Set();
        for (let i = 0; i < d.length; i += 4) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
        return seen.size;""")
    assert colours > 50, colours
    assert "200 members" in page.text("readout")

    before = picture(page)
    page.set_field("noise.inputSeed", 4328)
    wait_until("the picture changes", lambda: picture(page) != before)
    slider = page.find('[data-port="noise.inputSeed"] input[type=range]')
    assert int(slider.get_attribute("value")) > 0

    page.driver.switch_to.new_window("tab")
    second = Page(browser, studio.url)
    seed = lambda p: p.find('[data-port="noise.inputSeed"] input[type=number]').get_attribute("value")  # noqa: E731
    wait_until("the second tab shows the value", lambda: seed(second) == "4328")
    second.set_field("noise.inputSeed", 99)
    wait_until("the studio takes it", lambda: port_value(studio, "noise", "inputSeed") == 99)
    errors = second.errors()
    page.driver.close()
    page.driver.switch_to.window(page.handle)
    wait_until("the first tab follows", lambda: seed(page) == "99")
    assert errors + page.errors() == []


def test_the_2d_view_has_the_pixels_of_quor_render(browser, folder, studios):  # noqa: F811
    path = copy_example(folder)
    studio = studios([path])
    page = Page(browser, studio.url)
    wait_until("a frame is drawn", lambda: page.text("readout").startswith("frame "))
    side = page.driver.execute_script("return document.getElementById('plot').width")
    png = os.path.join(folder, "render.png")
    code, _, err = run_quor("render", path, "--time", "0", "--width", str(side), "--height", str(side), "-o", png)
    assert code == 0, err
    with open(png, "rb") as f:
        data = "data:image/png;base64," + base64.b64encode(f.read()).decode()
    # The plot area, inside its frame, as both lay it out.
    scale = min(max(side / 800, 0.75), 4)
    left, right, top, bottom = 72 * scale, 28 * scale, 60 * scale, 52 * scale
    box = [int(left) + 3, int(top) + 3, int(side - right) - 3, int(side - bottom) - 3]
    differ, inked = page.driver.execute_async_script("""
        const [url, box, done] = arguments;
        const image = new Image();
        image.onload = () => {
          const c = document.getElementById('plot');
          const other = document.createElement('canvas');
          other.width = c.width; other.height = c.height;
          other.getContext('2d').drawImage(image, 0, 0);
          const w = box[2] - box[0], h = box[3] - box[1];
          const a = c.getContext('2d').getImageData(box[0], box[1], w, h).data;
          const b = other.getContext('2d').getImageData(box[0], box[1], w, h).data;
          let differ = 0, inked = 0;
          for (let i = 0; i < a.length; i += 4) {
            const d = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]));
            if (d > 64) ++differ;
            if (b[i] + b[i + 1] + b[i + 2] < 600) ++inked;
          }
          done([differ, inked]);
        };
        image.src = url;""", data, box)
    assert inked > 500, inked                   # the dots are there to compare
    assert differ < 0.08 * inked, (differ, inked)   # the same but for the edges of a few dots


def test_an_evaluation_error_shows_and_marks_the_plot_stale(browser, folder, studios):  # noqa: F811
    studio = studios([write(folder, "mixed.json", MIXED)])
    page = Page(browser, studio.url)
    wait_until("a frame is drawn", lambda: page.text("readout").startswith("frame "))
    assert not page.find("#stale").is_displayed()
    area = page.find('[data-port="m.inputStructureB"] textarea')
    area.click()
    area.send_keys(page.Keys.CONTROL, "a")
    area.send_keys('["a"]', page.Keys.TAB)
    message = wait_until("the message shows", lambda: page.shown("#message") and page.text("message"))
    assert 'got the string "a"' in message, message
    assert page.find("#stale").is_displayed()
    # A good value again: the message goes, the plot is fresh.
    area.click()
    area.send_keys(page.Keys.CONTROL, "a")
    area.send_keys("[[1, 2, 3]]", page.Keys.TAB)
    wait_until("the message goes", lambda: not page.shown("#message"))
    assert not page.find("#stale").is_displayed()


def test_the_3d_view_is_drawn_at_its_shown_size_and_says_when_it_cannot_draw(browser, folder, studios):  # noqa: F811
    studio = studios([write(folder, "mixed.json", MIXED)])
    page = Page(browser, studio.url)
    wait_until("a frame is drawn", lambda: page.text("readout").startswith("frame "))
    page.find("#tab-3d").click()
    sizes = lambda: page.driver.execute_script(  # noqa: E731
        """
        const c = document.querySelector('#view3d canvas');
        if (!c) return null;
        const r = c.getBoundingClientRect(), d = window.devicePixelRatio || 1;
        return [c.width, c.height, Math.floor(r.width * d), Math.floor(r.height * d)];""")
    wait_until("the 3-D view starts", lambda: sizes() or page.shown("#notice3d"), 30)
    assert not page.shown("#notice3d"), page.text("notice3d")
    # The panel settles as the first frames fill it: the canvas follows.
    matches = lambda: (lambda s: s if s and s[:2] == s[2:] else None)(sizes())  # noqa: E731
    w, h, shown_w, shown_h = wait_until("the canvas has its shown size", matches, 30)
    assert w > h * 1.05 or h > w * 1.05 or w == h  # not squashed into a square it is not shown as
    assert page.find("#point-size").is_displayed() and page.find("#grid").is_displayed()

    from selenium.webdriver.support.select import Select
    Select(page.find("#output")).select_by_visible_text("one.Result")
    notice = wait_until("a notice for plain numbers", lambda: page.shown("#notice3d") and page.text("notice3d"))
    assert "one.Result" in notice and "series" in notice, notice


def test_sliders_span_decades_and_keep_typed_values(browser, folder, studios):  # noqa: F811
    studio = studios([copy_example(folder)])
    page = Page(browser, studio.url)
    wait_until("the controls are built", lambda: page.all('[data-port="noise.inputFreq"] input[type=range]'))
    slider = page.find('[data-port="noise.inputFreq"] input[type=range]')
    field = page.find('[data-port="noise.inputFreq"] input[type=number]')
    assert field.get_attribute("value") == "0.05"
    # 0.05 of 0..200 sits well inside a scale of decades, not at the far left.
    position = int(slider.get_attribute("value")) / int(slider.get_attribute("max"))
    assert 0.2 < position < 0.8, position
    # From zero, a key press moves by a small step, and the next by a small factor.
    slider.send_keys(page.Keys.HOME)
    wait_until("the frequency is 0", lambda: port_value(studio, "noise", "inputFreq") == 0)
    slider.send_keys(page.Keys.ARROW_RIGHT)
    low = wait_until("one step up", lambda: port_value(studio, "noise", "inputFreq"))
    assert 0 < low < 0.01, low
    slider.send_keys(page.Keys.ARROW_RIGHT)
    wait_until("a second step", lambda: port_value(studio, "noise", "inputFreq") != low)
    assert low < port_value(studio, "noise", "inputFreq") < low * 1.01

    page.set_field("noise.inputFreq", "0.0123456789")
    wait_until("the typed value is taken as typed", lambda: port_value(studio, "noise", "inputFreq") == 0.0123456789)
    assert field.get_attribute("value") == "0.0123456789"


def test_a_cleared_field_waits_and_play_keeps_its_width(browser, folder, studios):  # noqa: F811
    studio = studios([copy_example(folder)])
    page = Page(browser, studio.url)
    wait_until("the controls are built", lambda: page.all('[data-port="noise.inputSeed"] input[type=number]'))
    revision = composition(studio)["revision"]
    field = page.find('[data-port="noise.inputSeed"] input[type=number]')
    field.click()
    field.send_keys(page.Keys.CONTROL, "a")
    field.send_keys(page.Keys.BACKSPACE, page.Keys.TAB)
    wait_until("the row asks for a value", lambda: "type a value" in page.find('.control[data-port="noise.inputSeed"]').text)
    assert port_value(studio, "noise", "inputSeed") == 7
    assert composition(studio)["revision"] == revision

    play = page.find("#play")
    width = play.size["width"]
    play.click()
    wait_until("it plays", lambda: play.text == "Pause")
    assert play.size["width"] == width
    play.click()
    wait_until("it pauses", lambda: play.text == "Play")
    assert page.errors() == []


def test_a_refused_stream_and_a_stopped_studio_are_said_plainly(browser, folder, studios):  # noqa: F811
    studio = studios([copy_example(folder)])
    held = []
    try:
        while True:
            try:
                held.append(WebSocket(studio))
            except WebSocketRefused:
                break
            assert len(held) <= 64, "the studio takes every stream"
        page = Page(browser, studio.url, live=False)
        banner = wait_until("the page says why", lambda: page.shown("#offline") and page.text("offline"))
        assert "turned down" in banner and "Close another tab" in banner, banner
    finally:
        for s in held:
            s.close()
    wait_until("the stream comes once one is free", lambda: page.text("connection") == "live", 30)
    assert not page.shown("#offline")

    studio.stop()
    wait_until("the page says the studio stopped", lambda: page.shown("#offline") and "stopped" in page.text("offline"))


@pytest.mark.parametrize("choice,seed", [("disk-reload", 1234), ("disk-keep", 777)])
def test_a_file_changed_under_unsaved_edits_offers_disk_or_mine(browser, folder, studios, choice, seed):  # noqa: F811
    path = copy_example(folder)
    studio = studios([path])
    page = Page(browser, studio.url)
    wait_until("the controls are built", lambda: page.all('[data-port="noise.inputSeed"] input[type=number]'))
    assert not page.shown("#disk")
    page.set_field("noise.inputSeed", 777)
    wait_until("the edit is held", lambda: port_value(studio, "noise", "inputSeed") == 777)

    with open(path) as f:
        doc = json.load(f)
    doc["patches"]["noise"]["inputs"]["Seed"] = 1234
    write(folder, "next.json", doc)
    os.replace(os.path.join(folder, "next.json"), path)
    wait_until("the page offers a choice", lambda: page.shown("#disk"))
    assert port_value(studio, "noise", "inputSeed") == 777  # nothing is lost meanwhile

    page.find("#" + choice).click()
    wait_until("the choice is made", lambda: not page.shown("#disk"))
    wait_until("the seed is the chosen one", lambda: port_value(studio, "noise", "inputSeed") == seed)
    wait_until("the field shows it", lambda: page.find(
        '[data-port="noise.inputSeed"] input[type=number]').get_attribute("value") == str(seed))
    assert page.errors() == []


def test_port_help_theme_layout_and_the_drawn_frame_rate(browser, folder, studios):  # noqa: F811
    studio = studios([copy_example(folder)])
    page = Page(browser, studio.url)
    wait_until("the graph is drawn", lambda: page.all('#graph [data-port="noise.inputFreq"] .hit'))

    # Help where the pointer rests: name, key, kind, range, default.
    page.retry(lambda: page.chain().move_to_element(page.port("noise.inputFreq")).perform())
    tip = wait_until("the port's help shows", lambda: page.shown("#tip") and page.text("tip"))
    for words in ("Frequency", "inputFreq", "number", "min 0", "max 200", "default 1"):
        assert words in tip, tip

    # The theme and a panel's width stay for the next visit.
    root = lambda: page.driver.execute_script("return document.documentElement.dataset.theme")  # noqa: E731
    while root() != "dark":
        page.find("#theme").click()
    splitter = page.find('.splitter[data-split="graph"]')
    width = page.find(".graph-panel").size["width"]
    page.chain().drag_and_drop_by_offset(splitter, -120, 0).perform()
    narrower = page.find(".graph-panel").size["width"]
    assert abs(narrower - (width - 120)) <= 2, (width, narrower)
    page = Page(browser, studio.url)
    assert root() == "dark"
    assert page.find(".graph-panel").size["width"] == narrower
    background = page.driver.execute_script("return getComputedStyle(document.body).backgroundColor")
    assert background != "rgb(255, 255, 255)", background

    # Playing, the readout counts the frames this page draws.
    page.find("#play").click()
    rate = wait_until("frames are counted", lambda: (page.text("rate").split() or ["0"])[0] != "0" and page.text("rate"))
    assert rate.endswith("fps drawn"), rate
    page.find("#play").click()
    page.driver.execute_script("localStorage.clear()")  # the next test starts from the defaults
    assert page.errors() == []
