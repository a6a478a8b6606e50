"""The studio's token in a real browser: the page takes it from the address
it was opened with and drops it from the address bar, and it never reaches
another server on the same machine, whatever the browser sends there."""

import argparse
import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_browser import SKIP, Browser, BrowserMissing, wait_until  # noqa: E402
from studio_process import Studio  # noqa: E402

QUOR = None
EXAMPLES = None


class Recorder(http.server.BaseHTTPRequestHandler):
    """Another local server: keeps every request line and header it is sent."""

    seen = []
    page = (b"<!doctype html><title>other</title><img src='/picture.png'>"
            b"<script>fetch('/data.json', {credentials: 'include'})</script>")

    def do_GET(self):
        Recorder.seen.append((self.requestline, str(self.headers)))
        body = Recorder.page if self.path == "/" else b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if self.path == "/" else "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class TokenInTheBrowser(unittest.TestCase):
    def setUp(self):
        try:
            self.browser = Browser()
        except BrowserMissing as missing:
            raise unittest.SkipTest(str(missing))
        self.addCleanup(self.browser.close)
        self.studio = Studio(QUOR, [os.path.join(EXAMPLES, "blended-noise.json")])
        self.addCleanup(self.studio.stop)
        self.other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=self.other.serve_forever, daemon=True).start()
        self.addCleanup(self.other.server_close)
        self.addCleanup(self.other.shutdown)

    def test_another_local_server_never_sees_the_token(self):
        driver = self.browser.driver
        readout = lambda: driver.find_element("id", "readout").text  # noqa: E731
        driver.get(self.studio.url)
        wait_until("a frame is drawn", lambda: readout().startswith("frame "))
        self.assertNotIn("token", driver.current_url)
        self.assertEqual(driver.get_cookies(), [])

        other = "http://127.0.0.1:%d/" % self.other.server_address[1]
        driver.get(other)
        wait_until("the other page has asked for all it shows", lambda: len(Recorder.seen) >= 3)
        # Back in the same tab, without the token in the address, the page still works.
        driver.get("http://%s:%d/" % (self.studio.host, self.studio.port))
        wait_until("a frame is drawn again", lambda: readout().startswith("frame "))
        driver.get(other)
        wait_until("the other page is asked for again", lambda: len(Recorder.seen) >= 6)

        for line, headers in Recorder.seen:
            self.assertNotIn(self.studio.token, line + headers)
        self.assertEqual(self.browser.console_errors(), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quor", required=True)
    parser.add_argument("--examples", required=True)
    options, rest = parser.parse_known_args()
    QUOR, EXAMPLES = options.quor, options.examples
    result = unittest.main(argv=[sys.argv[0], *rest], verbosity=2, exit=False).result
    if result.wasSuccessful() and result.skipped and result.testsRun == len(result.skipped):
        sys.exit(SKIP)
    sys.exit(0 if result.wasSuccessful() else 1)
