"""The studio in a real browser: Debian's chromium, headless, driven through
chromium-driver and python3-selenium. Opens the page, sees the canvas drawn,
moves the Seed slider and sees the picture and the readout change, and finds
no errors in the console. Keeps a screenshot. Skips (exit code 77) when
chromium, its driver or selenium is not installed."""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_process import Studio  # noqa: E402

SKIP = 77


def find(names, setting):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def wait_until(what, condition, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting until " + what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quor", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--screenshot", required=True)
    options = parser.parse_args()

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        print("skipped: python3-selenium is not installed")
        return SKIP
    chromium = find(["chromium", "chromium-browser"], "QUOR_CHROMIUM")
    driver_path = find(["chromedriver", "chromium-driver"], "QUOR_CHROMEDRIVER")
    if not chromium or not driver_path:
        print("skipped: chromium or chromium-driver is not installed")
        return SKIP

    profile = tempfile.mkdtemp(prefix="quor-studio-browser-")
    studio = Studio(options.quor, [os.path.join(options.examples, "blended-noise.json")])
    browser = None
    try:
        settings = webdriver.ChromeOptions()
        settings.binary_location = chromium
        for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + profile, "--window-size=1400,900"]:
            settings.add_argument(argument)
        if os.geteuid() == 0:
            settings.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
        settings.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        browser = webdriver.Chrome(service=Service(driver_path), options=settings)
        browser.set_script_timeout(60)
        browser.get(studio.url)

        readout = lambda: browser.find_element(By.ID, "readout").text  # noqa: E731
        picture = lambda: browser.execute_script("return document.getElementById('plot').toDataURL()")  # noqa: E731
        wait_until("a frame is drawn", lambda: readout().startswith("frame "))
        # Drawn: the canvas holds more colours than the white background and the axes.
        colours = browser.execute_script("""
            const c = document.getElementById('plot'), g = c.getContext('2d');
            const d = g.getImageData(0, 0, c.width, c.height).data, seen = new Set();
            for (let i = 0; i < d.length; i += 4) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
            return seen.size;""")
        assert colours > 50, "the canvas shows %d colours" % colours
        assert "200 members" in readout(), readout()
        seed = browser.find_element(By.CSS_SELECTOR, '[data-port="noise.inputSeed"] input[type=range]')
        label = browser.find_element(By.CSS_SELECTOR, '[data-port="noise.inputSeed"] label')
        assert label.text == "Seed", label.text

        before_picture, before_readout = picture(), readout()
        browser.execute_script("""
            const s = arguments[0];
            s.value = String(Number(s.value) + 4321);
            s.dispatchEvent(new Event('input', { bubbles: true }));""", seed)
        wait_until("the readout changes", lambda: readout() != before_readout and readout().startswith("frame "))
        wait_until("the picture changes", lambda: picture() != before_picture)
        field = browser.find_element(By.CSS_SELECTOR, '[data-port="noise.inputSeed"] input[type=number]')
        assert field.get_attribute("value") == "4328", field.get_attribute("value")

        # A second tab sees the same state, and a change made there shows in the first.
        first_tab = browser.current_window_handle
        browser.switch_to.new_window("tab")
        browser.get(studio.url)
        wait_until("the second tab draws", lambda: readout().startswith("frame "))
        seed_value = lambda: browser.find_element(  # noqa: E731
            By.CSS_SELECTOR, '[data-port="noise.inputSeed"] input[type=number]').get_attribute("value")
        assert seed_value() == "4328", seed_value()
        seed = browser.find_element(By.CSS_SELECTOR, '[data-port="noise.inputSeed"] input[type=range]')
        browser.execute_script("arguments[0].value = '99'; arguments[0].dispatchEvent(new Event('input'));", seed)
        wait_until("the second tab's field follows", lambda: seed_value() == "99")
        second_errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        browser.close()
        browser.switch_to.window(first_tab)
        wait_until("the first tab shows the change", lambda: seed_value() == "99")

        errors = second_errors + [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, "console errors: %s" % errors
        browser.save_screenshot(options.screenshot)
        print("screenshot: " + options.screenshot)
        return 0
    finally:
        if browser is not None:
            browser.quit()
        studio.stop()
        shutil.rmtree(profile, True)


if __name__ == "__main__":
    sys.exit(main())
