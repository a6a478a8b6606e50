"""The breathing blend built from an empty composition in a real browser, by
real pointer and key events: two noises, a wave and the 3-D patch, wired and
set through their controls, runs once saved exactly as the example does."""

import json
import os

from page_case import Page, browser, folder, run_quor, studios, wait_until  # noqa: F401
from studio_client import request

EXPECTED_VALUES = {
    "noise": {"inputSeed": 7, "inputIterations": 400, "inputOctaves": 4, "inputFreq": 0.05},
    "noise2": {"inputSeed": 8, "inputIterations": 400, "inputOctaves": 4, "inputFreq": 0.05},
    "wave": {"inputShape": 0, "inputPeriod": 4, "inputAmplitude": 0.5, "inputOffset": 0.5},
    "math3d": {"inputOperand": 10},
}


def values(studio):
    status, _, body = request(studio, "GET", "/api/composition")
    assert status == 200, body
    c = json.loads(body)
    return {p["name"]: {q["key"]: q["value"] for q in p["ports"] if q["key"] in EXPECTED_VALUES.get(p["name"], {})}
            for p in c["patches"]}


def test_the_breathing_blend_built_by_hand_runs_as_the_example(browser, folder, studios):  # noqa: F811
    saved = os.path.join(folder, "breathing.json")
    studio = studios(["--new", "breathing.json"])
    page = Page(browser, studio.url)
    assert page.find("#graph-empty").is_displayed()

    page.add_patch("_Quor_PerlinNoise", 90, 60, "noise")
    page.add_patch("_Quor_PerlinNoise", 90, 330, "noise2")
    page.add_patch("Wave", 290, 420, "wave")
    page.add_patch("_Quor_MATH_3DStructure", 420, 180, "math3d")
    for source, target in (("noise.outputStructure", "math3d.inputStructureA"),
                           ("noise2.outputStructure", "math3d.inputStructureB"),
                           ("wave.outputValue", "math3d.inputLerp")):
        page.wire(source, target)
        wait_until("the wire into %s is drawn" % target,
                   lambda: page.all('#graph .wire[data-to="%s"]' % target))
    page.retry(lambda: page.chain().move_to_element(page.port("math3d.outputStructure")).click().perform())
    page.menu("Publish math3d.Result")
    wait_until("the output is published", lambda: page.all('#graph .port.published[data-port="math3d.outputStructure"]'))

    for patch, ports in EXPECTED_VALUES.items():
        page.retry(lambda: page.chain().click(page.find('#graph [data-patch="%s"] .name' % patch)).perform())
        for port, value in ports.items():
            if port in ("inputOperand", "inputShape"):
                continue
            page.set_field("%s.%s" % (patch, port), value)
    from selenium.webdriver.support.select import Select
    Select(page.find('[data-port="math3d.inputOperand"] select')).select_by_visible_text("lerp")
    wait_until("the studio holds every input", lambda: values(studio) == EXPECTED_VALUES, 30)

    before = os.path.getmtime(saved) if os.path.exists(saved) else None
    page.find("#save").click()
    wait_until("the file is saved", lambda: os.path.exists(saved) and os.path.getmtime(saved) != before)

    example = page_case_examples()
    for t in ("0", "1", "2.5"):
        code, ours, err = run_quor("run", saved, "--time", t, "--format", "json")
        assert code == 0, err
        code, theirs, err = run_quor("run", example, "--time", t, "--format", "json")
        assert code == 0, err
        # The same doubles under the example's names (its patches are named by what they do).
        ours, theirs = json.loads(ours), json.loads(theirs)
        assert ours["math3d.Result"] and json.dumps(ours["math3d.Result"]) == json.dumps(theirs["mix.Result"]), \
            "at time " + t
    assert page.errors() == []


def page_case_examples():
    import page_case
    return os.path.join(page_case.EXAMPLES, "breathing-blend.json")
