#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is one valid, typical input in the target's byte layout (see the
comment at the top of each target), so that fuzzing starts from the paths
that matter instead of having to discover the layout. Run from anywhere;
the files it writes are committed.
"""
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent

SEEDS = {
    # route, method, generator outcome, raw query
    "fuzz_query": [
        b"\x00\x00\x00text=hello&module=4&quiet=2&size=100",
        b"\x01\x00\x00text=HELLO&level=Q",
        b"\x03\x00\x01text=x&level=8",
        b"\x04\x00\x02text=ABC&height=40&label=1",
        b"\x05\x00\x00text=abc&fullascii=1",
        b"\x0a\x00\x03text=400638133393&fullascii=0",
        b"\x00\x04\x00text=post",
        b"\x02\x00\x05text=%41%zz&text=b+c;d&text=%e2%82%ac",
        b"\x07\x00\x04text=A1B&module=+05&quiet=-0&height=0600",
    ],
    # flag set (0-11 generate <symbology>, 12 the server), mode, NUL-separated arguments
    "fuzz_flags": [
        b"\x01\x00-text\x00hello\x00-output=-\x00-size\x000x40\x00--level=H",
        b"\x0c\x01-port\x008787\x00-version=false\x00-exit-token=abc",
        b"\x05\x00--fullascii\x00-label=t\x00-height\x001_000\x00word\x00-x",
        b"\x0c\x00-h",
        b"\x03\x00---bad",
        b"\x00\x00-module\x000b101\x00-quiet\x00-0o17\x00--\x00-rest",
        b"\x0c\x01-port=99999999999999999999",
        b"\x04\x00-label=maybe",
    ],
    # generator, module, quiet, size, level, height, flags (1 fullascii, 2 label), text
    "fuzz_generators": [
        b"\x00\x02\x04\x00\x00\x10\x00HELLO WORLD",
        b"\x00\x01\x04\x99\x04\x00\x00https://example.com/\xc3\xa9",
        b"\x01\x01\x02\x00\x00\x00\x00123456",
        b"\x02\x01\x02\x00\x00\x00\x00A",
        b"\x02\x00\x01\xa0\x00\x00\x00Aztec mixed Case 0123 \x01\x80",
        b"\x03\x01\x02\x00\x0a\x00\x00pdf417 text 12345678901234",
        b"\x04\x00\x0a\x00\x00\x28\x02Code 128 12345",
        b"\x05\x00\x0a\x00\x00\x28\x03abc",
        b"\x06\x00\x0a\x00\x00\x28\x01A*B",
        b"\x07\x00\x0a\x00\x00\x28\x02A123B",
        b"\x08\x00\x0a\x00\x00\x28\x0012345678",
        b"\x09\x00\x0a\x00\x00\x28\x00123",
        b"\x0a\x00\x0a\x00\x00\x28\x02400638133393",
        b"\x0b\x00\x0a\x00\x00\x28\x029638507",
        b"\x04\xff\x0a\x00\x00\x28\x02too large",
        # Large symbols: QR Code version 27 and up, Data Matrix 52 and up,
        # Aztec full-range with 12-bit words, PDF417 near 30 x 30.
        b"\x00\x00\x00\x00\x01\x00\x00" + b"0123456789" * 300,
        b"\x00\x00\x00\x00\x04\x00\x00" + bytes(range(256)) * 4,
        b"\x01\x00\x00\x00\x00\x00\x00" + b"Data Matrix 2024 \xc3\xa9" * 40,
        b"\x02\x00\x00\x00\x00\x00\x00" + b"Aztec; mixed: Case, digits 12345 and punctuation! " * 30,
        b"\x03\x00\x00\x00\x08\x00\x00" + b"PDF417 text, then 12345678901234567890 and bytes \x00\xff " * 12,
        # Full-ASCII Code 39 with its label, module 4, height 1: rows wider
        # than the window, where a match once ran into a run longer than it
        # and the table was left behind the history's first run.
        b"\x05\x03\x03\x00\x00\x00\x03" + b"Aztec; mixed: Case, digits 12345 and punctuation! " * 27,
    ],
    # selector, key NUL message
    "fuzz_json": [
        b"\x00method not allowed",
        b"\x81key\x00<a href=\"x\">&amp;</a>\n\t\x01\x7f\\",
        b"\x02\x00\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xff\xfe\xed\xa0\x80\xf0\x9f\x98\x80\xe2\x82",
    ],
    # split point, the bytes of one connection
    # stride (2 bytes, little-endian), mode (bit 0 run-coded, bit 1 copies too), data
    "fuzz_deflate": [
        b"\x00\x00\x00",
        b"\x05\x00\x00abcabcabcabcxyz\x00\x00\x00\x00\x00\x00\x00\xff\xff",
        b"\x2a\x00\x01\x00\x02\x28\x00\x00\xff\x09\x00\xff\x00\x1f\x00\x02\x02\x28\x00\x00\xff\x09\x00\xff\x00\x1f\x00",
        b"\x4b\x01\x03\x00\x02\xff\x00\x20\xff\x01\x05\xff\x01\x3f\x00\x07\x00\x01\x05\x0d\x00",
        b"\x01\x01\x03\xff\x00\xff\x00\xff\x00\xff\x00\xff\x00\xff\x00\xff\x00\xff\x00\x0f\x07\x0f\x07",
        b"\x00\x80\x00" + bytes((i * 7919 + 13) % 251 for i in range(3000)),
        # Found by fuzzing: rows of 255 bytes with copies, where a match runs
        # into a run longer than the window and the parse stops inside it.
        b"\xff\x00\x1f\x00\x02\x02(\x00" + b"\x85" * 9 + b"$" + b"\x85" * 7 + b"\x86\x00" + b"\x85" * 10 + b"\x81"
        + b"\x85" * 35 + b"\x00\xf8" + b"\x00" * 123
        + b"K#\x01\x03\t#\x00\xff\x00K#\x01\x1f\x85\x85\x85\x85\xee\x01\x00U\xb6\x93(\xe9\xe9" + b"\x85" * 6
        + b"#\x85\x85\x85\x85\x85@" + b"\x85" * 8 + b"\x00\xf8\t#\x80\xff\x00K#\x01\x1f\x03\x00\x00\x00\x01\x02\r\x00\x00",
    ],
    # mode, width, height (selector and value), mx, my, margin, size (two
    # bytes), quiet, label module, repeat, label length and text, module bits
    "fuzz_raster": [
        b"\x00\x14\x00\x14\x02\x02\x04\x00\x00\x00\x02\x00\x00" + bytes((i * 37 + 11) % 256 for i in range(60)),
        b"\x01\x3c\x01\x01\x27\x0a\x00\x00\x00\x05\x00\x0d4006381333931" + bytes((i * 91 + 7) % 256 for i in range(8)),
        b"\x01\x13\x01\x00\x04\x00\x00\x00\x00\x03\x00\x0cABCDEFGHIJKL\x55\xaa\x0f",
        b"\x01\x20\x00\x07\x01\x02\x03\x00\x00\x00\x04\x02\x06a\xc3\xa9\t\xffz" + bytes(range(40)),
        b"\x02\x14\x14\x09\x00\x00\x19\x00\x04\x00\x00\x00" + bytes((i * 53 + 1) % 256 for i in range(60)),
        b"\x02\x14\x14\x09\x00\x00\x01\x01\x04\x00\x00\x00\xff\x00",
        b"\x00\x10\x00\x03\xff\x01\xff\x00\x00\x00\x00\x00\x00\x01",
        b"\x02\x3f\x05\x00\x00\x00\xaf\x03\x10\x00\x03\x00" + bytes((i * 7) % 256 for i in range(64)),
    ],
    "fuzz_http": [
        b"\x00GET /health HTTP/1.1\r\nHost: x\r\n\r\n",
        b"\x80GET /qr?text=hello&size=100 HTTP/1.1\r\nHost: x\r\n\r\n"
        b"GET /code128?text=ABC&label=1 HTTP/1.1\r\nHost: x\r\n\r\n",
        b"\x40POST /exit?token=wrong HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
        b"\x10GET //health/../x?a=b HTTP/1.0\r\n\r\n",
        b"\x00BREW /pot HTCPCP/1.0\r\n\r\n",
        b"\x00GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        b"\x00HEAD /ean13?text=400638133393 HTTP/1.1\r\nHost: a\r\n\r\n",
        b"\x00GET /pdf417?text=x&level=9 HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
        b"\x20GET /datamatrix?text=%00%ff&module=32&quiet=16 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
        b"\x00GET /qr?level=L&text=" + b"7" * 7089 + b" HTTP/1.1\r\nHost: a\r\n\r\n",
    ],
}


def main():
    for target, seeds in SEEDS.items():
        folder = HERE / "corpus" / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for i, seed in enumerate(seeds, 1):
            (folder / f"seed-{i:02d}").write_bytes(seed)


if __name__ == "__main__":
    main()
