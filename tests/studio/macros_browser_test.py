"""Macros in the page, by real pointer and key events: the blend's patches
grouped into a macro, a second use of it added from the palette with other
inputs, saved, runs as the same graph written out by hand; double-clicking
a use goes into its inside, where patches and wires are edited for every use
of the macro, and expanding puts it back."""

import json
import os

from page_case import Page, browser, copy_example, folder, run_quor, studios, wait_until  # noqa: F401
from studio_client import request

NOISE = {"Iterations": 200, "Octaves": 4, "Frequency": 0.05}

# The saved composition's graph, written out by hand: the example's blend,
# and a second blend whose lerp position is 0.8.
HAND_WRITTEN = {
    "patches": {
        "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 7, **NOISE}},
        "drift": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 8, **NOISE}},
        "mix": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": 0.25}},
        "noise2": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 7, **NOISE}},
        "drift2": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 8, **NOISE}},
        "mix2": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": 0.8}},
    },
    "wires": [
        {"from": "noise.Perlin Structure", "to": "mix.Structure_A"},
        {"from": "drift.Perlin Structure", "to": "mix.Structure_B"},
        {"from": "noise2.Perlin Structure", "to": "mix2.Structure_A"},
        {"from": "drift2.Perlin Structure", "to": "mix2.Structure_B"},
    ],
    "outputs": {"mix.Result": "mix.Result", "group2.Result": "mix2.Result"},
}


def patches(page):
    return sorted(e.get_attribute("data-patch") for e in page.all("#graph .patch"))


def save_and_run_as(page, folder, path, written):
    """Saves with Ctrl+S, then runs the saved file and the composition
    written out by hand: the same bytes at two times."""
    page.find("#graph").click()
    page.ctrl("s")
    wait_until("the page says it is saved", lambda: not page.find("#edited").is_displayed(), 30)
    hand = os.path.join(folder, "hand.json")
    with open(hand, "w") as f:
        json.dump(written, f)
    for t in ("0", "2.5"):
        ours, theirs = run_quor("run", path, "--time", t, "--format", "json"), run_quor("run", hand, "--time", t, "--format", "json")
        assert ours[0] == 0 and theirs[0] == 0, (ours[2], theirs[2])
        assert ours[1] == theirs[1]


def open_use(page, name):
    """Double-clicks the use's box, low in it: twice on its head renames."""
    def gesture():
        box = page.find('#graph [data-patch="%s"] rect' % name)
        low = box.size["height"] // 2 - 4
        page.chain().move_to_element_with_offset(box, 0, low).click().click().perform()
    page.retry(gesture)


def test_group_use_twice_save_open_and_expand(browser, folder, studios):  # noqa: F811
    path = copy_example(folder)
    studio = studios([path])
    page = Page(browser, studio.url)
    wait_until("the blend is drawn", lambda: patches(page) == ["drift", "mix", "noise"])

    # Select the three patches and group them.
    page.find("#graph").click()
    page.ctrl("a")
    page.ctrl("g")
    wait_until("the blend is one macro", lambda: patches(page) == ["group"], 30)

    # A second use from the palette, its blend moved through its control.
    page.add_patch("macro group", 100, 420, "group2")
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="group2"] .name')).perform())
    wait_until("the use's inputs show", lambda: page.all('[data-port="group2.Blend"] input[type=number]'))
    page.set_field("group2.Blend", 0.8)
    wait_until("the studio holds the blend", lambda: json.loads(request(studio, "GET", "/api/document")[2])
               ["patches"]["group2"].get("inputs", {}).get("Blend") == 0.8, 30)
    page.retry(lambda: page.chain().move_to_element(page.port("group2.Result")).click().perform())
    page.menu("Publish group2.Result")
    wait_until("the use's output is published", lambda: page.all('#graph .port.published[data-port="group2.Result"]'))

    save_and_run_as(page, folder, path, HAND_WRITTEN)

    # Double-click shows the inside in the graph, with a breadcrumb back out.
    open_use(page, "group")
    wait_until("the inside shows", lambda: patches(page) == ["drift", "mix", "noise"])
    assert "macro group" in page.find(".inside-bar .crumb.here").text
    # A constant changed inside is the macro's, for both uses.
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="mix"] .name')).perform())
    wait_until("the inside's inputs show", lambda: page.all('[data-port="mix.inputLerp"] input[type=number]'))
    page.set_field("mix.inputLerp", 0.5)
    wait_until("the macro holds the new constant", lambda: json.loads(request(studio, "GET", "/api/document")[2])
               ["macros"]["group"]["patches"]["mix"]["inputs"].get("Lerp position") == 0.5, 30)
    page.retry(lambda: page.find(".inside-bar .crumb").click())
    wait_until("the composition is back", lambda: patches(page) == ["group", "group2"] and not page.shown(".inside-bar"))

    # Expand the first use: its patches are back, the second use stays.
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="group"] .name')).perform())
    page.ctrl("g", shift=True)
    wait_until("the first use is expanded", lambda: patches(page) == ["drift", "group2", "mix", "noise"], 30)
    page.find("#graph").click()
    page.ctrl("z")
    wait_until("undo groups it again", lambda: patches(page) == ["group", "group2"], 30)
    assert page.errors() == []


# A macro used twice, each use with its own seed, the two summed.
NOISE2 = {"Octaves": 2, "Frequency": 0.05}
TWICE = {
    "macros": {"cloud": {
        "patches": {"noise": {"class": "_Quor_PerlinNoise", "inputs": NOISE2},
                    "mix": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": 0.5}}},
        "wires": [{"from": "noise.Perlin Structure", "to": "mix.Structure_A"}],
        "inputs": {"Seed": "noise.Seed"},
        "outputs": {"Cloud": "mix.Result"},
        "editor": {"places": {"noise": [40, 40], "mix": [320, 40]}}}},
    "patches": {"a": {"macro": "cloud", "inputs": {"Seed": 1}}, "b": {"macro": "cloud", "inputs": {"Seed": 2}},
                "sum": {"class": "_Quor_MATH_3DStructure"}},
    "wires": [{"from": "a.Cloud", "to": "sum.Structure_A"}, {"from": "b.Cloud", "to": "sum.Structure_B"}],
    "outputs": ["sum.Result"],
    "editor": {"places": {"a": [40, 40], "b": [40, 260], "sum": [320, 120]}},
}

# The same, each use written out with the patch added inside and its wire,
# and the second use's own lerp position.
TWICE_WRITTEN = {
    "patches": {
        **{p + "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": seed, **NOISE2}} for p, seed in (("a_", 1), ("b_", 2))},
        **{p + "noise2": {"class": "_Quor_PerlinNoise"} for p in ("a_", "b_")},
        **{p + "mix": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": at}}
           for p, at in (("a_", 0.5), ("b_", 0.8))},
        "sum": {"class": "_Quor_MATH_3DStructure"},
    },
    "wires": [w for p in ("a_", "b_") for w in (
        {"from": p + "noise.Perlin Structure", "to": p + "mix.Structure_A"},
        {"from": p + "noise2.Perlin Structure", "to": p + "mix.Structure_B"})]
    + [{"from": "a_mix.Result", "to": "sum.Structure_A"}, {"from": "b_mix.Result", "to": "sum.Structure_B"}],
    "outputs": ["sum.Result"],
}


def test_a_patch_added_and_wired_inside_a_macro_changes_both_uses(browser, folder, studios):  # noqa: F811
    path = os.path.join(folder, "twice.json")
    with open(path, "w") as f:
        json.dump(TWICE, f)
    studio = studios([path])
    page = Page(browser, studio.url)
    wait_until("the composition is drawn", lambda: patches(page) == ["a", "b", "sum"])
    # Zoomed in on the first use; the view is kept while inside.
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    view = lambda: page.find("#graph .view").get_attribute("transform")  # noqa: E731
    framed = view()
    page.chain().scroll_from_origin(ScrollOrigin.from_element(page.find('#graph [data-patch="a"] .body')), 0, -150).perform()
    wait_until("the graph is zoomed", lambda: view() != framed)
    before = view()

    open_use(page, "a")
    wait_until("the inside is the graph", lambda: patches(page) == ["mix", "noise"])
    assert "macro cloud" in page.find(".inside-bar .crumb.here").text
    # From the palette, into the inside; wired by a drag to the mix's free input.
    page.add_patch("_Quor_PerlinNoise", 120, 300, "noise2")
    page.wire("noise2.outputStructure", "mix.inputStructureB")
    wait_until("the wire is drawn inside", lambda: page.all('#graph .wire[data-to="mix.inputStructureB"]'), 30)
    # Undone and redone like any edit.
    page.find("#graph").click()
    page.ctrl("z")
    wait_until("undo takes the wire back", lambda: not page.all('#graph .wire[data-to="mix.inputStructureB"]'), 30)
    page.ctrl("z", shift=True)
    wait_until("redo makes it again", lambda: page.all('#graph .wire[data-to="mix.inputStructureB"]'), 30)
    # The mix's position published from the port's menu: each use takes its own.
    page.retry(lambda: page.chain().context_click(page.port("mix.inputLerp")).perform())
    page.menu("Publish as an input of cloud")
    wait_until("the macro publishes the position", lambda: json.loads(request(studio, "GET", "/api/document")[2])
               ["macros"]["cloud"]["inputs"].get("Lerp position") == "mix.Lerp position", 30)
    wait_until("the port is marked published", lambda: page.all('#graph .port.in.published[data-port="mix.inputLerp"]'), 30)
    # Grouping and duplicating work inside too, and undo.
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="noise2"] .name')).perform())
    page.ctrl("d")
    wait_until("noise2 is duplicated inside", lambda: patches(page) == ["mix", "noise", "noise2", "noise3"], 30)
    page.ctrl("z")
    wait_until("undo takes the copy back", lambda: patches(page) == ["mix", "noise", "noise2"], 30)
    # (On its class, not its name: a second click on the name renames.)
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="noise2"] .kind')).perform())
    page.ctrl("g")
    wait_until("noise2 is grouped inside", lambda: patches(page) == ["group", "mix", "noise"], 30)
    # Into the macro inside the macro, a crumb per level, and back up one.
    open_use(page, "group")
    wait_until("the inner macro's inside shows", lambda: patches(page) == ["noise2"])
    crumbs = [e.text for e in page.all(".inside-bar .crumb")]
    assert crumbs == ["Composition", "a (macro cloud)", "group (macro group)"], crumbs
    page.retry(lambda: page.all(".inside-bar .crumb")[1].click())
    wait_until("back in the outer macro", lambda: patches(page) == ["group", "mix", "noise"])
    page.find("#graph").click()
    page.ctrl("z")
    wait_until("undo puts it back", lambda: patches(page) == ["mix", "noise", "noise2"], 30)

    page.retry(lambda: page.find(".inside-bar .crumb").click())
    wait_until("the composition is back", lambda: patches(page) == ["a", "b", "sum"] and not page.shown(".inside-bar"))
    assert view() == before  # as it was left
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="b"] .name')).perform())
    wait_until("the use's new input shows", lambda: page.all('[data-port="b.Lerp position"] input[type=number]'))
    page.set_field("b.Lerp position", 0.8)
    wait_until("the use holds its position", lambda: json.loads(request(studio, "GET", "/api/document")[2])
               ["patches"]["b"]["inputs"].get("Lerp position") == 0.8, 30)
    save_and_run_as(page, folder, path, TWICE_WRITTEN)
    assert page.errors() == []


def test_a_published_port_renamed_on_a_use_is_renamed_for_every_use(browser, folder, studios):  # noqa: F811
    path = os.path.join(folder, "twice.json")
    with open(path, "w") as f:
        json.dump(TWICE, f)
    studio = studios([path])
    page = Page(browser, studio.url)
    wait_until("the composition is drawn", lambda: patches(page) == ["a", "b", "sum"])
    page.chain().context_click(page.port("a.Seed")).perform()
    page.menu("Rename the port Seed")
    field = wait_until("the rename field shows", lambda: page.shown("input.rename"))[0]
    field.send_keys(page.Keys.CONTROL, "a")
    field.send_keys("Grain", page.Keys.ENTER)
    wait_until("both uses show the port Grain", lambda: page.all('#graph [data-port="a.Grain"]') and page.all('#graph [data-port="b.Grain"]'), 30)
    doc = json.loads(request(studio, "GET", "/api/document")[2])
    assert doc["macros"]["cloud"]["inputs"] == {"Grain": "noise.Seed"}
    assert (doc["patches"]["a"]["inputs"], doc["patches"]["b"]["inputs"]) == ({"Grain": 1}, {"Grain": 2})
    # An output too, with the wires from both uses.
    page.chain().context_click(page.port("b.Cloud")).perform()
    page.menu("Rename the port Cloud")
    field = wait_until("the rename field shows", lambda: page.shown("input.rename"))[0]
    field.send_keys(page.Keys.CONTROL, "a")
    field.send_keys("Mist", page.Keys.ENTER)
    wait_until("the wires come from Mist", lambda: sorted(w["from"] for w in json.loads(request(studio, "GET", "/api/document")[2])["wires"]) == ["a.Mist", "b.Mist"], 30)
    # Undone like any edit.
    page.find("header h1").click()
    page.ctrl("z")
    wait_until("undo gives Cloud back", lambda: page.all('#graph [data-port="a.Cloud"]'), 30)
    assert page.errors() == []


def test_a_macro_file_opens_read_only_and_for_editing_in_a_studio_of_its_own(browser, folder, studios):  # noqa: F811
    copy_example(folder, to="blend.json")
    path = os.path.join(folder, "uses.json")
    with open(path, "w") as f:
        json.dump({"patches": {"u": {"file": "blend.json"}}, "outputs": ["u.mix.Result"]}, f)
    studio = studios([path])
    page = Page(browser, studio.url)
    wait_until("the use is drawn", lambda: patches(page) == ["u"])
    open_use(page, "u")
    wait_until("the file's inside is drawn", lambda: page.shown(".inside-view .inside-patch"))
    assert sorted(e.get_attribute("data-name") for e in page.all(".inside-view .inside-patch")) == ["drift", "mix", "noise"]
    assert "quor studio blend.json" in page.find(".inside-bar .inside-note").text
    assert patches(page) == ["u"]  # the graph edited is still the composition's
    button = wait_until("the file's inside offers a studio of its own", lambda: [
        b for b in page.shown(".inside-bar button") if b.text == "Open in a studio of its own"])[0]
    button.click()
    wait_until("a new tab opens", lambda: len(page.driver.window_handles) == 2, 60)
    page.driver.switch_to.window([h for h in page.driver.window_handles if h != page.handle][0])
    # The new tab is a live studio of blend.json, its graph editable.
    wait_until("the new studio is live", lambda: [e for e in page.all("#connection") if e.text == "live"], 60)
    wait_until("it shows the blend", lambda: patches(page) == ["drift", "mix", "noise"])
    assert page.driver.find_element(page.By.ID, "file").text.endswith("blend.json")
    assert not page.shown(".inside-bar")
    page.driver.close()
    page.driver.switch_to.window(page.handle)
    page.retry(lambda: page.find(".inside-bar .crumb").click())
    wait_until("the inside is gone", lambda: not page.shown(".inside-view") and not page.shown(".inside-bar"))
    assert page.errors() == []
