"""The page's history and drafts, in a real browser, by real pointer and key
events: each tab undoes its own edits and keeps the other's, a refused undo
stays to be tried again, a new edit ends what could be redone, a slider
dragged away and back leaves nothing to undo, the history outlives a reload,
every form of paste only adds, a studio killed mid-edit offers its edits
back, and a field in use shows a change made elsewhere, marked so."""

import json

from page_case import Page, browser, copy_example, folder, studios, wait_until  # noqa: F401
from studio_client import request

REFUSED = ("/api/document - Failed to load resource",)


def document(studio):
    status, _, body = request(studio, "GET", "/api/document")
    assert status == 200, body
    return json.loads(body)


def seed(studio, patch):
    return document(studio)["patches"][patch]["inputs"]["Seed"]


def undo(page, shift=False):
    """Ctrl+Z (Ctrl+Shift+Z: redo) with no field in focus."""
    page.find("header h1").click()
    page.ctrl("z", shift)


def test_each_tab_undoes_its_own_edit_and_a_refused_undo_stays(browser, folder, studios):  # noqa: F811
    copy_example(folder)
    studio = studios(["composition.json"])
    one = Page(browser, studio.url)
    one.set_field("noise.inputSeed", 10)
    wait_until("tab 1's seed is set", lambda: seed(studio, "noise") == 10)
    browser.driver.switch_to.new_window("tab")
    two = Page(browser, studio.url)
    two.set_field("drift.inputSeed", 11)
    wait_until("tab 2's seed is set", lambda: seed(studio, "drift") == 11)

    browser.driver.switch_to.window(one.handle)
    undo(one)
    wait_until("tab 1's edit is undone", lambda: seed(studio, "noise") == 7)
    assert seed(studio, "drift") == 11
    # The history outlives a reload: what was undone is redone.
    one.driver.refresh()
    wait_until("the page is live again", lambda: one.text("connection") == "live")
    wait_until("redo is offered after the reload", lambda: one.find("#redo").is_enabled())
    undo(one, shift=True)
    wait_until("tab 1's edit is redone", lambda: seed(studio, "noise") == 10)

    # A later edit of the same place, in tab 2: tab 1's undo is refused and stays.
    browser.driver.switch_to.window(two.handle)
    two.set_field("noise.inputSeed", 12)
    wait_until("tab 2 sets the same seed", lambda: seed(studio, "noise") == 12)
    browser.driver.switch_to.window(one.handle)
    undo(one)
    assert "noise.Seed was changed by a later edit" in one.refusal()
    assert seed(studio, "noise") == 12
    assert one.find("#undo").is_enabled() and "noise.Seed" in one.find("#undo").get_attribute("title")
    # Once tab 2 takes its edit back, tab 1's undo goes through.
    browser.driver.switch_to.window(two.handle)
    undo(two)
    wait_until("tab 2's edit is undone", lambda: seed(studio, "noise") == 10)
    assert seed(studio, "drift") == 11
    browser.driver.switch_to.window(one.handle)
    undo(one)
    wait_until("tab 1's undo now goes through", lambda: seed(studio, "noise") == 7)
    assert seed(studio, "drift") == 11
    assert one.errors(REFUSED) == []


def test_a_new_edit_ends_redo_and_a_slider_back_where_it_was_is_no_edit(browser, folder, studios):  # noqa: F811
    path = copy_example(folder)
    with open(path) as f:
        start = json.load(f)
    start["patches"]["noise"]["inputs"]["Octaves"] = 1  # the slider's left end
    with open(path, "w") as f:
        json.dump(start, f)
    studio = studios(["composition.json"])
    page = Page(browser, studio.url)
    slider = page.find('[data-port="noise.inputOctaves"] input[type=range]')
    revision = lambda: json.loads(request(studio, "GET", "/api/composition")[2])["revision"]
    before = revision()
    # Held at its left end, where the value is, so the press itself changes
    # nothing; away and back well within the merge window.
    page.chain().move_to_element_with_offset(slider, 2 - slider.size["width"] // 2, 0).click_and_hold() \
        .move_by_offset(30, 0).move_by_offset(30, 0).pause(0.4).move_by_offset(-30, 0).move_by_offset(-30, 0) \
        .pause(0.2).release().perform()
    octaves = lambda: document(studio)["patches"]["noise"]["inputs"]["Octaves"]
    wait_until("the value is back", lambda: octaves() == 1)
    assert revision() >= before + 2  # it went away, and came back
    wait_until("nothing is left to undo", lambda: not page.find("#undo").is_enabled())

    page.set_field("noise.inputSeed", 10)
    wait_until("the seed is set", lambda: seed(studio, "noise") == 10)
    undo(page)
    wait_until("undone", lambda: seed(studio, "noise") == 7)
    assert page.find("#redo").is_enabled()
    page.set_field("drift.inputSeed", 12)
    wait_until("a different edit", lambda: seed(studio, "drift") == 12)
    wait_until("redo is no longer offered", lambda: not page.find("#redo").is_enabled())
    assert page.errors() == []


def test_every_form_of_paste_keeps_every_patch_there(browser, folder, studios):  # noqa: F811
    copy_example(folder)
    studio = studios(["composition.json"])
    page = Page(browser, studio.url)
    origin = "http://%s:%d" % (studio.host, studio.port)
    browser.driver.execute_cdp_cmd("Browser.grantPermissions", {
        "origin": origin, "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    box = lambda name: page.find('#graph [data-patch="%s"] .name' % name)
    below = lambda: page.point_at_graph(60, page.find("#graph").size["height"] - 40)

    def pasted(gesture, what):
        before = document(studio)["patches"]
        gesture()
        wait_until(what + " adds a patch", lambda: len(document(studio)["patches"]) == len(before) + 1)
        after = document(studio)["patches"]
        for name, patch in before.items():
            assert after.get(name) == patch, (what, name)
        return (set(after) - set(before)).pop()

    page.retry(lambda: page.chain().click(box("noise")).perform())
    page.ctrl("c")

    def keys():
        below()
        page.chain().click().perform()
        page.ctrl("v")
    first = pasted(keys, "Ctrl+V")
    # At the pointer: its place is under the point pasted at, not over the original.
    places = document(studio)["editor"]["places"]
    assert places[first] != places.get("noise")

    def from_menu():
        below()
        page.chain().context_click().perform()
        page.menu("Paste")
    pasted(from_menu, "the menu's Paste")
    page.retry(lambda: page.chain().click(box("drift")).perform())
    pasted(lambda: page.ctrl("d"), "Ctrl+D")
    page.retry(lambda: page.chain().context_click(box("drift")).perform())
    pasted(lambda: page.menu("Duplicate"), "the menu's Duplicate")

    # Composition JSON from elsewhere, through the system clipboard; and a
    # name another tab takes meanwhile is not written over.
    other = {"patches": {"noise": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 99}}}, "wires": [], "outputs": []}
    page.driver.execute_async_script(
        "navigator.clipboard.writeText(arguments[0]).then(arguments[1], (e) => arguments[1](String(e)))",
        json.dumps(other))
    name = pasted(keys, "composition JSON pasted from elsewhere")
    assert document(studio)["patches"][name] == other["patches"]["noise"]
    assert page.errors() == []


def test_a_draft_is_restored_after_the_studio_is_killed_mid_edit(browser, folder, studios):  # noqa: F811
    path = copy_example(folder)
    studio = studios(["composition.json"])
    page = Page(browser, studio.url)
    page.set_field("noise.inputSeed", 10)
    wait_until("the edit is made", lambda: seed(studio, "noise") == 10)
    studio.process.kill()
    studio.stop()
    with open(path) as f:
        assert json.load(f)["patches"]["noise"]["inputs"]["Seed"] == 7

    again = studios(["composition.json"])
    page = Page(browser, again.url)
    wait_until("the draft is offered", lambda: page.shown("#draft"))
    assert seed(again, "noise") == 7
    page.find("#draft-restore").click()
    wait_until("the draft is restored", lambda: seed(again, "noise") == 10)
    wait_until("the offer goes", lambda: not page.shown("#draft"))
    assert page.shown("#edited")
    wait_until("the control shows it", lambda: page.find('[data-port="noise.inputSeed"] input[type=number]')
               .get_attribute("value") == "10")
    # Ctrl+S saves it.
    page.find("header h1").click()
    page.ctrl("s")
    wait_until("saved", lambda: json.load(open(path))["patches"]["noise"]["inputs"]["Seed"] == 10)
    assert page.errors() == []


def test_a_field_in_use_shows_a_change_made_elsewhere_and_its_own_edits_unmarked(browser, folder, studios):  # noqa: F811
    copy_example(folder)
    studio = studios(["composition.json"])
    page = Page(browser, studio.url)
    row = lambda: page.find('#controls [data-port="noise.inputSeed"]')
    field = lambda: page.find('#controls [data-port="noise.inputSeed"] input[type=number]')
    field().click()
    # Another tab sets the seed while this field has the focus.
    status, _, body = request(studio, "PUT", "/api/inputs/noise/inputSeed", 42)
    assert status == 200, body
    wait_until("the focused field shows 42, marked", lambda: field().get_attribute("value") == "42"
               and "elsewhere" in row().get_attribute("class"))
    assert page.driver.switch_to.active_element == field()
    # Typing again ends the mark; this tab's own value coming back is not marked.
    field().send_keys(page.Keys.CONTROL, "a")
    field().send_keys("9", page.Keys.ENTER)
    wait_until("the seed is 9", lambda: seed(studio, "noise") == 9)
    page.driver.execute_script("return new Promise((done) => setTimeout(done, 300))")
    assert field().get_attribute("value") == "9"
    assert "elsewhere" not in row().get_attribute("class")
    # Leaving the field ends a mark too.
    request(studio, "PUT", "/api/inputs/noise/inputSeed", 43)
    wait_until("marked again", lambda: "elsewhere" in row().get_attribute("class"))
    page.find("header h1").click()
    wait_until("unmarked once the field is left", lambda: "elsewhere" not in row().get_attribute("class"))
    assert not page.errors()
