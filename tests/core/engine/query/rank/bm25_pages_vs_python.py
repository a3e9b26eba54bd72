"""BM25 pages recomputed from the raw texts alone: the driver (argv[1])
prints a seeded corpus and the pages our driver loop returns for Any, All
and Phrase queries, each row with its score's bits. This script analyses
every text itself (tokens are runs of ASCII letters and digits,
lower-cased), counts tf and dl per document, N and T over the documents
with a text, takes avgdl = T / N (1.0 when T is 0) and
idf = log(((N - df) + 0.5) / (df + 0.5) + 1.0) with math.log, and scores
the sum, over the distinct query terms the document holds in byte order,
of ((tf * 2.2) * idf) / (((dl * 0.75) / avgdl + 0.25) * 1.2 + tf). Any
needs one term, All every term, Phrase every term and the phrase's tokens
as a contiguous sub-list of the document's tokens, found by a naive search.
The pages of each run must concatenate to the matches by score descending,
then sequence, with the same score bits, every page but the last full."""
import json
import math
import re
import struct
import subprocess
import sys

TOKEN = re.compile(r"[A-Za-z0-9]+")


def tokens_of(text):
    return [token.lower() for token in TOKEN.findall(text)]


def holds_phrase(tokens, phrase):
    return any(tokens[i:i + len(phrase)] == phrase for i in range(len(tokens) - len(phrase) + 1))


def expected_pages(texts, mode, query):
    n = len(texts)
    t = sum(len(tokens) for tokens in texts.values())
    avgdl = 1.0 if t == 0 else float(t) / float(n)
    phrase = tokens_of(query)
    terms = sorted(set(phrase), key=lambda term: term.encode())
    df = {term: sum(1 for tokens in texts.values() if term in tokens) for term in terms}
    idf = {term: math.log(((float(n) - float(df[term])) + 0.5) / (float(df[term]) + 0.5) + 1.0) for term in terms}
    matches = []
    for sequence, tokens in texts.items():
        held = [term for term in terms if term in tokens]
        if not held or (mode != "any" and len(held) != len(terms)):
            continue
        if mode == "phrase" and not holds_phrase(tokens, phrase):
            continue
        dl = float(len(tokens))
        norm = ((dl * 0.75) / avgdl + 0.25) * 1.2
        score = 0.0
        for term in held:
            tf = float(tokens.count(term))
            score += ((tf * 2.2) * idf[term]) / (norm + tf)
        matches.append((-score, sequence, struct.pack(">d", score).hex()))
    matches.sort()
    return [(sequence, bits) for _, sequence, bits in matches]


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    texts, runs = {}, []
    for line in out.splitlines():
        head, _, rest = line.partition("=")
        kind, rest_of_head = head.split(" ", 1)
        if kind == "doc":
            sequence, document = rest_of_head.split(" ", 1)
            body = json.loads(document).get("body")
            if isinstance(body, str):
                texts[int(sequence)] = tokens_of(body)
        else:
            mode, size, query = rest_of_head.split(" ", 2)
            runs.append((mode, int(size), json.loads(query), rest))
    failures, matched, phrases = [], 0, 0
    for mode, size, query, text in runs:
        pages = [[(int(word.split(":")[0]), word.split(":")[1]) for word in page.split()] for page in text.split("|")]
        ours = [row for page in pages for row in page]
        want = expected_pages(texts, mode, query)
        matched += len(want)
        phrases += len(want) if mode == "phrase" else 0
        name = "%s %r in pages of %d" % (mode, query, size)
        if ours != want:
            first = next((i for i, (a, b) in enumerate(zip(ours, want)) if a != b), min(len(ours), len(want)))
            failures.append("%s: first difference at %d: ours %s, recomputed %s (%d vs %d rows)" %
                            (name, first, ours[first:first + 2], want[first:first + 2], len(ours), len(want)))
        if want and (any(len(page) != size for page in pages[:-1]) or len(pages[-1]) > size):
            failures.append("%s: page sizes %s" % (name, [len(page) for page in pages]))
    for failure in failures[:10]:
        print(failure, file=sys.stderr)
    # A corpus that matches nothing, or no phrase, would check nothing.
    if failures or matched == 0 or phrases == 0:
        return 1
    print("bm25_pages_vs_python: %d runs, %d matches (%d under phrases) agree" % (len(runs), matched, phrases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
