// The device's case rule for finding a name among a host folder's entries:
// the entry spelt exactly as the name wins; otherwise, of the entries whose
// names are device names equal to it but for case, the smallest in byte
// order. The requests' lookup (paths.h) and the rehearsal's placing of the
// tool both find names by it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cehost {

// Reads the folder through once, counting each entry as work (work.h): for
// each wanted name, the smallest host name that differs from it only in
// case; the exact spelling is looked for before, by whoever asks.
std::vector<std::optional<std::string>> case_matches(int folder, const std::vector<std::u16string>& wanted);

}  // namespace cehost
