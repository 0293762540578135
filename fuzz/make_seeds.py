#!/usr/bin/env python3
"""Writes small EPUB archives into a folder as the fuzzer's starting corpus.

Each book is written twice: as a ZIP archive with stored members, and in the target's member-list
form ("@@ <name>" lines), which the target packs itself. Usage: make_seeds.py <folder>
"""
import os
import sys
import zipfile

CONTAINER = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="{}" media-type="application/oebps-package+xml"/></rootfiles></container>')

OPF3 = '''<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title> Seed </dc:title><dc:creator>A</dc:creator>
<meta property="rendition:layout">reflowable</meta></metadata>
<manifest>
<item id="nav" href="Nav/nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
<item id="c1" href="Text/c1.xhtml" media-type="application/xhtml+xml" media-overlay="s1"/>
<item id="c2" href="Text/my%20c2.xhtml" media-type="application/xhtml+xml"/>
<item id="img" href="../Images/a.png" media-type="image/png"/>
<item id="s1" href="smil/c1.smil" media-type="application/smil+xml"/>
</manifest>
<spine toc="ncx"><itemref idref="c1"/><itemref idref="img"/><itemref idref="c2" linear="no"/></spine>
</package>'''

NAV = '''<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>
<nav epub:type="landmarks"><ol><li><a href="../Text/c1.xhtml">L</a></li></ol></nav>
<nav epub:type="toc"><h1>T</h1><ol><li><a href="../Text/c1.xhtml#p1">One</a>
<ol><li><span>Sub</span></li></ol></li><li><a href="#x">Two</a></li></ol></nav></body></html>'''

NCX = '''<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap>
<navPoint><navLabel><text>One</text></navLabel><content src="Text/c1.xhtml"/>
<navPoint><navLabel><text>Inner</text></navLabel><content src="Text/c1.xhtml#a"/></navPoint></navPoint>
</navMap></ncx>'''

SMIL = '''<smil xmlns="http://www.w3.org/ns/SMIL"><body><seq>
<par><text src="../Text/c1.xhtml#p%C3%A9"/><audio src="../audio/a.mp3?x=1#t=3" clipBegin="0:00:01.5" clipEnd="2500ms"/></par>
<par><text src="../Text/c1.xhtml#w2"/><audio src="http://example.com/a.mp3"/></par>
</seq></body></smil>'''

CHAPTER = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p id="p1">Text</p></body></html>'

OPF2_PREFIXED = '''<opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/">
<opf:metadata><dc:title>P</dc:title></opf:metadata>
<opf:manifest><opf:item id="c1" href="c1.html" media-type="text/html"/>
<opf:item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></opf:manifest>
<opf:spine toc="ncx"><opf:itemref idref="c1"/></opf:spine></opf:package>'''


def write(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        for name, content in members:
            archive.writestr(name, content)
    with open(path[:-len(".epub")] + ".members", "w", encoding="utf-8") as listing:
        listing.write("\n".join("@@ {}\n{}".format(name, content) for name, content in members))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "epub3.epub"), [
        ("mimetype", "application/epub+zip"),
        ("META-INF/container.xml", CONTAINER.format("OEBPS/content.opf")),
        ("OEBPS/content.opf", OPF3),
        ("OEBPS/Nav/nav.xhtml", NAV),
        ("OEBPS/toc.ncx", NCX),
        ("OEBPS/smil/c1.smil", SMIL),
        ("OEBPS/Text/c1.xhtml", CHAPTER),
        ("OEBPS/Text/my c2.xhtml", CHAPTER),
    ])
    write(os.path.join(folder, "epub2-root.epub"), [
        ("mimetype", "application/epub+zip"),
        ("META-INF/container.xml", CONTAINER.format("content.opf")),
        ("content.opf", OPF2_PREFIXED),
        ("toc.ncx", NCX),
        ("c1.html", CHAPTER),
    ])
    write(os.path.join(folder, "no-opf.epub"), [
        ("META-INF/container.xml", CONTAINER.format("/OEBPS/content.opf")),
    ])


if __name__ == "__main__":
    main()
