#!/usr/bin/python3
"""Writes ZarvoIcons.ttf: Material Symbols Outlined, cut down to the characters in Icons.qml.

Needs npm, python3-fonttools and python3-brotli. The result is committed, so a build needs none.
"""

import re
import subprocess
import tarfile
import tempfile
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

PACKAGE = "material-symbols@0.50.0"
AXES = {"wght": 400, "FILL": 0, "GRAD": 0, "opsz": 24}
NAMES = {1: "Zarvo Icons", 2: "Regular", 3: "ZarvoIcons-Regular", 4: "Zarvo Icons", 6: "ZarvoIcons-Regular"}
HERE = Path(__file__).resolve().parent


def fetch_font(folder):
    subprocess.run(["npm", "pack", "--silent", PACKAGE], cwd=folder, check=True)
    with tarfile.open(next(Path(folder).glob("*.tgz"))) as package:
        (HERE / "LICENSE").write_bytes(package.extractfile("package/LICENSE").read())
        return TTFont(package.extractfile("package/material-symbols-outlined.woff2"), recalcTimestamp=False)


def main():
    icons = (HERE.parent / "Icons.qml").read_text()
    with tempfile.TemporaryDirectory() as folder:
        font = fetch_font(folder)

    subsetter = subset.Subsetter(subset.Options(layout_features=[], name_IDs=[0], hinting=False))
    subsetter.populate(unicodes=[int(code, 16) for code in re.findall(r'"\\u(\w{4})"', icons)])
    subsetter.subset(font)
    font = instancer.instantiateVariableFont(font, AXES)
    for table in ("STAT", "GSUB"):
        if table in font:
            del font[table]

    font["name"].names = [record for record in font["name"].names if record.nameID == 0]
    for name_id, text in NAMES.items():
        font["name"].setName(text, name_id, 3, 1, 0x409)
    font.flavor = None
    font.save(HERE / "ZarvoIcons.ttf")


main()
