#!/usr/bin/env python3
"""Writes the seed corpus of the state fuzz target: valid state blocks and near-valid
ones, each small, named after what it holds. Run it again after changing the list;
it replaces the folder's contents (fuzz/corpus/state by default)."""

import pathlib
import struct
import sys

MAGIC = 0x21324356
IDS = ["attack", "limit", "output", "smooth", "sustain"]


def block(xml, length=None, magic=MAGIC, terminator=b"\0"):
    data = xml.encode("utf-8") if isinstance(xml, str) else xml
    n = len(data) if length is None else length
    return struct.pack("<Ii", magic, n) + data + terminator


def document(params, root="STATE"):
    children = "".join(
        '<PARAM id="%s"%s/>' % (pid, "" if value is None else ' value="%s"' % value)
        for pid, value in params)
    return '<?xml version="1.0" encoding="UTF-8"?> <%s>%s</%s>' % (root, children, root)


def fresh():
    return document([(pid, "0.0") for pid in IDS])


def with_value(pid, value):
    return document([(p, value if p == pid else "0.0") for p in IDS])


def cases():
    yield "fresh", block(fresh())
    yield "settings", block(document([("attack", "37.5"), ("limit", "1.0"), ("output", "-6.3"),
                                      ("smooth", "1.0"), ("sustain", "-80.0")]))
    yield "extremes", block(document([("attack", "-100.0"), ("limit", "0.0"), ("output", "6.0"),
                                      ("smooth", "0.0"), ("sustain", "100.0")]))
    yield "other-order", block(document([(pid, "1.0") for pid in reversed(IDS)]))
    yield "other-root", block(document([(pid, "0.0") for pid in IDS], root="PRESET"))
    yield "no-value", block(document([("attack", None), ("output", "3.0")]))
    yield "unknown-id", block(document([("attack", "10.0"), ("gain", "5.0")]))
    yield "duplicate-id", block(document([("attack", "10.0"), ("attack", "-20.0")]))
    yield "empty-root", block('<?xml version="1.0" encoding="UTF-8"?> <STATE/>')
    for name, value in [("nan", "nan"), ("inf", "inf"), ("minus-inf", "-inf"), ("huge", "1e30"),
                        ("above", "500"), ("below", "-500"), ("empty", ""), ("text", "abc"),
                        ("hex", "0x40"), ("long-number", "1" * 60)]:
        yield "value-" + name, block(with_value("attack", value))
    yield "switch-half", block(with_value("limit", "0.5"))
    yield "switch-two", block(with_value("smooth", "2"))
    yield "entities", block('<?xml version="1.0"?><STATE a="&lt;&#65;&#x42;&amp;"><!-- c -->'
                            '<PARAM id="output" value="&#45;3"/><![CDATA[x]]></STATE>')
    # '&' and DOCTYPE where the parser never reads an entity or a DTD.
    yield "comment-entity", block('<?xml version="1.0"?><STATE><!-- R&D --><PARAM id="attack" value="50"/></STATE>')
    yield "cdata-entity", block('<STATE><PARAM id="sustain" value="-30"><![CDATA[a & b]]></PARAM></STATE>')
    yield "comment-doctype", block('<!-- <!DOCTYPE x> --><STATE><!-- <!DOCTYPE x> --><PARAM id="output" value="-2"/></STATE>')
    yield "instruction-entity", block('<?tool R&D <!DOCTYPE x>?><STATE><?tool &nbsp;?><PARAM id="limit" value="1"/></STATE>')
    yield "nested", block("<STATE>" + "<PARAM>" * 40 + "</PARAM>" * 40 + "</STATE>")
    yield "no-declaration", block('<STATE><PARAM id="sustain" value="12.3"/></STATE>')
    yield "not-xml", block("this is not xml")
    yield "unclosed", block('<STATE><PARAM id="attack" value="5.0">')
    yield "length-beyond", block(fresh(), length=4096)
    yield "length-short", block(fresh(), length=40)
    yield "length-zero", block(fresh(), length=0)
    yield "length-negative", block(fresh(), length=-5)
    yield "text-starts-zero", block(b"\0" + fresh().encode())
    yield "no-terminator", block(fresh(), terminator=b"")
    yield "other-magic", block(fresh(), magic=0x21324357)
    yield "truncated", block(fresh())[:100]
    yield "header-only", struct.pack("<Ii", MAGIC, 8)
    yield "empty", b""


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "corpus" / "state")
    folder.mkdir(parents=True, exist_ok=True)

    for old in folder.iterdir():
        old.unlink()

    for name, data in cases():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
