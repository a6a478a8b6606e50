"""pytest settings for the studio's protocol tests: where quor and the
examples are, given on the command line by CTest."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_case  # noqa: E402
import studio_case  # noqa: E402

SKIP = 77


def pytest_addoption(parser):
    parser.addoption("--quor", help="the quor executable")
    parser.addoption("--examples", help="the examples folder")


def pytest_configure(config):
    studio_case.QUOR = config.getoption("--quor")
    studio_case.EXAMPLES = config.getoption("--examples")
    page_case.QUOR, page_case.EXAMPLES = studio_case.QUOR, studio_case.EXAMPLES


def pytest_sessionfinish(session, exitstatus):
    # A browser module whose every test skipped (no chromium) reports a skip to CTest.
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    stats = reporter.stats
    if stats.get("skipped") and not stats.get("passed") and not stats.get("failed"):
        session.exitstatus = SKIP
