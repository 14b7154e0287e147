// How a desk is known on the site's shared server: it logs in as a role named as the desk, a
// member of the desks' group, and the server lets it write only its own seen mark, duty, reach
// and the calls it passes on. The tables are the owner's, the role that makes and upgrades them.
// Threads: any; nothing is kept.
#pragma once

#include <string_view>

namespace tovan {

// The group every desk's role is a member of: what desks may do on the tables is granted to it.
inline constexpr const char* kDeskGroup = "tovan_desk";

// A desk's name as other desks show it and call it ("gatehouse", "desk-2.site"): letters,
// digits, '.', '-' and '_', at most 63 of them (a role name's limit). Anything else is not shown
// or called, whoever wrote it.
bool IsPlainDeskName(std::string_view name);

}  // namespace tovan
