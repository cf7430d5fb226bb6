"""The Python binding and the Pillow plugin, run by ctest with Debian's
python3 and python3-pil:
    PYTHONPATH=python LD_LIBRARY_PATH=<build>/decode python3 tests/decode/python_test.py
Environment: PSP_SOURCE_DIR, PSP_CORPUS_DIR, PSP2PNG (the converter, for the
filter's own pixels), CI (the corpus must then be there)."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import PIL.Image

import pspfilter
import pspfilter.pillow  # noqa: F401  (registers the plugin)

SOURCE = os.environ.get("PSP_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CORPUS = os.environ.get("PSP_CORPUS_DIR", os.path.join(SOURCE, "..", "shared", "corpus", "psp"))
PSP2PNG = os.environ.get("PSP2PNG")
SAMPLE = os.path.join(SOURCE, "samples", "sample.psp")


def corpus_files():
    found = []
    for folder in ("v3", "later-versions", "later-versions-more"):
        for pattern in ("*.psp", "*.pspimage"):
            found += glob.glob(os.path.join(CORPUS, folder, pattern))
    if not found and os.environ.get("CI"):
        raise AssertionError("the corpus is missing: " + CORPUS)
    return sorted(found)


def over_white(rgba):
    """RGBA flattened over white by the filter's rule, as RGB bytes."""
    data = rgba.tobytes()
    out = bytearray()
    for i in range(0, len(data), 4):
        a = data[i + 3]
        for v in data[i:i + 3]:
            out.append(v if a == 255 else (a * v + 255 * (255 - a) + 128) // 255)
    return bytes(out)


def filter_picture(path, folder):
    """What psp2png (the filter) makes of a file, as an RGB image, or None."""
    out = os.path.join(folder, "filter.bmp")
    done = subprocess.run([PSP2PNG, path, out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        return None
    with PIL.Image.open(out) as bmp:
        return bmp.convert("RGB")


class PillowPlugin(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_sample_opens_as_rgba_with_resolution_and_layers(self):
        with PIL.Image.open(SAMPLE) as im:
            self.assertEqual(im.format, "PSP")
            self.assertEqual(im.mode, "RGBA")
            self.assertEqual(im.size, (320, 200))
            self.assertEqual(im.info["dpi"], (72, 72))
            self.assertEqual([l["name"] for l in im.info["layers"]], ["Background"])
            self.assertEqual(im.getextrema()[3], (255, 255))
            if PSP2PNG:
                self.assertEqual(im.convert("RGB").tobytes(), filter_picture(SAMPLE, self.tmp).tobytes())

    def test_version_three_corpus_gives_the_expected_picture(self):
        expected = glob.glob(os.path.join(CORPUS, "v3", "expected", "*.ppm"))
        files = glob.glob(os.path.join(CORPUS, "v3", "*.psp"))
        if not expected or not files:
            if os.environ.get("CI"):
                self.fail("the corpus is missing")
            self.skipTest("no corpus")
        with PIL.Image.open(expected[0]) as ppm:
            want = ppm.convert("RGB").tobytes()
        for path in files:
            with self.subTest(path=path), PIL.Image.open(path) as im:
                self.assertEqual(im.mode, "RGBA")
                self.assertEqual(im.size, (200, 286))
                self.assertEqual(im.convert("RGB").tobytes(), want)

    def test_corpus_files_give_the_filters_pixels_in_their_own_mode(self):
        if not PSP2PNG:
            self.skipTest("no psp2png")
        for path in corpus_files():
            with self.subTest(path=path):
                picture = filter_picture(path, self.tmp)
                try:
                    doc = pspfilter.open(path)
                except pspfilter.PspError as e:
                    self.assertIsNone(picture, "the filter shows what the library refuses")
                    self.assertTrue(str(e))
                    with self.assertRaises(PIL.UnidentifiedImageError):
                        PIL.Image.open(path)
                    continue
                self.assertIsNotNone(picture)
                with doc, PIL.Image.open(path) as im:
                    self.assertEqual(im.size, doc.size)
                    self.assertEqual(im.size, picture.size)
                    if doc.indexed:
                        self.assertEqual(im.mode, "L" if doc.greyscale and im.mode == "L" else "P")
                        self.assertEqual(im.convert("RGB").tobytes(), picture.tobytes())
                        self.assertEqual(im.tobytes(), doc.native())
                    else:
                        self.assertEqual(im.mode, "RGBA")
                        self.assertEqual(over_white(im), picture.tobytes())
                    self.assertEqual(len(im.info["layers"]), len(doc.layers))

    def test_grey_document_opens_as_l(self):
        path = os.path.join(CORPUS, "later-versions", "pdn_th_goldhill.pspimage")
        if not os.path.exists(path):
            self.skipTest("no corpus")
        with PIL.Image.open(path) as im:
            self.assertEqual(im.mode, "L")
            self.assertEqual(im.size, (100, 100))

    def test_a_file_that_is_not_psp_is_left_to_other_plugins(self):
        path = os.path.join(self.tmp, "x.psp")
        with open(path, "wb") as f:
            f.write(b"GIF89a" + bytes(20))
        with self.assertRaises(PIL.UnidentifiedImageError):
            PIL.Image.open(path)


class Binding(unittest.TestCase):
    def test_open_gives_information_and_pixels(self):
        with open(SAMPLE, "rb") as f:
            data = f.read()
        for source in (SAMPLE, data):
            with pspfilter.open(source) as doc:
                self.assertEqual(doc.size, (320, 200))
                self.assertEqual(doc.bit_depth, 24)
                self.assertEqual(doc.format_version, (3, 0))
                self.assertEqual(doc.compression, "lz77")
                self.assertFalse(doc.from_stored_composite)
                self.assertEqual(doc.layers[0].kind, "raster")
                self.assertTrue(doc.layers[0].shown)
                rgba = doc.rgba()
                self.assertEqual(len(rgba), 320 * 200 * 4)
                self.assertEqual(doc.rgb(), bytes(b for i in range(0, len(rgba), 4) for b in rgba[i:i + 3]))

    def test_failures_carry_their_cause(self):
        with open(SAMPLE, "rb") as f:
            data = f.read()
        cases = [
            (b"not a picture at all", "not a PSP file"),
            (data[:len(data) // 2], "truncated"),
        ]
        for source, cause in cases:
            with self.subTest(cause=cause), self.assertRaises(pspfilter.PspError) as caught:
                pspfilter.open(source)
            self.assertEqual(caught.exception.cause, cause)
        with self.assertRaises(pspfilter.PspError) as caught:
            pspfilter.open(SAMPLE, max_pixels=1000)
        self.assertEqual(caught.exception.cause, "too large")
        self.assertEqual((caught.exception.needed, caught.exception.limit), (64000, 1000))
        self.assertEqual(pspfilter.library_version(), pspfilter_project_version())


def pspfilter_project_version():
    import re
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


class Installation(unittest.TestCase):
    def test_pip_installs_the_package_without_a_network(self):
        tmp = tempfile.mkdtemp()
        try:
            # A copy, so that the build leaves nothing in the source tree.
            tree = os.path.join(tmp, "src")
            shutil.copytree(os.path.join(SOURCE, "python"), os.path.join(tree, "python"),
                            ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
            shutil.copy(os.path.join(SOURCE, "CMakeLists.txt"), tree)
            target = os.path.join(tmp, "site")
            subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--quiet",
                            "--disable-pip-version-check", "--target", target, os.path.join(tree, "python")],
                           check=True, env=dict(os.environ, PIP_NO_INPUT="1"))
            env = dict(os.environ, PYTHONPATH=target)
            done = subprocess.run([sys.executable, "-c",
                                   "import pspfilter, pspfilter.pillow, PIL.Image; print(pspfilter.__file__, "
                                   "PIL.Image.open(%r).size)" % SAMPLE],
                                  check=True, env=env, capture_output=True, text=True)
            self.assertIn(target, done.stdout)
            self.assertIn("(320, 200)", done.stdout)
            meta = glob.glob(os.path.join(target, "pspfilter-*.dist-info"))
            self.assertEqual([os.path.basename(m) for m in meta],
                             ["pspfilter-%s.dist-info" % pspfilter_project_version()])
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()
