"""Comments on the canvas in a real browser, by real pointer and key events: C
frames the selected patch and its text is typed in place (shown as text, never
as HTML); the title drags the comment and what it frames, the corner resizes
it, a double-click edits it; undo and redo; Delete; saved, and drawn again
after a reload, in the dark theme too."""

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
TEXT = "Noise source\n<img src=x onerror=\"document.title='injected'\"> seed 7"


def document(studio):
    status, _, body = request(studio, "GET", "/api/document")
    assert status == 200, body
    return json.loads(body)


def comments(studio):
    return document(studio).get("editor", {}).get("comments", {})


def drag_by(page, element, dx, dy):
    page.retry(lambda: page.chain().move_to_element(element()).click_and_hold().move_by_offset(dx // 3, dy // 3)
               .move_by_offset(dx // 3, dy // 3).move_by_offset(dx - 2 * (dx // 3), dy - 2 * (dy // 3))
               .release().perform())


def test_a_comment_framed_typed_moved_resized_undone_saved_and_reloaded(browser, folder, studios):  # noqa: F811
    with open("%s/placed.json" % folder, "w") as f:
        json.dump(PLACED, f)
    studio = studios(["placed.json"])
    page = Page(browser, studio.url)
    wait_until("the graph is drawn", lambda: len(page.all("#graph .patch")) == 3)

    # C over the graph with noise selected: a comment around it, its text typed in place.
    page.find('#graph [data-patch="noise"] .kind').click()
    page.point_at_graph(20, 20)
    page.keys("c")
    field = wait_until("the text field opens", lambda: page.shown(".comment-edit"))[0]
    assert page.driver.switch_to.active_element == field
    field.send_keys("Noise source", page.Keys.ENTER, "<img src=x onerror=\"document.title='injected'\"> seed 7")
    page.ctrl(page.Keys.ENTER)
    wait_until("the text is kept", lambda: comments(studio).get("c1", {}).get("text") == TEXT)
    c1 = comments(studio)["c1"]
    assert c1["at"][0] < 0 and c1["at"][1] < 0 and c1["size"][0] > 180, c1
    title = lambda: page.find('#graph [data-comment="c1"] .title')  # noqa: E731
    wait_until("the title is drawn", lambda: page.find("#graph .comment-title").text == "Noise source")
    wait_until("the rest is drawn as text", lambda: "<img" in page.find("#graph .comment-text").text)
    assert page.all("#graph img") == [] and page.driver.title != "injected"

    # Its title drags it and the patch it frames, not the others.
    drag_by(page, title, 90, 60)
    wait_until("the comment moves", lambda: comments(studio)["c1"]["at"] != c1["at"])
    moved, places = comments(studio)["c1"]["at"], document(studio)["editor"]["places"]
    assert [places["noise"][0] - moved[0], places["noise"][1] - moved[1]] == [-c1["at"][0], -c1["at"][1]], (moved, places)
    assert places["drift"] == [0, 300] and places["mix"] == [400, 120]

    # Undo puts both back as one step; redo moves them again.
    page.ctrl("z")
    wait_until("undo puts it back", lambda: comments(studio)["c1"]["at"] == c1["at"])
    assert document(studio)["editor"]["places"]["noise"] == [0, 0]
    page.ctrl("z", shift=True)
    wait_until("redo moves it again", lambda: comments(studio)["c1"]["at"] == moved)
    assert document(studio)["editor"]["places"]["noise"] == places["noise"]

    # The corner resizes it.
    drag_by(page, lambda: page.find('#graph [data-comment="c1"] .corner'), 80, 40)
    wait_until("the comment grows", lambda: comments(studio)["c1"]["size"][0] > c1["size"][0])
    assert comments(studio)["c1"]["at"] == moved

    # A double-click inside it (where no wire or patch lies) edits the text again; leaving the field keeps it.
    frame = lambda: page.find('#graph [data-comment="c1"] .frame')  # noqa: E731
    wait_until("the page draws the new size", lambda: frame().get_attribute("width") == str(comments(studio)["c1"]["size"][0]))

    def double_click():
        fr = frame().rect
        page.chain().move_to_element_with_offset(frame(), round(20 - fr["width"] / 2), round(fr["height"] / 2 - 20)) \
            .double_click().perform()
    page.retry(double_click)
    field = wait_until("the text field opens again", lambda: page.shown(".comment-edit"))[0]
    assert field.get_attribute("value") == TEXT
    field.send_keys(page.Keys.CONTROL, page.Keys.END)
    field.send_keys(page.Keys.ENTER, "blended with drift")
    page.find(".inputs-panel h2").click()
    wait_until("the new line is kept", lambda: comments(studio)["c1"]["text"] == TEXT + "\nblended with drift")

    # Saved, and drawn as it was after a reload, in the dark theme too.
    page.ctrl("s")
    wait_until("the file holds the comment", lambda: json.load(open("%s/placed.json" % folder))
               .get("editor", {}).get("comments", {}).get("c1") == comments(studio)["c1"])
    assert page.errors() == []
    page = Page(browser, page.driver.current_url)  # the token is kept in the tab
    wait_until("the comment is drawn again", lambda: page.all('#graph [data-comment="c1"] .comment-title')
               and page.find('#graph [data-comment="c1"] .comment-title').text == "Noise source")
    while page.driver.execute_script("return document.documentElement.dataset.theme") != "dark":
        page.find("#theme").click()
    ink = page.driver.execute_script(
        "return getComputedStyle(document.querySelector('#graph .comment-text')).color")
    assert ink == "rgb(228, 228, 228)", ink

    # Selected by its title and removed with Delete; undo brings it back.
    page.retry(lambda: title().click())
    wait_until("it is selected", lambda: page.all('#graph .comment.selected[data-comment="c1"]'))
    page.keys(page.Keys.DELETE)
    wait_until("Delete removes it", lambda: "c1" not in comments(studio))
    assert sorted(document(studio)["patches"]) == ["drift", "mix", "noise"]
    page.ctrl("z")
    wait_until("undo brings it back", lambda: "c1" in comments(studio))
    assert page.errors() == []
