/*
 * Converts text between the program's UTF-16 and UTF-8, and prepares UTF-8 text for logs and
 * UTF-16 text for comparison. ToUtf8 pairs surrogates into code points, and FromUtf8 decodes lead
 * and continuation bytes. Both hand each code point to a helper that writes its encoded units.
 * Anything that cannot be decoded becomes U+FFFD; nothing is raised.
 */
#include "text.h"

#include <cstdio>

namespace tovan {

namespace {

// Writes one code point as 1 to 4 bytes, chosen by its range; e.g. U+00E9 gives 0xC3 (0xC0 | 0x03)
// then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
// 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    // One byte per unit is only the least the result needs; wider characters grow it.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A high surrogate counts only when a low one follows it: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600, and i then skips the low half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = kReplacement;  // a lone surrogate
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        // min is the smallest code point each length may carry, so an overlong form such as C0 80
        // fails the check below.
        char32_t min = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte, or a lead above 0xF7, becomes one U+FFFD and is skipped
            // alone.
            out += kReplacement;
            ++i;
            continue;
        }
        bool ok = true;
        size_t j = 1;
        for (; ok && j <= static_cast<size_t>(extra); ++j) {
            if (i + j >= text.size()) {
                ok = false;
                break;
            }
            const auto cont = static_cast<unsigned char>(text[i + j]);
            if ((cont & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cont & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            // j is where decoding stopped. After a bad continuation at j, the lead and its good
            // continuations are dropped and byte j is read again as a new start: E2 82 'A' gives
            // U+FFFD then 'A'. After a complete but rejected sequence, j is extra + 1, so all of
            // it becomes a single U+FFFD.
            i += (j > 1) ? j : 1;
            continue;
        }
        AppendUtf16(out, cp);
        i += 1 + static_cast<size_t>(extra);
    }
    return out;
}

size_t TextLength(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

std::string EscapeControls(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    char code[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            escaped += code;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(code, sizeof code, "\\u%04x", next);
            escaped += code;
            ++i;
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

std::u16string AsciiUpper(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& c : upper) {
        // Only a to z change; every other unit, non-ASCII letters included, is copied as is.
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return upper;
}

}  // namespace tovan
