"""Writes a C++ source that embeds files compressed with zlib, with the
SHA-256 of each file, as a brivane::platform::AssetBundle."""
import base64
import hashlib
import os
import sys
import zlib

MIME = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
        ".png": "image/png", ".svg": "image/svg+xml", ".json": "application/json"}


def main():
    out, symbol, root, *files = sys.argv[1:]
    lines = ['#include "platform/assets.h"', "", "namespace {"]
    entries = []
    for i, name in enumerate(sorted(files)):
        data = open(os.path.join(root, name), "rb").read()
        packed = zlib.compress(data, 9)
        digest = base64.b64encode(hashlib.sha256(data).digest()).decode()
        body = ",".join(str(b) for b in packed)
        lines.append(f"const unsigned char data_{i}[] = {{{body}}};")
        mime = MIME.get(os.path.splitext(name)[1], "application/octet-stream")
        if mime.startswith("text/") or mime.endswith("json"):
            mime += ";charset=utf-8"
        entries.append(f'{{"/{name}", "{mime}", data_{i}, sizeof data_{i}, {len(data)}, "{digest}"}}')
    lines.append("const brivane::platform::EmbeddedAsset assets[] = {")
    lines += [f"    {e}," for e in entries]
    lines += ["};", "}  // namespace", "",
              f"extern const brivane::platform::AssetBundle {symbol};",
              f"const brivane::platform::AssetBundle {symbol} = {{assets, sizeof assets / sizeof assets[0]}};", ""]
    text = "\n".join(lines)
    if not os.path.exists(out) or open(out).read() != text:
        with open(out, "w") as f:
            f.write(text)


main()
