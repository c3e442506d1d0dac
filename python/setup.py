"""The wheel carries the libraries of one platform, so it is tagged for that
platform (py3-none-<platform>) although its Python code is pure.
scripts/python-wheel sets PELORIN_WHEEL_PLATFORM ("linux_x86_64",
"win_amd64") in the staged copy it builds from."""

import os

from setuptools import setup
from setuptools.dist import Distribution
from wheel.bdist_wheel import bdist_wheel

PLATFORM = os.environ.get("PELORIN_WHEEL_PLATFORM")


class PlatformWheel(bdist_wheel):
    def finalize_options(self) -> None:
        if PLATFORM:
            self.plat_name = PLATFORM
            self.plat_name_supplied = True
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", PLATFORM or platform


class BinaryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True


setup(cmdclass={"bdist_wheel": PlatformWheel}, distclass=BinaryDistribution)
