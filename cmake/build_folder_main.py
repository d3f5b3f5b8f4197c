"""Run when `python3 -m build` finds this folder, build/ (CMake's build trees),
in place of the module `build`: the interpreter that ran it lacks the module.
Says which interpreter has it, and stops."""
import sys

sys.exit(f"{sys.executable} has no module 'build' (python3 -m build found the folder "
         "build/, CMake's build trees, in its place). Use Debian's interpreter, which has "
         "python3-build: /usr/bin/python3 -m build --no-isolation")
