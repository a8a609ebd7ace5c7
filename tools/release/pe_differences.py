"""Where two builds of a Windows executable differ, told in the terms of the PE format: the header
field or the section at each differing offset, so that a difference points at its cause."""

import pefile

# Shown in full; a longer list would only repeat what the first places already say.
MOST_PLACES_SHOWN = 8


def differing_runs(expected, actual):
    """(start, end) of each run of differing bytes over the common length, in file order."""
    runs, start = [], None
    for offset in range(min(len(expected), len(actual))):
        if expected[offset] != actual[offset]:
            if start is None:
                start = offset
        elif start is not None:
            runs.append((start, offset))
            start = None
    if start is not None:
        runs.append((start, min(len(expected), len(actual))))
    return runs


class Layout:
    """The structures and sections of one file, to name what lies at an offset."""

    def __init__(self, data):
        self.pe = pefile.PE(data=bytes(data))
        self.size = len(data)

    def checksum_field(self):
        start = self.pe.OPTIONAL_HEADER.get_file_offset() + self.pe.OPTIONAL_HEADER.__field_offsets__["CheckSum"]
        return start, start + 4

    def _structure_at(self, offset):
        """The smallest parsed structure that holds the offset, and the field there."""
        holding = [structure for structure in self.pe.__structures__
                   if structure.get_file_offset() <= offset < structure.get_file_offset() + structure.sizeof()]
        if not holding:
            return None
        structure = min(holding, key=lambda candidate: candidate.sizeof())
        relative = offset - structure.get_file_offset()
        field = max((name for name, start in structure.__field_offsets__.items() if start <= relative),
                    key=lambda name: structure.__field_offsets__[name])
        name = structure.name
        if name == "IMAGE_SECTION_HEADER":
            name += " " + structure.Name.rstrip(b"\0").decode("ascii", "replace")
        return "%s.%s" % (name, field)

    def _section_at(self, offset):
        for section in self.pe.sections:
            start = section.PointerToRawData
            if start <= offset < start + section.SizeOfRawData:
                return "section %s +0x%x" % (section.Name.rstrip(b"\0").decode("ascii", "replace"), offset - start)
        return None

    def describe(self, offset):
        """What lies at a file offset, e.g. 'IMAGE_FILE_HEADER.TimeDateStamp' or 'section .text +0x16'."""
        if offset >= self.size:
            return "beyond the expected file's end"
        names = [name for name in (self._section_at(offset), self._structure_at(offset)) if name]
        if names:
            return ", ".join(names)
        if offset < self.pe.OPTIONAL_HEADER.SizeOfHeaders:
            return "padding of the headers"
        return "outside every section"


def report(expected, actual):
    """None when the two are the same bytes; otherwise lines that say what differs: the first
    place, then the lengths if they differ, then each place.

    The header checksum follows from every other byte, so it differs whenever anything does. It
    is named as the first place only when nothing else differs; the first other place says more.
    """
    if expected == actual:
        return None
    layout = Layout(expected)
    runs = differing_runs(expected, actual)
    if len(expected) != len(actual):
        runs.append((min(len(expected), len(actual)), max(len(expected), len(actual))))
    checksum_start, checksum_end = layout.checksum_field()
    telling = [run for run in runs if not (checksum_start <= run[0] and run[1] <= checksum_end)] or runs
    first = telling[0][0]
    lines = ["first difference at offset 0x%x (%s)" % (first, layout.describe(first))]
    if len(expected) != len(actual):
        lines.append("lengths differ: %d bytes expected, %d found" % (len(expected), len(actual)))
    for start, end in runs[:MOST_PLACES_SHOWN]:
        lines.append("differs at 0x%x, %d byte(s): %s" % (start, end - start, layout.describe(start)))
    if len(runs) > MOST_PLACES_SHOWN:
        lines.append("and %d more places" % (len(runs) - MOST_PLACES_SHOWN))
    return lines
