/*
 * Accepts a desk name only when it has 1 to 63 characters, each an ASCII letter, digit, '.', '-'
 * or '_'; "desk 2" fails on its space.
 */
#include "desk_role.h"

namespace tovan {

bool IsPlainDeskName(std::string_view name) {
    if (name.empty() || name.size() > 63) {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace tovan
