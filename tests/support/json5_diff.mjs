// Differential test of parse_json5 against the json5 npm package, the reference implementation of JSON5.
//
// Usage: node json5_diff.mjs <path of json5_probe>   (json5 is found through NODE_PATH)
//
// Builds a corpus (the examples of the JSON5 standard, hand-picked edge cases, seeded random JSON5
// texts using every syntax form, and mutations of those that mostly break them), runs the probe once over
// all of it and checks for every text: both give the same value, or both refuse it.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';

// ES module imports ignore NODE_PATH; require() honours it.
const require = createRequire(import.meta.url);
const JSON5 = require('json5');

const probePath = process.argv[2];
if (!probePath) {
  console.error('usage: node json5_diff.mjs <json5_probe>');
  process.exit(2);
}

// json5 warns on stderr about raw U+2028/U+2029 in strings; the corpus has them on purpose.
console.warn = () => {};

// ---------------------------------------------------------------------------------------------------
// Value encoding shared with json5_probe: non-finite numbers become {"$num": ...} and object keys that
// start with "$" get one more "$", so the tags stay unambiguous. Objects are written with sorted keys.

function canonical(value, fromReference) {
  if (value === null || typeof value === 'boolean') return JSON.stringify(value);
  if (typeof value === 'number') {
    if (Number.isNaN(value)) return '{"$num":"NaN"}';
    if (value === Infinity) return '{"$num":"Infinity"}';
    if (value === -Infinity) return '{"$num":"-Infinity"}';
    return JSON.stringify(value);
  }
  // A lone surrogate has no UTF-8 form; the native reader writes U+FFFD for it, as Node does when
  // it encodes such a string as UTF-8.
  if (typeof value === 'string') return JSON.stringify(value.toWellFormed());
  if (Array.isArray(value)) return '[' + value.map((v) => canonical(v, fromReference)).join(',') + ']';
  const members = Object.keys(value).map((key) => {
    let name = key.toWellFormed();
    if (fromReference && name.startsWith('$')) name = '$' + name;
    return [name, canonical(value[key], fromReference)];
  });
  members.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return '{' + members.map(([k, v]) => JSON.stringify(k) + ':' + v).join(',') + '}';
}

// ---------------------------------------------------------------------------------------------------
// Corpus, first: the examples of the JSON5 standard and its tables.

const documented = [
  `{
  // comments
  unquoted: 'and you can quote me on that',
  singleQuotes: 'I can use "double quotes" here',
  lineBreaks: "Look, Mom! \\
No \\\\n's!",
  hexadecimal: 0xdecaf,
  leadingDecimalPoint: .8675309, andTrailing: 8675309.,
  positiveSign: +1,
  trailingComma: 'in objects', andIn: ['arrays',],
  "backwardsCompatible": "with JSON",
}`,
  '// An empty object\n{}',
  '// An object with two properties and a trailing comma\n{\n    width: 1920,\n    height: 1080,\n}',
  "{\n    image: {\n        width: 1920,\n        height: 1080,\n        'aspect-ratio': '16:9',\n    }\n}",
  "[\n    { name: 'Joe', age: 27 },\n    { name: 'Jane', age: 32 },\n]",
  '// An empty array\n[]',
  "[\n    1,\n    true,\n    'three',\n]",
  "[\n    [1, true, 'three'],\n    [4, \"five\", 0x6],\n]",
  "'\\x5C'",
  "'\\u005C'",
  "'\\uD83C\\uDFBC'",
  "'\\\\'",
  "'Lorem ipsum dolor sit amet, \\\nconsectetur adipiscing elit.'",
  "'Lorem ipsum dolor sit amet, consectetur adipiscing elit.'",
  "'\\A\\C\\/\\D\\C'",
  "'AC/DC'",
  '{\n    integer: 123,\n    withFractionPart: 123.456,\n    onlyFractionPart: .456,\n    withExponent: 123e-456,\n}',
  '{\n    positiveHex: 0xdecaf,\n    negativeHex: -0xC0FFEE,\n}',
  '// This is a single line comment.\n\n/* This is a multi-\n   line comment. */\nnull',
  // Escape sequences table.
  ...["\\'", '\\"', '\\\\', '\\b', '\\f', '\\n', '\\r', '\\t', '\\v', '\\0'].map((e) => `["${e}", '${e}']`),
  // Line terminator sequences after a reverse solidus.
  ...['\n', '\r', '\r\n', '\u2028', '\u2029'].map((t) => `'a\\${t}b'`),
  // White space table, each between tokens and as the only separator.
  ...['\t', '\n', '\v', '\f', '\r', ' ', '\u00A0', '\u2028', '\u2029', '\uFEFF', '\u1680', '\u2000', '\u2001',
    '\u2002', '\u2003', '\u2004', '\u2005', '\u2006', '\u2007', '\u2008', '\u2009', '\u200A', '\u202F', '\u205F',
    '\u3000'].map((w) => `${w}[${w}1${w},${w}{${w}a${w}:${w}2${w}}${w}]${w}`),
  'Infinity', '-Infinity', '+Infinity', 'NaN', '-NaN', '+NaN',
];

// Corpus, second: edge cases picked by hand (valid and invalid).
const edges = [
  '', ' ', '\uFEFF', '\uFEFF{}', '\uFEFF\uFEFF[]', '/**/', '//', '// only a comment', '/* open', '/', '/x', '*/',
  '{}', '[]', '{,}', '[,]', '[1,]', '[1,,]', '[,1]', '{a:1,}', '{a:1,,}', '{a:1 b:2}', '[1 2]', '{a}', '{a:}',
  '{:1}', '{"a":1', '[1', '{', '[', ']', '}', '{]', '[}', 'null', 'nul', 'nulll', 'true', 'tru', 'false', 'True',
  'undefined', 'Infinityx', 'infinity', 'nan', 'NAN', 'Inf', '-Inf', '--1', '+-1', '-+1', '- 1', '+ 1', '-',
  '+', '0', '-0', '+0', '00', '01', '-01', '0.', '.0', '.', '-.', '+.5', '-.5', '5.', '-5.', '5.e3', '5.E-3',
  '.e3', '1e', '1e+', '1e-', '1E5', '1e+5', '1e-5', '0e0', '0.e1', '.5e1', '1.5.3', '1..2', '1e5.5', '1e1e1',
  '0x', '0X', '0x0', '0X0', '-0x0', '+0x1F', '0xg', '0x1g', '0x1.5', '0x1e5', '0xx1', '00x1', '0b101', '0o17',
  '1_000', '9007199254740993', '-9007199254740993', '18446744073709551615', '18446744073709551616',
  '-18446744073709551615', '9223372036854775807', '9223372036854775808', '-9223372036854775808',
  '-9223372036854775809', '0xFFFFFFFFFFFFFFFF', '0x10000000000000000', '-0x8000000000000000',
  '-0x8000000000000001', '0x1FFFFFFFFFFFFF', '0x20000000000000001', '0x' + 'f'.repeat(300), '1e308', '1e309',
  '-1e309', '1e-400', '-1e-400', '4.9e-324', '2.4e-324', '2.5e-324', '1.7976931348623157e308',
  '1.7976931348623158e308', '1.7976931348623159e308', '123456789012345678901234567890',
  '0.1', '0.30000000000000004', '1' + '0'.repeat(400), '0.' + '0'.repeat(400) + '1',
  '"', "'", '"a', "'a", '"a\'', "'a\"", '"\\"', "'\\'", '"\\', '"a\nb"', '"a\rb"', '"a\u2028b"', '"a\u2029b"',
  '"\t\u0001\u001f\u007f"', '"\u0000"', '"\\0"', '"\\00"', '"\\01"', '"\\0a"', '"\\09"', '"\\1"', '"\\7"', '"\\8"',
  '"\\9"', '"\\x"', '"\\x4"', '"\\x41"', '"\\xg1"', '"\\xFF"', '"\\u"', '"\\u123"', '"\\u1234"', '"\\u{41}"',
  '"\\uD800"', '"\\uDC00"', '"\\uD800\\uDC00"', '"\\uDBFF\\uDFFF"', '"\\uDC00\\uD800"', '"\\uD800\\uD800\\uDC00"',
  '"\\uD83D\\\n\\uDE00"', '"\\uD83Dx"', '"\\uD83D\\x41"', '"\\uD83D\\uD83D"', '"\\a\\c\\d\\e\\g\\/\\ "',
  '"\\é\\😀\\\u00A0"', '"\\\r\n"', '"\\\n\\\n"', '"😀𝒜"', "'\"'", '"\'"', '"a"b"', '"a" "b"',
  '{a:1}', '{$:1}', '{_:1}', '{$a_1:1}', '{a-b:1}', '{1a:1}', '{"1a":1}', '{\'a b\':1}', '{é:1}', '{中文:1}',
  '{𝒜:1}', '{a\u200C:1}', '{a\u200D:1}', '{\u200C:1}', '{a\u0301:1}', '{\u0301:1}', '{·:1}',
  '{\\u0061:1}', '{\\u0024:1}', '{\\u005F:1}', '{\\u0030:1}', '{a\\u0030:1}', '{a\\u200C:1}', '{\\u200C:1}',
  '{\\u0020:1}', '{a\\u002D:1}', '{\\uD835\\uDC9C:1}', '{\\u00e9t\\u00E9:1}', '{\\x61:1}', '{\\a:1}', '{a\\:1}',
  '{\\u:1}', '{\\u006:1}', '{null:1, true:2, false:3, Infinity:4, NaN:5, undefined:6, if:7, class:8}',
  '{__proto__:1}', '{"__proto__":{a:1}}', '{constructor:1, toString:2, hasOwnProperty:3}',
  '{a:1, a:2}', '{a:1, "a":2, \'a\':3}', '{a:{b:1}, a:{c:2}}', '{"":1}', "{'':1}", '{"\\u0000":1}',
  '{a /*c*/ : /*c*/ 1 /*c*/ , /*c*/ }', '{a//c\n:1}', '[1//c\n,2]', '[1/*c*/]', '[/**/]', '1/**/', '1//x',
  '1/', '1/*', '1/*/', '1 2', '1,', '[] []', '{} x', 'null null', '"a"\u2028', '"a"\u3000', '"a"\u180E',
  '"a"\u200B', '\u0085', '\u0085null', 'null\u0085', '\u000B\u000C1', '\r\n\r\n1', '\r\r1',
  '[' + '['.repeat(300) + ']'.repeat(300) + ']', '['.repeat(512) + ']'.repeat(512), '{a:'.repeat(200) + '1' + '}'.repeat(200),
];

// ---------------------------------------------------------------------------------------------------
// Corpus, third: seeded random JSON5 texts.

function makeRandom(seed) {
  let state = seed >>> 0 || 1;
  const next = () => {
    // xorshift32
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return {
    next,
    int,
    chance: (p) => next() < p,
    pick: (items) => items[int(items.length)],
  };
}

const rnd = makeRandom(0x4a534f35);

// Identifier characters beyond ASCII: sampled code points on which the reference and this Node's
// Unicode data agree. The reference has Unicode 10 tables built from general categories, so it differs
// from the ID_Start/ID_Continue properties that the native reader takes from ICU on characters added
// since, on U+2E2F (a start for the reference only) and on the Other_ID_Continue characters such as
// U+00B7 (a part for the native reader only); those stay out of the corpus.
function sampleIdentifierCharacters() {
  const ranges = [[0x80, 0x2fff], [0x3000, 0xd7ff], [0xf900, 0xffef], [0x10000, 0x1ffff], [0x20000, 0x2a6df]];
  const starts = ['é', 'ß', 'Ω', 'ж', 'א', 'ع', 'क', '中', '한', 'ǅ', 'ʰ', 'Ⅻ', '𐐀', '𝒜', 'ª'];
  const parts = ['\u0301', '\u0663', '\u203F', '\u0903', '\u200C', '\u200D', '٣'];
  const neither = ['€', '☃', '×', '÷', '\u2028', '\u00AD', '¿', '😀', '\u0378'];
  const isStart = /^\p{ID_Start}$/u;
  const isPart = /^\p{ID_Continue}$/u;
  const accepts = (text) => {
    try {
      JSON5.parse(text);
      return true;
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 4000; ++i) {
    const [lo, hi] = rnd.pick(ranges);
    const ch = String.fromCodePoint(lo + rnd.int(hi - lo + 1));
    const refStart = accepts(`{${ch}:1}`);
    const refPart = accepts(`{a${ch}:1}`);
    if (refStart && isStart.test(ch)) starts.push(ch);
    else if (!refStart && refPart && isPart.test(ch) && !isStart.test(ch)) parts.push(ch);
    else if (!refStart && !refPart && !isStart.test(ch) && !isPart.test(ch)) neither.push(ch);
  }
  return { starts, parts, neither };
}
const idChars = sampleIdentifierCharacters();

const spaces = ['\t', '\n', '\r', '\r\n', '\v', '\f', ' ', '  ', '\u00A0', '\uFEFF', '\u2028', '\u2029', '\u1680',
  '\u2000', '\u2005', '\u200A', '\u202F', '\u205F', '\u3000'];
const comments = ['/* c */', '/**/', '/***/', '/* * / ** */', '/*\n*/', '/* // */', '// c\n', '//\r', '//\r\n',
  '// c\u2028', '// c\u2029', '// /* \n'];

function ws() {
  let out = '';
  const n = rnd.chance(0.5) ? 0 : 1 + rnd.int(2);
  for (let i = 0; i < n; ++i) out += rnd.chance(0.75) ? rnd.pick(spaces) : rnd.pick(comments);
  return out;
}

const hexDigits = '0123456789abcdefABCDEF';
function hex(n) {
  let out = '';
  for (let i = 0; i < n; ++i) out += rnd.pick(hexDigits);
  return out;
}
function digits(n) {
  let out = '';
  for (let i = 0; i < n; ++i) out += String(rnd.int(10));
  return out;
}
const nonZeroDigits = () => String(1 + rnd.int(9)) + digits(rnd.int(6));

function genNumber() {
  const sign = rnd.pick(['', '', '', '+', '-']);
  const exponent = () => rnd.pick(['e', 'E']) + rnd.pick(['', '+', '-']) +
    (rnd.chance(0.1) ? rnd.pick(['308', '309', '324', '400', '0000', '01']) : digits(1 + rnd.int(2)));
  const integerPart = () => (rnd.chance(0.2) ? '0' : nonZeroDigits());
  switch (rnd.int(12)) {
    case 0: return sign + integerPart();
    case 1: return sign + nonZeroDigits() + digits(10 + rnd.int(25));
    case 2: return sign + integerPart() + '.' + digits(1 + rnd.int(8));
    case 3: return sign + '.' + digits(1 + rnd.int(8)) + (rnd.chance(0.3) ? exponent() : '');
    case 4: return sign + integerPart() + '.' + (rnd.chance(0.3) ? exponent() : '');
    case 5: return sign + integerPart() + (rnd.chance(0.5) ? '.' + digits(rnd.int(4)) : '') + exponent();
    case 6: return sign + '0' + rnd.pick(['x', 'X']) + hex(1 + rnd.int(8));
    case 7: return sign + '0' + rnd.pick(['x', 'X']) + hex(14 + rnd.int(12));
    case 8: return sign + rnd.pick(['Infinity', 'NaN']);
    case 9: return sign + rnd.pick(['9007199254740993', '18446744073709551615', '18446744073709551616',
      '9223372036854775807', '9223372036854775808', '9223372036854775809', '4.9e-324', '2.5e-324',
      '1.7976931348623157e308', '0.1', '0xFFFFFFFFFFFFFFFF', '0x8000000000000000', '0x10000000000000000']);
    case 10: return sign + '0';
    default: return sign + String(rnd.int(1000));
  }
}

// A high surrogate escape with a line continuation before its low half: the reference joins them.
const unicodeEscapes = () => rnd.pick([
  () => '\\u' + hex(4),
  () => '\\u00' + hex(2),
  () => '\\uD83D\\uDE00',
  () => '\\u' + rnd.pick(['D8', 'DB', 'd9']) + hex(2),
  () => '\\u' + rnd.pick(['DC', 'DF', 'de']) + hex(2),
  () => '\\uD83D\\\n\\uDE00',
])();

function genStringBody(quote) {
  const other = quote === '"' ? "'" : '"';
  const pieces = [
    () => rnd.pick(['a', 'b', 'Z', '0', ' ', '{', '}', '[', ']', ':', ',', '/', '*', '#', 'text', other]),
    () => rnd.pick(['é', '中', '😀', '𝒜', '\u00A0', '\uFEFF', '\u200B', '\u0301', '\uFFFD']),
    () => rnd.pick(['\u2028', '\u2029', '\t', '\u0001', '\u001F', '\u007F', '\u0000', '\v', '\f']),
    () => rnd.pick(['\\b', '\\f', '\\n', '\\r', '\\t', '\\v', '\\0', '\\0a', "\\'", '\\"', '\\\\', '\\/',
      '\\a', '\\z', '\\ ', '\\é', '\\😀', '\\\u00A0']),
    () => '\\x' + hex(2),
    unicodeEscapes,
    () => rnd.pick(['\\\n', '\\\r\n', '\\\r', '\\\u2028', '\\\u2029']),
    () => '\\' + quote,
  ];
  let out = '';
  const n = rnd.int(7);
  for (let i = 0; i < n; ++i) out += rnd.pick(pieces)();
  return out;
}

function genString() {
  const quote = rnd.chance(0.5) ? '"' : "'";
  return quote + genStringBody(quote) + quote;
}

function genIdentifier() {
  const asciiStart = 'abcxyzABCXYZ$_';
  const asciiPart = asciiStart + '0123456789';
  let out = '';
  switch (rnd.int(6)) {
    case 0: out = rnd.pick(idChars.starts); break;
    case 1: out = '\\u' + rnd.pick(['0061', '0041', '0024', '005F', '005f', '00e9', '00C0', '4E2D']); break;
    default: out = rnd.pick(asciiStart);
  }
  const n = rnd.int(5);
  for (let i = 0; i < n; ++i) {
    switch (rnd.int(7)) {
      case 0: out += rnd.pick(idChars.parts); break;
      case 1: out += rnd.pick(idChars.starts); break;
      case 2: out += '\\u' + rnd.pick(['0030', '0039', '0062', '200C', '200D', '0301', '0300']); break;
      default: out += rnd.pick(asciiPart);
    }
  }
  return out;
}

function genKey(previous) {
  if (previous.length > 0 && rnd.chance(0.1)) return rnd.pick(previous);
  switch (rnd.int(8)) {
    case 0: return rnd.pick(['null', 'true', 'false', 'Infinity', 'NaN', '__proto__', 'constructor', 'if']);
    case 1: case 2: return genString();
    case 3: return rnd.pick(['"1"', '"01"', "'-1'", '""', '"a b"', '"$num"', "'$'"]);
    default: return genIdentifier();
  }
}

function genValue(depth) {
  const roll = rnd.next();
  if (depth < 5 && roll < 0.18) {
    const n = rnd.int(5);
    const items = [];
    for (let i = 0; i < n; ++i) items.push(ws() + genValue(depth + 1) + ws());
    const trailing = n > 0 && rnd.chance(0.3) ? ',' + ws() : '';
    return '[' + ws() + items.join(',') + trailing + ']';
  }
  if (depth < 5 && roll < 0.36) {
    const n = rnd.int(5);
    const keys = [];
    const members = [];
    for (let i = 0; i < n; ++i) {
      const key = genKey(keys);
      keys.push(key);
      members.push(ws() + key + ws() + ':' + ws() + genValue(depth + 1) + ws());
    }
    const trailing = n > 0 && rnd.chance(0.3) ? ',' + ws() : '';
    return '{' + ws() + members.join(',') + trailing + '}';
  }
  if (roll < 0.45) return rnd.pick(['null', 'true', 'false']);
  if (roll < 0.72) return genNumber();
  return genString();
}

function genDocument() {
  return (rnd.chance(0.1) ? '\uFEFF' : '') + ws() + genValue(0) + ws();
}

// Corpus, fourth: mutations, done on code points so that no lone surrogate is cut out of a pair.
const mutationChars = ['{', '}', '[', ']', ':', ',', '"', "'", '\\', '/', '*', '\n', '\r', '\u2028', ' ', '0',
  '1', '9', 'x', 'X', 'e', 'E', '.', '+', '-', 'a', 'I', 'N', 'u', '$', '_', '\u200C', 'é', '\uFEFF', '\u00A0',
  '\t', '\u0000', '\u3000', '😀', '#', ';', '=', '\u0301', '\u0085', '\u180E'];

function mutate(text) {
  const cps = Array.from(text);
  const count = 1 + rnd.int(3);
  for (let i = 0; i < count; ++i) {
    const at = rnd.int(cps.length + 1);
    switch (rnd.int(7)) {
      case 0: cps.splice(at, 1); break;
      case 1: case 2: cps.splice(at, 0, rnd.pick(mutationChars)); break;
      case 3: cps.splice(at, 1, rnd.pick(mutationChars)); break;
      case 4: cps.length = Math.min(cps.length, at); break;
      case 5: cps.splice(at, 0, ...cps.slice(rnd.int(cps.length + 1), rnd.int(cps.length + 1))); break;
      default:
        if (at + 1 < cps.length) [cps[at], cps[at + 1]] = [cps[at + 1], cps[at]];
    }
  }
  return cps.join('');
}

const generated = [];
for (let i = 0; i < 2500; ++i) generated.push(genDocument());
const mutated = [];
for (let i = 0; i < 2500; ++i) mutated.push(mutate(rnd.pick(generated)));
const unicodeKeys = [];
for (let i = 0; i < 200; ++i) {
  unicodeKeys.push(`{${rnd.pick(idChars.starts)}${rnd.pick(idChars.parts)}:1}`);
  unicodeKeys.push(`{a${rnd.pick(idChars.neither)}:1}`);
  unicodeKeys.push(`{${rnd.pick(idChars.neither)}:1}`);
  unicodeKeys.push(`{${rnd.pick(idChars.parts)}:1}`);
}

const corpus = [...documented, ...edges, ...unicodeKeys, ...generated, ...mutated];

// ---------------------------------------------------------------------------------------------------
// Run both and compare.

function reference(text) {
  try {
    return { ok: true, value: canonical(JSON5.parse(text), true) };
  } catch (error) {
    if (!(error instanceof SyntaxError)) throw error;
    return { ok: false, error: error.message };
  }
}

const input = corpus.map((text) => JSON.stringify(text)).join('\n') + '\n';
const run = spawnSync(probePath, [], { input, maxBuffer: 1 << 30, encoding: 'utf8' });
if (run.error || run.status !== 0) {
  console.error('json5_diff: probe failed:', run.error ?? `exit status ${run.status}`, run.stderr);
  process.exit(2);
}
const answers = run.stdout.split('\n').filter((line) => line.length > 0).map((line) => JSON.parse(line));
if (answers.length !== corpus.length) {
  console.error(`json5_diff: probe answered ${answers.length} lines for ${corpus.length} inputs`);
  process.exit(2);
}

let passed = 0;
const failures = [];
corpus.forEach((text, i) => {
  const expected = reference(text);
  const answer = answers[i];
  const actual = answer.ok ? { ok: true, value: canonical(answer.value, false) } : { ok: false, error: answer.error };
  if (expected.ok === actual.ok && (!expected.ok || expected.value === actual.value)) {
    ++passed;
  } else {
    failures.push({ text, expected, actual });
  }
});

for (const { text, expected, actual } of failures.slice(0, 25)) {
  console.log(`MISMATCH ${JSON.stringify(text)}\n  json5:  ${JSON.stringify(expected)}\n  native: ${JSON.stringify(actual)}`);
}
console.log(`json5_diff: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length === 0 ? 0 : 1);
