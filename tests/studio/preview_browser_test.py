"""The viewer previews the selected patch's output, in a real browser by real
pointer events: a new composition shows something before anything is
published, only in the tab that selected, and saving writes no output."""

import json
import os

from page_case import Page, browser, copy_example, folder, studios, wait_until  # noqa: F401

PREVIEW = "\u0000preview"


def colours(page):
    """The colours on the 2-D plot: a handful for axes and text, many more with points."""
    return page.driver.execute_script("""
        const c = document.getElementById('plot'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const seen = new Set();
        for (let i = 0; i < d.length; i += 4) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
        return seen.size;""")


def output_menu(page):
    """The Output menu: its options' texts, and which is chosen."""
    menu = page.find("#output")
    return [o.text for o in menu.find_elements(page.By.TAG_NAME, "option")], menu.get_attribute("value")


def click_patch(page, name):
    page.retry(lambda: page.chain().click(page.find('#graph [data-patch="%s"] .name' % name)).perform())


def click_background(page):
    graph = page.find("#graph")
    page.chain().move_to_element_with_offset(graph, graph.size["width"] // 2 - 20, graph.size["height"] // 2 - 20) \
        .click().perform()


def test_a_new_composition_previews_the_selected_patch_in_its_tab_alone(browser, folder, studios):  # noqa: F811
    saved = os.path.join(folder, "preview.json")
    studio = studios(["--new", "preview.json"])
    page = Page(browser, studio.url)
    assert page.find("#no-output").is_displayed()

    page.add_patch("_Quor_PerlinNoise", 120, 100, "noise")
    added = page.find("#undo").get_attribute("title")
    click_background(page)
    wait_until("nothing selected, nothing shows", lambda: page.find("#no-output").is_displayed()
               and output_menu(page) == ([], "") and not page.find("#plot").is_displayed())
    click_patch(page, "noise")
    wait_until("the viewer previews the patch",
               lambda: output_menu(page) == (["Preview: noise.Perlin Structure"], PREVIEW)
               and page.text("readout").startswith("frame "))
    assert page.find("#undo").get_attribute("title") == added  # previewing is no step to undo
    page.set_field("noise.inputIterations", 300)
    wait_until("the preview follows the input", lambda: " 300 members · " in page.text("readout"))
    wait_until("the preview's points are drawn", lambda: colours(page) > 50)
    assert not page.find("#no-output").is_displayed()

    # Another tab of the studio sees no preview of this tab's selection.
    driver = browser.driver
    driver.switch_to.new_window("tab")
    second = Page(browser, studio.url)
    wait_until("the second tab draws the patch", lambda: second.all('#graph [data-patch="noise"]'))
    assert second.find("#no-output").is_displayed()
    assert output_menu(second) == ([], "")
    driver.close()
    driver.switch_to.window(page.handle)

    # A preview is no edit: saving writes the patch and no output.
    page.find("#save").click()
    wait_until("the file is saved", lambda: os.path.exists(saved))
    with open(saved) as f:
        written = json.load(f)
    assert list(written["patches"]) == ["noise"]
    assert written.get("outputs", []) == []

    # Removed, the patch previews no longer.
    click_patch(page, "noise")
    page.keys(page.Keys.DELETE)
    wait_until("the preview goes with the patch", lambda: page.find("#no-output").is_displayed()
               and output_menu(page) == ([], ""))
    assert page.errors() == []


def test_published_outputs_stay_in_view_and_the_preview_is_offered_beside_them(browser, folder, studios):  # noqa: F811
    studio = studios([copy_example(folder)])
    page = Page(browser, studio.url)
    wait_until("a frame is drawn", lambda: page.text("readout").startswith("frame "))
    click_patch(page, "drift")
    wait_until("the Output menu offers the preview",
               lambda: output_menu(page) == (["Preview: drift.Perlin Structure", "mix.Result"], "mix.Result"))

    # Chosen, the preview follows the selection, by the port's menu too.
    from selenium.webdriver.support.select import Select
    Select(page.find("#output")).select_by_visible_text("Preview: drift.Perlin Structure")
    click_patch(page, "noise")
    wait_until("the preview follows the selection",
               lambda: output_menu(page) == (["Preview: noise.Perlin Structure", "mix.Result"], PREVIEW))
    page.retry(lambda: page.chain().context_click(page.port("mix.outputStructure")).perform())
    page.menu("Preview mix.Result")
    wait_until("the port's menu chose the preview",
               lambda: output_menu(page) == (["Preview: mix.Result", "mix.Result"], PREVIEW))

    # Nothing selected, the published output is back.
    click_background(page)
    wait_until("the published output shows again", lambda: output_menu(page) == (["mix.Result"], "mix.Result"))
    assert page.errors() == []
