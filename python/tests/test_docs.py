"""The package's reference: every public name documents itself, and pydoc
shows it."""
import importlib
import inspect
import os
import pkgutil
import subprocess
import sys

import quorvental as qv

PACKAGE_PARENT = os.path.dirname(os.path.dirname(qv.__file__))


def _own(value):
    """Whether `value` is defined by the package (not numpy's, not a builtin)."""
    return (getattr(value, "__module__", "") or "").startswith("quorvental")


def _written(function):
    """Whether `function` was written in a source file, not generated (as a
    dataclass's __init__ is, which the class's docstring documents)."""
    return not function.__code__.co_filename.startswith("<")


def _members(cls):
    """The public methods and properties, and the constructor, that a class
    defines or inherits from the package's own classes, named by the class
    that defines them."""
    for klass in cls.__mro__:
        if not _own(klass):
            continue
        for name, member in vars(klass).items():
            if name.startswith("_") and name != "__init__":
                continue
            if isinstance(member, (staticmethod, classmethod)):
                member = member.__func__
            if isinstance(member, property) or (inspect.isfunction(member) and _written(member)):
                yield f"{klass.__name__}.{name}", member


def public_names(module):
    """`module`'s __all__, else the names without a leading underscore that it
    defines itself."""
    if hasattr(module, "__all__"):
        return module.__all__
    return [name for name, value in vars(module).items()
            if not name.startswith("_") and getattr(value, "__module__", None) == module.__name__]


def undocumented(module):
    """The public names of `module` and their public members that carry no
    docstring of their own."""
    missing = []
    for name in public_names(module):
        value = getattr(module, name)
        if inspect.isclass(value) and _own(value):
            if not (value.__doc__ or "").strip():  # not inherited, unlike getdoc's
                missing.append(name)
            missing += [member_name for member_name, member in _members(value)
                        if not (member.__doc__ or "").strip() and member_name not in missing]
        elif inspect.isfunction(value) and not (value.__doc__ or "").strip():
            missing.append(name)
    return missing


def test_every_public_name_and_member_has_a_docstring():
    modules = [qv] + [importlib.import_module(f"quorvental.{found.name}")
                      for found in pkgutil.iter_modules(qv.__path__)
                      if not found.name.startswith("_")]
    assert {module.__name__: undocumented(module) for module in modules} == {
        module.__name__: [] for module in modules}


def test_the_walk_finds_an_undocumented_method_and_property():
    class Fixture:
        """Documented."""
        __module__ = "quorvental.fixture"

        def plain(self):
            pass

        @property
        def value(self):
            return 1

        def _private(self):
            pass

    class Derived(Fixture):
        __module__ = "quorvental.fixture"

    module = type(sys)("quorvental.fixture")
    module.__all__ = ["Fixture", "Derived", "bare"]
    module.Fixture, module.Derived = Fixture, Derived
    module.bare = lambda: None
    module.bare.__module__ = "quorvental.fixture"
    assert undocumented(module) == ["Fixture.plain", "Fixture.value", "Derived", "bare"]


def test_pydoc_shows_the_package_reference(tmp_path):
    environment = dict(os.environ, PYTHONPATH=PACKAGE_PARENT, PAGER="cat", MANPAGER="cat")
    result = subprocess.run([sys.executable, "-m", "pydoc", "quorvental"], env=environment,
                            cwd=tmp_path, capture_output=True, text=True, check=True)
    page = result.stdout
    for text in ("open_capture(path", "Opens a capture file", "class Stream",
                 "follow(self, timeout", "LargeTraceBuffer", "QuorventalError"):
        assert text in page, text
