#!/usr/bin/env python3
"""A tree of windows-1252 pages of real text, for timing -c auto on pages like a site's.
  text_tree.py DIR PAGES [KIB [LABEL]]
Writes PAGES pages of about KIB KiB (8) in folders of 1000, each a page of held-out translations
in one of the Western languages (as bench/detect.py makes them), labelled LABEL (windows-1252;
"" for none, as many old pages are); 40 different pages a language, repeated.
"""
import random
import sys
from pathlib import Path

import detect

PAGES_A_LANGUAGE = 40


def main():
    folder, pages = Path(sys.argv[1]), int(sys.argv[2])
    size = int(sys.argv[3]) * 1024 if len(sys.argv) > 3 else 8192
    label = sys.argv[4] if len(sys.argv) > 4 else "windows-1252"
    rng = random.Random(1252)
    inverse = {ch: b for b, ch in detect.load_table("CP1252").items() if len(ch) == 1}
    languages = detect.WESTERN
    sentences = {}
    made = {}
    for i in range(pages):
        lang = languages[i % len(languages)]
        key = (lang, i // len(languages) % PAGES_A_LANGUAGE)
        if key not in made:
            if lang not in sentences:
                sentences[lang] = [
                    s for s in detect.held_out(lang) if detect.encode(s, inverse) is not None
                ]
            made[key] = detect.make_page(rng, sentences[lang], inverse, size, label)[0]
        section = folder / f"section{i // 1000:02d}"
        section.mkdir(parents=True, exist_ok=True)
        (section / f"page{i:05d}.html").write_bytes(made[key])


if __name__ == "__main__":
    main()
