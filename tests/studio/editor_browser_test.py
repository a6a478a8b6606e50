"""The studio as a patch editor, in a real browser, by real pointer and key
events: a composition built from nothing by dragging runs as a hand-written
one does, refusals are quor run's and change nothing, undo and redo give the
same file back, and a second tab sees every edit."""

import json
import os

import pytest

from page_case import Page, browser, folder, run_quor, studios, wait_until  # noqa: F401
from studio_client import request

# The composition the test builds, as a person would write it by hand.
HAND_WRITTEN = {
    "patches": {
        "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 7, "Iterations": 200, "Octaves": 4, "Frequency": 0.05}},
        "noise2": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 8, "Iterations": 200, "Octaves": 4, "Frequency": 0.05}},
        "math3d": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": 0.25}},
    },
    "wires": [
        {"from": "noise.Perlin Structure", "to": "math3d.Structure_A"},
        {"from": "noise2.Perlin Structure", "to": "math3d.Structure_B"},
    ],
    "outputs": ["math3d.Result"],
}

# Requests the test makes fail on purpose; the console shows each as an error.
REFUSED = ("/api/wires - Failed to load resource",)


def document(studio):
    status, _, body = request(studio, "GET", "/api/document")
    assert status == 200, body
    return json.loads(body)


def graph_of(page):
    """The patches, wires and published ports the graph draws."""
    return (sorted(e.get_attribute("data-patch") for e in page.all("#graph .patch")),
            sorted(e.get_attribute("data-to") for e in page.all("#graph .wire:not(.ghost)")),
            sorted(e.get_attribute("data-port") for e in page.all("#graph .port.published")))


def build(page, studio):
    """From an empty composition: two noise patches and a 3-D math patch,
    both wires and the published output, by dragging; inputs through the
    controls."""
    page.add_patch("_Quor_PerlinNoise", 90, 60, "noise")
    page.add_patch("_Quor_PerlinNoise", 90, 330, "noise2")
    page.add_patch("_Quor_MATH_3DStructure", 420, 180, "math3d")
    page.wire("noise.outputStructure", "math3d.inputStructureA")
    wait_until("the first wire is drawn", lambda: page.all('#graph .wire[data-to="math3d.inputStructureA"]'))
    page.wire("noise2.outputStructure", "math3d.inputStructureB")
    wait_until("the second wire is drawn", lambda: page.all('#graph .wire[data-to="math3d.inputStructureB"]'))
    page.retry(lambda: page.chain().move_to_element(page.port("math3d.outputStructure")).click().perform())
    page.menu("Publish math3d.Result")
    wait_until("the output is published", lambda: page.all('#graph .port.published[data-port="math3d.outputStructure"]'))
    wait_until("the viewer offers it", lambda: page.find("#output").get_attribute("value") == "math3d.Result")

    for patch, seed in (("noise", 7), ("noise2", 8)):
        page.retry(lambda: page.chain().click(page.find('#graph [data-patch="%s"] .name' % patch)).perform())
        for port, value in (("inputSeed", seed), ("inputIterations", 200), ("inputOctaves", 4), ("inputFreq", 0.05)):
            page.set_field("%s.%s" % (patch, port), value)
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="math3d"] .name')).perform())
    from selenium.webdriver.support.select import Select
    Select(page.find('[data-port="math3d.inputOperand"] select')).select_by_visible_text("lerp")
    page.set_field("math3d.inputLerp", 0.25)
    wait_until("the studio holds every input", lambda: values(studio) == EXPECTED_VALUES, 30)


# The inputs the test sets, by port key, as /api/composition answers them.
EXPECTED_VALUES = {
    "noise": {"inputSeed": 7, "inputIterations": 200, "inputOctaves": 4, "inputFreq": 0.05},
    "noise2": {"inputSeed": 8, "inputIterations": 200, "inputOctaves": 4, "inputFreq": 0.05},
    "math3d": {"inputOperand": 10, "inputLerp": 0.25},
}


def values(studio):
    status, _, body = request(studio, "GET", "/api/composition")
    c = json.loads(body)
    return {p["name"]: {q["key"]: q["value"] for q in p["ports"] if q["key"] in EXPECTED_VALUES.get(p["name"], {})}
            for p in c["patches"]}


def save(page, studio, path):
    before = os.path.getmtime(path) if os.path.exists(path) else None
    page.find("#save").click()
    wait_until("the file is saved", lambda: os.path.exists(path) and os.path.getmtime(path) != before)
    wait_until("the page says it is saved", lambda: not page.find("#edited").is_displayed())
    with open(path, "rb") as f:
        return f.read()


def test_build_save_run_undo_redo_and_a_second_tab(browser, folder, studios):  # noqa: F811
    saved = os.path.join(folder, "built.json")
    studio = studios(["--new", "built.json"])
    page = Page(browser, studio.url)
    assert graph_of(page) == ([], [], [])
    assert page.find("#graph-empty").is_displayed()

    # A second tab, open from the start, follows every edit.
    driver = browser.driver
    driver.switch_to.new_window("tab")
    second = Page(browser, studio.url)
    driver.switch_to.window(page.handle)

    build(page, studio)
    built = graph_of(page)
    assert built == (["math3d", "noise", "noise2"],
                     ["math3d.inputStructureA", "math3d.inputStructureB"], ["math3d.outputStructure"])
    first_bytes = save(page, studio, saved)

    # The saved file runs everywhere as the hand-written one does, byte for byte.
    hand = os.path.join(folder, "hand.json")
    with open(hand, "w") as f:
        json.dump(HAND_WRITTEN, f)
    for t in ("0", "1.5"):
        ours, theirs = run_quor("run", saved, "--time", t, "--format", "json"), run_quor("run", hand, "--time", t, "--format", "json")
        assert ours[0] == 0 and theirs[0] == 0, (ours[2], theirs[2])
        assert ours[1] == theirs[1]

    driver.switch_to.window(second.handle)
    wait_until("the second tab shows the built graph", lambda: graph_of(second) == built)
    wait_until("the second tab shows the inputs", lambda: second.find(
        '[data-port="noise.inputSeed"] input[type=number]').get_attribute("value") == "7")
    driver.switch_to.window(page.handle)

    # Undo back to empty; the file shows as edited again after its save.
    page.find("#graph").click()
    page.ctrl("z")
    wait_until("undo after a save marks the file edited", lambda: page.find("#edited").is_displayed())
    while page.find("#undo").is_enabled():
        page.ctrl("z")
    wait_until("the graph is empty again", lambda: graph_of(page) == ([], [], []))
    assert document(studio)["patches"] in ({}, [])
    driver.switch_to.window(second.handle)
    wait_until("the second tab is empty too", lambda: graph_of(second) == ([], [], []))
    driver.switch_to.window(page.handle)

    # Redo all of it (Ctrl+Shift+Z and Ctrl+Y): the same file again.
    use_y = False
    while page.find("#redo").is_enabled():
        if use_y:
            page.ctrl("y")
        else:
            page.ctrl("z", shift=True)
        use_y = not use_y
    wait_until("the graph is back", lambda: graph_of(page) == built)
    wait_until("every redo is done", lambda: not page.find("#redo").is_enabled())
    assert save(page, studio, saved) == first_bytes

    assert page.errors() == []
    driver.switch_to.window(second.handle)
    assert second.errors() == []
    driver.close()
    driver.switch_to.window(page.handle)


@pytest.mark.parametrize("source,target", [
    ("math3d.outputStructure", "math3d.inputStructureB"),   # a cycle
    ("math3d.outputStructure", "noise.inputMin"),            # a structure into a number
    ("noise2.outputStructure", "math3d.inputStructureA"),    # an input already wired
])
def test_a_refused_wire_shows_quor_runs_message_and_changes_nothing(browser, folder, studios, source, target):  # noqa: F811
    start = dict(HAND_WRITTEN, wires=HAND_WRITTEN["wires"][:1])
    path = os.path.join(folder, "refuse.json")
    with open(path, "w") as f:
        json.dump(start, f)
    studio = studios(["refuse.json"])
    page = Page(browser, studio.url)
    wait_until("the graph is drawn", lambda: page.all('#graph [data-patch="math3d"]'))
    before = document(studio)

    page.wire(source, target)
    shown = page.refusal()

    # quor run's message for the same file, with the wire added.
    refused = dict(start, wires=start["wires"] + [{"from": source, "to": target}])
    bad = os.path.join(folder, "bad.json")
    with open(bad, "w") as f:
        json.dump(refused, f)
    code, _, message = run_quor("run", bad, "--time", "0")
    assert code != 0
    # The same words, about the studio's file.
    assert shown and shown in message.replace(bad, path), (shown, message)

    assert document(studio) == before
    assert graph_of(page)[1] == ["math3d.inputStructureA"]
    assert page.errors(REFUSED) == []


def test_remove_rename_copy_paste_between_tabs_and_duplicate(browser, folder, studios):  # noqa: F811
    path = os.path.join(folder, "edit.json")
    with open(path, "w") as f:
        json.dump(HAND_WRITTEN, f)
    studio = studios(["edit.json"])
    page = Page(browser, studio.url)
    wait_until("the graph is drawn", lambda: len(page.all("#graph .patch")) == 3)

    # Rename in place: wires and the published output follow.
    page.retry(lambda: page.chain().double_click(page.find('#graph [data-patch="noise2"] .name')).perform())
    field = wait_until("a name field", lambda: page.shown("input.rename"))[0]
    field.send_keys(page.Keys.CONTROL, "a")
    field.send_keys("drift", page.Keys.ENTER)
    wait_until("the patch is renamed", lambda: page.all('#graph [data-patch="drift"]'))
    assert "drift.Perlin Structure" in [w["from"] for w in document(studio)["wires"]] or \
        "drift.outputStructure" in [w["from"] for w in document(studio)["wires"]]

    # Copy in this tab, paste in another: the copy keeps its inputs and a new name.
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="noise"] .name')).perform())
    page.ctrl("c")
    browser.driver.switch_to.new_window("tab")
    other = Page(browser, studio.url)
    wait_until("the other tab draws", lambda: len(other.all("#graph .patch")) == 3)
    # Pasted where the pointer is: below the graph, clear of the patches.
    other.point_at_graph(60, other.find("#graph").size["height"] - 60)
    other.chain().click().perform()
    other.ctrl("v")
    wait_until("the paste lands", lambda: len(document(studio)["patches"]) == 4)
    pasted = (set(document(studio)["patches"]) - {"noise", "drift", "math3d"}).pop()
    assert document(studio)["patches"][pasted] == document(studio)["patches"]["noise"]
    browser.driver.close()
    browser.driver.switch_to.window(page.handle)
    wait_until("the first tab shows the paste", lambda: page.all('#graph [data-patch="%s"]' % pasted))

    # Duplicate, then remove with Delete: a removed patch takes its wires along.
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="%s"] .name' % pasted)).perform())
    page.ctrl("d")
    wait_until("the duplicate lands", lambda: len(document(studio)["patches"]) == 5)
    known = {"noise", "drift", "math3d", pasted}
    wait_until("the duplicate is drawn and selected", lambda: [
        e for e in page.all("#graph .patch.selected") if e.get_attribute("data-patch") not in known])
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="drift"] .name')).perform())
    page.keys(page.Keys.DELETE)
    wait_until("drift is removed", lambda: "drift" not in document(studio)["patches"])
    assert [w["to"] for w in document(studio)["wires"]] == ["math3d.Structure_A"]

    # Drag a wire off its input: it goes. (F frames the graph first, so
    # every port is in sight.)
    page.keys("f")
    page.drag(lambda: page.port("math3d.inputStructureA"), lambda: page.find(".graph-panel .panel-bar h2"))
    wait_until("the wire is removed", lambda: document(studio)["wires"] == [])

    # Moves are kept in the document, outside what quor run reads.
    start = page.retry(lambda: page.find('#graph [data-patch="math3d"]').location)
    page.drag(lambda: page.find('#graph [data-patch="math3d"] .kind'), lambda: page.find("#graph"))
    wait_until("the place is saved", lambda: (document(studio).get("editor") or {}).get("places", {}).get("math3d"))
    assert page.retry(lambda: page.find('#graph [data-patch="math3d"]').location) != start
    assert page.errors() == []
