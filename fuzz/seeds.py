#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ (one file per seed,
named by its content's hash): the sample sketch, the request, the shapes and numbers of the reply
format, and the parser's own table of tricky markup. Run it again after changing a seed."""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
TWO_PI = "6.283185307179586"

# Markup that takes the parser through each of its states, and the errors it knows.
MARKUP = [
    "<a>x<b/>y</a>", "&lt;a&gt;", "<a></A>", "<a>\n  <b/>\n</a>\r",
    "<a><!-- x ---> y --><b/></a>", "x<!---->y", "<![CDATA[a]]b]]>", "<![CDATA[x]]]>",
    "<![CDATA[<a>]b]]>", "<![CDATA[]]>", "<a x='say \"hi\"' y=\"it's\"/>",
    '<?xml version="1.0" encoding="UTF-8" standalone="no"?><r/>', "<?pi a='?>'?>",
    "<?pi x ? y?>", '<!DOCTYPE r "x>y"><r/>', "<!>", '<a x = "1"/>', '<a  x="1"/>',
    "< a></ a>", "<a x=1\ty=2\r\nz/>", '<a x="1>2"></a>', '<p x="1" x="2"/>', '<a x="a=b"/>',
    "<a x=\"1\"\"2\" y=a'b c'd/>", "<a x=1/>", "t<a/>u<b></b>v", "a>b",
    b'<\xc3\xa9 \xc3\xa0="\xff">\xfe</\xc3\xa9>', "ab<c>d<e/>f<g/></c>h<i/>", '<""/>x', "<' '/>",
    '<""></"">', "< />", "<a></b>", "<a></a >", "x</a>", "</>", "<a></>", "a<>", "<!-x-->",
    "<![CDATX[x]]>", "<![cdata[x]]>", "<![CDATA x]]>", "<a><b></a></b>", "<a x=\">\"",
    "<!-- x --", "<?xml?", "<![CDATA[x]]", "<a>" * 40 + "</a>" * 40,
]


# Replies where reading each element as it closes could part from reading the finished tree.
STREAM = [
    '<shape><line><shape><line><end x="1"/></line></shape><start x="2"/></line></shape>',
    '<shape><circle><shape start="1" end="2"><circle><radius>3</radius></circle></shape>'
    '<radius>4</radius></circle></shape>',
    "<shape>a<circle>b<radius> 1<x>9</x>5e-005 </radius>c</circle>d</shape>",
    '<shape><closed_free_curve><bezier_curve><control_point x="1"/><p/>'
    '<control_point y="2"><control_point x="9"/></control_point></bezier_curve>'
    '<other><control_point x="8"/></other></closed_free_curve></shape>',
    '<shape><circle><?pi start="1"?><![CDATA[<radius>9</radius>]]><radius>2</radius>'
    '</circle><line><start/ x="4"></line></shape>',
    "<a>" * 12 + "<shape><line></line></shape>" + "</a>" * 12,
]


def point(tag, x, y, z="0"):
    return f'<{tag} x="{x}" y="{y}" z="{z}"/>'


def shape(*children):
    return "<shape>" + "".join(children) + "</shape>"


def drav(*shapes):
    return "<drav>" + "".join(shapes) + "</drav>"


LINE = f"<line>{point('start', 10, 20)}{point('end', 110, 20.5)}</line>"
CIRCLE = (f"<circle>{point('center', 300, 200)}<radius>50</radius>"
          f'<angles start="0" end="{TWO_PI}"/></circle>')
ARC = (f"<circular_arc>{point('center', 0, 0)}"
       '<radius start="0.5" end="2">2.5</radius></circular_arc>')
ELLIPSE = (f"<elliptic_arc>{point('center', 615, 480)}<major_radius>165</major_radius>"
           f'<minor_radius>105</minor_radius><angles start="3.141592653589793" end="{TWO_PI}"/>'
           '<posture m00="0" m01="-1" m10="1" m11="0"/></elliptic_arc>')
CURVE = ("<closed_free_curve><bezier_curve>"
         + "".join(point("control_point", x, y) for x, y in [(0, 0), (5, 9), (9, 5), (10, 0)])
         + "</bezier_curve><bezier_curve>" + point("control_point", 10, 0)
         + "</bezier_curve></closed_free_curve>")

REPLIES = [
    drav(shape(LINE)),
    drav(shape(LINE, CIRCLE), shape(ARC)),
    drav(shape(ELLIPSE), shape(CURVE)),
    "<drav></drav>",
    '<?xml version="1.0"?><reply><group><SHAPE>' + LINE + "</SHAPE></group></reply>\r",
    shape("<Line/>", shape(LINE)),
    drav(shape(f"<line>{point('start', 'nan', 'inf')}{point('end', '1e999', '-1e999')}</line>")),
    drav(shape(f"<circle><radius>0</radius><a start=\"0\" end=\"1e300\"/></circle>")),
    drav(shape(f"<ellipse><major_radius>1e308</major_radius><minor_radius> 1e-005</minor_radius>"
               f'<a start="-1e9" end="1e9"/></ellipse>')),
    drav(shape(f'<circle><radius start="1" end="1.0000001">1e6</radius></circle>')),
    drav(shape("<open_free_curve><bezier_curve>" + point("control_point", 1, 2) * 5
               + "</bezier_curve></open_free_curve>")),
    drav(shape(LINE)) + "\x00\x00<>",
    drav(shape(LINE))[:-7],
    "<drav>" + "<g>" * 30 + shape(LINE) + "</g>" * 30 + "</drav>",
    # Seventeen circles of 1023 turns each: more segments than one path can hold.
    drav(shape(*["<circle><radius>100</radius><a start=\"0\" end=\"6427.6\"/></circle>"] * 17)),
]

NUMBERS = [
    "1", "-0", "0.1", "1e-005", " 2.5 mm", "\t\n+12.5e+3x", "1e999", "-1e999", "-1e-400",
    "4.9406564584124654e-324", "2.2250738585072011e-308", "1.7976931348623157e308", ".5", "1.",
    "1e", "-1e+", "+.e1", "0x1p3", "inf", "nan", "-", "", "1e22", "1e23", "9007199254740993",
    "123456789012345678901234567890", "0." + "0" * 30 + "1", "1" + "0" * 400,
    "6.283185307179586", "00000000000000000000000000000000000000000001e-20",
]


# The sketch page's requests: plain, chunked with a trailer, a body awaited after 100 Continue, and
# the framings a smuggler mixes.
HTTP = [
    b"GET /status HTTP/1.1\r\nHost: 127.0.0.1:8910\r\n\r\n",
    b"POST /strokes HTTP/1.1\r\nHost: 127.0.0.1:8910\r\nContent-Type: application/json\r\n"
    b"X-Drav-Token: ab\r\nContent-Length: 26\r\n\r\n{\"points\": [[1, 2, 0], [3]]}",
    b"POST /undo HTTP/1.1\r\nHost: localhost:8910\r\nTransfer-Encoding: chunked\r\n\r\n"
    b"4\r\n{}  \r\n0\r\nX-Trailer: 1\r\n\r\n",
    b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
    b"0\r\n\r\nGET /x HTTP/1.1\r\n\r\n",
    b"POST /send HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
    b"Connection: close\r\n\r\n{}",
    b"\r\n\r\nGET / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
]


def request():
    identity = "".join(f' m{r}{c}="{1 if r == c else 0}"' for r in range(4) for c in range(4))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="no"?><drav>'
            '<viewport_information height="585" width="800" x="100" y="50"/>'
            f"<model_space_information><viewport_space_to_model_space_mapping_matrix{identity}/>"
            f"<snapping_information><unit_grid_space_to_model_space_mapping_matrix{identity}/>"
            "<derivational_scale_factor>2</derivational_scale_factor></snapping_information>"
            "</model_space_information></drav>")


def sample():
    with open(os.path.join(HERE, "..", "examples", "sample-sketch.xml"), "rb") as f:
        return f.read().replace(b"\n", b"")


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for seed in seeds:
        data = seed if isinstance(seed, bytes) else seed.encode("latin-1")
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)


def main():
    replies = [r.encode("latin-1") for r in REPLIES] + [sample()]
    write("fuzz_tagparser", [m if isinstance(m, bytes) else m.encode() for m in MARKUP]
          + [request().encode()] + replies[:4])
    write("fuzz_decode", replies + [b"<drav></shape>", b"", b"nothing"])
    # The stream target's first byte picks the pieces and the budget (odd: the small one).
    stream = replies + [r.encode("latin-1") for r in STREAM]
    write("fuzz_stream", [bytes([mode]) + r for r in stream for mode in (0, 1, 6, 9)])
    # The art target's first byte picks the view scale and the zoom.
    write("fuzz_art", [bytes([i * 7 % 30]) + r for i, r in enumerate(replies)]
          + [bytes([k]) + replies[1] for k in (4, 5, 6, 7, 8, 9, 14, 24)])
    write("fuzz_number", NUMBERS)
    # The sketch end's targets take their pieces from the first byte too.
    write("fuzz_http_request", [bytes([k * 13 % 256]) + h for k, h in enumerate(HTTP)])
    line = request().encode()
    write("fuzz_plugin_request", [b"\x0b" + line + b"\n", b"\x02" + line[:200],
                                  b"\x05" + line.replace(b'width="800"', b'width="0"') + b"\n"])


if __name__ == "__main__":
    main()
