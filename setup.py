"""The wheel's build: the package's modules and the library that CMake builds
from the sources beside them, tagged for the platform the library is for.

QUORVENTAL_WHEEL_TARGET chooses that platform:
  (unset)     this machine (libquorvental.so on Linux)
  win_amd64   64-bit Windows, quorvental.dll from the x86-64 mingw-w64 toolchain
  win32       32-bit Windows, quorvental.dll from the i686 mingw-w64 toolchain
  none        no library: a pure wheel, for systems that install the library
              on their own (the package then finds it as its README says)
The library is built alone: no tests, no command, no documentation.
CMAKE_BUILD_PARALLEL_LEVEL sets the build's parallelism.
"""
import importlib.util
import os
import platform
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

ROOT = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(ROOT, "python", "quorvental")


def _load_version_module():
    spec = importlib.util.spec_from_file_location("_version", os.path.join(PACKAGE, "_version.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


VERSION = _load_version_module().VERSION

# The manylinux policy (PEP 600) that the library built on this project's
# Debian 12 meets on x86-64: it needs glibc 2.34 and libstdc++ of GCC 11, and
# no other library (tests/package/elf_checks.py manylinux checks the wheel's
# copy). Another machine's wheel keeps the plain linux_<machine> tag.
MANYLINUX_TAGS = {"x86_64": "manylinux_2_34_x86_64"}


def _native_tag():
    if not sys.platform.startswith("linux"):
        return None
    return MANYLINUX_TAGS.get(platform.machine())


# target: (toolchain file in cmake/, the built library in the build tree, its
# name in the package, the wheel's platform tag)
TARGETS = {
    "native": (None, "src/libquorvental.so", "libquorvental.so.1", _native_tag()),
    "win_amd64": ("toolchain-mingw-x86_64.cmake", "bin/quorvental.dll", "quorvental.dll",
                  "win_amd64"),
    "win32": ("toolchain-mingw-i686.cmake", "bin/quorvental.dll", "quorvental.dll", "win32"),
    "none": None,
}


def _target_name():
    name = os.environ.get("QUORVENTAL_WHEEL_TARGET") or "native"
    if name not in TARGETS:
        raise SystemExit(f"QUORVENTAL_WHEEL_TARGET={name}: not one of {', '.join(TARGETS)}")
    return name


def _target():
    return TARGETS[_target_name()]


def _build_library(toolchain, built, build_dir):
    """Configures and builds the library target alone; the path of the file."""
    configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DQV_BUILD_TESTS=OFF", "-DQV_BUILD_TOOLS=OFF", "-DQV_BUILD_DOCS=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    if toolchain:
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(ROOT, 'cmake', toolchain)}")
    subprocess.run(configure, check=True)
    subprocess.run(["cmake", "--build", build_dir, "--target", "quorvental"], check=True)
    # On Linux the name is a link to the versioned file; the wheel holds the file.
    return os.path.realpath(os.path.join(build_dir, built))


def _strip(build_dir, library):
    """Strips the copy in the wheel with the build's own strip (the debug
    information stays in the build tree)."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        strip = next((line.split("=", 1)[1].strip() for line in cache
                      if line.startswith("CMAKE_STRIP:")), "")
    if strip:
        subprocess.run([strip, "--strip-unneeded", library], check=True)


class BuildWithLibrary(build_py):
    """The modules, the version as a literal, and the library beside them."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "quorvental")
        version_file = os.path.join(package, "_version.py")
        os.remove(version_file)  # may be a hard link to the source
        with open(version_file, "w", encoding="utf-8") as out:
            out.write(f'"""The package\'s version, the project\'s."""\nVERSION = "{VERSION}"\n')
        target = _target()
        if target is None:
            return
        toolchain, built, name, _ = target
        build_dir = os.path.join(os.path.abspath(self.build_lib), "..",
                                 f"cmake-library-{_target_name()}")
        build_dir = os.path.normpath(build_dir)
        copy = os.path.join(package, name)
        shutil.copyfile(_build_library(toolchain, built, build_dir), copy)
        _strip(build_dir, copy)


class PlatformWheel(bdist_wheel):
    """Tagged py3-none-<platform>: the package is plain Python that loads the
    library through ctypes, so it suits every Python 3 of that platform."""

    def finalize_options(self):
        target = _target()
        if target is not None and target[3]:
            self.plat_name = target[3]
        super().finalize_options()

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


class WithLibrary(Distribution):
    """A distribution with a platform's library: installed as platform code."""

    def has_ext_modules(self):
        return _target() is not None


setup(version=VERSION, distclass=WithLibrary,
      cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel})
