#!/usr/bin/env python3
# Writes the seed inputs of the three fuzz targets into corpus/<target>/: states as
# hosts save them and as they get damaged, the texts the parameters print and users
# type, and short host sessions of blocks, events, editor changes and the other calls.
# Run on purpose when the input formats of the targets change; the seeds are committed.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


# ---- States: piece size - 1, mode, error position (2 bytes), then the stream ----
DEFAULT = "0=0\n1=3\n2=0\n3=0\n4=0\n5=0\n6=847.13\n7=-10\n8=0\n"
ODD = ("0=0.33333333333333331\n1=4\n2=-0.70710678118654757\n3=1\n4=1\n5=1\n6=1234.5678901234567\n"
       "7=3.1415926535897900\n8=-23.999999999999996\n")


def state(piece, mode, err, text):
    return bytes([piece - 1, mode]) + struct.pack("<H", err) + text.encode("latin-1")


write("state", "default", state(256, 0x30, 0, DEFAULT))
write("state", "odd_values_bytewise", state(1, 0x00, 0, ODD))
write("state", "subset_crlf", state(17, 0x10, 0, "6=1000\r\n8=-6\r\n"))
write("state", "rejected_lines", state(64, 0x20, 0, "1=99\n0=inf\n12=1\nhello\n-1=2\n2=nan\n"))
write("state", "odd_numbers", state(7, 0x40, 0, "  -0003=+4.5e0xyz\n=\n==\n8=-1e400\n7=0x1p3\n2=nan(12)\n"
                                              "4294967297=1\n6=1e-320\n0=-0\n"))
write("state", "nul_bytes", state(32, 0x00, 0, "9=1\n\x00\n7=5\n0\x00=1\n"))
write("state", "read_error", state(7, 0x01, 20, DEFAULT))
write("state", "read_error_first", state(256, 0x01, 0, DEFAULT))
write("state", "too_long", state(256, 0x02, 0, "0=1\n"))
write("state", "save_fails", state(256, 0x04, 10, DEFAULT))
write("state", "save_fails_at_once", state(256, 0x0C, 0, DEFAULT))
write("state", "empty", state(256, 0x00, 0, ""))

# ---- Texts: '0' + id picks the parameter, a byte the buffer size, then the text ----
texts = [
    (0, 122, "+1.50"), (0, 122, "-3"), (0, 122, "inf"), (0, 122, "nan"), (0, 4, "+2.999"),
    (1, 122, "Lift +6 dB"), (1, 122, "Step 100 Hz and more"), (1, 5, "0 dB (off)"),
    (2, 122, "center"), (2, 122, "-0.25"), (2, 122, "+1e-320"),
    (3, 122, "Filter 2"), (3, 122, "1.49999999999"),
    (4, 122, "On"), (4, 0, "Off"),
    (5, 122, "Smooth (continuous)"), (5, 6, "Steps (original, 7 positions)"),
    (6, 122, "847 Hz"), (6, 122, "1.00 kHz"), (6, 122, "2k"), (6, 122, " 1.5K"), (6, 122, "999.5"),
    (6, 2, "99999"), (6, 122, "1e308k"),
    (7, 122, "-10.0 dB (0 dBFS = 1.77 V peak inside)"), (7, 122, "-29.96"), (7, 8, "+10"),
    (8, 122, "-4.5 dB"), (8, 122, "  +3"), (8, 122, "-0.04"), (8, 1, "24"),
    (9, 122, "1"), (11, 122, "junk"),
]
for i, (pid, cap, t) in enumerate(texts):
    write("text", "t%02d_param%d" % (i, pid), bytes([ord("0") + pid, cap]) + t.encode("latin-1"))


# ---- Sessions: the rate, then operations (see fuzz_events.cpp) ----
def stereo_block(n, signal=1, amp=5, freq=10, events=b"\x00", extras=0, layout=0x0A):
    return bytes([0, n, layout, extras, signal, amp, freq]) + events


def value_event(pid, sel, time=0):
    return bytes([0, time, 0, pid, sel])


def events(*evs):
    return bytes([len(evs)]) + b"".join(evs)


write("events", "tone_and_tilt", b"\x02" + stereo_block(128, events=events(value_event(0, 5))) +
      stereo_block(128) * 3)
write("events", "every_parameter_at_its_ends", b"\x02" + stereo_block(
    64, events=events(value_event(0, 6), value_event(1, 7), value_event(2, 2), value_event(3, 7),
                      value_event(6, 8), value_event(7, 12), value_event(8, 13), value_event(5, 2))) +
    stereo_block(200, signal=1, amp=16) * 4)
write("events", "non_finite_values", b"\x01" + stereo_block(
    100, events=events(value_event(0, 25), value_event(6, 23), value_event(8, 24), value_event(2, 21),
                       value_event(9, 2), value_event(10, 2))) + stereo_block(100, signal=4))
write("events", "editor_drag", b"\x02" + bytes([5, 0]) + bytes([4, 1, 5]) + bytes([4, 1, 6]) + bytes([5, 1]) +
      stereo_block(64) + bytes([4, 3, 7]) + bytes([6, 0, 0]) + stereo_block(64))
write("events", "editor_gestures_crossed", b"\x02" + bytes([5, 0, 5, 6, 4, 3, 2, 5, 1]) + stereo_block(32) +
      bytes([6, 0, 1, 6, 0, 2]))
write("events", "layouts", b"\x03" + stereo_block(50, layout=0x05) + stereo_block(50, layout=0x09) +
      stereo_block(50, layout=0x06) + stereo_block(50, layout=0x3A) + stereo_block(50, layout=0x4A) +
      stereo_block(50, layout=0x8A) + stereo_block(50, extras=0x0F) + stereo_block(50, layout=0x0F))
write("events", "hot_inputs", b"\x04" + stereo_block(240, signal=1, amp=18, events=events(value_event(7, 12))) +
      stereo_block(240, signal=3, amp=16) + stereo_block(240, signal=5, amp=17) + stereo_block(240, signal=6) +
      stereo_block(240, signal=7) + stereo_block(240, signal=4))
write("events", "raw_samples", b"\x00" + stereo_block(16, signal=2) + bytes(range(256)) + stereo_block(16))
write("events", "large_block", b"\x02" + bytes([0, 255]) + struct.pack("<H", 3000) + bytes([0x0A, 0, 1, 5, 3, 0]))
write("events", "raw_events", b"\x02" + stereo_block(
    32, events=bytes([3, 2, 0, 1, 2, 3, 4, 1, 5, 0, 0, 0, 0, 2, 30]) + struct.pack("<I", 0) + b"\x01\x05" +
    struct.pack("<I", 0) + bytes(30) + bytes([1, 1, 3])))
write("events", "state_reset_ports_deactivate", b"\x02" + stereo_block(64) + bytes([8, 10]) + b"0=2\n8=-6\n" +
      stereo_block(64) + bytes([7, 1]) + stereo_block(64) + bytes([9, 1, 0x05]) + stereo_block(64) +
      bytes([9, 2, 0x09, 0x08]) + stereo_block(64) + bytes([7, 0]) + bytes([10, 1]) + stereo_block(64) +
      bytes([11, 1]) + stereo_block(64) + bytes([10, 0]) + stereo_block(64))
write("events", "flush_refused_and_null", b"\x02" + bytes([4, 0, 5, 6, 0, 1, 4, 1, 6, 6, 0, 2, 4, 2, 2]) +
      stereo_block(32, extras=0x20) + stereo_block(32, extras=0x10) + bytes([11]))
