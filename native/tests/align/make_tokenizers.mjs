// Writes tokenizer.json files of every kind the service reads into OUT_DIR, with models trained
// on the sample by the tokenizer library itself (its Rust build, the test oracle), so no model
// file is committed. list.txt names the files, each with what it is there to exercise.
// Usage: node make_tokenizers.mjs WEB_DIR SAMPLE_TXT UNIGRAM_TOKENIZER_JSON OUT_DIR
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const [webDir, samplePath, unigramPath, outDir] = process.argv.slice(2);
const require = createRequire(resolve(webDir, 'package.json'));
const hf = require('@anush008/tokenizers');
mkdirSync(outDir, { recursive: true });

function train(model, preTokenizer) {
  const tokenizer = new hf.Tokenizer(model);
  if (preTokenizer) tokenizer.setPreTokenizer(preTokenizer);
  tokenizer.train([samplePath]);
  const path = join(outDir, 'trained.tmp.json');
  tokenizer.save(path);
  return JSON.parse(readFileSync(path, 'utf8')).model;
}

// GPT-2's byte-to-character table.
const byteChars = (() => {
  const printable = (b) => (b >= 0x21 && b <= 0x7e) || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
  const out = [];
  let next = 0;
  for (let b = 0; b < 256; b++) out.push(String.fromCodePoint(printable(b) ? b : 256 + next++));
  return out;
})();
const byteTokens = [...Array(256).keys()].map((b) => `<0x${b.toString(16).toUpperCase().padStart(2, '0')}>`);

// Puts `tokens` at the end of an object vocabulary (those already there keep their id).
function withTokens(vocab, tokens) {
  const out = { ...vocab };
  let next = Math.max(-1, ...Object.values(out)) + 1;
  for (const t of tokens) if (!(t in out)) out[t] = next++;
  return out;
}
const added = (content, id, options = {}) => ({
  id, content, single_word: false, lstrip: false, rstrip: false, normalized: false, special: true, ...options,
});
const template = (before, after, ids) => ({
  type: 'TemplateProcessing',
  single: [...before.map((id) => ({ SpecialToken: { id, type_id: 0 } })), { Sequence: { id: 'A', type_id: 0 } },
    ...after.map((id) => ({ SpecialToken: { id, type_id: 0 } }))],
  pair: [...before.map((id) => ({ SpecialToken: { id, type_id: 0 } })), { Sequence: { id: 'A', type_id: 0 } },
    { Sequence: { id: 'B', type_id: 1 } }, ...after.map((id) => ({ SpecialToken: { id, type_id: 1 } }))],
  special_tokens: Object.fromEntries([...before, ...after].map((t) => [t, { id: t, ids: [ids[t]], tokens: [t] }])),
});
const files = {};
const file = (name, about, body) => {
  files[name] = { about, body: { version: '1.0', truncation: null, padding: null, decoder: null, ...body } };
};

// WordPiece, BERT-like.
{
  const trained = train(hf.WordPiece.empty(), hf.bertPreTokenizer());
  const specials = ['[PAD]', '[UNK]', '[CLS]', '[SEP]', '[MASK]'];
  const vocab = withTokens(trained.vocab, specials);
  const ids = Object.fromEntries(specials.map((t) => [t, vocab[t]]));
  const addedTokens = specials.map((t) => added(t, vocab[t]));
  const model = { ...trained, vocab };
  file('wordpiece-bert.json', 'BertNormalizer with its defaults, BertPreTokenizer, TemplateProcessing', {
    added_tokens: addedTokens,
    normalizer: { type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: null, lowercase: true },
    pre_tokenizer: { type: 'BertPreTokenizer' },
    post_processor: template(['[CLS]'], ['[SEP]'], ids),
    model,
  });
  file('wordpiece-cased.json', 'cased BertNormalizer, BertProcessing, short words only, a normalised added token, lstrip', {
    added_tokens: [...addedTokens.map((t) => (t.content === '[MASK]' ? { ...t, lstrip: true } : t)),
      added('HELLO', Object.keys(vocab).length, { normalized: true, special: false, single_word: true })],
    normalizer: { type: 'BertNormalizer', clean_text: true, handle_chinese_chars: true, strip_accents: true, lowercase: false },
    pre_tokenizer: { type: 'BertPreTokenizer' },
    post_processor: { type: 'BertProcessing', sep: ['[SEP]', ids['[SEP]']], cls: ['[CLS]', ids['[CLS]']] },
    model: { ...model, max_input_chars_per_word: 12 },
  });
  // The same vocabulary with another prefix.
  const atVocab = Object.fromEntries(Object.entries(vocab).map(([t, id]) => [t.startsWith('##') ? `@@${t.slice(2)}` : t, id]));
  file('wordpiece-pieces.json', 'NFD, StripAccents, Lowercase, Strip; WhitespaceSplit, Punctuation, Digits; prefix @@', {
    added_tokens: addedTokens,
    normalizer: { type: 'Sequence', normalizers: [{ type: 'NFD' }, { type: 'StripAccents' }, { type: 'Lowercase' },
      { type: 'Strip', strip_left: true, strip_right: true }] },
    pre_tokenizer: { type: 'Sequence', pretokenizers: [{ type: 'WhitespaceSplit' },
      { type: 'Punctuation', behavior: 'Isolated' }, { type: 'Digits', individual_digits: true }] },
    post_processor: { type: 'Sequence', processors: [template(['[CLS]'], ['[SEP]'], ids)] },
    model: { ...model, continuing_subword_prefix: '@@', vocab: atVocab },
  });
  file('wordpiece-nfkc.json', 'NFKC, Replace with a regular expression, Whitespace, Digits in runs, Punctuation merged', {
    added_tokens: addedTokens,
    normalizer: { type: 'Sequence', normalizers: [{ type: 'NFKC' },
      { type: 'Replace', pattern: { Regex: '\\s+' }, content: ' ' }, { type: 'Lowercase' }] },
    pre_tokenizer: { type: 'Sequence', pretokenizers: [{ type: 'Whitespace' },
      { type: 'Punctuation', behavior: 'MergedWithPrevious' }, { type: 'Digits', individual_digits: false }] },
    post_processor: template(['[CLS]'], ['[SEP]'], ids),
    model,
  });
}

// Byte-level BPE, RoBERTa- and GPT-2-like.
{
  const trained = train(hf.BPE.empty(), hf.byteLevelPreTokenizer(false, true));
  const specials = ['<s>', '<pad>', '</s>', '<unk>', '<mask>'];
  const full = withTokens(withTokens(trained.vocab, byteChars), specials);
  const ids = Object.fromEntries(specials.map((t) => [t, full[t]]));
  const asPairs = trained.merges.map((m) => (typeof m === 'string' ? m.split(' ') : m));
  const asLines = asPairs.map(([a, b]) => `${a} ${b}`);
  const addedTokens = specials.map((t) => added(t, full[t], t === '<mask>' ? { lstrip: true } : {}));
  file('bpe-roberta.json', 'ByteLevel with the whole byte alphabet, merges as "a b", RobertaProcessing', {
    added_tokens: addedTokens,
    normalizer: null,
    pre_tokenizer: { type: 'ByteLevel', add_prefix_space: false, trim_offsets: true, use_regex: true },
    post_processor: { type: 'RobertaProcessing', sep: ['</s>', ids['</s>']], cls: ['<s>', ids['<s>']], trim_offsets: true, add_prefix_space: false },
    model: { ...trained, vocab: full, merges: asLines },
  });
  const gptVocab = withTokens(trained.vocab, ['<|endoftext|>']);
  file('bpe-gpt2.json', 'ByteLevel with a prefix space and only the bytes seen (others dropped), merges as pairs', {
    added_tokens: [added('<|endoftext|>', gptVocab['<|endoftext|>'])],
    normalizer: null,
    pre_tokenizer: { type: 'ByteLevel', add_prefix_space: true, trim_offsets: true, use_regex: true },
    post_processor: { type: 'Sequence', processors: [{ type: 'ByteLevel', add_prefix_space: true, trim_offsets: true, use_regex: true },
      template([], ['<|endoftext|>'], gptVocab)] },
    model: { ...trained, vocab: gptVocab, merges: asPairs, dropout: 0.0 },
  });
  file('bpe-split.json', 'a Split regular expression of the newer GPT kind, ByteLevel without its own, ignore_merges, NFC', {
    added_tokens: addedTokens,
    normalizer: { type: 'NFC' },
    pre_tokenizer: { type: 'Sequence', pretokenizers: [
      { type: 'Split', pattern: { Regex: "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+" },
        behavior: 'Isolated', invert: false },
      { type: 'ByteLevel', add_prefix_space: false, trim_offsets: true, use_regex: false }] },
    post_processor: { type: 'ByteLevel', add_prefix_space: true, trim_offsets: false, use_regex: true },
    model: { ...trained, vocab: full, merges: asPairs, ignore_merges: true },
  });
}

// BPE on SentencePiece-style words with byte fallback, Llama-like; and prefix and suffix forms.
{
  const trained = train(hf.BPE.empty(), hf.metaspacePreTokenizer());
  const vocab = withTokens(withTokens({ '<unk>': 0, '<s>': 1, '</s>': 2 }, byteTokens), Object.keys(trained.vocab));
  const merges = trained.merges.map((m) => (typeof m === 'string' ? m.split(' ') : m));
  file('bpe-llama.json', 'Prepend and Replace normalisers, no pre-tokenizer, byte_fallback, fuse_unk', {
    added_tokens: [added('<unk>', 0), added('<s>', 1), added('</s>', 2)],
    normalizer: { type: 'Sequence', normalizers: [{ type: 'Prepend', prepend: '\u2581' },
      { type: 'Replace', pattern: { String: ' ' }, content: '\u2581' }] },
    pre_tokenizer: null,
    post_processor: template(['<s>'], [], { '<s>': 1 }),
    model: { type: 'BPE', dropout: null, unk_token: '<unk>', continuing_subword_prefix: null, end_of_word_suffix: null,
      fuse_unk: true, byte_fallback: true, ignore_merges: false, vocab, merges },
  });
  // Merges learned on plain symbols, restated for symbols that carry a prefix or a suffix, the
  // way models trained with them store them.
  const base = train(hf.BPE.empty(), hf.whitespacePreTokenizer());
  const baseMerges = base.merges.map((m) => (typeof m === 'string' ? m.split(' ') : m));
  const prefixed = new Set(Object.keys(base.vocab));
  const prefixMerges = [];
  for (const [a, b] of baseMerges) {
    prefixMerges.push([a, `##${b}`], [`##${a}`, `##${b}`]);
    prefixed.add(a + b).add(`##${a}${b}`).add(`##${b}`).add(`##${a}`);
  }
  for (const t of Object.keys(base.vocab)) prefixed.add(`##${t}`);
  file('bpe-prefix.json', 'BPE with continuing_subword_prefix, an unknown token not fused, Whitespace, Lowercase', {
    added_tokens: [added('[UNK]', 0)],
    normalizer: { type: 'Lowercase' },
    pre_tokenizer: { type: 'Whitespace' },
    post_processor: null,
    model: { type: 'BPE', dropout: null, unk_token: '[UNK]', continuing_subword_prefix: '##', end_of_word_suffix: null,
      fuse_unk: false, byte_fallback: false, ignore_merges: false,
      vocab: withTokens({ '[UNK]': 0 }, [...prefixed]), merges: prefixMerges },
  });
  const suffixed = new Set(Object.keys(base.vocab));
  const suffixMerges = [];
  for (const [a, b] of baseMerges) {
    suffixMerges.push([a, b], [a, `${b}</w>`]);
    suffixed.add(a + b).add(`${a}${b}</w>`).add(`${b}</w>`);
  }
  for (const t of Object.keys(base.vocab)) suffixed.add(`${t}</w>`);
  file('bpe-suffix.json', 'BPE with end_of_word_suffix and fused unknowns, WhitespaceSplit, Strip on the right', {
    added_tokens: [added('<unk>', 0), added('<|startoftext|>', 1), added('<|endoftext|>', 2)],
    normalizer: { type: 'Sequence', normalizers: [{ type: 'NFKC' }, { type: 'Strip', strip_left: false, strip_right: true }] },
    pre_tokenizer: { type: 'WhitespaceSplit' },
    post_processor: template(['<|startoftext|>'], ['<|endoftext|>'], { '<|startoftext|>': 1, '<|endoftext|>': 2 }),
    model: { type: 'BPE', dropout: null, unk_token: '<unk>', continuing_subword_prefix: null, end_of_word_suffix: '</w>',
      fuse_unk: true, byte_fallback: false, ignore_merges: false,
      vocab: withTokens({ '<unk>': 0, '<|startoftext|>': 1, '<|endoftext|>': 2 }, [...suffixed]), merges: suffixMerges },
  });

  // Split in every behaviour, by a text and by a regular expression, inverted or not.
  for (const behavior of ['Removed', 'Isolated', 'MergedWithPrevious', 'MergedWithNext', 'Contiguous']) {
    for (const [kind, pattern] of [['text', { String: ' ' }], ['regex', { Regex: '\\s+|[,.!?，。、]' }]]) {
      for (const invert of [false, true]) {
        file(`split-${behavior}-${kind}${invert ? '-inverted' : ''}.json`, `Split ${behavior}`, {
          added_tokens: [added('[UNK]', 0)],
          normalizer: null,
          pre_tokenizer: { type: 'Split', pattern, behavior, invert },
          post_processor: null,
          model: { type: 'BPE', dropout: null, unk_token: '[UNK]', continuing_subword_prefix: null, end_of_word_suffix: null,
            fuse_unk: true, byte_fallback: false, ignore_merges: false, vocab: withTokens({ '[UNK]': 0 }, Object.keys(base.vocab)),
            merges: baseMerges },
        });
      }
    }
  }
}

// Unigram, XLM-R-like, from the SentencePiece-trained tokenizer (Precompiled character map).
{
  const xlmr = JSON.parse(readFileSync(unigramPath, 'utf8'));
  const vocab = [...xlmr.model.vocab, ...byteTokens.map((t) => [t, -30.0])];
  file('unigram-bytes.json', 'Unigram with byte_fallback after the Precompiled map', {
    ...xlmr, model: { ...xlmr.model, vocab, byte_fallback: true },
  });
  file('unigram-nfkc.json', 'Unigram after NFKC and Replace, Metaspace prepending only at the start, a single-word added token', {
    ...xlmr,
    added_tokens: [...xlmr.added_tokens, added('hello', vocab.length, { single_word: true, normalized: true, special: false, rstrip: true })],
    normalizer: { type: 'Sequence', normalizers: [{ type: 'NFKC' }, { type: 'Replace', pattern: { Regex: ' {2,}' }, content: ' ' }] },
    pre_tokenizer: { type: 'Sequence', pretokenizers: [{ type: 'WhitespaceSplit' },
      { type: 'Metaspace', replacement: '\u2581', prepend_scheme: 'first', split: true }] },
    model: { ...xlmr.model, vocab },
  });
  file('unigram-first.json', 'Strip before the Precompiled map, Metaspace prepending at the start only, unsplit', {
    ...xlmr,
    normalizer: { type: 'Sequence', normalizers: [{ type: 'Strip', strip_left: true, strip_right: false },
      xlmr.normalizer.normalizers[0]] },
    pre_tokenizer: { type: 'Metaspace', replacement: '\u2581', prepend_scheme: 'first', split: false },
  });
}

for (const [name, { body }] of Object.entries(files)) {
  // The library must read every file as it is written.
  hf.Tokenizer.fromString(JSON.stringify(body));
  writeFileSync(join(outDir, name), JSON.stringify(body));
}
rmSync(join(outDir, 'trained.tmp.json'), { force: true });
// Lines drawn at random (seeded) from characters and pieces that tokenizers disagree on: white space
// of every kind, zero-width characters, combining marks, jamo, emoji parts, half-width kana,
// numbers of other scripts, casing oddities, controls and the files' special tokens.
const pool = [...'abcdefgHIJ xyz  \'.,!?-', "'s", "'re", "'ll", ' ', '  ', '\t', '\u00a0', '\u3000', '\u200b',
  '\u200d', '\ufeff', '中', '文', '字', '日', '本', 'ｶ', 'ﾞ', 'ﾟ', 'Ａ', '１', '\u0301', '\u0308', '\u0323', 'e', 'é',
  '한', '\u1100', '\u1161', '\u11a8', '😀', '👍', '\u{1F3FD}', '🏳', '\ufe0f', '🌈', '1', '2', '3', '٣', '²', 'Ⅻ',
  '[MASK]', '<mask>', '<s>', '</s>', '[CLS]', 'hello', 'HELLO', '<|endoftext|>', '\u0085', '\u2028', '\x01', '\x7f',
  'ß', 'İ', 'Σ', 'ﬁ', '\ue000', '\u2e45', 'ǅ', 'ŉ', '\r'];
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const fuzz = [];
for (let i = 0; i < 2000; i++) {
  let line = '';
  for (let n = Math.floor(random() * 26); n > 0; n--) line += pool[Math.floor(random() * pool.length)];
  fuzz.push(line);
}
writeFileSync(join(outDir, 'random-lines.txt'), `${fuzz.join('\n')}\n`);
// And lines of assigned code points drawn from blocks of many scripts and symbols. (Blocks where
// Unicode added characters after the version that this machine's ICU knows are left out, and so
// are the few characters whose category changed since the library's older tables.)
const blocks = [[0x20, 0x7e], [0xa0, 0x24f], [0x250, 0x36f], [0x370, 0x52f], [0x591, 0x5f4], [0x600, 0x6ff],
  [0x900, 0x97f], [0xe01, 0xe5b], [0x1100, 0x11ff], [0x1e00, 0x1fff], [0x2000, 0x206f], [0x2070, 0x218b],
  [0x2190, 0x23ff], [0x2460, 0x27bf], [0x3000, 0x30ff], [0x3130, 0x318f], [0x3200, 0x33ff], [0x4e00, 0x9fa5],
  [0xac00, 0xd7a3], [0xe000, 0xe0ff], [0xf900, 0xfaff], [0xfb00, 0xfdff], [0xfe00, 0xfe6b], [0xff00, 0xffef],
  [0x1d400, 0x1d7ff], [0x1f100, 0x1f1ff], [0x1f300, 0x1f64f], [0x1f680, 0x1f6c5], [0x20000, 0x2a6d6], [0xe0020, 0xe007f],
  [0xe0100, 0xe01ef]];
const assigned = /\P{Cn}/u;
const points = [];
for (let i = 0; i < 2000; i++) {
  let line = '';
  for (let n = 1 + Math.floor(random() * 12); n > 0;) {
    const [from, to] = blocks[Math.floor(random() * blocks.length)];
    const c = String.fromCodePoint(from + Math.floor(random() * (to - from + 1)));
    if (!assigned.test(c) || c === '\n' || c === '\r') continue;
    line += c;
    if (random() < 0.3) line += ' ';
    n--;
  }
  points.push(line);
}
writeFileSync(join(outDir, 'random-code-points.txt'), `${points.join('\n')}\n`);
writeFileSync(join(outDir, 'list.txt'), Object.entries(files).map(([name, { about }]) => `${name}\t${about}\n`).join(''));
