# Plain setuptools, as the system provides it, with no pyproject.toml: pip
# then builds in place without fetching a build environment, so that
# `pip install ./python` works without a network.  The version is the
# project's, read from the one place it is kept.
import os
import re

from setuptools import setup


def project_version():
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(here, "..", "CMakeLists.txt")) as f:
            return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)
    except (OSError, AttributeError):
        return "0.0.0"


setup(
    name="pspfilter",
    version=project_version(),
    description="Paint Shop Pro pictures for Python over the pspdecode C library, with a Pillow plugin",
    license="MIT",
    packages=["pspfilter"],
    python_requires=">=3.7",
    extras_require={"pillow": ["Pillow"]},
)
