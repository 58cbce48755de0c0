"""Standard MIDI Files (formats 0 and 1, ticks per quarter note) and the
placing of their events in sample frames, exactly as the orvane command
places them: tempo changes counted in whole microseconds times ticks, each
event rounded to its nearest frame."""

import math

DEFAULT_MICROS_PER_QUARTER = 500000
MAX_FILE_BYTES = 64 << 20


class MidiFileError(ValueError):
    """The bytes are not a Standard MIDI File this reader takes."""


class Song:
    __slots__ = ("format", "ticks_per_quarter", "events", "tempos", "end_tick", "track_count")

    def __init__(self):
        self.format = 0
        self.ticks_per_quarter = 0
        self.events = []  # (tick, status, data1, data2, track), sorted by tick, stable
        self.tempos = []  # (tick, micros per quarter), sorted by tick, stable
        self.end_tick = 0
        self.track_count = 0


def _quantity(data, pos, end):
    value = 0
    for _ in range(4):
        if pos >= end:
            return None, pos
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos
    return None, pos


def _system_data_bytes(status):
    return {0xF1: 1, 0xF2: 2, 0xF3: 1}.get(status, 0)


def _parse_track(data, start, end, track, song):
    pos = start
    tick = 0
    running = 0
    while pos < end:
        event_start = pos - start
        delta, pos = _quantity(data, pos, end)
        if delta is None:
            raise MidiFileError(f"track {track + 1}: a delta time at byte {event_start} is cut short or longer "
                                "than four bytes")
        tick += delta
        if pos >= end:
            raise MidiFileError(f"track {track + 1} ends after a delta time, with no event")
        first = data[pos]
        pos += 1
        if first == 0xFF:
            if pos >= end:
                raise MidiFileError(f"track {track + 1}: a meta event at byte {event_start} runs past the end "
                                    "of its track")
            kind = data[pos]
            pos += 1
            length, pos = _quantity(data, pos, end)
            if length is None or length > end - pos:
                raise MidiFileError(f"track {track + 1}: a meta event at byte {event_start} runs past the end "
                                    "of its track")
            payload = data[pos:pos + length]
            pos += length
            running = 0
            if kind == 0x2F:
                break
            if kind == 0x51 and length == 3:
                micros = (payload[0] << 16) | (payload[1] << 8) | payload[2]
                if micros == 0:
                    raise MidiFileError(f"track {track + 1} sets a tempo of 0 microseconds per beat")
                song.tempos.append((tick, micros))
            continue
        if first in (0xF0, 0xF7):
            length, pos = _quantity(data, pos, end)
            if length is None or length > end - pos:
                raise MidiFileError(f"track {track + 1}: a system exclusive message at byte {event_start} runs "
                                    "past the end of its track")
            pos += length
            running = 0
            continue
        if first > 0xF0:
            skip = _system_data_bytes(first)
            if skip > end - pos:
                raise MidiFileError(f"track {track + 1} ends inside a system message")
            pos += skip
            continue
        status = first
        values = []
        if first < 0x80:
            if not running:
                raise MidiFileError(f"track {track + 1}: data byte 0x{first:02X} at byte {event_start} with no "
                                    "status before it")
            status = running
            values.append(first)
        running = status
        needed = 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
        while len(values) < needed:
            if pos >= end:
                raise MidiFileError(f"track {track + 1} ends inside a channel message")
            byte = data[pos]
            pos += 1
            if byte & 0x80:
                raise MidiFileError(f"track {track + 1}: status byte 0x{byte:02X} at byte {pos - 1 - start} "
                                    "where a data byte belongs")
            values.append(byte)
        values.append(0)
        song.events.append((tick, status, values[0], values[1] if needed == 2 else 0, track))
    song.end_tick = max(song.end_tick, tick)


def parse(data):
    """A Song from the bytes of a whole file."""
    data = bytes(data)
    size = len(data)
    song = Song()
    if size < 14 or data[:4] != b"MThd":
        raise MidiFileError('it does not start with a MIDI file header ("MThd")')
    header_length = int.from_bytes(data[4:8], "big")
    if header_length < 6 or header_length > size - 8:
        raise MidiFileError(f"its header claims {header_length} bytes, which do not fit")
    file_format = int.from_bytes(data[8:10], "big")
    declared = int.from_bytes(data[10:12], "big")
    division = int.from_bytes(data[12:14], "big")
    if file_format > 1:
        raise MidiFileError(f"it is a format {file_format} file; only formats 0 and 1 are read")
    if division & 0x8000:
        raise MidiFileError("it counts time in SMPTE frames (frames per second and ticks per frame); only files "
                            "that count ticks per quarter note are read")
    if division == 0:
        raise MidiFileError("its header gives 0 ticks per quarter note")
    if declared == 0:
        raise MidiFileError("its header announces no track")
    song.format = file_format
    song.ticks_per_quarter = division
    pos = 8 + header_length
    read = 0
    while read < declared:
        if size - pos < 8:
            raise MidiFileError(f"it ends after {read} of the {declared} tracks its header announces")
        length = int.from_bytes(data[pos + 4:pos + 8], "big")
        is_track = data[pos:pos + 4] == b"MTrk"
        pos += 8
        if length > size - pos:
            if is_track:
                raise MidiFileError(f"track {read + 1} claims {length} bytes but only {size - pos} remain in "
                                    "the file")
            raise MidiFileError("a chunk claims more bytes than remain in the file")
        if is_track:
            _parse_track(data, pos, pos + length, read, song)
            read += 1
        pos += length
    song.track_count = read
    song.events.sort(key=lambda event: event[0])  # stable: track order, then file order
    song.tempos.sort(key=lambda tempo: tempo[0])
    return song


def read(path):
    with open(path, "rb") as source:
        data = source.read(MAX_FILE_BYTES + 1)
    if len(data) > MAX_FILE_BYTES:
        raise MidiFileError("it is larger than 64 MiB, far beyond any song")
    return parse(data)


def schedule(song, frame_rate):
    """Every event at its frame, in song order, as (frame, status, data1,
    data2), and the frame where the song ends."""
    if not song.ticks_per_quarter:
        return [], 0
    denominator = song.ticks_per_quarter * 1000000
    tempos = song.tempos
    next_tempo = 0
    clock_tick = 0
    micro_ticks = 0
    micros = DEFAULT_MICROS_PER_QUARTER

    def move_to(tick):
        nonlocal next_tempo, clock_tick, micro_ticks, micros
        while next_tempo < len(tempos) and tempos[next_tempo][0] <= tick:
            micro_ticks += (tempos[next_tempo][0] - clock_tick) * micros
            clock_tick = tempos[next_tempo][0]
            micros = tempos[next_tempo][1]
            next_tempo += 1
        micro_ticks += (tick - clock_tick) * micros
        clock_tick = tick

    def frame():
        return (micro_ticks * frame_rate + denominator // 2) // denominator

    events = []
    for tick, status, data1, data2, _ in song.events:
        move_to(tick)
        events.append((frame(), status, data1, data2))
    move_to(max(song.end_tick, clock_tick))
    return events, frame()


def llround(value):
    """C's llround: to the nearest integer, halfway cases away from zero."""
    if value < 0:
        return -llround(-value)
    whole = math.floor(value)
    return whole + 1 if value - whole >= 0.5 else whole
