#!/usr/bin/env python3
"""Fails, naming each offending line, when a source file includes a header of a layer that
is not below its own. The two programs sit side by side at the top: zarn (app) and its
companion zarn-convert (convert) share the engine below them and never include each other.
The library's C face (libzarn) stands on the engine alone, and its Python module (python)
on the face alone.

    check_layers.py ROOT

The layers and what each may include besides itself; a folder not listed here may include
anything, and a layer includes another only through "folder/Header.h".
"""
import pathlib
import re
import sys

ALLOWED = {
    "app": {"imagefile", "dither", "recordio", "platform"},
    "imagefile": {"dither", "recordio", "platform"},
    "dither": {"platform"},
    "recordio": {"platform"},
    "platform": set(),
    "libzarn": {"dither"},
    "python": {"libzarn"},
    "convert": {"libzarn", "imagefile", "dither", "recordio", "platform"},
    "web": {"app", "imagefile", "dither", "recordio", "platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def violations(root):
    for layer, allowed in ALLOWED.items():
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            for number, line in enumerate(path.read_text().splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                folder = target.split("/", 1)[0] if "/" in target else layer
                if ".." in target.split("/"):
                    reason = "leaves its folder by a relative path"
                elif folder in ALLOWED and folder != layer and folder not in allowed:
                    reason = f"reaches from {layer}/ into {folder}/"
                else:
                    continue
                yield f"{path.relative_to(root)}:{number}: #include \"{target}\" {reason}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layers: {{app, convert}} > imagefile > dither, recordio"
              " > platform; convert > libzarn > dither; python > libzarn")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
