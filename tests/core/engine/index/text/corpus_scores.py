#!/usr/bin/env python3
"""Recomputes text query answers from the raw texts alone and requires ours.

Usage: corpus_scores.py PATH_TO_CORPUS_DRIVER
A seeded ASCII corpus (Zipf words in mixed case between punctuation, texts
without tokens, null and missing fields) goes to the driver: inserts under a
text index kept row by row, a second index filled by the packed build, then
updates and deletes layered over both. Any and All queries of 1 to 3 words
are asked of both indexes at each stage. Each answer, the matching documents
with their BM25 score bits, must equal what this script computes from the
texts: tokens are runs of ASCII letters and digits, lower-cased; N and T
count the documents with a text and their tokens; idf is
log(((N - df) + 0.5) / (df + 0.5) + 1.0) with math.log; the score sums, over
the query terms the document holds in byte order,
((tf * 2.2) * idf) / (((dl * 0.75) / avgdl + 0.25) * 1.2 + tf).
"""
import json
import math
import random
import re
import struct
import subprocess
import sys

SEED = 20250612
DOCUMENTS, CHANGES, QUERIES = 2000, 600, 40
TOKEN = re.compile(r"[A-Za-z0-9]+")
SEPARATORS = [" ", " ", " ", "  ", ", ", ". ", "-", "'", "\n", "\t", "/", " (", ") ", "!"]


def make_vocabulary(rng):
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = set()
    while len(words) < 300:
        word = "".join(rng.choice(letters) for _ in range(rng.randint(1, 8)))
        if rng.random() < 0.1:
            word += str(rng.randint(0, 99))
        words.add(word)
    return sorted(words)


class Corpus:
    def __init__(self, rng):
        self.rng = rng
        self.vocabulary = make_vocabulary(rng)
        self.weights = [1.0 / (rank + 1) for rank in range(len(self.vocabulary))]

    def word(self):
        word = self.rng.choices(self.vocabulary, self.weights)[0]
        shape = self.rng.random()
        if shape < 0.1:
            return word.upper()
        if shape < 0.2:
            return word.capitalize()
        return word

    def text(self):
        shape = self.rng.random()
        if shape < 0.04:
            return self.rng.choice(["", "?!", "  --  ", "..."])
        out = self.rng.choice(["", " ", "\""])
        for _ in range(self.rng.randint(1, 30)):
            out += self.word() + self.rng.choice(SEPARATORS)
        return out

    def document(self):
        shape = self.rng.random()
        if shape < 0.03:
            return {}
        if shape < 0.06:
            return {"body": None}
        return {"body": self.text()}

    def query(self):
        words = [self.word() for _ in range(self.rng.randint(1, 3))]
        if self.rng.random() < 0.1:
            words.append("zzqx")
        return self.rng.choice(["any", "all"]), self.rng.choice([" ", ", ", " & "]).join(words)


def terms_of(text):
    counts = {}
    for token in TOKEN.findall(text):
        term = token.lower()
        counts[term] = counts.get(term, 0) + 1
    return counts


def expected_answer(documents, mode, text):
    texts = {s: terms_of(d["body"]) for s, d in documents.items() if isinstance(d.get("body"), str)}
    n = len(texts)
    t = sum(sum(c.values()) for c in texts.values())
    avgdl = 1.0 if t == 0 else float(t) / float(n)
    terms = sorted(terms_of(text))
    df = {term: sum(1 for c in texts.values() if term in c) for term in terms}
    idf = {term: 0.0 if df[term] == 0 else
           math.log(((float(n) - float(df[term])) + 0.5) / (float(df[term]) + 0.5) + 1.0) for term in terms}
    lines = []
    for sequence in sorted(texts):
        counts = texts[sequence]
        held = [term for term in terms if term in counts]
        if not held or (mode == "all" and len(held) != len(terms)):
            continue
        dl = float(sum(counts.values()))
        norm = ((dl * 0.75) / avgdl + 0.25) * 1.2
        score = 0.0
        for term in held:
            tf = float(counts[term])
            score += ((tf * 2.2) * idf[term]) / (norm + tf)
        lines.append(f"{sequence} {struct.pack('>d', score).hex()}")
    return lines


def main(driver):
    rng = random.Random(SEED)
    corpus = Corpus(rng)
    commands, checks = [], []
    documents = {}

    def ask(names):
        for _ in range(QUERIES):
            mode, text = corpus.query()
            want = expected_answer(documents, mode, text)
            for name in names:
                commands.append(f"query {name} {mode} {text}")
                checks.append((f"{name} {mode} {text!r}", want))

    commands += ["index rows", "ready rows"]
    for sequence in range(1, DOCUMENTS + 1):
        documents[sequence] = corpus.document()
        commands.append("insert " + json.dumps(documents[sequence]))
    commands.append("commit")
    ask(["rows"])
    commands += ["index packed", "build packed"]
    ask(["rows", "packed"])
    next_sequence = DOCUMENTS + 1
    for _ in range(CHANGES):
        live = sorted(documents)
        shape = rng.random()
        if shape < 0.2:
            sequence = rng.choice(live)
            del documents[sequence]
            commands.append(f"delete {sequence}")
        elif shape < 0.3:
            documents[next_sequence] = corpus.document()
            commands.append("insert " + json.dumps(documents[next_sequence]))
            next_sequence += 1
        else:
            sequence = rng.choice(live)
            documents[sequence] = corpus.document()
            commands.append(f"update {sequence} " + json.dumps(documents[sequence]))
    commands.append("commit")
    ask(["rows", "packed"])

    output = subprocess.run([driver], input="\n".join(commands) + "\n", capture_output=True, text=True).stdout
    answers, current = [], []
    for line in output.splitlines():
        if line.startswith("error: "):
            print(line)
            return 1
        if line == ".":
            answers.append(current)
            current = []
        else:
            current.append(line)
    failures = []
    if len(answers) != len(checks):
        failures.append(f"the driver answered {len(answers)} of {len(checks)} queries")
    matches = 0
    for (name, want), got in zip(checks, answers):
        matches += len(want)
        if got != want:
            failures.append(f"{name}: ours {got[:4]}..., recomputed {want[:4]}... ({len(got)} vs {len(want)})")
    for f in failures[:10]:
        print(f)
    print(f"{len(checks)} queries compared, {matches} matches, {len(failures)} differences")
    return 1 if failures or matches < len(checks) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
