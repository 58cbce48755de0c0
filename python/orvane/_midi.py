"""MIDI for the song pipeline. The library reads MIDI files and places their
events in frames; what is left here turns the events a caller lists as
(seconds, message) pairs into the bytes of a MIDI file that places them on
exactly the frames those seconds round to."""

import math
import struct

FRAME_RATE = 44100
# At the default 120 beats a minute, 22050 ticks a quarter note make one tick
# one frame at 44100 Hz: the library places each event on its tick's frame.
TICKS_PER_QUARTER = 22050
_LONGEST_DELTA = (1 << 28) - 1  # a variable-length quantity's four bytes


class MidiFileError(ValueError):
    """The bytes are not a Standard MIDI File this reader takes."""


def llround(value):
    """C's llround: to the nearest integer, halfway cases away from zero."""
    if value < 0:
        return -llround(-value)
    whole = math.floor(value)
    return whole + 1 if value - whole >= 0.5 else whole


def _quantity(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def _checked(events):
    """(frame, message) pairs in time order; ValueError for one that is not a
    channel message at a time of 0 or more."""
    placed = []
    for number, item in enumerate(events):
        try:
            seconds, message = item
            message = bytes(message)
            seconds = float(seconds)
        except (TypeError, ValueError):
            raise ValueError(f"event {number} is not a (seconds, bytes) pair: {item!r}") from None
        if not math.isfinite(seconds) or seconds < 0:
            raise ValueError(f"event {number} is at {seconds} s; times are 0 or more")
        if not message or not 0x80 <= message[0] <= 0xEF:
            raise ValueError(f"event {number} is not a channel message (status 0x80 to 0xEF): {message.hex()}")
        needed = 2 if (message[0] & 0xF0) in (0xC0, 0xD0) else 3
        if len(message) != needed or any(byte > 0x7F for byte in message[1:]):
            raise ValueError(f"event {number}: status 0x{message[0]:02X} takes {needed - 1} data byte(s) "
                             f"from 0 to 127, not {message[1:].hex() or 'none'}")
        placed.append((llround(seconds * FRAME_RATE), message))
    placed.sort(key=lambda event: event[0])  # stable: events of one frame keep their order
    return placed


def events_file(events):
    """The bytes of a format 0 MIDI file holding the events."""
    body = bytearray()
    at = 0
    for frame, message in _checked(events):
        delta = frame - at
        # A gap longer than a delta time holds is bridged by empty markers.
        while delta > _LONGEST_DELTA:
            body += _quantity(_LONGEST_DELTA) + b"\xff\x06\x00"
            delta -= _LONGEST_DELTA
        body += _quantity(delta) + message
        at = frame
    body += b"\x00\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER)
    return header + b"MTrk" + struct.pack(">I", len(body)) + bytes(body)
