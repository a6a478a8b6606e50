"""Macros in the page, by real pointer and key events: the blend's patches
grouped into a macro, a second use of it added from the palette with other
inputs, saved, runs as the same graph written out by hand; double-clicking
a use shows its inside, and expanding puts it back."""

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

    page.find("#graph").click()
    page.ctrl("s")
    wait_until("the page says it is saved", lambda: not page.find("#edited").is_displayed(), 30)
    hand = os.path.join(folder, "hand.json")
    with open(hand, "w") as f:
        json.dump(HAND_WRITTEN, f)
    for t in ("0", "2.5"):
        ours, theirs = run_quor("run", path, "--time", t, "--format", "json"), run_quor("run", hand, "--time", t, "--format", "json")
        assert ours[0] == 0 and theirs[0] == 0, (ours[2], theirs[2])
        assert ours[1] == theirs[1]

    # Double-click shows the inside, with a breadcrumb back out.
    box = lambda: page.find('#graph [data-patch="group"] rect')  # noqa: E731
    page.retry(lambda: page.chain().move_to_element(box()).click().click().perform())
    wait_until("the inside shows", lambda: page.shown(".inside-view .inside-patch"))
    assert sorted(e.get_attribute("data-name") for e in page.all(".inside-view .inside-patch")) == ["drift", "mix", "noise"]
    assert "macro group" in page.find(".inside-view .crumb.here").text
    # A constant changed inside is the macro's, for both uses.
    def type_blend():
        field = page.find('.inside-view input[data-port="mix.inputLerp"]')
        field.clear()
        field.send_keys("0.5", page.Keys.TAB)
    page.retry(type_blend)
    wait_until("the macro holds the new constant", lambda: json.loads(request(studio, "GET", "/api/document")[2])
               ["macros"]["group"]["patches"]["mix"]["inputs"].get("Lerp position") == 0.5, 30)
    page.retry(lambda: page.find(".inside-view .crumb").click())
    wait_until("the inside is gone", lambda: not page.shown(".inside-view"))

    # Expand the first use: its patches are back, the second use stays.
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="group"] .name')).perform())
    page.ctrl("g", shift=True)
    wait_until("the first use is expanded", lambda: patches(page) == ["drift", "group2", "mix", "noise"], 30)
    page.find("#graph").click()
    page.ctrl("z")
    wait_until("undo groups it again", lambda: patches(page) == ["group", "group2"], 30)
    assert page.errors() == []
