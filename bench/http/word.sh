#!/usr/bin/env bash
# End-to-end Word figures over loopback: requests per second and latency of a 1,000-row
# DOCX report (10 tags, a filled table with 5 fields per row) at concurrency 1 and 4, and the
# median time of a one-page PDF request through the real converter.
# Needs a release build (scripts/build release). Usage: bench/http/word.sh [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-10}
bin=$here/build/release/src/report_server
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo "{\"app\":{\"port\":\"$port\"},\"formatConversion\":{\"format-conversion-dir\":\"$work\"}}" > "$work/config.json"
mkdir -p "$work/templates"
python3 - "$work" <<'PY'
import json, sys, zipfile
work = sys.argv[1]
def p(t): return '<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % t
cell = lambda t: '<w:tc><w:p><w:r><w:t>%s</w:t></w:r></w:p></w:tc>' % t
body = ''.join(p('Field %d: [tag%d]' % (i, i)) for i in range(10))
body += '<w:tbl><w:tr>' + cell('[rows]') + '</w:tr><w:tr>' + ''.join(cell('[f%d]' % i) for i in range(5)) + '</w:tr></w:tbl>'
doc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
       '<w:body>' + body + '<w:sectPr/></w:body></w:document>')
ct = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
for name, content in (('bench', doc), ('page', doc.replace('[rows]', 'none'))):
    with zipfile.ZipFile('%s/templates/%s.docx' % (work, name), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', ct); z.writestr('_rels/.rels', rels); z.writestr('word/document.xml', content)
data = {'tag%d' % i: 'value %d' % i for i in range(10)}
data['rows'] = {'rows': [{'f%d' % i: 'r%d c%d' % (r, i) for i in range(5)} for r in range(1000)]}
req = {'template': {'uri': 'local', 'id': 'bench'}, 'input-data': data, 'options': {'enable-binary-output': True}}
open(work + '/body.json', 'w').write(json.dumps(req))
pdf = {'template': {'uri': 'local', 'id': 'page'}, 'input-data': {'tag0': 'x'}, 'options': {'enable-binary-output': True, 'report-format': 'pdf'}}
open(work + '/pdf.json', 'w').write(json.dumps(pdf))
open(work + '/post.lua', 'w').write('wrk.method = "POST"\nlocal f = io.open("%s/body.json")\nwrk.body = f:read("*a")\nf:close()\n' % work)
PY
(cd "$work" && exec "$bin" >/dev/null 2>&1) &
pid=$!
for _ in $(seq 100); do curl -s "localhost:$port/status" >/dev/null && break; sleep 0.1; done
for c in 1 4; do
  echo "== 1,000-row DOCX report, concurrency $c"
  wrk -t"$c" -c"$c" -d"${secs}s" --latency -s "$work/post.lua" "http://127.0.0.1:$port/word_report_json" \
    | grep -E 'Requests/sec|50%|99%|Non-2xx'
done
echo "== one-page PDF request (real converter), 5 runs"
curl -s -o /dev/null "localhost:$port/word_report_json" -d @"$work/pdf.json"  # warm-up: profile creation
for _ in 1 2 3 4 5; do
  curl -s -o /dev/null -w '%{time_total}\n' "localhost:$port/word_report_json" -d @"$work/pdf.json"
done | sort -n | sed -n 3p | awk '{print "median seconds: " $1}'
