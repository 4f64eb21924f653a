#!/usr/bin/env python3
"""Generates the app's text catalogue from texts.tsv.

Emits a plain C++ catalogue (translations.h / translations.cpp) and, with --qml, a QML singleton
with one QML type per section, so that a misspelt key is an unknown property to qmllint.

The build fails here, before anything is written, when a text is missing a locale or is empty,
when the two locales of a text use different placeholders, when a key is repeated or malformed,
or when a key path is both a text and a section.
"""

import argparse
import os
import re
import sys

KEY_PART = r"[a-z][A-Za-z0-9]*"
KEY_RE = re.compile(rf"^{KEY_PART}(\.{KEY_PART})*$")
PARAM_RE = re.compile(r"^([a-z][A-Za-z0-9]*)(?::(int))?$")
PLACEHOLDER_RE = re.compile(r"\{([^{}]*)\}")

LOCALES = ("en", "zh_CN")

# Words C++ or JavaScript reserve; an accessor of that name gets a trailing "_" in code, while its
# key path keeps the plain word.
RESERVED = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "const", "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export",
    "extern", "false", "float", "for", "friend", "function", "goto", "if", "import", "in", "inline",
    "instanceof", "int", "let", "long", "mutable", "namespace", "new", "not", "null", "operator",
    "or", "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "super", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typeid", "typeof", "typename", "union", "unsigned", "using", "var", "virtual", "void",
    "volatile", "while", "with", "xor", "yield",
}


class TextError(Exception):
    pass


class Text:
    def __init__(self, line_no, key, params, en, zh):
        self.line_no = line_no
        self.key = key
        self.params = params  # [(name, type)]
        self.en = en
        self.zh = zh

    @property
    def section(self):
        return self.key.rsplit(".", 1)[0] if "." in self.key else ""

    @property
    def name(self):
        """The accessor's name: the key's last part, with "_" after a reserved word."""
        last = self.key.rsplit(".", 1)[-1]
        return last + "_" if last in RESERVED else last


def placeholders(text, where):
    if text.count("{") != text.count("}"):
        raise TextError(f"{where}: unbalanced braces")
    return set(PLACEHOLDER_RE.findall(text))


def parse(path):
    texts = []
    seen = {}
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.endswith("\r"):
                line = line[:-1]
            if not line.strip() or line.startswith("#"):
                continue
            where = f"{path}:{no}"
            cells = line.split("\t")
            if len(cells) != 3:
                raise TextError(f"{where}: expected a key and two texts separated by tabs")
            head, en, zh = cells
            params = []
            m = re.match(r"^([^()]+)(?:\(([^()]*)\))?$", head)
            if not m:
                raise TextError(f"{where}: malformed key {head!r}")
            key = m.group(1)
            if not KEY_RE.match(key):
                raise TextError(f"{where}: malformed key {key!r}")
            if m.group(2) is not None:
                for p in m.group(2).split(","):
                    pm = PARAM_RE.match(p.strip())
                    if not pm:
                        raise TextError(f"{where}: malformed argument {p!r} of {key}")
                    params.append((pm.group(1), pm.group(2) or "text"))
                names = [p[0] for p in params]
                if len(set(names)) != len(names):
                    raise TextError(f"{where}: {key} names an argument twice")
            for locale, text in (("en", en), ("zh_CN", zh)):
                if not text.strip():
                    raise TextError(f"{where}: {key} has no {locale} text")
            want = {p[0] for p in params}
            for locale, text in (("en", en), ("zh_CN", zh)):
                got = placeholders(text, f"{where} ({locale})")
                if got != want:
                    raise TextError(
                        f"{where}: {key} ({locale}) uses placeholders {sorted(got)}, "
                        f"declares {sorted(want)}")
            if key in seen:
                raise TextError(f"{where}: {key} is repeated (first at line {seen[key]})")
            seen[key] = no
            texts.append(Text(no, key, params, en, zh))
    if not texts:
        raise TextError(f"{path}: no texts")
    keys = set(seen)
    for t in texts:
        parts = t.key.split(".")
        for i in range(1, len(parts)):
            prefix = ".".join(parts[:i])
            if prefix in keys:
                raise TextError(f"{path}:{t.line_no}: {prefix} is both a text and a section")
    return texts


def sections_of(texts):
    """Section paths in first-use order, parents before children."""
    order = []
    for t in texts:
        parts = t.section.split(".") if t.section else []
        for i in range(1, len(parts) + 1):
            s = ".".join(parts[:i])
            if s not in order:
                order.append(s)
    return order


def children(sections, parent):
    out = []
    for s in sections:
        head, _, tail = s.rpartition(".")
        if (head if "." in s else "") == parent:
            out.append(s)
    return out


def cpp_type(section, locale):
    return "Translations_" + section.replace(".", "_") + "_" + locale


def cpp_string(s):
    out = []
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "?":
            out.append("\\?")  # no trigraphs
        else:
            out.append(ch)
    # The build's execution character set is UTF-8 (GCC's default on both targets).
    return '"' + "".join(out) + '"'


def plain_literal(s):
    return cpp_string(s)


def param_decl(params):
    decl = []
    for name, kind in params:
        decl.append(f"int64_t {name}" if kind == "int" else f"std::string_view {name}")
    return ", ".join(decl)


def format_call(template, params):
    args = []
    for name, kind in params:
        value = f"std::to_string({name})" if kind == "int" else f"std::string({name})"
        args.append(f'{{"{name}", {value}}}')
    return f"FormatText({plain_literal(template)}, {{{', '.join(args)}}})"


def gen_cpp(texts, out_dir):
    sections = sections_of(texts)
    by_section = {}
    for t in texts:
        by_section.setdefault(t.section, []).append(t)

    h = []
    h.append("// Generated from app/shell/l10n/texts.tsv by gen_texts.py. Do not edit.")
    h.append("#pragma once")
    h.append("")
    h.append("#include <cstdint>")
    h.append("#include <functional>")
    h.append("#include <map>")
    h.append("#include <memory>")
    h.append("#include <optional>")
    h.append("#include <string>")
    h.append("#include <string_view>")
    h.append("#include <variant>")
    h.append("")
    h.append("namespace korvix::l10n {")
    h.append("")
    h.append("// Named arguments of a parameterised text, each already in its text form.")
    h.append("using TextArgs = std::map<std::string, std::string, std::less<>>;")
    h.append("using ParamText = std::function<std::string(const TextArgs&)>;")
    h.append("// What a key path names: a plain text, or the function that builds a parameterised one.")
    h.append("using TextEntry = std::variant<std::string, ParamText>;")
    h.append("")
    h.append("// Puts each {name} of `tmpl` in its argument's text; an absent argument leaves nothing.")
    h.append("std::string FormatText(std::string_view tmpl, const TextArgs& args);")
    h.append("")
    h.append("class Translations;")
    for s in sections:
        for loc in LOCALES:
            h.append(f"class {cpp_type(s, loc)};")
    h.append("")

    def emit_section_class(s, loc):
        name = cpp_type(s, loc)
        base = f" : public {cpp_type(s, 'en')}" if loc == "zh_CN" else ""
        h.append(f"class {name}{base} {{")
        h.append(" public:")
        if loc == "en":
            h.append(f"  explicit {name}(const Translations& root) : root_(root) {{}}")
            h.append(f"  virtual ~{name}();")
            h.append(f"  {name}(const {name}&) = delete;")
            h.append(f"  {name}& operator=(const {name}&) = delete;")
            h.append("  // The catalogue that made this section.")
            h.append("  const Translations& root() const { return root_; }")
        else:
            h.append(f"  using {cpp_type(s, 'en')}::{cpp_type(s, 'en')};")
        ov = " override" if loc == "zh_CN" else ""
        virt = "" if loc == "zh_CN" else "virtual "
        for t in by_section.get(s, []):
            if t.params:
                h.append(f"  {virt}std::string {t.name}({param_decl(t.params)}) const{ov};")
            else:
                h.append(f"  {virt}std::string {t.name}() const{ov};")
        kids = children(sections, s)
        if loc == "en":
            for k in kids:
                kn = k.rsplit(".", 1)[-1]
                h.append(f"  const {cpp_type(k, 'en')}& {kn}() const;")
        if kids:
            h.append(" protected:")
            for k in kids:
                kn = k.rsplit(".", 1)[-1]
                cap = kn[0].upper() + kn[1:]
                h.append(f"  {virt}std::unique_ptr<{cpp_type(k, 'en')}> Make{cap}() const{ov};")
        if loc == "en":
            h.append(" private:")
            h.append("  const Translations& root_;")
            for k in kids:
                kn = k.rsplit(".", 1)[-1]
                h.append(f"  mutable std::unique_ptr<{cpp_type(k, 'en')}> {kn}_;")
        h.append("};")
        h.append("")

    # Leaf sections first so that a parent's accessors name complete types in the header.
    for s in sorted(sections, key=lambda x: -x.count(".")):
        for loc in LOCALES:
            emit_section_class(s, loc)

    top = children(sections, "")
    for loc, name in (("en", "Translations"), ("zh_CN", "TranslationsZhCn")):
        base = " : public Translations" if loc == "zh_CN" else ""
        if loc == "en":
            h.append("// The English catalogue: root-level texts and one section object per section, each")
            h.append("// made on first access and kept as long as the catalogue.")
        else:
            h.append("// The Simplified Chinese catalogue: every text in Chinese; English answers a key")
            h.append("// path the Chinese table lacks.")
        h.append(f"class {name}{base} {{")
        h.append(" public:")
        ov = " override" if loc == "zh_CN" else ""
        virt = "" if loc == "zh_CN" else "virtual "
        if loc == "en":
            h.append("  Translations() = default;")
            h.append("  virtual ~Translations();")
            h.append("  Translations(const Translations&) = delete;")
            h.append("  Translations& operator=(const Translations&) = delete;")
        h.append(f"  {virt}bool isChinese() const{ov} {{ return {'true' if loc == 'zh_CN' else 'false'}; }}")
        for t in by_section.get("", []):
            if t.key == "appName":
                if loc == "en":
                    h.append("  // The product's name, the same in every locale.")
                    h.append(f"  std::string appName() const {{ return {plain_literal(t.en)}; }}")
                continue
            if t.params:
                h.append(f"  {virt}std::string {t.name}({param_decl(t.params)}) const{ov};")
            else:
                h.append(f"  {virt}std::string {t.name}() const{ov};")
        if loc == "en":
            for k in top:
                h.append(f"  const {cpp_type(k, 'en')}& {k}() const;")
            h.append("  // The text a key path names in this catalogue's locale, or nothing.")
            h.append("  std::optional<TextEntry> operator[](std::string_view key_path) const;")
        h.append(" protected:")
        for k in top:
            cap = k[0].upper() + k[1:]
            h.append(f"  {virt}std::unique_ptr<{cpp_type(k, 'en')}> Make{cap}() const{ov};")
        if loc == "en":
            h.append(" private:")
            for k in top:
                h.append(f"  mutable std::unique_ptr<{cpp_type(k, 'en')}> {k}_;")
        h.append("};")
        h.append("")
    h.append("// Every key path of the catalogue, in the order of the source list.")
    h.append("const std::vector<std::string_view>& AllKeyPaths();")
    h.append("")
    h.append("}  // namespace korvix::l10n")
    h.insert(h.index("#include <variant>") + 1, "#include <vector>")

    c = []
    c.append("// Generated from app/shell/l10n/texts.tsv by gen_texts.py. Do not edit.")
    c.append('#include "app/shell/gen/translations.h"')
    c.append("")
    c.append("#include <algorithm>")
    c.append("#include <array>")
    c.append("")
    c.append("namespace korvix::l10n {")
    c.append("namespace {")
    c.append("")
    c.append("struct Row {")
    c.append("  std::string_view key;")
    c.append("  std::string_view text;")
    c.append("  bool parameterised;")
    c.append("};")
    c.append("")
    for loc in LOCALES:
        rows = sorted(texts, key=lambda t: t.key)
        c.append(f"constexpr std::array<Row, {len(rows)}> kTable_{loc} = {{{{")
        for t in rows:
            text = t.en if loc == "en" else t.zh
            c.append(f'    {{"{t.key}", {plain_literal(text)}, {"true" if t.params else "false"}}},')
        c.append("}};")
        c.append("")
    c.append("std::optional<TextEntry> Find(const std::array<Row, %d>& table, std::string_view key) {" % len(texts))
    c.append("  auto it = std::lower_bound(table.begin(), table.end(), key,")
    c.append("                             [](const Row& r, std::string_view k) { return r.key < k; });")
    c.append("  if (it == table.end() || it->key != key) return std::nullopt;")
    c.append("  if (!it->parameterised) return TextEntry(std::string(it->text));")
    c.append("  std::string tmpl(it->text);")
    c.append("  return TextEntry(ParamText([tmpl](const TextArgs& args) { return FormatText(tmpl, args); }));")
    c.append("}")
    c.append("")
    c.append("}  // namespace")
    c.append("")
    c.append("std::string FormatText(std::string_view tmpl, const TextArgs& args) {")
    c.append("  std::string out;")
    c.append("  out.reserve(tmpl.size());")
    c.append("  size_t i = 0;")
    c.append("  while (i < tmpl.size()) {")
    c.append("    size_t open = tmpl.find('{', i);")
    c.append("    size_t close = open == std::string_view::npos ? open : tmpl.find('}', open);")
    c.append("    if (close == std::string_view::npos) {")
    c.append("      out.append(tmpl.substr(i));")
    c.append("      break;")
    c.append("    }")
    c.append("    out.append(tmpl.substr(i, open - i));")
    c.append("    auto it = args.find(tmpl.substr(open + 1, close - open - 1));")
    c.append("    if (it != args.end()) out.append(it->second);")
    c.append("    i = close + 1;")
    c.append("  }")
    c.append("  return out;")
    c.append("}")
    c.append("")
    c.append("const std::vector<std::string_view>& AllKeyPaths() {")
    c.append("  static const std::vector<std::string_view> kKeys = {")
    for t in texts:
        c.append(f'      "{t.key}",')
    c.append("  };")
    c.append("  return kKeys;")
    c.append("}")
    c.append("")

    def accessor_body(t, text):
        if t.params:
            return f"return {format_call(text, t.params)};"
        return f"return {plain_literal(text)};"

    for s in sections:
        en_name, zh_name = cpp_type(s, "en"), cpp_type(s, "zh_CN")
        c.append(f"{en_name}::~{en_name}() = default;")
        for t in by_section.get(s, []):
            for loc, cls, text in (("en", en_name, t.en), ("zh_CN", zh_name, t.zh)):
                c.append(f"std::string {cls}::{t.name}({param_decl(t.params)}) const {{ {accessor_body(t, text)} }}")
        for k in children(sections, s):
            kn = k.rsplit(".", 1)[-1]
            cap = kn[0].upper() + kn[1:]
            c.append(f"const {cpp_type(k, 'en')}& {en_name}::{kn}() const {{")
            c.append(f"  if (!{kn}_) {kn}_ = Make{cap}();")
            c.append(f"  return *{kn}_;")
            c.append("}")
            for cls, loc in ((en_name, "en"), (zh_name, "zh_CN")):
                c.append(f"std::unique_ptr<{cpp_type(k, 'en')}> {cls}::Make{cap}() const {{")
                c.append(f"  return std::make_unique<{cpp_type(k, loc)}>(root());")
                c.append("}")
        c.append("")

    c.append("Translations::~Translations() = default;")
    for t in by_section.get("", []):
        if t.key == "appName":
            continue
        for cls, text in (("Translations", t.en), ("TranslationsZhCn", t.zh)):
            c.append(f"std::string {cls}::{t.name}({param_decl(t.params)}) const {{ {accessor_body(t, text)} }}")
    for k in top:
        cap = k[0].upper() + k[1:]
        c.append(f"const {cpp_type(k, 'en')}& Translations::{k}() const {{")
        c.append(f"  if (!{k}_) {k}_ = Make{cap}();")
        c.append(f"  return *{k}_;")
        c.append("}")
        for cls, loc in (("Translations", "en"), ("TranslationsZhCn", "zh_CN")):
            c.append(f"std::unique_ptr<{cpp_type(k, 'en')}> {cls}::Make{cap}() const {{")
            c.append(f"  return std::make_unique<{cpp_type(k, loc)}>(*this);")
            c.append("}")
    c.append("")
    c.append("std::optional<TextEntry> Translations::operator[](std::string_view key_path) const {")
    c.append("  if (isChinese()) {")
    c.append("    if (auto zh = Find(kTable_zh_CN, key_path)) return zh;")
    c.append("  }")
    c.append("  return Find(kTable_en, key_path);")
    c.append("}")
    c.append("")
    c.append("}  // namespace korvix::l10n")

    os.makedirs(out_dir, exist_ok=True)
    write_if_changed(os.path.join(out_dir, "translations.h"), "\n".join(h) + "\n")
    write_if_changed(os.path.join(out_dir, "translations.cpp"), "\n".join(c) + "\n")


def qml_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def qml_type(section):
    return "Texts" + "".join(p[0].upper() + p[1:] for p in section.split("."))


def gen_qml(texts, out_dir):
    """One singleton `Texts` and one type per section; `zh` switches every text at once."""
    sections = sections_of(texts)
    by_section = {}
    for t in texts:
        by_section.setdefault(t.section, []).append(t)
    os.makedirs(out_dir, exist_ok=True)

    def body(section, lines):
        for t in by_section.get(section, []):
            if t.params:
                args = ", ".join(p[0] for p in t.params)
                def expr(tmpl):
                    parts = []
                    for piece in re.split(r"(\{[^{}]*\})", tmpl):
                        if not piece:
                            continue
                        if piece.startswith("{"):
                            parts.append(f"String({piece[1:-1]})")
                        else:
                            parts.append(qml_string(piece))
                    return " + ".join(parts)
                lines.append(f"    function {t.name}({args}): string {{")
                lines.append(f"        return zh ? {expr(t.zh)} : {expr(t.en)}")
                lines.append("    }")
            elif t.en == t.zh:
                lines.append(f"    readonly property string {t.name}: {qml_string(t.en)}")
            else:
                lines.append(
                    f"    readonly property string {t.name}: zh ? {qml_string(t.zh)} : {qml_string(t.en)}")
        for k in children(sections, section):
            kn = k.rsplit(".", 1)[-1]
            lines.append(f"    readonly property {qml_type(k)} {kn}: {qml_type(k)} {{ zh: root.zh }}")

    root = ["// Generated from app/shell/l10n/texts.tsv by gen_texts.py. Do not edit.",
            "pragma Singleton", "import QtQml", "", "QtObject {", "    id: root",
            "    // \"en\" or \"zhCn\"; the shell sets it when the active locale changes.",
            "    property string locale: \"en\"", "    readonly property bool zh: locale === \"zhCn\""]
    body("", root)
    root.append("}")
    write_if_changed(os.path.join(out_dir, "Texts.qml"), "\n".join(root) + "\n")
    for s in sections:
        lines = ["// Generated from app/shell/l10n/texts.tsv by gen_texts.py. Do not edit.",
                 "import QtQml", "", "QtObject {", "    id: root", "    required property bool zh"]
        body(s, lines)
        lines.append("}")
        write_if_changed(os.path.join(out_dir, qml_type(s) + ".qml"), "\n".join(lines) + "\n")
    names = ["Texts.qml"] + [qml_type(s) + ".qml" for s in sections]
    write_if_changed(os.path.join(out_dir, "files.txt"), "\n".join(names) + "\n")


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("--cpp-out")
    ap.add_argument("--qml-out")
    ap.add_argument("--check", action="store_true", help="only check the source")
    a = ap.parse_args()
    try:
        texts = parse(a.source)
    except TextError as e:
        print(f"texts: {e}", file=sys.stderr)
        return 1
    if a.cpp_out:
        gen_cpp(texts, a.cpp_out)
    if a.qml_out:
        gen_qml(texts, a.qml_out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
