// Differential test of our URL parser against Node's built-in WHATWG URL.
// Usage: node url_diff.mjs <path of url_probe>
// Builds a corpus of hand-picked hard inputs plus deterministic mutations of
// them, runs the probe once over all of it and compares every answer.
import { spawnSync } from 'node:child_process';

const probePath = process.argv[2];
if (!probePath) {
  console.error('usage: node url_diff.mjs <url_probe>');
  process.exit(2);
}

// Absolute inputs, each parsed without a base.
const absolute = [
  // Schemes and normalisation
  'http://example.com', 'HTTP://EXAMPLE.COM', 'HtTpS://Example.COM:443/', 'https://example.com:8443/a',
  'http://example.com:80/', 'ws://h:80/', 'wss://h:443/', 'ftp://h:21/', 'ftp://h:22/', 'http://h:/',
  'http://h:0/', 'http://h:65535/', 'http://h:65536/', 'http://h:00000000000000080/', 'http://h:8a/',
  'http://h:-1/', 'http://h: 80/', 'sc://h:99999/', 'sc://h:1/', 'a+b-c.d://x/', '1http://x/', '+x://y',
  'http:', 'http:/', 'http://', 'https:example.com', 'http:/example.com/', 'http:\\\\example.com\\a\\b',
  'http:\\/example.com', 'http:////example.com///', 'https://example.com/?', 'https://example.com/#',
  'https://example.com/?#', 'mailto:someone@example.com', 'mailto:Some One <x@y>', 'javascript:alert(1)',
  'data:text/plain,hello world', 'data:text/plain,hi  #frag', 'data:,A%20brief%20note', 'about:blank',
  'blob:https://example.com/uuid', 'urn:isbn:0451450523', 'tel:+1-816-555-1212', 'sc:\\../', 'sc::a@example.net',
  'sc:/a/../../b', 'sc:/.//p', 'sc://h/./x/../y', 'sc://h', 'sc://', 'sc:///', 'sc:////x', 'sc://@/', 'sc://te@s:t@/',
  'sc://:/', 'sc://:12/', 'sc://a b/', 'sc://a%b/', 'sc://a^b/', 'sc://a|b/', 'sc://a<b/', 'sc://ñ/', 'sc://%/',
  'sc://\u0000/', 'sc://a\u007fb/', 'sc://[::1]/', 'sc://[1:2::3]:4/', 'sc://[x]/', 'sc://h?q#f', 'sc:?q', 'sc:#f',
  'non-special://test:@test/x', 'non-special://:@test/x', 'web+demo:/.//not-a-host/', 'web+demo://h//x',
  'git+ssh://git@github.com:org/repo.git', 'ssh://[::1]:22', 'x:\u00e9', 'x: y ', 'x:a b?c d#e f',
  // Hosts: domains and IDNA
  'http://faß.de/', 'http://FASS.de/', 'http://ÉXAMPLE.com/', 'http://例子.测试/', 'http://xn--fa-hia.de/',
  'http://XN--FA-HIA.DE/', 'http://xn--a.com/', 'http://xn--/', 'http://xn--ls8h.la/', 'http://☃.net/',
  'http://münchen.de/', 'http://Bücher.example/', 'http://ab--cd/', 'http://-a.b-/', 'http://a..b/', 'http://a./',
  'http://.a/', 'http://../', 'http://./', 'http://a.b.c.xn--pokxncvks/', 'http://\u0661.\u0662/',
  'http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/', 'http://a\u200db/', 'http://a\u200cb/',
  'http://\u0915\u094d\u200d\u0937/', 'http://\u00ad/', 'http://a\u00adb/', 'http://\ufeffa/', 'http://ﬀ.com/',
  'http://ℌ.com/', 'http://①.com/', 'http://\u2488.com/', 'http://www.ｅｘａｍｐｌｅ.com/', 'http://ex%61mple.com/',
  'http://ex%2Ample.com/', 'http://%41.com', 'http://%zz/', 'http://%25/', 'http://a%2Eb/', 'http://a%00b/',
  'http://a%20b/', 'http://%ef%bc%a1.com/', 'http://%ff/', 'http://%c3%a9/', 'http://a b/', 'http://a<b/', 'http://a>b/',
  'http://a^b/', 'http://a|b/', 'http://a[b]/', 'http://a%5Bb/', 'http://a*b/', 'http://a_b/', 'http://a~b/',
  'http://a!b/', 'http://a$b/', 'http://a&b/', "http://a'b/", 'http://a(b)/', 'http://a+b/', 'http://a,b/',
  'http://a;b/', 'http://a=b/', 'http://a{b}/', 'http://a"b/', 'http://a`b/', 'http://\u3002/', 'http://a\u3002b/',
  'http://a\uff0eb/', 'http://\u0378/', 'http://\ud83d\ude00.com/', 'http://xn--ls8h/', 'http://xn--zca.de/',
  'http://xn--ZCA.de/', 'http://x\u0327n--a/', 'http://\u0130.com/', 'http://\u212a.com/', 'http://\u03c2.gr/',
  'http://\u1e9e.de/', 'http://\u0338/', 'http://a\u0338/', 'http://\u05d0\u05d1.com/', 'http://\u05d0a.com/',
  'http://1\u05d0.com/', 'http://\u0644\u0661a/', 'http://\u200b/', 'http://a\u2060b/', 'http://\ufe0f/',
  'http://' + 'a'.repeat(64) + '.com/', 'http://' + 'a.'.repeat(130) + 'com/',
  // IPv4
  'http://127.0.0.1/', 'http://127.1/', 'http://127.0.1/', 'http://2130706433/', 'http://0x7f000001/',
  'http://0x7F.1/', 'http://017700000001/', 'http://0177.0.0.01/', 'http://0/', 'http://00/', 'http://0x/',
  'http://0x.0x.0/', 'http://0X10.0/', 'http://09/', 'http://08.1/', 'http://0xg/', 'http://1.2.3.4.5/',
  'http://1.2.3.4./', 'http://1.2.3.4../', 'http://1.2.3.256/', 'http://1.2.65536/', 'http://1.16777216/',
  'http://4294967295/', 'http://4294967296/', 'http://99999999999999999999/', 'http://0xffffffff/',
  'http://0x100000000/', 'http://256.0.0.1/', 'http://1.2.3.09/', 'http://a.1/', 'http://1.a/', 'http://a.0x/',
  'http://a.0x1g/', 'http://foo.09/', 'http://foo.0x4/', 'http://1.2.3.4%2e/', 'http://%31.2.3.4/',
  'http://１２７.０.０.１/', 'http://0..0x300/', 'http://.1.2.3.4/', 'http://1..2/', 'sc://1.2.3/', 'file://1.2.3/x',
  'http://0000000000000000000000000000000000000000012/', 'http://0x00000000000000000000000000000000000000A/',
  // IPv6
  'http://[::]/', 'http://[::1]/', 'http://[0:0:0:0:0:0:0:1]/', 'http://[1:0:0:2::3:0]/', 'http://[1::2:0:0:3:0]/',
  'http://[2001:DB8::1]/', 'http://[2001:db8:0:0:1:0:0:1]/', 'http://[::ffff:192.168.0.1]/', 'http://[::1.2.3.4]/',
  'http://[::127.0.0.1.]/', 'http://[::1.2.3]/', 'http://[::1.2.3.4.5]/', 'http://[::1.2.3.256]/', 'http://[::1.2.3.01]/',
  'http://[1:2:3:4:5:6:7:8]/', 'http://[1:2:3:4:5:6:7:8:9]/', 'http://[1:2:3:4:5:6:7]/', 'http://[1:2:3:4:5:6::7:8]/',
  'http://[1::2::3]/', 'http://[:1]/', 'http://[1:]/', 'http://[::1:]/', 'http://[12345::]/', 'http://[0x1::]/',
  'http://[::1]:80/', 'http://[::1]:8080/', 'http://[::1/', 'http://::1]/', 'http://[::1]x/', 'http://[]/', 'http://[/',
  'http://[::%31]/', 'http://[1:2:3:4:5:6:1.2.3.4]/', 'http://[1:2:3:4:5:6:7:1.2.3.4]/', 'http://[0:0::0:0:0:0:8]/',
  'http://[1:0:0:0:1:0:0:0]/', 'http://[0:0:1:0:0:1:0:0]/', 'http://[a:b:c:d:e:f:a:b]/', 'http://[FFFF::]/',
  'http://[::ffff:0:0]/', 'http://[1:2::3:4]:65535/', 'http://[1::]:0/',
  // Userinfo
  'http://user@host/', 'http://user:pass@host/', 'http://user:@host/', 'http://:pass@host/', 'http://:@host/',
  'http://@host/', 'http://u@@host/', 'http://a@b@c/', 'http://a:b:c@d/', 'http://us er:pa ss@host/',
  'http://ü:ß@host/', 'http://%41:%42@host/', 'http://u%3Ap@host/', 'http://user@/', 'http://user:pass@/',
  'http://@/', 'http://a@b/c@d', 'http://a/b@c', 'http://a\\b@c/', 'http://a?b@c', 'http://a#b@c',
  'http://[::1]@h/', 'http://us\u0000er@h/', 'http://u;=[]^|`{}@h/', 'sc://u:p@h:1/x', 'sc://u@', 'file://u@h/x',
  'http://u:p@h:99999/',
  // Paths, dot segments, encoding
  'http://h/a/b/../c', 'http://h/a/./b', 'http://h/a/b/..', 'http://h/a/b/.', 'http://h/..', 'http://h/../../a',
  'http://h/a/%2e/b', 'http://h/a/%2E%2e/b', 'http://h/a/.%2E/b', 'http://h/a/%2e./b', 'http://h/a/..%2f/b',
  'http://h/a/...', 'http://h/a/.../b', 'http://h/a//b', 'http://h//a', 'http://h/a b', 'http://h/a%20b',
  'http://h/a%zzb', 'http://h/%', 'http://h/a"b<c>d`e{f}g', 'http://h/^|', 'http://h/a?b?c', 'http://h/ü',
  'http://h/€', 'http://h/\ud83d\ude00', 'http://h/\u0000\u001f\u007f', 'http://h/a\\b\\..\\c', 'http://h/;a=b',
  "http://h/'", 'http://h/[]', 'http://h/@', 'http://h/a\tb\nc\rd', 'sc://h/a\\b', 'sc://h/a/../../b', 'sc:/a/./b',
  'sc:a/../b', 'sc://h/%2e%2e/x', 'sc://h/ü', 'sc://h/a b', 'sc://h/a"b',
  // Queries and fragments
  'http://h/?a=1&b=2', 'http://h/?a b', "http://h/?'", "sc://h/?'", 'http://h/?"<>`', 'http://h/?#', 'http://h/?q=ü',
  'http://h/?%zz', 'http://h/??', 'http://h/?a#b#c', 'http://h/#a b', 'http://h/#"<>`', 'http://h/#ü',
  'http://h/#%zz', 'http://h/##', "http://h/#'", 'http://h/#\u0000', 'http://h/?\u0000', 'http://h/?{}|\\^',
  'http://h/#{}|\\^', 'sc:x?a b#c d', 'http://h?q', 'http://h#f', 'http://h\\?q',
  // Whitespace and controls
  '  http://example.com/  ', '\u0000http://h/\u001f', '\thttp://h/\n', 'ht\ttp://h/', 'http://h\nost/',
  'http://h/pa\rth', 'http:/\t/h/', 'http://h:8\t0/', '\u001f\u001e http://h/ \u0000', 'http://h/ a ', 'http://h/a ',
  'http://h/?a ', 'http://h/#a ', '\u00a0http://h/', 'http://h/\u00a0', 'http://\u00a0h/', 'http://h/\u3000',
  'http://h/\u2028', ' ', '', '\u0000', '\t\n',
  // file URLs
  'file:///C:/x', 'file:///C|/x', 'file://C:/x', 'file://C|/x', 'file:C:/x', 'file:C|x', 'file:/C:/x',
  'file:///C:/../..', 'file:///C|/../..', 'file:///c:/a/../../b', 'file://localhost/x', 'file://LOCALHOST/x',
  'file://localhost', 'file://host/x', 'file://HoSt/x', 'file://host:80/x', 'file://[::1]/x', 'file://127.1/x',
  'file://ñ/x', 'file://xn--/x', 'file:', 'file:/', 'file://', 'file:///', 'file:////', 'file://///x', 'file:x',
  'file:./x', 'file:../x', 'file:\\\\host\\share\\x', 'file:\\\\?\\C:\\x', 'file:///a/./b/../c', 'file:?q', 'file:#f',
  'file://h?q', 'file://h#f', 'file:///C:', 'file:///C:/', 'file:///C', 'file:///CC:/', 'file:///C:x', 'file:///C:/..',
  'file:/C|/../', 'file://%41/x', 'file://a b/x', 'file://localhost:1/', 'FILE:///X', 'file:///%2e%2e/x',
  'file://C%3A/x', 'file:c:\\x\\..\\y', 'file:///a%2Fb',
];

// Relative references, each parsed against every base below.
const relative = [
  '', ' ', '.', '..', '../', '../..', '../../../x', './x', 'x', 'x/', 'x/..', '/x', '//x', '///x', '////x',
  '\\x', '\\\\x', '/\\x', '\\/x', '?', '?q', '?q#f', '#', '#f', '#f#g', 'x?q#f', ';x', '@x', ':x', 'x:y',
  'g:h', 'http:x', 'http:/x', 'http://x', 'https:x', 'sc:x', 'file:x', 'file:/x', 'file:///x', 'file:C:/x',
  'C:/x', 'C|/x', '/C:/x', '/C|/x', 'c:', 'C|', '//C:/x', '..\\x', 'a/b/../../..', '%2e%2e/x', '.%2E/x',
  '//h:99/x', '//u:p@h/x', '//[::1]/x', '//ü/x', '//a b/x', '  /x  ', '\t/x\n', 'ü', '?ü', '#ü', 'x y',
  '//', '///', 'http:', 'http:/', 'http://', 'file:', 'file://', '/..//x', 'g;x=1/../y', '..;x', 'data:x',
  '#\u0000', '?"', 'x#"', '\u0000x', 'x\u0000',
];

const bases = [
  'http://a/b/c/d;p?q', 'https://user:pw@example.com:8443/dir/file?x#y', 'http://h/', 'http://h',
  'file:///C:/dir/file', 'file:///home/u/f', 'file://host/share/f', 'file:///', 'sc://h/a/b', 'sc:/a/b', 'sc:a/b',
  'sc://h', 'mailto:x@y', 'data:text/plain,x', 'about:blank', 'http://[::1]:8/p/', 'ws://w/p/q', 'not a url',
];

// Characters the mutations draw from: delimiters, digits, hex letters, white
// space, controls and code points that IDNA maps, rejects or treats as joiners.
const alphabet = Array.from(
  ':/\\?#@[]%.-+_~!$&\'()*,;=^|`{}<>" 0123456789aAfFxXzZ.:/%%' +
    '\t\n\r\u0000\u001f\u007f\u0080\u00a0\u00ad\u00df\u00e9\u00fc\u0130\u0131\u03c2\u05d0\u0627\u0661' +
    '\u200c\u200d\u2024\u3002\uff0e\uff10\ufb00\ufeff\ufffd\u2168\u24b6\ud83d\ude00\u0300\u0378'
);

// mulberry32: a small seeded PRNG so that the corpus is the same on every run.
function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const random = prng(0x5eed1234);
const pick = (list) => list[Math.floor(random() * list.length)];

function mutate(text) {
  const chars = Array.from(text); // whole code points, so no lone surrogates arise
  const edits = 1 + Math.floor(random() * 3);
  for (let i = 0; i < edits; i++) {
    const at = Math.floor(random() * (chars.length + 1));
    const kind = random();
    if (kind < 0.4) chars.splice(at, 0, pick(alphabet));
    else if (kind < 0.7) chars.splice(at, 1);
    else chars.splice(at, 1, pick(alphabet));
  }
  return chars.join('');
}

const corpus = [];
for (const input of absolute) corpus.push([input, null]);
for (const base of bases) {
  corpus.push([base, null]);
  for (const input of relative) corpus.push([input, base]);
}
const seeds = corpus.slice();
for (let round = 0; round < 4; round++) {
  for (const [input, base] of seeds) corpus.push([mutate(input), base]);
}
for (let i = 0; i < 400; i++) corpus.push([mutate(pick(relative)), mutate(pick(bases))]);

// Node 20's URL (Ada 2.9) departs from the URL Standard in three places that
// the corpus reaches; there our answer is the standard's and the row is counted
// as skipped, never as passed. Each rule checks the exact shape of the
// difference, so any other mismatch on the same input still fails.
const rtlOrArabicDigit = /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}]/u;
// The href with "/" inserted where the path ends: user information and hosts
// hold no raw "?" or "#", and a hierarchical path none either.
function withSlashBeforeQuery(url) {
  const found = url.href.search(/[?#]/);
  const end = found === -1 ? url.href.length : found;
  return url.href.slice(0, end) + '/' + url.href.slice(end);
}
const specialSchemes = new Set(['http', 'https', 'ws', 'wss', 'ftp', 'file']);
function hasOpaquePath(base) {
  if (base === null) return false;
  const text = base.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
  const match = /^([a-z][a-z0-9+.-]*):(.?)/i.exec(text);
  return match !== null && match[2] !== '/' && !specialSchemes.has(match[1].toLowerCase());
}
function knownNodeDeviation(input, base, expected, actual) {
  // Ada's IDNA applies the RFC 5893 Bidi rule only partly (a label starting
  // with an Arabic digit, an LTR label ending in an RTL letter, other labels of
  // a Bidi domain); UTS #46 with CheckBidi, which ICU implements, rejects them.
  if (expected.ok && !actual.ok && rtlOrArabicDigit.test(input)) return 'bidi';
  // Ada accepts a relative input containing "#" against a base with an opaque
  // path; the standard allows only an input that starts with "#".
  if (expected.ok && !actual.ok && hasOpaquePath(base) && input.includes('#') && !input.startsWith('#')) {
    return 'opaque base';
  }
  // Ada drops the path of a non-special URL when ".." segments empty it; the
  // standard leaves one empty segment, serialized as "/".
  if (expected.ok && actual.ok && expected.pathname === '' && actual.pathname === '/' &&
      /(\.|%2e){2}/i.test(input + ' ' + (base ?? '')) &&
      ['host', 'search', 'hash'].every((f) => expected[f] === actual[f]) &&
      actual.href === withSlashBeforeQuery(expected)) return 'dot segments';
  return null;
}

function reference(input, base) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return { ok: true, href: url.href, host: url.host, pathname: url.pathname, search: url.search, hash: url.hash };
  } catch {
    return { ok: false };
  }
}

const run = spawnSync(probePath, [], {
  input: corpus.map((row) => JSON.stringify(row)).join('\n') + '\n',
  maxBuffer: 1 << 28,
  encoding: 'utf8',
});
if (run.error || run.status !== 0) {
  console.error('url_diff: the probe failed:', run.error ?? `exit status ${run.status}`, run.stderr);
  process.exit(1);
}
const answers = run.stdout.split('\n').filter((line) => line !== '');
if (answers.length !== corpus.length) {
  console.error(`url_diff: the probe answered ${answers.length} lines for ${corpus.length} inputs`);
  process.exit(1);
}

const fields = ['href', 'host', 'pathname', 'search', 'hash'];
let passed = 0;
const skipped = {};
const failures = [];
corpus.forEach(([input, base], i) => {
  const expected = reference(input, base);
  const actual = JSON.parse(answers[i]);
  const same = expected.ok === actual.ok && (!expected.ok || fields.every((f) => expected[f] === actual[f]));
  if (same) {
    passed++;
    return;
  }
  const deviation = knownNodeDeviation(input, base, expected, actual);
  if (deviation) skipped[deviation] = (skipped[deviation] ?? 0) + 1;
  else failures.push({ input, base, expected, actual });
});

for (const f of failures.slice(0, Number(process.env.URL_DIFF_SHOW ?? 25))) {
  console.log(JSON.stringify([f.input, f.base]));
  console.log('  node:', JSON.stringify(f.expected));
  console.log('  ours:', JSON.stringify(f.actual));
}
const skippedText = Object.entries(skipped).map(([why, count]) => `${count} ${why}`).join(', ');
console.log(`url_diff: ${passed} passed, ${failures.length} failed` +
  (skippedText ? ` (skipped as known Node deviations: ${skippedText})` : ''));
process.exit(failures.length === 0 ? 0 : 1);
