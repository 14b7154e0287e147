/*
 * Reads and rewrites settings files one whole file at a time. ReadLines loads every line with any
 * trailing carriage return removed, and the helpers sort each line into a section header, a key
 * line for a given name, or neither. ReadIniValue scans for the first matching key inside a
 * matching section. WriteIniValue edits the loaded lines in memory, writes them all to a temporary
 * file and renames that over the original. ReadIniNumber parses a read value within bounds, and no
 * state is kept between calls, so each call sees the file as it is on disk.
 */
#include "ini_file.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "log.h"

namespace tovan {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    // Example: "  a = b " gives first 2, last 6 and "a = b"; a text of only blanks yields the
    // empty string.
    return text.substr(first, last - first + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII A to Z are folded, so "Key" matches "KEY" but letters outside ASCII must
        // match exactly.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The section name of a "[name]" line, or nothing for any other line.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string trimmed = Trim(line);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
        return Trim(trimmed.substr(1, trimmed.size() - 2));
    }
    return std::nullopt;
}

bool IsKeyLine(const std::string& line, const std::string& key, std::string* value) {
    const std::string trimmed = Trim(line);
    // Lines starting with ';' or '#' after trimming are comments and never match a key, even when
    // they contain '='.
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#') {
        return false;
    }
    const size_t equals = trimmed.find('=');
    // Only the first '=' splits, so "url=a=b" has key "url" and value "a=b".
    if (equals == std::string::npos || !SameName(Trim(trimmed.substr(0, equals)), key)) {
        return false;
    }
    if (value != nullptr) {
        *value = Trim(trimmed.substr(equals + 1));
    }
    return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    // A missing or unreadable file gives no lines, which reads as every key missing and lets a
    // write create the file.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::optional<std::string> ReadIniValue(const std::string& path, const std::string& section,
                                        const std::string& key) {
    bool inSection = false;
    for (const std::string& line : ReadLines(path)) {
        if (const auto name = SectionOf(line)) {
            // A later header of the same name switches matching on again, so the first match in
            // any same-named section wins.
            inSection = SameName(*name, section);
            continue;
        }
        std::string value;
        if (inSection && IsKeyLine(line, key, &value)) {
            return value;
        }
    }
    return std::nullopt;
}

int WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value) {
    std::vector<std::string> lines = ReadLines(path);
    const std::string entry = key + "=" + value;
    bool inSection = false;
    bool written = false;
    size_t sectionEnd = std::string::npos;  // where a missing key of the section goes
    for (size_t i = 0; i < lines.size() && !written; ++i) {
        if (const auto name = SectionOf(lines[i])) {
            if (inSection) {
                // The section ends at the next header, so a key in a later section of the same
                // name is not replaced here.
                break;
            }
            inSection = SameName(*name, section);
            if (inSection) {
                sectionEnd = i + 1;
            }
            continue;
        }
        if (inSection) {
            if (IsKeyLine(lines[i], key, nullptr)) {
                lines[i] = entry;
                // Only the first matching line is replaced; the loop ends there.
                written = true;
            } else if (!Trim(lines[i]).empty()) {
                // Tracking the last non-blank line puts a new key after the section's entries but
                // before blank lines that precede the next header: "[A]", "x=1", "", "[B]" gets
                // the entry at index 2.
                sectionEnd = i + 1;
            }
        }
    }
    if (!written) {
        if (sectionEnd == std::string::npos) {
            // With no such section, the header and the entry are appended at the end of the file.
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
        }
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : lines) {
            // Every line ends in '\n' on output, so lines that ended in "\r\n" lose the carriage
            // return.
            out << line << '\n';
        }
        out.flush();
        // The flush makes write errors such as a full disk show in the stream state before any
        // rename, leaving the original untouched.
        if (!out) {
            std::remove(temporary.c_str());
            return -1;
        }
    }
    // A failed rename leaves the original file as it was and removes the temporary one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return -1;
    }
    return 0;
}

int ReadIniNumber(const std::string& path, const std::string& section, const std::string& key,
                  int fallback, int least, int most) {
    const std::optional<std::string> text = ReadIniValue(path, section, key);
    // A present but empty value counts as missing and is not logged.
    if (!text || text->empty()) {
        return fallback;
    }
    long value = 0;
    const char* end = text->c_str() + text->size();
    // from_chars takes an optional leading minus but no plus sign or blanks, and a value outside
    // long reports an error, so both fall back.
    const auto [stop, error] = std::from_chars(text->c_str(), end, value);
    if (error != std::errc() || stop != end) {
        LogWarn("[%s] %s=%s is not a whole number; %d is used.", section.c_str(), key.c_str(),
                text->c_str(), fallback);
        return fallback;
    }
    // The range is checked on the long before narrowing, so a value too large for int is rejected
    // rather than wrapped. Example: least 1, most 60 and "0" logs a warning and returns fallback.
    if (value < least || value > most) {
        LogWarn("[%s] %s=%s is not %d to %d; %d is used.", section.c_str(), key.c_str(),
                text->c_str(), least, most, fallback);
        return fallback;
    }
    return static_cast<int>(value);
}

}  // namespace tovan
