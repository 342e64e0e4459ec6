// Reading what a recording painter painted, for the tests of the screens.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/painter.h"

namespace vantor::testing {

// The operations of one kind, in painting order.
template <class T>
std::vector<T> ops_of(const ui::Painter& p) {
    std::vector<T> out;
    for (const ui::PaintOp& op : p.ops) {
        if (const T* t = std::get_if<T>(&op)) out.push_back(*t);
    }
    return out;
}

// The first text painted exactly as `s`.
inline std::optional<ui::TextOp> find_text(const ui::Painter& p, std::string_view s) {
    for (const ui::PaintOp& op : p.ops) {
        if (const auto* t = std::get_if<ui::TextOp>(&op); t && t->text == s) return *t;
    }
    return std::nullopt;
}

}  // namespace vantor::testing
