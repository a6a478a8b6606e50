"""pytest settings for the studio's protocol tests: where quor and the
examples are, given on the command line by CTest."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import studio_case  # noqa: E402


def pytest_addoption(parser):
    parser.addoption("--quor", help="the quor executable")
    parser.addoption("--examples", help="the examples folder")


def pytest_configure(config):
    studio_case.QUOR = config.getoption("--quor")
    studio_case.EXAMPLES = config.getoption("--examples")
