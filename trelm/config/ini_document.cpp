// Line-preserving INI parsing and writing for the configuration manager.
#include <trelm/config/ini_document.h>

#include <algorithm>
#include <utility>

namespace TrelmSDK {

namespace {

// A stray carriage return counts as a blank: one left at the end of a value would be taken for
// part of the line break once the document is written back and read again.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Blanks, including stray carriage returns, are dropped from both ends; the result views the same
// characters, and an all-blank input gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters are lowered, so bytes outside A to Z, such as those of UTF-8 letters, must
// match exactly.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first, so "Path" matches "PATH" but never "Path ".
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Blanks are trimmed before one pair of enclosing quotes is removed, so `  "  a "` yields "  a ";
// a lone quote is kept, and inner quotes are not unescaped.
std::string unquote(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

} // namespace

// Each call resets all state and keeps every line's text without its break, so Serialize can write
// the document back unchanged; problems are recorded with 1-based line numbers and never stop the
// parse.
void IniDocument::Parse(std::string_view text) {
    lines_.clear();
    issues_.clear();
    crlf_ = false;
    bom_ = false;
    if (text.starts_with("\xEF\xBB\xBF")) {
        bom_ = true;
        text.remove_prefix(3);
    }
    // The line-ending style comes from the first line only: "a\r\nb\n" is marked CRLF, and every
    // line is written back that way.
    const auto firstBreak = text.find('\n');
    if (firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r')
        crlf_ = true;

    std::string currentSection;
    std::size_t lineNumber = 0;
    // Text after the last '\n' still forms a line, while a final '\n' leaves the text empty, so it
    // adds no extra blank line.
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        ++lineNumber;

        Line line;
        line.raw = std::string(raw);
        const std::string_view t = trim(raw);
        if (t.empty() || t.front() == ';' || t.front() == '#') {
            lines_.push_back(std::move(line));
            continue;
        }
        // A header that is missing its ']' or its name is reported and kept as plain text, and
        // currentSection stays unchanged, so the keys that follow remain in the previous section.
        if (t.front() == '[') {
            const auto close = t.find(']');
            // Because t starts with '[', close is at least 1, so close - 1 is the length of the
            // name between the brackets.
            const std::string_view name =
                close == std::string_view::npos ? std::string_view() : trim(t.substr(1, close - 1));
            if (close == std::string_view::npos || name.empty()) {
                issues_.push_back({lineNumber, close == std::string_view::npos
                                                   ? "section header without a closing ']'"
                                                   : "section header without a name"});
            } else {
                const std::string_view rest = trim(t.substr(close + 1));
                if (!rest.empty() && rest.front() != ';' && rest.front() != '#')
                    issues_.push_back({lineNumber, "text after the section header is ignored"});
                line.kind = LineKind::Section;
                line.name = std::string(name);
                currentSection = line.name;
            }
            lines_.push_back(std::move(line));
            continue;
        }
        // Only the first '=' splits the line, so "a = b=c" gives the key "a" and the value "b=c".
        const auto eq = raw.find('=');
        const std::string_view key =
            eq == std::string_view::npos ? std::string_view() : trim(raw.substr(0, eq));
        if (key.empty()) {
            issues_.push_back({lineNumber, eq == std::string_view::npos
                                               ? "line is neither a section, a key nor a comment"
                                               : "key without a name"});
            lines_.push_back(std::move(line));
            continue;
        }
        line.kind = LineKind::Key;
        line.name = std::string(key);
        // Keys that come before any header get the empty section.
        line.section = currentSection;
        // valueStart skips the blanks after '=' and may equal raw.size() when the value is empty;
        // trailing blanks stay in raw, and Get trims them.
        std::size_t valueStart = eq + 1;
        while (valueStart < raw.size() && isBlank(raw[valueStart])) ++valueStart;
        line.valueStart = valueStart;
        lines_.push_back(std::move(line));
    }
}

// Each line gets the document's line break, so a document read without a final break gains one
// when written.
std::string IniDocument::Serialize() const {
    std::string out;
    if (bom_) out += "\xEF\xBB\xBF";
    for (const Line& line : lines_) {
        out += line.raw;
        if (crlf_) out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

// The first match wins, ignoring case, so Get, Set and HasKey never see later duplicates of the
// same section and key.
const IniDocument::Line* IniDocument::findKey(std::string_view section,
                                              std::string_view key) const {
    for (const Line& line : lines_)
        if (line.kind == LineKind::Key && equalNoCase(line.section, section) &&
            equalNoCase(line.name, key))
            return &line;
    return nullptr;
}

IniDocument::Line* IniDocument::findKey(std::string_view section, std::string_view key) {
    // The non-const overload reuses the const search; the line it returns belongs to lines_, which
    // this object owns.
    return const_cast<Line*>(std::as_const(*this).findKey(section, key));
}

bool IniDocument::HasSection(std::string_view section) const {
    // The empty section stands for the keys before any header, and it exists only when at least
    // one such key does.
    if (section.empty())
        return std::any_of(lines_.begin(), lines_.end(), [](const Line& l) {
            return l.kind == LineKind::Key && l.section.empty();
        });
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) {
        return l.kind == LineKind::Section && equalNoCase(l.name, section);
    });
}

bool IniDocument::HasKey(std::string_view section, std::string_view key) const {
    return findKey(section, key) != nullptr;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    const Line* line = findKey(section, key);
    if (!line) return std::nullopt;
    // For the raw text `name = "x y" `, valueStart points at the opening quote, and trimming and
    // unquoting give "x y".
    return unquote(std::string_view(line->raw).substr(line->valueStart));
}

// Quotes are added only where Get would otherwise change the value: "x " gets quotes to keep its
// blank, and `"a"` becomes `""a""` so that Get returns `"a"`; an empty value stays bare.
std::string IniDocument::formatValue(std::string_view value) {
    const bool needsQuotes =
        !value.empty() && (isBlank(value.front()) || isBlank(value.back()) ||
                           (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
    std::string text;
    text.reserve(value.size() + 2);
    if (needsQuotes) text.push_back('"');
    text.append(value);
    if (needsQuotes) text.push_back('"');
    return text;
}

bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // Names that Parse would read back differently are refused, and so are values with line
    // breaks, which would split the line; an empty section means the top level.
    if (!IsValidKeyName(key) || (!section.empty() && !IsValidSectionName(section)) ||
        hasLineBreak(value))
        return false;
    if (Line* line = findKey(section, key)) {
        // Only the text after valueStart is replaced, so the key's spelling and the spacing around
        // '=' are kept.
        line->raw = line->raw.substr(0, line->valueStart) + formatValue(value);
        return true;
    }

    Line added;
    added.kind = LineKind::Key;
    added.name = std::string(key);
    added.section = std::string(section);
    added.raw = added.name + "=";
    added.valueStart = added.raw.size();
    added.raw += formatValue(value);

    // The new key goes after the last key of the section's first block, or right after its header.
    std::size_t insertAt = 0;
    bool found = section.empty();
    std::size_t i = 0;
    if (!section.empty()) {
        for (; i < lines_.size(); ++i)
            if (lines_[i].kind == LineKind::Section && equalNoCase(lines_[i].name, section)) {
                found = true;
                // insertAt starts just past the header, so a section with no keys gets its new key
                // directly under the header.
                insertAt = ++i;
                break;
            }
    }
    if (found) {
        for (; i < lines_.size() && lines_[i].kind != LineKind::Section; ++i)
            if (lines_[i].kind == LineKind::Key) insertAt = i + 1;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(added));
        return true;
    }

    // A new section goes at the end, after a blank separator line unless the document is empty or
    // already ends with a blank line.
    if (!lines_.empty() && !trim(lines_.back().raw).empty()) lines_.push_back(Line{});
    Line header;
    header.kind = LineKind::Section;
    header.name = std::string(section);
    header.raw = "[" + header.name + "]";
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(added));
    return true;
}

// Only the first matching line is removed, so a duplicate key shows through afterwards, and the
// section header stays even when it is left empty.
bool IniDocument::Remove(std::string_view section, std::string_view key) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) {
        return l.kind == LineKind::Key && equalNoCase(l.section, section) &&
               equalNoCase(l.name, key);
    });
    if (it == lines_.end()) return false;
    lines_.erase(it);
    return true;
}

// Duplicate headers are merged ignoring case, keeping the first spelling and the order of first
// appearance; the top level is never listed.
std::vector<std::string> IniDocument::Sections() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != LineKind::Section) continue;
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return equalNoCase(n, line.name); }))
            names.push_back(line.name);
    }
    return names;
}

// The empty section lists the top-level keys, merged ignoring case in the same way as Sections.
std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind != LineKind::Key || !equalNoCase(line.section, section)) continue;
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return equalNoCase(n, line.name); }))
            names.push_back(line.name);
    }
    return names;
}

// Parse trims names, so a name with blanks at its ends would not read back, and a ']' would end
// the header early.
bool IniDocument::IsValidSectionName(std::string_view name) {
    return !name.empty() && trim(name).size() == name.size() && !hasLineBreak(name) &&
           name.find(']') == std::string_view::npos;
}

// An '=' would split the key, and a leading ';', '#' or '[' would make Parse read the line as a
// comment or a header.
bool IniDocument::IsValidKeyName(std::string_view name) {
    return !name.empty() && trim(name).size() == name.size() && !hasLineBreak(name) &&
           name.find('=') == std::string_view::npos && name.front() != ';' && name.front() != '#' &&
           name.front() != '[';
}

} // namespace TrelmSDK
