#!/usr/bin/env bash
# Renders the report of a fitted spectrum in a real browser and checks that
# its main figure is drawn and that every term and value of its lists stays
# inside the page and runs into no other.
# Builds write_example_report, writes the report, takes two screenshots
# with headless Chromium (the report, and a copy whose main figure is one
# magenta rectangle that marks the plot area) and counts the drawn pixels of
# the report inside that area; then measures the lists at several window
# widths.
# Usage: scripts/check-report.sh [build-dir]   (OST_JOBS as for build.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
"$root/scripts/install-deps.sh" --report
cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target write_example_report -- -j "${OST_JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/bin/write_example_report" "$work/report.html"
# libxml2 knows HTML 4 only: the HTML5 elements it calls invalid are fine.
errors=$(xmllint --noout --html "$work/report.html" 2>&1 || true)
if grep "parser error" <<<"$errors" | grep -v "Tag .* invalid"; then
  echo "check-report: the report does not parse as HTML" >&2
  exit 1
fi

python3 - "$work/report.html" "$work/marked.html" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
start = text.index("<svg version='1.1' class='main'")
open_end = text.index(">", start) + 1
end = text.index("</svg>", start)
marked = (text[:open_end] + "<rect width='2000' height='1000' fill='#ff00ff' />"
          + text[end:])
open(sys.argv[2], "w", encoding="utf-8").write(marked)
PY

shot() {
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1280,3000 \
    --screenshot="$2" "file://$1" >/dev/null 2>&1
  [ -s "$2" ] || { echo "check-report: chromium wrote no screenshot of $1" >&2; exit 1; }
}
# No term or value of a list may run into another or leave the page at any
# window width from 800 px: a copy of the report measures the boxes of
# every list and the text boxes of its terms and values after the page's
# own layout ran, and lists the pairs that overlap and the boxes that reach
# beyond the page's left or right edge.
python3 - "$work/report.html" "$work/measure.html" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
probe = """<script>
window.addEventListener('load', () => {
  const out = { cells: 0, overlaps: [], outside: [] };
  const page = document.documentElement.clientWidth;
  const inside = (what, b) => {
    if (b.left < -0.5 || b.right > page + 0.5)
      out.outside.push(`${what.slice(0, 60)}  [${Math.round(b.left)}, ${Math.round(b.right)}]`);
  };
  for (const dl of document.querySelectorAll('dl')) {
    inside('list ' + dl.className, dl.getBoundingClientRect());
    const boxes = [];
    for (const c of dl.querySelectorAll(':scope > dt:not(.hr), :scope > dd')) {
      const r = document.createRange();
      r.selectNodeContents(c);
      const b = r.getBoundingClientRect();
      if (b.width > 0 && b.height > 0) boxes.push([c.textContent.trim(), b]);
      inside(c.textContent.trim(), c.getBoundingClientRect());
      if (b.width > 0 && b.height > 0) inside(c.textContent.trim(), b);
    }
    out.cells += boxes.length;
    for (let i = 0; i < boxes.length; ++i)
      for (let j = i + 1; j < boxes.length; ++j) {
        const a = boxes[i][1], b = boxes[j][1];
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 0.5 && y > 0.5) out.overlaps.push(boxes[i][0] + '  /  ' + boxes[j][0]);
      }
  }
  const pre = document.createElement('pre');
  pre.id = 'overlaps';
  pre.textContent = JSON.stringify(out);
  document.body.append(pre);
});
</script>
"""
end = text.rindex("</body>")
open(sys.argv[2], "w", encoding="utf-8").write(text[:end] + probe + text[end:])
PY
# One browser measures every width: a page of frames, one per width, each
# holding the measuring copy, collects what each frame found.
widths="800 1024 1280 1600 1920"
python3 - "$work/widths.html" $widths <<'PY'
import sys
frames = "".join(f"<iframe src='measure.html' width='{w}' height='3000' scrolling='no' "
                 "style='border:0;display:block'></iframe>\n" for w in sys.argv[2:])
collect = """<script>
window.addEventListener('load', () => {
  for (const f of document.querySelectorAll('iframe')) {
    const found = f.contentDocument && f.contentDocument.getElementById('overlaps');
    const pre = document.createElement('pre');
    pre.id = 'overlaps-' + f.width;
    pre.textContent = found ? found.textContent : '';
    document.body.append(pre);
  }
});
</script>
"""
open(sys.argv[1], "w", encoding="utf-8").write(
    "<!DOCTYPE html><html><body style='margin:0'>\n" + frames + collect + "</body></html>\n")
PY

# All three at once: each run mostly waits for the browser to start.
shot "$work/report.html" "$work/report.png" &
report_shot=$!
shot "$work/marked.html" "$work/marked.png" &
marked_shot=$!
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --allow-file-access-from-files \
  --window-size=1920,16000 --dump-dom "file://$work/widths.html" 2>/dev/null >"$work/dom.html" &
widths_dump=$!
wait $report_shot
wait $marked_shot
wait $widths_dump || true
[ -n "${OST_REPORT_PNG:-}" ] && cp "$work/report.png" "$OST_REPORT_PNG"

python3 - "$work/report.png" "$work/marked.png" <<'PY'
import struct, sys, zlib
from itertools import accumulate

def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    assert depth == 8 and colour in (2, 6), "8-bit RGB(A) expected"
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    # Bytewise sums modulo 256 of whole rows at once: the low seven bits
    # add without carrying out of their byte, the top bit takes the carry.
    low = int.from_bytes(b"\x7f" * stride, "little")
    top = int.from_bytes(b"\x80" * stride, "little")
    add = lambda x, y: (x + y) & 255
    rows, prev = [], bytes(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if f == 0:
            line = bytes(line)
        elif f == 2:
            a, b = int.from_bytes(line, "little"), int.from_bytes(prev, "little")
            line = (((a & low) + (b & low)) ^ ((a ^ b) & top)).to_bytes(stride, "little")
        elif f == 1:
            line = bytearray(line)
            for k in range(bpp):
                line[k::bpp] = bytes(accumulate(line[k::bpp], add))
            line = bytes(line)
        else:
            line = bytearray(line)
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if f == 3: line[i] = (line[i] + (a + b) // 2) & 255
                elif f == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            line = bytes(line)
        rows.append(line)
        prev = line
    return w, h, bpp, rows

w, h, bpp, report = read_png(sys.argv[1])
_, _, mbpp, marked = read_png(sys.argv[2])
xs, ys = [], []
for y in range(h):
    row = marked[y]
    # Only rows with some green below 16 can hold a marked pixel.
    if min(row[1::mbpp]) >= 16:
        continue
    for x, (r, g, b) in enumerate(zip(row[0::mbpp], row[1::mbpp], row[2::mbpp])):
        if r > 240 and g < 16 and b > 240:
            xs.append(x); ys.append(y)
if len(xs) < 10000:
    sys.exit("check-report: the plot area was not found in the page")
x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
area = (x1 - x0 + 1) * (y1 - y0 + 1)
drawn = dark = 0
for y in range(y0, y1 + 1):
    row = report[y][x0 * bpp:(x1 + 1) * bpp]
    for r, g, b in zip(row[0::bpp], row[1::bpp], row[2::bpp]):
        if min(r, g, b) < 235: drawn += 1
        if max(r, g, b) < 140: dark += 1
print(f"plot area {x1 - x0 + 1}x{y1 - y0 + 1} at ({x0}, {y0}): "
      f"{100 * drawn / area:.1f}% drawn, {dark} dark pixels")
# The frame alone covers about 1 % of the area; a drawn figure over 10 %.
if drawn < 0.05 * area:
    sys.exit("check-report: the main figure is blank")
PY
echo "check-report: the main figure is drawn"

for width in $widths; do
  python3 - "$work/dom.html" "$width" <<'PY'
import html, json, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r"<pre id=\"overlaps-" + sys.argv[2] + r"\">(.*?)</pre>", dom, re.S)
if not m:
    sys.exit(f"check-report: the lists were not measured at {sys.argv[2]} px")
result = json.loads(html.unescape(m.group(1)))
if result["cells"] < 10:
    sys.exit(f"check-report: only {result['cells']} list cells found at {sys.argv[2]} px")
failed = False
if result["overlaps"]:
    print(f"check-report: at {sys.argv[2]} px these list cells overlap:", file=sys.stderr)
    for pair in result["overlaps"]:
        print("  " + pair, file=sys.stderr)
    failed = True
if result["outside"]:
    print(f"check-report: at {sys.argv[2]} px these list boxes leave the page "
          "(left and right edge in px):", file=sys.stderr)
    for box in result["outside"]:
        print("  " + box, file=sys.stderr)
    failed = True
if failed:
    sys.exit(1)
print(f"{sys.argv[2]} px: {result['cells']} list cells, none overlapping, all inside the page")
PY
done
echo "check-report: every list cell stays inside the page and runs into no other"
