"""Checks a built Debian package of the companion: the desktop entry and the
AppStream metadata validate, lintian finds nothing, the package holds what
an installed companion needs and nothing else (no test build, no test
certificate, no maintainer scripts), its name, version and description are
the manifest's, and, unpacked into a scratch root, the executable starts
from there and its web processes load the extension from there.

Usage: check_package.py <package.deb>. Runs in a network namespace of its
own with only loopback, so the companion never reaches the real service."""
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import Failure, check  # noqa: E402
from install_test import IDENTIFIER, check_started_from  # noqa: E402

# Known to an older desktop-file-validate (Debian 12 has 0.26) and kept on
# purpose: SingleMainWindow is in the desktop entry format since 1.5, and
# the categories are the ones the desktop should file the app under.
ACCEPTED_ENTRY_NOTES = (
    'hint: value "Network;Chat;AudioVideo;" for key "Categories" in group "Desktop Entry" contains more than one main category',
    'error: file contains key "SingleMainWindow" in group "Desktop Entry", but keys extending the format should start with "X-"',
)
# Lintian tags we keep on purpose (listed in the README); none today.
ACCEPTED_LINTIAN_TAGS = ()


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=600, **kw)


def manifest_identity():
    with open(os.path.join(ROOT, "src", "app", "manifest.json.in"), encoding="utf-8") as f:
        return json.load(f)["identity"]


def expected_files(multiarch):
    icons = ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, IDENTIFIER) for s in (16, 32, 48, 64, 128)]
    return sorted(icons + [
        "usr/bin/brivane",
        "usr/lib/%s/brivane-desktop/libbrivane-webext.so" % multiarch,
        "usr/share/applications/%s.desktop" % IDENTIFIER,
        "usr/share/metainfo/%s.metainfo.xml" % IDENTIFIER,
        "usr/share/man/man1/brivane.1.gz",
        "usr/share/doc/brivane-desktop/copyright",
        "usr/share/doc/brivane-desktop/changelog.gz",
    ])


def check_identity(deb, identity):
    arch = run("dpkg", "--print-architecture").stdout.strip()
    name = "%s_%s_%s.deb" % (identity["packageName"], identity["version"], arch)
    check(os.path.basename(deb) == name, "package file %s, expected %s" % (os.path.basename(deb), name))
    fields = {k: run("dpkg-deb", "-f", deb, k).stdout.strip() for k in ("Package", "Version", "Description", "Depends")}
    check(fields["Package"] == identity["packageName"], fields)
    check(fields["Version"] == identity["version"], fields)
    check(fields["Description"].splitlines()[0] == identity["description"], fields)
    # Computed from the linked libraries, not written by hand.
    for lib in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"):
        check(lib in fields["Depends"], "Depends lacks %s: %s" % (lib, fields["Depends"]))
    control = run("sh", "-c", 'dpkg-deb --ctrl-tarfile "$0" | tar -t', deb).stdout.split()
    members = sorted(m[2:] if m.startswith("./") else m for m in control)
    check([m for m in members if m] == ["control", "md5sums"], "control members %r" % members)


def check_contents(deb, root, multiarch):
    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files = sorted(line.split()[-1].lstrip("./") for line in listing if not line.startswith("d"))
    check(files == expected_files(multiarch), "package contents:\n  " + "\n  ".join(files))
    with open(os.path.join(root, "usr", "bin", "brivane"), "rb") as f:
        exe = f.read()
    check(b"BEGIN CERTIFICATE" not in exe, "the executable carries a certificate")
    check(b"brivane.localhost" not in exe, "the executable is a test build")


def check_metadata(root, identity):
    entry = os.path.join(root, "usr", "share", "applications", IDENTIFIER + ".desktop")
    out = run("desktop-file-validate", entry)
    notes = [line.partition(": ")[2] for line in out.stdout.splitlines() if line.strip()]
    unknown = [n for n in notes if not n.startswith(ACCEPTED_ENTRY_NOTES)]
    check(not unknown, "desktop-file-validate: %r" % unknown)
    keys = {}
    with open(entry, encoding="utf-8") as f:
        for line in f:
            k, sep, v = line.rstrip("\n").partition("=")
            if sep:
                keys[k] = v
    check(keys.get("StartupWMClass") == IDENTIFIER and keys.get("Icon") == IDENTIFIER, keys)
    check(os.path.isfile(os.path.join(root, "usr", "bin", keys.get("Exec", "").split()[0])), keys.get("Exec"))

    meta = os.path.join(root, "usr", "share", "metainfo", IDENTIFIER + ".metainfo.xml")
    out = run("appstreamcli", "validate", "--no-net", meta)
    check(out.returncode == 0, "appstreamcli validate: " + out.stdout + out.stderr)
    tree = ET.parse(meta).getroot()
    check(tree.findtext("id") == IDENTIFIER, "metainfo id")
    check(tree.findtext("launchable") == IDENTIFIER + ".desktop", "metainfo launchable")
    releases = [r.get("version") for r in tree.iter("release")]
    check(releases and releases[0] == identity["version"], "metainfo releases %r" % releases)


def check_lintian(deb):
    args = ["lintian", "--fail-on", "error,warning"]
    if ACCEPTED_LINTIAN_TAGS:
        args += ["--suppress-tags", ",".join(ACCEPTED_LINTIAN_TAGS)]
    out = run(*args, deb)
    check(out.returncode == 0, "lintian:\n" + out.stdout)


def check_unpacked_start(root):
    env = harness.Env(os.path.join(root, "usr", "bin"), root_page=None)
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        env.start_xvfb()
        check_started_from(env, root)
    finally:
        env.close()


def main():
    if not harness.in_namespace():
        harness.reexec_in_namespace()
    deb = os.path.abspath(sys.argv[1])
    identity = manifest_identity()
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").stdout.strip()
    with tempfile.TemporaryDirectory(prefix="brivane-package-") as tmp:
        root = os.path.join(tmp, "root")
        try:
            check_identity(deb, identity)
            subprocess.run(["dpkg", "-x", deb, root], check=True, timeout=120)
            check_contents(deb, root, multiarch)
            check_metadata(root, identity)
            check_lintian(deb)
            check_unpacked_start(root)
        except Failure as e:
            print("package check failed: %s" % e, file=sys.stderr)
            sys.exit(1)
    print("package check: ok (%s)" % os.path.relpath(deb, ROOT))


if __name__ == "__main__":
    main()
