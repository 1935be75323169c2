#!/usr/bin/env python3
"""The layer check on a small project shaped like ours: it passes clean, and
fails, naming the fault, on each kind of fault planted once."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

# The toolkit's layers in small: the core under Qt, two codecs, the protocol
# and the child decoder, the metadata bridge, the image library with its
# private codecs, the widgets; the application over them and a test program.
CLEAN_TREE = {
    "CMakeLists.txt": """
        add_subdirectory(xo_toolkit)
        add_subdirectory(app)
        add_subdirectory(tests)
    """,
    "xo_toolkit/CMakeLists.txt": """
        add_library(xo_core STATIC xo/thread.cpp)
        target_link_libraries(xo_core PUBLIC Qt5::Core)
        add_library(xo_raw STATIC xo/raw_decoding.cpp)
        target_link_libraries(xo_raw PUBLIC FreeImage::FreeImage PRIVATE LibRaw::LibRaw)
        add_library(xo_jpeg STATIC xo/jpeg_decoding.cpp)
        target_link_libraries(xo_jpeg PUBLIC FreeImage::FreeImage PRIVATE JPEG::JPEG)
        add_library(xo_child_decode_protocol STATIC xo/child_decode_protocol.cpp)
        add_executable(tavrik-decode xo/child_decode_main.cpp)
        target_link_libraries(tavrik-decode PRIVATE xo_child_decode_protocol xo_raw FreeImage::FreeImage)
        add_library(xo_exiftool STATIC xo/exiftool.cpp)
        target_link_libraries(xo_exiftool PUBLIC xo_core)
        add_library(xo_image STATIC xo/image_simple.cpp xo/image_freeimage_library.h
          xo/image_freeimage_child_decode.h)
        target_link_libraries(xo_image
          PUBLIC xo_core Qt5::Gui FreeImage::FreeImage
          PRIVATE xo_exiftool xo_raw xo_jpeg)
        add_library(xo_widgets STATIC xo/layout.cpp)
        target_link_libraries(xo_widgets PUBLIC xo_image Qt5::Widgets)
    """,
    "xo_toolkit/xo/thread.h": "#include <QThread>\n",
    "xo_toolkit/xo/thread.cpp": '#include "xo/thread.h"\n',
    "xo_toolkit/xo/raw_decoding.h": "#include <optional>\n",
    "xo_toolkit/xo/raw_decoding.cpp": '#include "xo/raw_decoding.h"\n#include <libraw/libraw.h>\n',
    "xo_toolkit/xo/jpeg_decoding.h": "#include <FreeImage.h>\n",
    "xo_toolkit/xo/jpeg_decoding.cpp": '#include "xo/jpeg_decoding.h"\n#include <jpeglib.h>\n',
    "xo_toolkit/xo/child_decode_protocol.h": "#include <cstdint>\n",
    "xo_toolkit/xo/child_decode_protocol.cpp": '#include "xo/child_decode_protocol.h"\n',
    "xo_toolkit/xo/child_decode_main.cpp": """
        #include "xo/child_decode_protocol.h"
        #include "xo/raw_decoding.h"
        #include <FreeImage.h>
    """,
    "xo_toolkit/xo/exiftool.h": '#include "xo/thread.h"\n',
    "xo_toolkit/xo/exiftool.cpp": '#include "xo/exiftool.h"\n',
    "xo_toolkit/xo/image_simple.h": '#include "xo/thread.h"\n#include <QImage>\n',
    "xo_toolkit/xo/image_freeimage_library.h": "#include <FreeImage.h>\n",
    "xo_toolkit/xo/image_freeimage_child_decode.h": "#include <string>\n",
    "xo_toolkit/xo/image_simple.cpp": """
        #include "xo/image_simple.h"
        #include "xo/image_freeimage_library.h"
        #include "xo/exiftool.h"
        #include "xo/jpeg_decoding.h"
        #include "xo/raw_decoding.h"
    """,
    "xo_toolkit/xo/layout.h": '#include "xo/image_simple.h"\n#include <QWidget>\n',
    "xo_toolkit/xo/layout.cpp": '#include "xo/layout.h"\n',
    "app/CMakeLists.txt": """
        add_library(tavrik_app STATIC mainwindow.cpp)
        target_link_libraries(tavrik_app PUBLIC xo_widgets xo_image)
        add_executable(tavrik main.cpp)
        target_link_libraries(tavrik PRIVATE tavrik_app)
    """,
    "app/mainwindow.h": '#include "xo/layout.h"\n',
    "app/mainwindow.cpp": '#include "mainwindow.h"\n#include "xo/image_simple.h"\n',
    "app/main.cpp": '#include "mainwindow.h"\n#include <QApplication>\n',
    "tests/CMakeLists.txt": """
        add_executable(test_image test_image.cpp)
        target_link_libraries(test_image PRIVATE xo_image)
    """,
    "tests/test_image.cpp": '#include "xo/image_simple.h"\n',
}


def append(path, text):
    return lambda tree: tree.append(path, text)


def replace(path, old, new):
    return lambda tree: tree.replace(path, old, new)


# One planted fault per row, and what the check must say about it.
FAULTS = [
    # Layers.
    ("AngleIncludeOfHigherLayer", append("xo_toolkit/xo/image_simple.cpp", "#include <xo/layout.h>"),
     r"xo_toolkit/xo/image_simple.cpp:6: includes xo_toolkit/xo/layout.h of xo_widgets, "
     r"which xo_image does not link; xo_widgets is in a layer above xo_image's"),
    ("QuotedIncludeOfHigherLayer", append("xo_toolkit/xo/exiftool.cpp", '#include "xo/image_simple.h"'),
     r"xo_toolkit/xo/exiftool.cpp:2: includes xo_toolkit/xo/image_simple.h of xo_image, "
     r"which xo_exiftool does not link; xo_image is in a layer above xo_exiftool's"),
    ("LibraryLinksHigherLayer",
     replace("xo_toolkit/CMakeLists.txt", "PRIVATE JPEG::JPEG", "PRIVATE JPEG::JPEG xo_exiftool"),
     r"xo_toolkit/CMakeLists.txt:6: xo_jpeg links xo_exiftool: xo_exiftool is in a layer above xo_jpeg's"),
    ("LibraryLinksOwnLayer", replace("xo_toolkit/CMakeLists.txt", "PRIVATE JPEG::JPEG", "PRIVATE JPEG::JPEG xo_raw"),
     r"xo_toolkit/CMakeLists.txt:6: xo_jpeg links xo_raw: xo_raw is in xo_jpeg's own layer"),
    ("LibraryWithoutLayer", lambda tree: tree.add_library("xo_extra", "xo/extra.cpp"),
     r"xo_toolkit/CMakeLists.txt:\d+: xo_extra has no layer"),
    # The child decoder: no Qt, no image library, by any way.
    ("DecoderLinksCore", replace("xo_toolkit/CMakeLists.txt", "PRIVATE xo_child_decode_protocol",
                                 "PRIVATE xo_core xo_child_decode_protocol"),
     r"xo_toolkit/CMakeLists.txt:9: tavrik-decode reaches Qt5::Core through xo_core \(the decoder program"),
    ("DecoderLinksQt", replace("xo_toolkit/CMakeLists.txt", "PRIVATE xo_child_decode_protocol",
                               "PRIVATE Qt5::Core xo_child_decode_protocol"),
     r"xo_toolkit/CMakeLists.txt:9: tavrik-decode links Qt5::Core \(the decoder program"),
    ("DecoderLinksImageLibrary", replace("xo_toolkit/CMakeLists.txt", "PRIVATE xo_child_decode_protocol",
                                         "PRIVATE xo_image xo_child_decode_protocol"),
     r"xo_toolkit/CMakeLists.txt:9: tavrik-decode links xo_image \(the decoder program"),
    ("DecoderIncludesImageLibraryHeader", append("xo_toolkit/xo/child_decode_main.cpp", "#include <xo/image_simple.h>"),
     r"xo_toolkit/xo/child_decode_main.cpp:4: tavrik-decode includes xo/image_simple.h of xo_image \(the decoder program"),
    ("DecoderIncludesQtHeader", append("xo_toolkit/xo/child_decode_main.cpp", "#include <QString>"),
     r"xo_toolkit/xo/child_decode_main.cpp:4: tavrik-decode includes QString \(the decoder program"),
    ("DecoderLibraryIncludesQtHeader", append("xo_toolkit/xo/child_decode_protocol.h", "#include <QtCore/QByteArray>"),
     r"xo_toolkit/xo/child_decode_protocol.h:2: tavrik-decode includes QtCore/QByteArray \(the decoder program"),
    # The application: no codec, no private part of the image library.
    ("AppLinksCodec", replace("app/CMakeLists.txt", "PUBLIC xo_widgets", "PUBLIC xo_jpeg xo_widgets"),
     r"app/CMakeLists.txt:2: tavrik_app links xo_jpeg \(the application uses no codec"),
    ("AppLinksMetadataBridge", replace("app/CMakeLists.txt", "PUBLIC xo_widgets", "PUBLIC xo_exiftool xo_widgets"),
     r"app/CMakeLists.txt:2: tavrik_app links xo_exiftool \(the application uses no codec"),
    ("AppLinksFreeImage", replace("app/CMakeLists.txt", "PRIVATE tavrik_app", "PRIVATE tavrik_app FreeImage::FreeImage"),
     r"app/CMakeLists.txt:4: tavrik links FreeImage::FreeImage \(the application uses no codec"),
    ("AppLinksThirdPartyCodec", replace("app/CMakeLists.txt", "PRIVATE tavrik_app", "PRIVATE tavrik_app LibRaw::LibRaw"),
     r"app/CMakeLists.txt:4: tavrik links LibRaw::LibRaw \(the application uses no codec"),
    ("AppIncludesMetadataBridge", append("app/mainwindow.cpp", '#include "xo/exiftool.h"'),
     r"app/mainwindow.cpp:3: tavrik_app includes xo/exiftool.h of xo_exiftool \(the application uses no codec"),
    ("AppIncludesJpegDecoder", append("app/mainwindow.cpp", "#include <xo/jpeg_decoding.h>"),
     r"app/mainwindow.cpp:3: tavrik_app includes xo/jpeg_decoding.h of xo_jpeg \(the application uses no codec"),
    ("AppIncludesChildDecoder", append("app/main.cpp", '#include "xo/image_freeimage_child_decode.h"'),
     r"app/main.cpp:3: tavrik includes xo/image_freeimage_child_decode.h of xo_image \(the application"),
    ("AppIncludesPrivateImageHeader", append("app/mainwindow.h", "#include <xo/image_freeimage_library.h>"),
     r"app/mainwindow.h:2: tavrik_app includes xo/image_freeimage_library.h of xo_image \(the application"),
    ("AppIncludesThirdPartyCodec", append("app/main.cpp", "#include <FreeImage.h>"),
     r"app/main.cpp:3: tavrik includes FreeImage.h \(the application uses no codec"),
    # Files, links and includes.
    ("IncludeOfUnlinkedLibrary", append("xo_toolkit/xo/exiftool.cpp", '#include "xo/raw_decoding.h"'),
     r"xo_toolkit/xo/exiftool.cpp:2: includes xo_toolkit/xo/raw_decoding.h of xo_raw, which xo_exiftool does not link$"),
    ("PublicHeaderIncludesPrivateLink", append("xo_toolkit/xo/image_simple.h", '#include "xo/exiftool.h"'),
     r"xo_toolkit/xo/image_simple.h:3: includes xo_toolkit/xo/exiftool.h of xo_exiftool, "
     r"which xo_image does not link publicly$"),
    ("FileInNoLibrary", lambda tree: tree.write("xo_toolkit/xo/orphan.cpp", "int orphan;\n"),
     r"xo_toolkit/xo/orphan.cpp belongs to no library or program"),
    ("MissingFile", replace("xo_toolkit/CMakeLists.txt", "xo/thread.cpp)", "xo/thread.cpp xo/gone.cpp)"),
     r"xo_toolkit/CMakeLists.txt:1: xo_core lists xo_toolkit/xo/gone.cpp, which does not exist"),
    ("LibrariesLinkInCircle", replace("xo_toolkit/CMakeLists.txt", "PUBLIC Qt5::Core)", "PUBLIC Qt5::Core xo_exiftool)"),
     r"libraries link each other in a circle: xo_core -> xo_exiftool -> xo_core"),
    ("UnusedLink", replace("tests/CMakeLists.txt", "PRIVATE xo_image", "PRIVATE xo_image xo_raw"),
     r"tests/CMakeLists.txt:2: test_image links xo_raw but includes none of its headers"),
]


class Tree:
    """The small project in a temporary folder."""

    def __init__(self, folder):
        self.folder = folder
        for path, text in CLEAN_TREE.items():
            self.write(path, textwrap.dedent(text).lstrip("\n"))

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def append(self, name, line):
        self.write(name, self.read(name) + line + "\n")

    def replace(self, name, old, new):
        text = self.read(name)
        assert old in text, f"{old!r} is not in {name}"
        self.write(name, text.replace(old, new, 1))

    def add_library(self, name, source):
        self.append("xo_toolkit/CMakeLists.txt", f"add_library({name} STATIC {source})")
        self.write(f"xo_toolkit/{source}", "int extra;\n")

    def check(self):
        """The checker's exit status and its findings, one a line."""
        run = subprocess.run([sys.executable, CHECKER, self.folder], capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout + run.stderr


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.folder)

    def fresh_tree(self, name):
        return Tree(os.path.join(self.folder, name))

    def test_clean_tree_passes(self):
        status, output = self.fresh_tree("Clean").check()
        self.assertEqual(status, 0, output)
        self.assertIn("every include and link within its layers", output)

    def test_each_planted_fault_fails_and_is_named(self):
        for name, plant, finding in FAULTS:
            with self.subTest(fault=name):
                tree = self.fresh_tree(name)
                plant(tree)
                status, output = tree.check()
                self.assertEqual(status, 1, output)
                self.assertRegex(output, re.compile("^check-layers: " + finding, re.MULTILINE))


if __name__ == "__main__":
    unittest.main(verbosity=2)
