"""What the studio's browser tests share: one headless chromium per test
module, a studio per test in a folder of its own (stopped when the test
ends, passed or failed), and the gestures a person makes on the page, as
real pointer and key events."""

import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

import studio_browser
from studio_browser import Browser, BrowserMissing
from studio_process import Studio

# Set by conftest.py from the command line.
QUOR = None
EXAMPLES = None


def wait_until(what, condition, timeout=90):
    """As studio_browser's, where an element the page redraws meanwhile
    counts as not yet."""
    from selenium.common.exceptions import StaleElementReferenceException

    def settled():
        try:
            return condition()
        except StaleElementReferenceException:
            return None
    return studio_browser.wait_until(what, settled, timeout)


# What fontconfig keeps for the life of a process that draws, which a
# sanitizer build would report as leaked.
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "render", "lsan.supp")


def run_quor(*args, cwd=None):
    env = dict(os.environ)
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + LSAN_SUPPRESSIONS]))
    done = subprocess.run([QUOR, *args], capture_output=True, cwd=cwd, env=env, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode()


@pytest.fixture(scope="module")
def browser():
    try:
        b = Browser()
    except BrowserMissing as missing:
        pytest.skip(str(missing))
    try:
        yield b
    finally:
        b.close()


@pytest.fixture
def folder():
    path = tempfile.mkdtemp(prefix="quor-page-")
    try:
        yield path
    finally:
        shutil.rmtree(path, True)


@pytest.fixture
def studios(folder, browser):
    """Starts studios on demand: studios(args) in the test's folder. The
    browser is left with one blank tab and no console messages, so that a
    failed test's tabs cannot fail the next one."""
    started = []

    def start(args, env=None):
        s = Studio(QUOR, args, cwd=folder, env=env)
        started.append(s)
        return s
    try:
        yield start
    finally:
        try:
            browser.reset()
        finally:
            for s in started:
                code, stderr = s.stop()
                if stderr:
                    print("quor studio ended with %s; its standard error:\n%s" % (code, stderr))


def copy_example(folder, name="blended-noise.json", to="composition.json"):
    path = os.path.join(folder, to)
    shutil.copy(os.path.join(EXAMPLES, name), path)
    return path


class Page:
    """The studio page in the browser's current tab."""

    def __init__(self, browser, url, live=True):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        self.browser, self.driver = browser, browser.driver
        self.By, self.Keys, self.Chains = By, Keys, ActionChains
        # What an earlier test's page logged is not this test's.
        self.driver.get("about:blank")
        browser.console_errors()
        self.driver.get(url)
        self.handle = self.driver.current_window_handle
        if live:
            wait_until("the stream is live", lambda: self.text("connection") == "live", 30)

    def find(self, css):
        return self.driver.find_element(self.By.CSS_SELECTOR, css)

    def all(self, css):
        return self.driver.find_elements(self.By.CSS_SELECTOR, css)

    def shown(self, css):
        return [e for e in self.all(css) if e.is_displayed()]

    def text(self, id_):
        return self.driver.find_element(self.By.ID, id_).text

    def chain(self):
        return self.Chains(self.driver)

    def retry(self, gesture, tries=30):
        """A gesture on elements the page may redraw under it."""
        from selenium.common.exceptions import StaleElementReferenceException
        for _ in range(tries):
            try:
                return gesture()
            except StaleElementReferenceException:
                time.sleep(0.1)
        return gesture()

    def keys(self, *keys):
        self.chain().send_keys(*keys).perform()

    def ctrl(self, key, shift=False):
        c = self.chain().key_down(self.Keys.CONTROL)
        if shift:
            c = c.key_down(self.Keys.SHIFT)
        c = c.send_keys(key)
        if shift:
            c = c.key_up(self.Keys.SHIFT)
        c.key_up(self.Keys.CONTROL).perform()

    def point_at_graph(self, x, y):
        graph = self.find("#graph")
        size = graph.size
        self.chain().move_to_element_with_offset(graph, x - size["width"] // 2, y - size["height"] // 2).perform()

    def add_patch(self, class_name, x, y, expect):
        """Opens the palette with Tab where the pointer is, and clicks a class."""
        self.point_at_graph(x, y)
        self.keys(self.Keys.TAB)
        item = wait_until("the palette shows " + class_name, lambda: [
            e for e in self.shown(".palette-item") if class_name in (e.get_attribute("data-class"), e.get_attribute("data-name"))])[0]
        item.click()
        wait_until("patch %s is drawn" % expect, lambda: self.all('#graph [data-patch="%s"]' % expect))

    def port(self, name):
        return self.find('#graph [data-port="%s"] .hit' % name)

    def drag(self, source, target):
        """Presses on one element, moves in steps, releases on the other."""
        self.retry(lambda: self.chain().move_to_element(source()).click_and_hold().move_by_offset(15, 8)
                   .move_to_element(target()).release().perform())

    def wire(self, a, b):
        self.drag(lambda: self.port(a), lambda: self.port(b))

    def refusal(self):
        return wait_until("a refusal shows", lambda: [e.text for e in self.shown(".refusal")])[0]

    def menu(self, item_text):
        button = wait_until("the menu offers " + item_text, lambda: [
            b for b in self.shown(".menu button") if b.text.startswith(item_text)])[0]
        button.click()

    def set_field(self, port, value):
        """Types a value into a port's number field and leaves it."""
        field = self.find('[data-port="%s"] input[type=number]' % port)
        field.click()
        field.send_keys(self.Keys.CONTROL, "a")
        field.send_keys(str(value), self.Keys.TAB)

    def errors(self, allowed=()):
        """Console errors, but for failed requests the test provoked."""
        return [e for e in self.browser.console_errors()
                if not any(a in e["message"] for a in allowed)]
