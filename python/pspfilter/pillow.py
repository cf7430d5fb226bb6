"""A Pillow plugin: after `import pspfilter.pillow`, `PIL.Image.open` opens
Paint Shop Pro files.  Colour documents come as RGBA (the composite and its
transparency), palette documents as P, 8-bit grey ones as L.  `.info` holds
"dpi" and "layers" (a list of dicts), and "psp" the document's attributes.
"""

import io

from PIL import Image, ImageFile, ImagePalette

import pspfilter

# Pillow shows a plugin the first 16 bytes only.
_SIGNATURE = b"Paint Shop Pro Image File\n\x1a"[:16]


def _accept(prefix):
    return prefix[:16] == _SIGNATURE


class PspImageFile(ImageFile.ImageFile):
    format = "PSP"
    format_description = "Paint Shop Pro image"

    def _open(self):
        try:
            doc = pspfilter.open(self.fp.read())
        except pspfilter.PspError as e:
            raise SyntaxError(str(e)) from e
        with doc:
            grey_ramp = bytes(b for i in range(256) for b in (i, i, i))
            if doc.indexed and doc.greyscale and doc.palette == grey_ramp:
                self.mode = "L"
                pixels = doc.native()
            elif doc.indexed:
                self.mode = "P"
                pixels = doc.native()
                self.palette = ImagePalette.raw("RGB", doc.palette)
            else:
                self.mode = "RGBA"
                pixels = doc.rgba()
            self._size = doc.size
            ppi = doc.pixels_per_inch
            self.info["dpi"] = (ppi, ppi)
            self.info["layers"] = [layer.as_dict() for layer in doc.layers]
            self.info["psp"] = {
                "format_version": doc.format_version,
                "bit_depth": doc.bit_depth,
                "greyscale": doc.greyscale,
                "resolution": doc.resolution,
                "resolution_unit": doc.resolution_unit,
                "compression": doc.compression,
                "from_stored_composite": doc.from_stored_composite,
            }
        # The pixels are decoded already; Pillow copies them in as raw rows
        # (two arguments, so that it does not map the PSP file itself).
        original, self.fp = self.fp, io.BytesIO(pixels)
        if getattr(self, "_exclusive_fp", False):
            original.close()
        self.tile = [("raw", (0, 0) + self.size, 0, (self.mode, 0))]


Image.register_open(PspImageFile.format, PspImageFile, _accept)
Image.register_extensions(PspImageFile.format, [".psp", ".pspimage"])
Image.register_mime(PspImageFile.format, "image/x-psp")
