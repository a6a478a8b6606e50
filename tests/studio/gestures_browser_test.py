"""The graph's gestures, in a real browser, by real pointer and key events:
rubber-band selection, a wire dropped on the canvas adding a patch that fits,
Tab that moves the focus off a button, and a badge on a patch that warns."""

import json

from page_case import Page, browser, folder, studios, wait_until  # noqa: F401
from studio_client import request

PLACED = {
    "patches": {
        "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 200}},
        "drift": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 1, "Seed": 8}},
        "mix": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp"}},
    },
    "wires": [
        {"from": "noise.outputStructure", "to": "mix.inputStructureA"},
        {"from": "drift.outputStructure", "to": "mix.inputStructureB"},
    ],
    "outputs": ["mix.Result"],
    "editor": {"places": {"noise": [0, 0], "drift": [0, 300], "mix": [400, 120]}},
}


def document(studio):
    status, _, body = request(studio, "GET", "/api/document")
    assert status == 200, body
    return json.loads(body)


def start(browser, folder, studios):
    with open("%s/placed.json" % folder, "w") as f:
        json.dump(PLACED, f)
    studio = studios(["placed.json"])
    page = Page(browser, studio.url)
    wait_until("the graph is drawn", lambda: len(page.all("#graph .patch")) == 3)
    return studio, page


def rect(page, name):
    return page.find('#graph [data-patch="%s"] .body' % name).rect


def selected(page):
    return sorted(e.get_attribute("data-patch") for e in page.all("#graph .patch.selected"))


def test_rubber_band_selects_what_it_touches_then_move_and_delete(browser, folder, studios):  # noqa: F811
    studio, page = start(browser, folder, studios)
    a, b, graph = rect(page, "noise"), rect(page, "drift"), page.find("#graph")
    g = graph.rect
    # From empty canvas left of and above noise to a point inside drift: both, not mix.
    x0, y0 = a["x"] - 15, a["y"] - 15
    x1, y1 = b["x"] + 20, b["y"] + 20
    at = lambda x, y: (round(x - g["x"] - g["width"] / 2), round(y - g["y"] - g["height"] / 2))
    page.chain().move_to_element_with_offset(graph, *at(x0, y0)).click_and_hold() \
        .move_to_element_with_offset(graph, *at((x0 + x1) / 2, (y0 + y1) / 2)) \
        .move_to_element_with_offset(graph, *at(x1, y1)).release().perform()
    wait_until("the band selects noise and drift", lambda: selected(page) == ["drift", "noise"])

    # Both move together, by the same distance, snapped to the grid.
    page.drag(lambda: page.find('#graph [data-patch="noise"] .kind'), lambda: page.find('#graph [data-patch="mix"] .kind'))
    places = lambda: document(studio)["editor"]["places"]
    wait_until("the places are saved", lambda: places()["noise"] != [0, 0])
    p = places()
    assert [p["drift"][0] - p["noise"][0], p["drift"][1] - p["noise"][1]] == [0, 300]
    assert all(v % 10 == 0 for v in p["noise"]), p
    assert p["mix"] == [400, 120]

    page.keys(page.Keys.DELETE)
    wait_until("both are removed", lambda: sorted(document(studio)["patches"]) == ["mix"])
    assert document(studio)["wires"] == []
    assert page.errors() == []


def test_a_wire_dropped_on_the_canvas_adds_a_patch_that_fits(browser, folder, studios):  # noqa: F811
    studio, page = start(browser, folder, studios)
    m, g = rect(page, "mix"), page.find("#graph").rect
    graph = page.find("#graph")
    below = (round(m["x"] + m["width"] / 2 - g["x"] - g["width"] / 2), round(m["y"] + m["height"] + 60 - g["y"] - g["height"] / 2))
    page.retry(lambda: page.chain().move_to_element(page.port("mix.outputStructure")).click_and_hold()
               .move_by_offset(20, 10).move_to_element_with_offset(graph, *below).release().perform())
    items = wait_until("the palette offers what fits", lambda: page.shown(".palette-item"))
    offered = sorted(e.get_attribute("data-class") for e in items)
    # Only classes with a structure input: not the noise, which has none.
    assert "_Quor_PerlinNoisePlugIn" not in offered and "_Quor_MATH_1DStructurePlugIn" in offered, offered
    page.find('.palette-item[data-class="_Quor_MATH_1DStructurePlugIn"]').click()
    wait_until("the new patch takes the wire", lambda: [w for w in document(studio)["wires"]
                                                        if w["from"] == "mix.Result" or w["from"] == "mix.outputStructure"])
    added = (set(document(studio)["patches"]) - set(PLACED["patches"])).pop()
    wire = [w for w in document(studio)["wires"] if w["from"].startswith("mix.")][0]
    assert wire["to"].startswith(added + "."), wire
    wait_until("the graph draws it", lambda: page.all('#graph .wire[data-to^="%s."]' % added))
    assert page.errors() == []


def test_tab_on_a_button_moves_the_focus(browser, folder, studios):  # noqa: F811
    studio, page = start(browser, folder, studios)
    page.find("#frame-all").click()
    page.point_at_graph(40, 40)
    page.keys(page.Keys.TAB)
    moved = page.driver.execute_script("return document.activeElement.id")
    assert moved != "frame-all"
    assert not page.shown(".palette")
    # With no control in focus, Tab over the graph opens the palette.
    page.find("header h1").click()
    page.point_at_graph(40, 40)
    page.keys(page.Keys.TAB)
    wait_until("the palette opens", lambda: page.shown(".palette"))


def test_a_patch_that_warns_carries_a_badge(browser, folder, studios):  # noqa: F811
    studio, page = start(browser, folder, studios)
    badge = wait_until("mix carries a badge", lambda: page.shown('#graph [data-patch="mix"] .badge.warning'))[0]
    assert not page.all('#graph [data-patch="noise"] .badge')
    words = "mix: Structure_A has 200 members and Structure_B has 1 member"
    page.chain().move_to_element(badge).perform()
    wait_until("its message shows on hover", lambda: words in page.find("#tip").text)
    # The viewer's header says it too.
    assert words in wait_until("the viewer warns", lambda: page.shown("#frame-warnings"))[0].text
    assert page.errors() == []


def test_a_large_graph_opens_as_boxes_and_shows_its_texts_when_zoomed_in(browser, folder, studios):  # noqa: F811
    # 120 patches in 12 wide columns: framing the whole of it zooms out far.
    doc = {"patches": {}, "editor": {"places": {}}}
    for i in range(120):
        doc["patches"]["n%d" % i] = {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 2}}
        doc["editor"]["places"]["n%d" % i] = [(i % 12) * 400, (i // 12) * 400]
    with open("%s/large.json" % folder, "w") as f:
        json.dump(doc, f)
    studio = studios(["large.json"])
    page = Page(browser, studio.url)
    wait_until("the graph is drawn", lambda: len(page.all("#graph .patch")) == 120)
    # Far out, patches are boxes: no text is shown, and no port.
    assert not page.shown("#graph text") and not page.shown("#graph .port")
    # Nor does the panel show 120 patches' inputs: it asks for a selection.
    assert not page.shown("#controls fieldset")
    assert "Select a patch" in page.find("#controls").text
    page.chain().click(page.find('#graph [data-patch="n13"] .body')).perform()
    wait_until("n13's inputs show", lambda: [e.get_attribute("data-patch") for e in page.shown("#controls fieldset")] == ["n13"])
    # Zoomed in over n13, its name and port labels are drawn, and a second
    # click on the name renames it.
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    for _ in range(30):
        if page.shown('#graph [data-patch="n13"] text.name'):
            break
        page.chain().scroll_from_origin(ScrollOrigin.from_element(page.find('#graph [data-patch="n13"] .body')), 0, -200).perform()
    name = wait_until("n13's name shows", lambda: page.shown('#graph [data-patch="n13"] text.name'))[0]
    assert name.text == "n13"
    assert page.shown('#graph [data-port="n13.inputSeed"] text')
    page.chain().click(name).pause(0.1).click(name).perform()
    field = wait_until("the rename field shows", lambda: page.shown("input.rename"))[0]
    field.send_keys(page.Keys.CONTROL, "a")
    field.send_keys("tall", page.Keys.ENTER)
    wait_until("the patch is renamed", lambda: page.all('#graph [data-patch="tall"] text.name'))
    assert not page.errors()


def drawn_graph(page):
    """The patches, wire ends and wire end points the page draws."""
    return page.driver.execute_script("""
        const boxes = [...document.querySelectorAll('#graph .patch')].map((g) => g.dataset.patch).sort();
        const wires = [...document.querySelectorAll('#graph .wire:not(.ghost)')].map((w) => w.dataset.to).sort();
        // Each wire's end must sit on its input port's dot.
        const off = [...document.querySelectorAll('#graph .wire:not(.ghost)')].filter((w) => {
          const dot = document.querySelector(`#graph [data-port="${CSS.escape(w.dataset.to)}"] .dot`);
          const end = w.getPointAtLength(w.getTotalLength());
          const g = dot.closest('.patch').transform.baseVal.consolidate().matrix;
          return Math.hypot(g.e + Number(dot.getAttribute('cx')) - end.x, g.f + Number(dot.getAttribute('cy')) - end.y) > 0.5;
        }).map((w) => w.dataset.to);
        return [boxes, wires, off];""")


def test_the_graph_follows_every_edit_made_elsewhere(browser, folder, studios):  # noqa: F811
    # Edits from another tab reach the page as new compositions; what it
    # keeps of its drawing must still match each one.
    studio, page = start(browser, folder, studios)
    edits = [
        ("POST", "/api/patches", {"class": "_Quor_MATH_3DStructure", "name": "more", "place": [700, 40]}),
        ("POST", "/api/wires", {"from": "mix.outputStructure", "to": "more.inputStructureA"}),
        ("PUT", "/api/patches/mix", {"place": [420, 300]}),
        ("PUT", "/api/patches/noise", {"name": "first", "place": [60, 500]}),
        ("PUT", "/api/outputs", {"outputs": ["more.Result"]}),
        ("DELETE", "/api/wires", {"to": "mix.inputStructureB"}),
        ("POST", "/api/group", {"patches": ["mix", "more"]}),
        ("POST", "/api/expand", {"patch": "group"}),
        ("DELETE", "/api/patches/drift", {}),
    ]
    for method, path, body in edits:
        status, _, answer = request(studio, method, path, body)
        assert status == 200, (path, answer)
        c = json.loads(request(studio, "GET", "/api/composition")[2])
        want = [sorted(p["name"] for p in c["patches"]), sorted("%s.%s" % (w["to"]["patch"], w["to"]["port"]) for w in c["wires"]), []]
        wait_until("the graph shows the composition after %s %s" % (method, path), lambda: drawn_graph(page) == want)
    assert not page.errors()
