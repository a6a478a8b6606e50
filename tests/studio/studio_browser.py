"""Debian's chromium, headless, through chromium-driver and python3-selenium,
for the studio's browser tests; each browser gets a fresh profile."""

import os
import shutil
import tempfile
import time

SKIP = 77


class BrowserMissing(Exception):
    pass


def _find(names, setting):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """A headless chromium; raises BrowserMissing when it cannot be run."""

    def __init__(self):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError:
            raise BrowserMissing("python3-selenium is not installed")
        chromium = _find(["chromium", "chromium-browser"], "QUOR_CHROMIUM")
        driver_path = _find(["chromedriver", "chromium-driver"], "QUOR_CHROMEDRIVER")
        if not chromium or not driver_path:
            raise BrowserMissing("chromium or chromium-driver is not installed")
        self.profile = tempfile.mkdtemp(prefix="quor-studio-browser-")
        settings = webdriver.ChromeOptions()
        settings.binary_location = chromium
        for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + self.profile, "--window-size=1400,900"]:
            settings.add_argument(argument)
        if os.geteuid() == 0:
            settings.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
        settings.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # Leaving a page with unsaved edits asks first; the tests leave such pages.
        settings.set_capability("unhandledPromptBehavior", "accept")
        try:
            self.driver = webdriver.Chrome(service=Service(driver_path), options=settings)
        except Exception:
            shutil.rmtree(self.profile, True)
            raise
        self.driver.set_script_timeout(60)

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, True)

    def reset(self):
        """One blank tab, and the console messages so far dropped."""
        handles = self.driver.window_handles
        for handle in handles[1:]:
            self.driver.switch_to.window(handle)
            self.driver.close()
        self.driver.switch_to.window(handles[0])
        self.driver.get("about:blank")
        self.driver.get_log("browser")

    def console_errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]


def wait_until(what, condition, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting until " + what)
