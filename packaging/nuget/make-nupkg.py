#!/usr/bin/env python3
"""Makes the NuGet package kelmora_vedorur.<file version>.nupkg from the
unpacked Windows zip, byte for byte the same for the same zip and epoch.

A .nupkg is a zip in the Open Packaging Conventions: the manifest
(<id>.nuspec), [Content_Types].xml, _rels/.rels and the package's files.
The natives go where .NET takes native code (runtimes/<rid>/native/), with
the 64-bit DLL's helper beside it; build/<id>.targets copies them into
x86\\ and x64\\ of a .NET Framework project's output, where the binding
looks; the binding ships as source for both kinds of project (content/ for
packages.config, contentFiles/cs/any/ for PackageReference).

    make-nupkg.py --root ZIP_ROOT --out DIR --version V --file-version V.N --epoch T
    make-nupkg.py --list        the package's entries, one a line
    make-nupkg.py --list-files  the files a project gets (the entries less
                                the manifest and the packaging parts)
"""

import argparse
import hashlib
import os
import re
import sys
import time
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from deterministic_zip import write_zip  # noqa: E402

PACKAGE_ID = "kelmora_vedorur"
HERE = os.path.dirname(os.path.abspath(__file__))

# The natives of each runtime identifier: (file in the package's
# runtimes/<rid>/native/, file in the zip), and the output sub-folder of a
# .NET Framework project that the targets copy them into.
NATIVES = [
    ("win-x86", "x86", ["bin/kelmora_vedorur.dll"]),
    ("win-x64", "x64", ["bin64/kelmora_vedorur.dll", "bin64/kelmora_vedorur32.exe"]),
]
BINDING = "bindings/csharp/KelmoraVedorur.cs"
# Package file <- zip file, besides the natives and what is made here.
COPIED = [
    ("content/KelmoraVedorur.cs", BINDING),
    ("contentFiles/cs/any/KelmoraVedorur.cs", BINDING),
    ("LICENSE.txt", "LICENSE.txt"),
    ("THIRD-PARTY.txt", "THIRD-PARTY.txt"),
]
TARGETS = "build/%s.targets" % PACKAGE_ID
README = "README.md"
NUSPEC = "%s.nuspec" % PACKAGE_ID
# The parts that make the zip a package rather than files of it.
PACKAGING_PARTS = ["[Content_Types].xml", "_rels/.rels"]


def native_files():
    """(package file, zip file, output sub-folder) of every native."""
    for rid, sub, files in NATIVES:
        for source in files:
            yield "runtimes/%s/native/%s" % (rid, os.path.basename(source)), source, sub


def package_files():
    """The files a project gets from the package, in the package's order."""
    files = [name for name, _, _ in native_files()]
    files += [name for name, _ in COPIED]
    files += [TARGETS, README]
    return files


def all_entries():
    """Every entry of the .nupkg: the manifest, the files, the packaging parts."""
    return [NUSPEC] + package_files() + PACKAGING_PARTS


def read(root, name):
    path = os.path.join(root, *name.split("/"))
    with open(path, "rb") as f:
        return f.read()


def text(data):
    return data.decode("utf-8").replace("\r\n", "\n")


def section(readme, heading):
    """The body of README.txt's section `heading`, up to the next heading."""
    lines = readme.split("\n")
    try:
        start = lines.index(heading) + 2  # the heading and its underline
    except ValueError:
        raise SystemExit("make-nupkg: README.txt has no section '%s'" % heading)
    end = start
    while end + 1 < len(lines) and not re.fullmatch(r"-{3,}", lines[end + 1]):
        end += 1
    return "\n".join(lines[start:end]).strip("\n")


def description(readme):
    """The first sentence of README.txt after its title: what the library is."""
    body = readme.split("\n")[3:]
    para = []
    for line in body:
        if not line.strip():
            if para:
                break
            continue
        para.append(line.strip())
    return " ".join(para).split(". ")[0] + "."


def copyright_line(licence):
    for line in licence.split("\n"):
        if line.startswith("Copyright"):
            return line.strip()
    raise SystemExit("make-nupkg: LICENSE.txt has no copyright line")


def module_search(readme):
    """The zip's README.txt's words on where the library finds VEDorur.dll,
    from the list of places on."""
    body = section(readme, "Where does the DLL go, and where does it find VEDorur.dll?")
    start = body.find("On every dongle write")
    if start < 0:
        raise SystemExit("make-nupkg: README.txt's module search is not where it was")
    return body[start:]


def nuspec(version, description, copyright_text, authors):
    return ("""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>%(id)s</id>
    <version>%(version)s</version>
    <title>%(id)s</title>
    <authors>%(authors)s</authors>
    <owners>%(authors)s</owners>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <license type="file">LICENSE.txt</license>
    <readme>%(readme)s</readme>
    <description>%(description)s</description>
    <copyright>%(copyright)s</copyright>
    <tags>native dongle pinvoke</tags>
    <contentFiles>
      <files include="cs/any/KelmoraVedorur.cs" buildAction="Compile" />
    </contentFiles>
  </metadata>
</package>
""" % {"id": PACKAGE_ID, "version": version, "authors": escape(authors), "readme": README,
       "description": escape(description), "copyright": escape(copyright_text)}).encode("utf-8")


def targets():
    items = []
    for name, _, sub in native_files():
        items.append("""    <None Include="$(MSBuildThisFileDirectory)..\\%s">
      <Link>%s\\%s</Link>
      <CopyToOutputDirectory>PreserveNewest</CopyToOutputDirectory>
      <Visible>false</Visible>
    </None>""" % (name.replace("/", "\\"), sub, name.rsplit("/", 1)[1]))
    with open(os.path.join(HERE, "kelmora_vedorur.targets.in"), encoding="utf-8") as f:
        template = f.read()
    return template.replace("@ITEMS@", "\n".join(items)).encode("utf-8")


def readme(version, search):
    with open(os.path.join(HERE, "README.md.in"), encoding="utf-8") as f:
        template = f.read()
    return (template.replace("@VERSION@", version)
            .replace("@MODULE_SEARCH@", search)).encode("utf-8")


def content_types(names):
    extensions = sorted({n.rsplit(".", 1)[1].lower() for n in names if "." in n.rsplit("/", 1)[-1]}
                        - {"rels", "xml"} | {"nuspec"})
    defaults = ['  <Default Extension="rels" '
                'ContentType="application/vnd.openxmlformats-package.relationships+xml" />']
    defaults += ['  <Default Extension=%s ContentType="application/octet" />' % quoteattr(e)
                 for e in extensions]
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">\n'
            + "\n".join(defaults) + "\n</Types>\n").encode("utf-8")


def relationships(manifest):
    # The relationship's id, which OPC wants unique and a valid XML name:
    # derived from the manifest, never random.
    rel_id = "R" + hashlib.sha256(manifest).hexdigest()[:16].upper()
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
            '  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" '
            'Target="/%s" Id="%s" />\n'
            '</Relationships>\n' % (NUSPEC, rel_id)).encode("utf-8")


def make(root, out, version, file_version, epoch):
    readme_txt = text(read(root, "README.txt"))
    licence = text(read(root, "LICENSE.txt"))
    copyright_text = copyright_line(licence)
    authors = re.sub(r"^Copyright \(c\) [0-9, -]+", "", copyright_text).strip()
    manifest = nuspec(file_version, description(readme_txt), copyright_text, authors)
    files = {NUSPEC: manifest}
    for name, source, _ in native_files():
        files[name] = read(root, source)
    for name, source in COPIED:
        files[name] = read(root, source)
    files[TARGETS] = targets()
    files[README] = readme(file_version, module_search(readme_txt))
    files["[Content_Types].xml"] = content_types(all_entries())
    files["_rels/.rels"] = relationships(manifest)
    entries = [(name, files[name]) for name in all_entries()]
    path = os.path.join(out, "%s.%s.nupkg" % (PACKAGE_ID, file_version))
    write_zip(path, entries, epoch)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root")
    parser.add_argument("--out")
    parser.add_argument("--version")
    parser.add_argument("--file-version")
    # SOURCE_DATE_EPOCH; without one, the time of the build.
    parser.add_argument("--epoch", nargs="?")
    # Given to every maker; the NuGet package holds no Linux files.
    parser.add_argument("--linux-archive")
    parser.add_argument("--list", action="store_true", help="print the package's entries")
    parser.add_argument("--list-files", action="store_true",
                        help="print the files a project gets from the package")
    args = parser.parse_args()
    if args.list or args.list_files:
        print("\n".join(all_entries() if args.list else package_files()))
        return
    if not (args.root and args.out and args.file_version):
        parser.error("--root, --out and --file-version are needed")
    make(args.root, args.out, args.version, args.file_version, args.epoch or int(time.time()))


if __name__ == "__main__":
    main()
