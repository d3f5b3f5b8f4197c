"""The package's version: the project's, which CMakeLists.txt declares. An
installed package holds it as a literal (the build rewrites this file); in the
repository it is read from there."""
import os
import re


def project_version(cmake_lists: str) -> str:
    """The version of project() in the CMakeLists.txt at `cmake_lists`."""
    with open(cmake_lists, encoding="utf-8") as text:
        found = re.search(r"^project\(quorvental VERSION (\d+\.\d+\.\d+)", text.read(), re.M)
    if found is None:
        raise ValueError(f"{cmake_lists} declares no project(quorvental VERSION x.y.z)")
    return found.group(1)


VERSION = project_version(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt"))
