// Whether every float of a decoded value is finite: only then can its text be read back,
// since writers put null for a non-finite float and readers refuse null there.
#pragma once

#include <cmath>
#include <tuple>
#include <type_traits>

#include "morvel_protocol/fields.h"
#include "morvel_protocol/snapshot.h"
#include "morvel_sim/types.h"

namespace fuzz {

// Walks the value's field table, so that a field added there is checked here too.
template <class V>
bool finite(const V& v) {
    if constexpr (std::is_floating_point_v<V>) {
        return std::isfinite(v);
    } else if constexpr (morvel::detail::IsArray<V>::value) {
        for (const auto& e : v)
            if (!finite(e)) return false;
        return true;
    } else if constexpr (requires { v.has_value(); }) {
        return !v || finite(*v);
    } else if constexpr (morvel::HasFields<V>) {
        return std::apply([&](const auto&... f) { return (finite(v.*f.member) && ...); }, morvel::fields<V>);
    } else {
        return true;
    }
}

}  // namespace fuzz
